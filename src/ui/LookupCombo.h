#pragma once
// LookupCombo: a picker over a list MemTable. It lists the rows by a text column and
// keys them by an integer column. The key value is NULL while nothing is chosen; choosing
// an entry makes its row the current row of the list table. The list is rebuilt whenever
// the table is reopened (the key then becomes NULL).
#include "db/MemTable.h"
#include "db/Value.h"

#include <QComboBox>

namespace qv::ui {

class LookupCombo : public QComboBox, private db::MemTableListener {
public:
    LookupCombo(QWidget* parent = nullptr);
    ~LookupCombo() override;

    // Binds to a list table (may be called again with another table).
    void setListSource(db::MemTable* table, std::string keyField = "id",
                       std::string listField = "alias_name");
    db::MemTable* listSource() const { return table_; }

    // The chosen key, or NULL.
    db::Value keyValue() const;
    // Chooses the row with this key; NULL (or an unknown key) clears the choice.
    void setKeyValue(const db::Value& key);

private:
    void tableReset() override;
    void rowsChanged() override;
    void rebuild();
    void choose(int index);

    db::MemTable* table_ = nullptr;
    std::string keyField_;
    std::string listField_;
    bool rebuilding_ = false;
};

} // namespace qv::ui
