/*
 * Lets the user edit what a comparison disregards and carries the same options to and from the
 * store's settings. edit() fills the widgets and runs the dialog; OK goes to confirm(), which
 * parses the texts into a fresh options object and accepts only when both tolerances read well, so
 * edit() hands result_ out only after an accepted run. Tolerances have two text forms: the store's
 * keeps a decimal point in every locale, while the dialog shows and reads the window's locale and
 * falls back to the store's form. Column names use one comma-separated format in both places.
 */
#include "app/CompareOptionsDlg.h"

#include "store/CommonSettingsStore.h"
#include "store/DataModule.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <sstream>

namespace qv::app {

namespace {

// Loading and saving share these names; renaming one leaves the values already stored under the
// old name unread.
constexpr const char* kIgnoredColumns = "COMPARE_IGNORE_COLUMNS";
constexpr const char* kTolerance = "COMPARE_TOLERANCE";
constexpr const char* kRelativeTolerance = "COMPARE_RELATIVE_TOLERANCE";
constexpr const char* kIgnoreCase = "COMPARE_IGNORE_CASE";
constexpr const char* kIgnoreTrailingBlanks = "COMPARE_IGNORE_TRAILING_BLANKS";

// Blank entries are dropped and the rest trimmed: " a, ,b," gives "a" and "b". Letter case, order
// and duplicates are kept as typed.
std::vector<std::string> splitNames(const QString& text)
{
    std::vector<std::string> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            out.push_back(name.toStdString());
    }
    return out;
}

// splitNames() trims the blank that follows each comma here, so a joined list splits back into the
// same names.
QString joinNames(const std::vector<std::string>& names)
{
    QStringList out;
    for (const std::string& n : names)
        out << QString::fromStdString(n);
    return out.join(QStringLiteral(", "));
}

// A tolerance as stored or typed ("0.001", "0,001" or "1e-9"); empty means none. False for
// anything else. The store keeps the C form.
bool parseTolerance(const QString& text, double& out)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.isEmpty()) {
        out = 0;
        return true;
    }
    bool ok = false;
    out = t.toDouble(&ok);
    return ok && std::isfinite(out) && out >= 0;
}

QString toleranceText(double v)
{
    // The shortest text that reads back as the same double. Zero gives an empty text, which
    // parseTolerance() turns into zero again.
    return v > 0 ? QString::number(v, 'g', QLocale::FloatingPointShortest) : QString();
}

// The same in the dialog: read and shown in the window's locale ("0,5" in a Russian one).
// A C-form text is accepted there too.
bool parseLocalTolerance(const QLocale& locale, const QString& text, double& out)
{
    // Group separators are refused: in an English locale "0,001" would otherwise read as 1.
    QLocale l = locale;
    l.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = l.toDouble(text.trimmed(), &ok);
    if (ok && std::isfinite(v) && v >= 0) {
        out = v;
        return true;
    }
    // Reached by an empty text (no tolerance), by "0.001" where the locale wants a comma, and by
    // "0,001" in an English locale, which the strict read above refuses. A negative number also
    // comes here and is refused again.
    return parseTolerance(text, out);
}

QString localToleranceText(const QLocale& locale, double v)
{
    QLocale l = locale;
    // The dialog's own reading refuses group separators, so 1234.5 must not be shown as "1,234.5":
    // the user could not confirm a value left untouched.
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return v > 0 ? l.toString(v, 'g', QLocale::FloatingPointShortest) : QString();
}

} // namespace

