/*
 * Shows a list table's rows as combo items and keeps the two linked. A reset or row notification
 * from the table, or a new binding, rebuilds the items from scratch and leaves nothing chosen. A
 * change of the current item goes the other way and moves the table's current row. The rebuilding
 * flag separates the two directions, so filling the list never moves the row.
 */
#include "ui/LookupCombo.h"

namespace qv::ui {

LookupCombo::LookupCombo(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    // The signal also fires for changes made in code, so setKeyValue moves the table's row too
    // when it changes the index.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) { choose(index); });
}

LookupCombo::~LookupCombo()
{
    if (table_)
        table_->removeListener(this);
}

void LookupCombo::setListSource(db::MemTable* table, std::string keyField, std::string listField)
{
    // Leave the old table before its pointer is overwritten; afterwards it could no longer be told
    // to drop this listener.
    if (table_)
        table_->removeListener(this);
    table_ = table;
    keyField_ = std::move(keyField);
    listField_ = std::move(listField);
    if (table_)
        table_->addListener(this);
    rebuild();
}

void LookupCombo::tableReset()
{
    rebuild();
}

void LookupCombo::rowsChanged()
{
    rebuild();
}

void LookupCombo::rebuild()
{
    // clear() and the first addItem() change the current index and emit the signal; the flag makes
    // choose() ignore that.
    rebuilding_ = true;
    clear();
    if (table_ && table_->isActive()) {
        const int keyCol = table_->findField(keyField_);
        const int listCol = table_->findField(listField_);
        if (keyCol >= 0 && listCol >= 0) {
            for (int pos = 0; pos < table_->rowCount(); ++pos) {
                const uint32_t phys = table_->physAt(pos);
                // A NULL key is stored as an invalid QVariant: keyValue() then gives NULL, and
                // setKeyValue() skips the item instead of matching it as 0.
                const QVariant key =
                    table_->isNull(phys, keyCol)
                        ? QVariant()
                        : QVariant::fromValue<qlonglong>(table_->valueAt(phys, keyCol).toInt());
                addItem(QString::fromStdString(table_->textAt(phys, listCol)), key);
            }
        }
    }
    // Qt selects the first item added to an empty combo, so the choice must be cleared explicitly.
    setCurrentIndex(-1);
    rebuilding_ = false;
}

void LookupCombo::choose(int index)
{
    if (rebuilding_ || !table_ || index < 0 || index >= table_->rowCount())
        return;
    // Items are in table order, so the item index is the row's position.
    table_->setRecNo(index);
}

db::Value LookupCombo::keyValue() const
{
    const QVariant key = currentIndex() >= 0 ? itemData(currentIndex()) : QVariant();
    if (!key.isValid())
        return db::Value::null();
    return db::Value::fromInt(key.toLongLong());
}

void LookupCombo::setKeyValue(const db::Value& key)
{
    int found = -1;
    if (!key.isNull()) {
        const qlonglong k = key.toInt();
        for (int i = 0; i < count(); ++i)
            if (itemData(i).isValid() && itemData(i).toLongLong() == k) {
                // With duplicate keys the first row in table order wins.
                found = i;
                break;
            }
    }
    setCurrentIndex(found);
}

} // namespace qv::ui
