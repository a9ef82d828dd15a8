/*
 * Writes, copies and deletes stored connections, and converts passwords between their typed and
 * stored forms. The flows for a whole connection each wrap their steps in writeInTransaction, so
 * an exception from any step, a refused password included, undoes the earlier ones. The single-row
 * helpers rely on that outer transaction and must not begin one themselves, since SQLite refuses a
 * nested begin. The helpers share the data module's named queries, closing each and setting its
 * parameters again before every run.
 */
#include "store/StoredConnection.h"

#include "db/DbKind.h"
#include "store/CodePage.h"
#include "store/uEncrypt.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qv::store {

// Builds a message listing each reported character with its code point, for example «é» (U+00E9),
// so that characters that look alike can be told apart. An empty result means the password can be
// stored.
std::string passwordNotStorable(const std::string& typed)
{
    const std::vector<std::string> lacking = charsAnsiLacks(typed);
    if (lacking.empty())
        return {};
    std::string named;
    for (const std::string& c : lacking) {
        // The longest code point text, U+10FFFF, takes nine bytes with its terminator.
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(utf8CharAt(c, 0).code));
        named += (named.empty() ? "«" : ", «") + c + "» (" + code + ")";
    }
    return "Пароль содержит символы, которые нельзя сохранить в хранилище соединений "
           "(кодировка Windows-1251): " +
           named + ". Сохранённое соединение не смогло бы войти с этим паролем: смените пароль.";
}

// The check comes before the conversion, because afterwards a replaced character could no longer
// be told from a typed question mark.
std::string scramblePassword(const std::string& typed)
{
    const std::string refused = passwordNotStorable(typed);
    if (!refused.empty())
        throw db::DbError(refused);
    return EncryptText(utf8ToAnsi(typed), PasswordKey());
}

// Undoes scramblePassword in reverse order: the text is decrypted first, and the resulting
// Windows-1251 bytes become UTF-8 last.
std::string unscramblePassword(const std::string& stored)
{
    return ansiToUtf8(DecryptText(utf8ToAnsi(stored), PasswordKey()));
}

void SetSortOrder(TDM& dm, int64_t aliasId, int64_t sortOrder)
{
    dm.qSetSortOrder.close();
    dm.qSetSortOrder.setParamInt("sort_order", sortOrder);
    dm.qSetSortOrder.setParamInt("alias_id", aliasId);
    dm.qSetSortOrder.execute();
}

void RenameAlias(TDM& dm, int64_t aliasId, const std::string& aliasName)
{
    dm.qUpdAlias.close();
    dm.qUpdAlias.setParamText("alias_name", aliasName);
    dm.qUpdAlias.setParamInt("alias_id", aliasId);
    dm.qUpdAlias.execute();
}

int64_t nextSortOrder(TDM& dm)
{
    db::Query q(&dm.FDConnection3);
    // max() over no rows is null, which coalesce turns into 0, so the first connection gets 1.
    q.setSql("select coalesce(max(sort_order), 0) + 1 as next_sort_order from db_aliases");
    q.open();
    return q.fieldInt("next_sort_order");
}

int64_t InsertAlias(TDM& dm, const std::string& aliasName, int64_t dbmsTypeId)
{
    // The advanced counter is dropped on return, so each call of this overload reads the store
    // again.
    int64_t next = nextSortOrder(dm);
    return InsertAlias(dm, aliasName, dbmsTypeId, next);
}

int64_t InsertAlias(TDM& dm, const std::string& aliasName, int64_t dbmsTypeId, int64_t& nextSortOrder)
{
    dm.qInsAlias.close();
    dm.qInsAlias.setParamText("alias_name", aliasName);
    dm.qInsAlias.setParamInt("sort_order", 0); // provisional: the id is known only after the insert
    dm.qInsAlias.setParamInt("dbms_type_id", dbmsTypeId);
    dm.qInsAlias.execute();

    dm.qGetLastRowId.close();
    dm.qGetLastRowId.open();
    const int64_t id = dm.qGetLastRowId.fieldInt("new_id");
    // Taking the larger value keeps the new row last in both cases. With id 12 and a counter of 9
    // the row gets 12 and the counter becomes 13; with a reused id 5 and a counter of 9 it gets 9
    // and the counter becomes 10.
    const int64_t sortOrder = std::max(id, nextSortOrder);
    SetSortOrder(dm, id, sortOrder);
    nextSortOrder = sortOrder + 1;
    return id;
}

