#include "connections/ConnectionFile.h"

#include "db/DriverText.h"
#include "store/CodePage.h"
#include "store/StoredConnection.h"

#include <QSaveFile>
#include <QString>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace qv::connections {

namespace {

using Json = nlohmann::ordered_json;
using db::DbError;

// ---- writing ---------------------------------------------------------------------------

// A JSON string: the quote, the backslash and the slash escaped with a backslash, the five
// usual control characters by their letters. Other control characters become \u00XX: raw
// they would make the file invalid JSON that no reader, ours included, takes back.
void appendString(std::string& out, std::string_view s)
{
    out += '"';
    for (const char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendMember(std::string& out, std::string_view name, std::string_view value)
{
    appendString(out, name);
    out += ':';
    appendString(out, value);
}

// The "connection_params" object of one connection: a member per parameter row, in the
// order the store returns them; a row without a code adds nothing, a null value is "".
void GetConnParamsJson(store::TDM& dm, int64_t aliasId, std::string& out)
{
    dm.FDQuery4.close();
    dm.FDQuery4.setParamInt("alias_id", aliasId);
    dm.FDQuery4.open();
    out += '{';
    bool first = true;
    for (; !dm.FDQuery4.eof(); dm.FDQuery4.next()) {
        const std::string code = dm.FDQuery4.fieldText("param_code");
        if (code.empty())
            continue;
        if (!first)
            out += ',';
        first = false;
        appendMember(out, code, dm.FDQuery4.fieldText("param_value"));
    }
    out += '}';
    dm.FDQuery4.close();
}

// ---- reading ---------------------------------------------------------------------------

// An error already placed in the file (element and member).
class PlacedError : public DbError {
public:
    using DbError::DbError;
};

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw PlacedError("Connection file, " + where + ": " + what);
}

std::string elementWhere(size_t number, std::string_view member = {})
{
    std::string w = "element " + std::to_string(number);
    if (!member.empty())
        w += ", member \"" + std::string(member) + "\"";
    return w;
}

// A value's text: a string gives its characters, a number its decimal notation.
std::optional<std::string> valueText(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number())
        return v.dump();
    return std::nullopt;
}

std::string textOf(const Json& v, const std::string& where)
{
    std::optional<std::string> t = valueText(v);
    if (!t)
        fail(where, std::string("a string or a number is expected, not ") + v.type_name());
    return *t;
}

int64_t kindOf(const Json& v, const std::string& where)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX))
            fail(where, v.dump() + " is not an integer the store can hold");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer())
        return v.get<int64_t>();
    const std::string text = textOf(v, where);
    int64_t kind = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), kind);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        fail(where, "\"" + text + "\" is not an integer");
    return kind;
}

void importElement(store::TDM& dm, const Json& element, size_t number)
{
    if (!element.is_object())
        fail(elementWhere(number), std::string("an object is expected, not ") + element.type_name());
    // Everything starts afresh for each element.
    std::string name;
    bool nameTaken = false;
    std::optional<int64_t> kind;
    const Json* params = nullptr;
    std::string paramsMember;
    for (const auto& [key, value] : element.items()) {
        const std::string where = elementWhere(number, key);
        if (db::text::sameAsciiName(key, "connection_name")) {
            name = textOf(value, where);
            dm.qCheckExistAlias.close();
            dm.qCheckExistAlias.setParamText("alias_name", name);
            dm.qCheckExistAlias.open();
            nameTaken = dm.qCheckExistAlias.recordCount() > 0;
        } else if (db::text::sameAsciiName(key, "dbms_type_id")) {
            kind = kindOf(value, where);
        } else if (db::text::sameAsciiName(key, "connection_params")) {
            if (!value.is_object())
                fail(where, std::string("an object is expected, not ") + value.type_name());
            params = &value;
            paramsMember = key;
        }
    }
    if (!kind)
        fail(elementWhere(number), "the member \"dbms_type_id\" is missing");

    const int64_t id = store::InsertAlias(dm, name, *kind);
    if (nameTaken) {
        dm.qUpdAlias.close();
        dm.qUpdAlias.setParamText("alias_name", name + "(Копия" + std::to_string(id) + ")");
        dm.qUpdAlias.setParamInt("alias_id", id);
        dm.qUpdAlias.execute();
    }
    if (params) {
        for (const auto& [code, value] : params->items())
            store::InsertConnParam(
                dm, id, code,
                textOf(value, elementWhere(number, paramsMember) + ", member \"" + code + "\""));
    }
}

