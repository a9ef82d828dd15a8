#include "connections/ConnectionFile.h"

#include "db/AsciiText.h"
#include "db/DbKind.h"
#include "db/OutputFile.h"
#include "store/CodePage.h"
#include "store/StoredConnection.h"
#include "store/uEncrypt.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_set>

namespace qv::connections {

namespace {

using Json = nlohmann::ordered_json;
using db::DbError;

// ---- writing ---------------------------------------------------------------------------

void appendEscape(std::string& out, unsigned unit)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
}

// A JSON string: the quote, the backslash and the slash escaped with a backslash, the five
// usual control characters by their letters. Other control characters become \u00XX: raw
// they would make the file invalid JSON that no reader, ours included, takes back. So do
// characters that the file's code page lacks (as one escape, or two for a character past
// U+FFFF): the file keeps its code page and loses nothing. A byte that is not UTF-8 is
// written as U+FFFD.
void appendString(std::string& out, std::string_view s)
{
    out += '"';
    for (size_t pos = 0; pos < s.size();) {
        const char c = s[pos];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const store::Utf8Char ch = store::utf8CharAt(s, pos);
            if (ch.code != 0xFFFD && store::ansiHolds(ch.code)) {
                out.append(s.substr(pos, ch.length));
            } else if (ch.code > 0xFFFF) {
                const unsigned v = static_cast<unsigned>(ch.code) - 0x10000;
                appendEscape(out, 0xD800 + (v >> 10));
                appendEscape(out, 0xDC00 + (v & 0x3FF));
            } else {
                appendEscape(out, static_cast<unsigned>(ch.code));
            }
            pos += ch.length;
            continue;
        }
        ++pos;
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
            if (static_cast<unsigned char>(c) < 0x20)
                appendEscape(out, static_cast<unsigned char>(c));
            else
                out += c;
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

// Why `path` must not be overwritten by an export, or "": the program's own store (the
// file itself, or a link to it), or any other SQLite database, which the export would
// replace with a text file.
std::string refusedExportTarget(store::TDM& dm, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string storeFile = dm.FDConnection3.params().value("Database");
    if (!storeFile.empty() && fs::exists(storeFile, ec) && fs::equivalent(path, storeFile, ec))
        return "Файл «" + path + "» — это хранилище программы (" + storeFile +
               "): экспорт поверх него уничтожил бы сохранённые соединения, запросы и настройки. "
               "Выберите для файла соединений другое имя.";
    if (!fs::is_regular_file(path, ec)) // nothing there yet, or nothing to read a header from
        return {};
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    if (in && in.read(header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0)
        return "Файл «" + path +
               "» — база данных SQLite: экспорт заменил бы её файлом соединений. "
               "Выберите для файла соединений другое имя.";
    return {};
}

// ---- reading ---------------------------------------------------------------------------

// An error already placed in the file (element and member).
class PlacedError : public DbError {
public:
    using DbError::DbError;
};

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw PlacedError("Файл соединений, " + where + ": " + what);
}

std::string elementWhere(size_t number, std::string_view member = {})
{
    std::string w = "элемент " + std::to_string(number);
    if (!member.empty())
        w += ", член «" + std::string(member) + "»";
    return w;
}

// A JSON type as the messages name it.
std::string typeName(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "объект";
    case Json::value_t::array:
        return "массив";
    case Json::value_t::string:
        return "строка";
    case Json::value_t::boolean:
        return "логическое значение";
    default:
        return "число";
    }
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
        fail(where, "ожидается строка или число, а не " + typeName(v));
    return *t;
}

int64_t kindOf(const Json& v, const std::string& where)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX))
            fail(where, v.dump() + " — слишком большое число для хранилища");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer())
        return v.get<int64_t>();
    const std::string text = textOf(v, where);
    int64_t kind = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), kind);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        fail(where, "«" + text + "» — не целое число");
    return kind;
}

