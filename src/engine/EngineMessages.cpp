// The messages that refuse a comparison: a key that repeats in one table, and a key value
// the other table's key columns cannot hold unchanged.
#include "engine/CompareEngine.h"

#include "db/KeyText.h"
#include "db/MessageLanguage.h"

namespace qv::engine {

namespace {

using db::Value;

// Key values as every message shows them (db/KeyText.h).
std::string describeKey(const std::vector<std::string>& keyFields, const std::vector<Value>& values)
{
    return db::keyText(keyFields, values);
}

// Feminine genitive, to agree with "таблицы"; keyNotHeldMessage uses it for both the source and
// the receiving table.
const char* tableName(bool first)
{
    return first ? "первой" : "второй";
}

// The preposition is part of the result because Russian turns "в" into "во" before "второй"; a
// caller must not add its own.
const char* inTable(bool first)
{
    return first ? "в первой" : "во второй";
}

} // namespace

std::string duplicateKeyMessage(bool firstTable, const std::vector<std::string>& keyFields,
                                const std::vector<db::Value>& values, int rows)
{
    // The std::string wrapper makes the first + a string concatenation, since two plain character
    // pointers cannot be added.
    if (db::englishMessages())
        return std::string("The comparison key is not unique: in the ") + (firstTable ? "first" : "second") +
               " table the value " + describeKey(keyFields, values) + " occurs in " + std::to_string(rows) +
               " rows. Nothing was compared; the tables are unchanged.";
    // Russian takes the singular after a count ending in 1, except one ending in 11: 21 gives
    // "строке", while 2, 11 and 111 give "строках".
    const char* rowsWord = rows % 10 == 1 && rows % 100 != 11 ? "строке" : "строках";
    return std::string("Ключ сравнения не уникален: ") + inTable(firstTable) + " таблице значение " +
           describeKey(keyFields, values) + " встречается в " + std::to_string(rows) + " " + rowsWord +
           ". Сравнение не выполнено, таблицы не изменены.";
}

// fromFirstTable tells which table the value comes from; the receiving table is the other one, so
// the flag is inverted where the text names it.
std::string keyNotHeldMessage(bool fromFirstTable, const std::vector<std::string>& keyFields,
                              const std::vector<db::Value>& values)
{
    // No wrapper is needed here, as describeKey already returns a std::string for the leading
    // literal to join.
    if (db::englishMessages())
        return "The key value " + describeKey(keyFields, values) + " of the " + (fromFirstTable ? "first" : "second") +
               " table cannot be written unchanged into the key columns of the " +
               (fromFirstTable ? "second" : "first") + " table. Nothing was compared; the tables are unchanged.";
    return std::string("Значение ключа ") + describeKey(keyFields, values) + " " + tableName(fromFirstTable) +
           " таблицы нельзя без изменения записать в ключевые колонки " + tableName(!fromFirstTable) +
           " таблицы. Сравнение не выполнено, таблицы не изменены.";
}

// Both keys belong to one query: `before` arrived first, `after` later. The text names `after`
// first, and since both have the same type, swapped arguments would compile and report the order
// backwards.
std::string streamOrderMessage(bool firstTable, const std::vector<std::string>& keyFields,
                               const std::vector<db::Value>& before, const std::vector<db::Value>& after)
{
    // Each language has its own full sentence, so a change of meaning has to be made in both
    // branches.
    if (db::englishMessages())
        return std::string("A streamed comparison is not possible: the rows of the ") +
               (firstTable ? "first" : "second") + " query did not arrive in rising key order: " +
               describeKey(keyFields, after) + " came after " + describeKey(keyFields, before) +
               ". The server orders this key otherwise than the comparison matches it (a text collation, key "
               "columns of different types, or an order the query sets itself). Use the memory mode.";
    // "запроса" is masculine, so the feminine forms of tableName do not fit and the ordinals are
    // spelled out here.
    return std::string("Сравнение потоком невозможно: строки ") + (firstTable ? "первого" : "второго") +
           " запроса пришли не по возрастанию ключа: " + describeKey(keyFields, after) + " пришло после " +
           describeKey(keyFields, before) +
           ". Сервер упорядочивает этот ключ не так, как его сопоставляет сравнение (правило сортировки текста, "
           "ключевые колонки разных типов или порядок, заданный самим запросом). Выполните обычное сравнение.";
}

} // namespace qv::engine
