#pragma once
// TfrmCompareOptionsDlg: "Настройки сравнения", what a comparison disregards (see
// engine/CompareOptions.h): columns not compared, an absolute and a relative tolerance
// for numbers (shown and read in the window's locale), letter case and trailing blanks of
// texts. Opened from the key columns dialog ("Параметры сравнения");
// the window keeps the options in the store's settings.
//
// Thread rules: user-interface thread only.
#include "engine/CompareOptions.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QLabel;

namespace qv::store {
class TDM;
}

namespace qv::app {

class TfrmCompareOptionsDlg : public QDialog {
public:
    explicit TfrmCompareOptionsDlg(QWidget* parent = nullptr);

    // Shows the options, lets the user change them; true with `options` changed after "OK".
    bool edit(engine::CompareOptions& options);

    QLineEdit* eIgnoredColumns = nullptr;
    QLineEdit* eTolerance = nullptr;
    QLineEdit* eRelativeTolerance = nullptr;
    QCheckBox* cbIgnoreCase = nullptr;
    QCheckBox* cbIgnoreTrailingBlanks = nullptr;
    QLabel* lError = nullptr;

private:
    void confirm();
    engine::CompareOptions result_;
};

// The options kept in the store's settings, and writing them back.
engine::CompareOptions loadCompareOptions(store::TDM& dm);
void saveCompareOptions(store::TDM& dm, const engine::CompareOptions& options);

} // namespace qv::app