TfrmCompareOptionsDlg::TfrmCompareOptionsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCompareOptionsDlg"));
    setWindowTitle(QStringLiteral("Настройки сравнения"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    eIgnoredColumns = new QLineEdit(this);
    eIgnoredColumns->setObjectName(QStringLiteral("eIgnoredColumns"));
    eIgnoredColumns->setPlaceholderText(QStringLiteral("через запятую"));
    eTolerance = new QLineEdit(this);
    eTolerance->setObjectName(QStringLiteral("eTolerance"));
    eTolerance->setPlaceholderText(QStringLiteral("например, 0,001"));
    eRelativeTolerance = new QLineEdit(this);
    eRelativeTolerance->setObjectName(QStringLiteral("eRelativeTolerance"));
    eRelativeTolerance->setPlaceholderText(QStringLiteral("например, 1e-9"));
    form->addRow(QStringLiteral("Не сравнивать колонки:"), eIgnoredColumns);
    form->addRow(QStringLiteral("Допуск для чисел:"), eTolerance);
    form->addRow(QStringLiteral("Относительный допуск:"), eRelativeTolerance);
    layout->addLayout(form);
    cbIgnoreCase = new QCheckBox(QStringLiteral("Сравнивать текст без учёта регистра"), this);
    cbIgnoreCase->setObjectName(QStringLiteral("cbIgnoreCase"));
    cbIgnoreTrailingBlanks = new QCheckBox(QStringLiteral("Не учитывать пробелы в конце текста"), this);
    cbIgnoreTrailingBlanks->setObjectName(QStringLiteral("cbIgnoreTrailingBlanks"));
    layout->addWidget(cbIgnoreCase);
    layout->addWidget(cbIgnoreTrailingBlanks);
    auto* note = new QLabel(QStringLiteral("NULL никогда не равен значению."), this);
    layout->addWidget(note);
    lError = new QLabel(this);
    lError->setObjectName(QStringLiteral("lError"));
    lError->setStyleSheet(QStringLiteral("color: #c00000"));
    layout->addWidget(lError);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // OK runs confirm() instead of accept(), so a tolerance that does not parse keeps the dialog
    // open with its message.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { confirm(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool TfrmCompareOptionsDlg::edit(engine::CompareOptions& options)
{
    // All widgets are filled anew on each call, so nothing typed in an earlier, cancelled run
    // shows up again. Cancelling leaves `options` as it was.
    eIgnoredColumns->setText(joinNames(options.ignoredColumns));
    eTolerance->setText(localToleranceText(locale(), options.tolerance));
    eRelativeTolerance->setText(localToleranceText(locale(), options.relativeTolerance));
    cbIgnoreCase->setChecked(options.ignoreCase);
    cbIgnoreTrailingBlanks->setChecked(options.ignoreTrailingBlanks);
    lError->clear();
    if (exec() != QDialog::Accepted)
        return false;
    options = result_;
    return true;
}

void TfrmCompareOptionsDlg::confirm()
{
    // Parsed into a local object first: result_ changes only when both tolerances are good, never
    // halfway.
    engine::CompareOptions o;
    o.ignoredColumns = splitNames(eIgnoredColumns->text());
    if (!parseLocalTolerance(locale(), eTolerance->text(), o.tolerance) ||
        !parseLocalTolerance(locale(), eRelativeTolerance->text(), o.relativeTolerance)) {
        lError->setText(QStringLiteral("Допуск — неотрицательное число"));
        return;
    }
    o.ignoreCase = cbIgnoreCase->isChecked();
    o.ignoreTrailingBlanks = cbIgnoreTrailingBlanks->isChecked();
    result_ = o;
    accept();
}

engine::CompareOptions loadCompareOptions(store::TDM& dm)
{
    engine::CompareOptions o;
    o.ignoredColumns = splitNames(QString::fromStdString(dm.GetCommonSetting(kIgnoredColumns)));
    // An unreadable setting counts as no tolerance. The reset is needed because parseTolerance()
    // can fail with a value such as -1 already written.
    if (!parseTolerance(QString::fromStdString(dm.GetCommonSetting(kTolerance)), o.tolerance))
        o.tolerance = 0;
    if (!parseTolerance(QString::fromStdString(dm.GetCommonSetting(kRelativeTolerance)), o.relativeTolerance))
        o.relativeTolerance = 0;
    // Exactly "1" means on; every other text reads as off.
    o.ignoreCase = dm.GetCommonSetting(kIgnoreCase) == "1";
    o.ignoreTrailingBlanks = dm.GetCommonSetting(kIgnoreTrailingBlanks) == "1";
    return o;
}

void saveCompareOptions(store::TDM& dm, const engine::CompareOptions& options)
{
    // The tolerances are written in the C form, not the window's, so settings saved under one
    // locale read the same under another.
    store::SaveSettingText(dm, kIgnoredColumns, joinNames(options.ignoredColumns).toStdString());
    store::SaveSettingText(dm, kTolerance, toleranceText(options.tolerance).toStdString());
    store::SaveSettingText(dm, kRelativeTolerance, toleranceText(options.relativeTolerance).toStdString());
    store::SaveCommonSetting(dm, kIgnoreCase, options.ignoreCase);
    store::SaveCommonSetting(dm, kIgnoreTrailingBlanks, options.ignoreTrailingBlanks);
}

} // namespace qv::app