ImportedConnection readElement(const Json& element, size_t number)
{
    if (!element.is_object())
        fail(elementWhere(number), "ожидается объект, а не " + typeName(element));
    // Everything starts afresh for each element.
    ImportedConnection c;
    c.element = number;
    std::optional<int64_t> kind;
    for (const auto& [key, value] : element.items()) {
        const std::string where = elementWhere(number, key);
        if (db::text::sameAsciiName(key, "connection_name")) {
            c.name = textOf(value, where);
            c.hasName = true;
        } else if (db::text::sameAsciiName(key, "dbms_type_id")) {
            kind = kindOf(value, where);
            // A kind no connection can open would be stored and never listed or opened.
            if (!db::dbKindFromId(*kind))
                fail(where, "СУБД с кодом " + std::to_string(*kind) +
                                " не поддерживается (2 — PostgreSQL, 4 — MySQL, 5 — SQLite); "
                                "такое соединение нельзя ни показать, ни открыть");
        } else if (db::text::sameAsciiName(key, "connection_params")) {
            if (!value.is_object())
                fail(where, "ожидается объект, а не " + typeName(value));
            c.params.clear();
            for (const auto& [code, text] : value.items())
                c.params.emplace_back(code, textOf(text, where + ", член «" + code + "»"));
        }
    }
    if (!kind)
        fail(elementWhere(number), "нет члена «dbms_type_id»");
    // The file carries passwords only scrambled; a plain one would be unscrambled into
    // garbage at connect time, so it is refused here, naming the connection.
    for (const auto& [code, text] : c.params)
        if (code == "PASSWORD" && !store::IsEncodedText(text))
            fail(elementWhere(number, "connection_params") + ", член «PASSWORD»",
                 "пароль соединения «" + c.name +
                     "» записан не в зашифрованном виде (файл соединений хранит пароли только "
                     "зашифрованными); уберите его из файла и задайте в редакторе соединения");
    c.kind = *kind;
    return c;
}

// The number of characters that start in the first `bytes` bytes of a UTF-8 text.
size_t charCount(std::string_view utf8, size_t bytes)
{
    size_t n = 0;
    for (size_t pos = 0; pos < bytes && pos < utf8.size(); pos += store::utf8CharAt(utf8, pos).length)
        ++n;
    return n;
}

// Where the reader stopped, with the text just before it, whole characters only.
std::string parseErrorText(const Json::parse_error& e, std::string_view text)
{
    if (text.empty())
        return "Файл соединений пуст: в нём нет JSON.";
    // e.byte counts the bytes read, the offending one included.
    const size_t bad = std::min<size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
    size_t from = bad > 40 ? bad - 40 : 0;
    while (from < bad && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        ++from;
    const std::string before(text.substr(from, bad - from));
    std::string message = bad >= text.size()
                              ? "Файл соединений — не JSON: текст обрывается"
                              : "Файл соединений — не JSON: ошибка в символе " +
                                    std::to_string(charCount(text, bad) + 1) + " (строки файла склеены)";
    if (!before.empty())
        message += ", после «" + before + "»";
    return message + ".";
}

// The file's bytes, read as the connection file's code page, parsed.
Json parseFile(std::string_view fileBytes)
{
    if (fileBytes.substr(0, 3) == "\xEF\xBB\xBF")
        throw DbError("Файл соединений начинается с метки порядка байтов UTF-8 (BOM), а его кодировка — "
                      "Windows-1251 без такой метки. Сохраните файл в Windows-1251 без BOM.");
    // The lines joined with nothing between them, in the 8-bit code page.
    std::string joined;
    joined.reserve(fileBytes.size());
    for (const char c : fileBytes)
        if (c != '\r' && c != '\n')
            joined += c;
    const std::string text = store::ansiToUtf8(joined);
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw DbError(parseErrorText(e, text));
    }
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        std::string why = std::strerror(error);
        if (error == ENOENT)
            why = "файла нет";
        else if (error == EACCES)
            why = "нет прав на чтение";
        throw DbError("Не удалось прочитать файл соединений «" + path + "»: " + why);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad() || std::filesystem::is_directory(path))
        throw DbError("Не удалось прочитать файл соединений «" + path + "»");
    return bytes.str();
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
    const std::string refused = refusedExportTarget(dm, path);
    if (!refused.empty())
        throw DbError(refused);
    const std::string text = connectionFileText(dm);
    try {
        db::OutputFile file(path, {"connection file", path, false});
        file.open();
        file.write(text);
        file.finish();
        file.commit();
    } catch (const db::OutputFileError& e) {
        const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
        std::error_code ec;
        const std::string why = std::filesystem::is_directory(folder, ec) ? std::strerror(e.code())
                                                                          : "папки «" + folder.string() + "» нет";
        throw DbError("Не удалось записать файл соединений «" + path + "»: " + why);
    }
}