std::string parseErrorText(const Json::parse_error& e)
{
    // "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error ..."
    std::string text = e.what();
    const auto colon = text.find(": ");
    if (colon != std::string::npos)
        text = text.substr(colon + 2);
    return text + " (at character " + std::to_string(e.byte) + " of the joined lines)";
}

} // namespace

std::string connectionFileText(store::TDM& dm)
{
    db::Query& list = dm.qAliases;
    if (!list.isActive())
        list.open();
    db::MemTable& rows = list.rows();
    const int idCol = rows.fieldByName("id"); // the connection's columns come first
    const int nameCol = rows.fieldByName("alias_name");
    const int sortCol = rows.fieldByName("sort_order");
    const int kindCol = rows.fieldByName("dbms_type_id");

    std::string out = "{\"connections\":[";
    for (int pos = 0; pos < rows.rowCount(); ++pos) {
        const uint32_t phys = rows.physAt(pos);
        if (pos > 0)
            out += ',';
        out += '{';
        appendMember(out, "connection_name", rows.textAt(phys, nameCol));
        out += ',';
        appendMember(out, "sort_order", rows.textAt(phys, sortCol));
        out += ',';
        appendMember(out, "dbms_type_id", rows.textAt(phys, kindCol));
        out += ",\"connection_params\":";
        GetConnParamsJson(dm, rows.valueAt(phys, idCol).toInt(), out);
        out += '}';
    }
    out += "]}\r\n";
    if (!rows.isEmpty())
        rows.setRecNo(rows.rowCount() - 1);
    return store::utf8ToAnsi(out);
}

void exportConnections(store::TDM& dm, const std::string& path)
{
    const std::string text = connectionFileText(dm);
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit())
        throw DbError("Cannot write the connection file " + path + ": " + file.errorString().toStdString());
}

int importConnectionText(store::TDM& dm, std::string_view fileBytes)
{
    // The lines joined with nothing between them, in the 8-bit code page.
    std::string joined;
    joined.reserve(fileBytes.size());
    for (const char c : fileBytes)
        if (c != '\r' && c != '\n')
            joined += c;

    Json doc;
    try {
        doc = Json::parse(store::ansiToUtf8(joined));
    } catch (const Json::parse_error& e) {
        throw DbError("The connection file is not valid JSON: " + parseErrorText(e));
    }
    if (!doc.is_object())
        throw DbError(std::string("The connection file's root is not a JSON object but ") + doc.type_name());
    const auto found = doc.find("connections");
    if (found == doc.end())
        throw DbError("The connection file has no member \"connections\"");
    if (!found->is_array())
        throw DbError(std::string("The connection file's member \"connections\" is not an array but ") +
                      found->type_name());

    size_t number = 0;
    store::writeInTransaction(dm, [&] {
        for (const Json& element : *found) {
            ++number;
            try {
                importElement(dm, element, number);
            } catch (const PlacedError&) {
                throw;
            } catch (const DbError& e) {
                fail(elementWhere(number), e.what()); // a store error
            }
        }
    });
    return static_cast<int>(number);
}

int importConnections(store::TDM& dm, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw DbError("Cannot read the connection file " + path + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw DbError("Cannot read the connection file " + path);
    return importConnectionText(dm, bytes.str());
}

} // namespace qv::connections