void InsertConnParam(TDM& dm, int64_t aliasId, const std::string& paramCode, const std::string& paramValue)
{
    dm.qInsConnParam.close();
    dm.qInsConnParam.setParamInt("alias_id", aliasId);
    dm.qInsConnParam.setParamText("param_code", paramCode);
    dm.qInsConnParam.setParamText("param_value", paramValue);
    dm.qInsConnParam.execute();
}

// The lookup is needed because connect_params has no unique key on connection and code: the table
// itself would accept a second row for the same code.
void SaveConnParam(TDM& dm, int64_t aliasId, const std::string& paramCode, const std::string& paramValue)
{
    dm.qCheckExistConnParam.close();
    dm.qCheckExistConnParam.setParamInt("alias_id", aliasId);
    dm.qCheckExistConnParam.setParamText("param_code", paramCode);
    dm.qCheckExistConnParam.open();
    if (dm.qCheckExistConnParam.fieldValue("param_value").isNull()) {
        InsertConnParam(dm, aliasId, paramCode, paramValue);
        return;
    }
    dm.qUpdConnParam.close();
    dm.qUpdConnParam.setParamText("param_value", paramValue);
    dm.qUpdConnParam.setParamInt("alias_id", aliasId);
    dm.qUpdConnParam.setParamText("param_code", paramCode);
    dm.qUpdConnParam.execute();
}

int64_t addStoredConnection(TDM& dm, const StoredConnection& c)
{
    int64_t id = 0;
    writeInTransaction(dm, [&] {
        id = InsertAlias(dm, c.name, c.kind);
        InsertConnParam(dm, id, "DATABASE", c.database);
        if (db::isServer(db::dbKindFromId(c.kind))) {
            InsertConnParam(dm, id, "SERVER", c.server);
            InsertConnParam(dm, id, "PORT", c.port);
            InsertConnParam(dm, id, "USERNAME", c.user);
            // A password that cannot be stored throws here, after the alias and other parameters
            // were inserted; the transaction takes them back.
            InsertConnParam(dm, id, "PASSWORD", scramblePassword(c.password));
        }
    });
    return id;
}

// Every field of `c` replaces the stored value, so callers must pass the full connection, not only
// what changed. The password is checked for every kind, so one that cannot be stored stops the
// update of a SQLite connection too.
void updateStoredConnection(TDM& dm, int64_t id, const StoredConnection& c)
{
    writeInTransaction(dm, [&] {
        RenameAlias(dm, id, c.name);
        dm.qUpdAliasType.close();
        dm.qUpdAliasType.setParamInt("dbms_type_id", c.kind);
        dm.qUpdAliasType.setParamInt("alias_id", id);
        dm.qUpdAliasType.execute();
        SaveConnParam(dm, id, "SERVER", c.server);
        SaveConnParam(dm, id, "PORT", c.port);
        SaveConnParam(dm, id, "DATABASE", c.database);
        SaveConnParam(dm, id, "USERNAME", c.user);
        SaveConnParam(dm, id, "PASSWORD", scramblePassword(c.password));
    });
}

// The copy's kind comes from the caller and is not read from the source row. The alias goes in
// first because the parameter rows need its id. The password is copied in its scrambled form,
// without being decoded.
int64_t copyStoredConnection(TDM& dm, int64_t id, const std::string& newName, int64_t kind)
{
    int64_t newId = 0;
    writeInTransaction(dm, [&] {
        newId = InsertAlias(dm, newName, kind);
        dm.qCopyConnParam.close();
        dm.qCopyConnParam.setParamInt("old_alias_id", id);
        dm.qCopyConnParam.setParamInt("new_alias_id", newId);
        dm.qCopyConnParam.execute();
    });
    return newId;
}

// The schema declares no foreign key, so deleting the alias alone would leave its parameter rows
// behind, and a later connection given the same id would pick them up.
void deleteStoredConnection(TDM& dm, int64_t id)
{
    writeInTransaction(dm, [&] {
        dm.qDelConnParam.close();
        dm.qDelConnParam.setParamInt("alias_id", id);
        dm.qDelConnParam.execute();
        dm.qDelAlias.close();
        dm.qDelAlias.setParamInt("alias_id", id);
        dm.qDelAlias.execute();
    });
}

} // namespace qv::store