std::vector<ImportedConnection> readConnectionText(std::string_view fileBytes)
{
    const Json doc = parseFile(fileBytes);
    if (!doc.is_object())
        throw DbError("Файл соединений: корень документа — не объект JSON, а " + typeName(doc));
    const auto found = doc.find("connections");
    if (found == doc.end())
        throw DbError("В файле соединений нет члена «connections»");
    if (!found->is_array())
        throw DbError("Член «connections» файла соединений — не массив, а " + typeName(*found));
    std::vector<ImportedConnection> connections;
    connections.reserve(found->size());
    for (const Json& element : *found)
        connections.push_back(readElement(element, connections.size() + 1));
    return connections;
}

std::vector<ImportedConnection> readConnectionFile(const std::string& path)
{
    return readConnectionText(readFileBytes(path));
}

int storeImportedConnections(store::TDM& dm, const std::vector<ImportedConnection>& connections)
{
    store::writeInTransaction(dm, [&] {
        // Names and kinds are read once: a lookup per element would make a large file
        // quadratic. Each inserted name joins the taken ones, so a name that occurs twice
        // in one file gains the suffix at its second occurrence.
        std::unordered_set<std::string> taken;
        db::Query names(&dm.FDConnection3);
        names.setSql("select alias_name from db_aliases where alias_name is not null");
        for (names.open(); !names.eof(); names.next())
            taken.insert(names.fieldText("alias_name"));
        names.close();
        std::unordered_set<int64_t> kinds;
        db::Query kindRows(&dm.FDConnection3);
        kindRows.setSql("select id from dbms_types");
        for (kindRows.open(); !kindRows.eof(); kindRows.next())
            kinds.insert(kindRows.fieldInt("id"));
        kindRows.close();

        int64_t nextSortOrder = store::nextSortOrder(dm);
        for (const ImportedConnection& c : connections) {
            try {
                if (!kinds.contains(c.kind))
                    fail(elementWhere(c.element, "dbms_type_id"),
                         "в хранилище нет СУБД с кодом " + std::to_string(c.kind) +
                             " (таблица dbms_types): соединение не было бы видно");
                const bool nameTaken = c.hasName && taken.contains(c.name);
                const int64_t id = store::InsertAlias(dm, c.name, c.kind, nextSortOrder);
                std::string name = c.name;
                if (nameTaken) {
                    name += "(Копия" + std::to_string(id) + ")";
                    store::RenameAlias(dm, id, name);
                }
                taken.insert(std::move(name));
                for (const auto& [code, value] : c.params)
                    store::InsertConnParam(dm, id, code, value);
            } catch (const PlacedError&) {
                throw;
            } catch (const DbError& e) {
                fail(elementWhere(c.element), e.what()); // a store error
            }
        }
    });
    return static_cast<int>(connections.size());
}

int importConnectionText(store::TDM& dm, std::string_view fileBytes)
{
    return storeImportedConnections(dm, readConnectionText(fileBytes));
}

int importConnections(store::TDM& dm, const std::string& path)
{
    return storeImportedConnections(dm, readConnectionFile(path));
}

} // namespace qv::connections
