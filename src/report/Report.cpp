/*
 * Turns the marked rows of a compared pair of tables into a CSV or HTML stream. writeReport builds
 * one Walk, which resolves key columns, column pairs and the finder of counterpart rows, and hands
 * it to the writer of the chosen format. The writer gives forEach a callback that receives the
 * kind of each difference, the two physical rows and the marked columns. Values pass through
 * cellOf, which folds everything absent into NULL, and then through appendClean, which makes the
 * text valid for the format. The page prints its totals first, so it counts the markers before
 * that walk.
 */
#include "report/Report.h"

#include "engine/CompareEngine.h"
#include "db/MarkerValues.h"
#include "db/ResultLayout.h"
#include "report/DiffCounts.h"

#include <algorithm>
#include <cctype>

namespace qv::report {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xD0 >> 5 is 6, so two bytes follow the 110
    // pattern. A continuation byte such as 0x82 fits no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, which keeps the reads of s[i + k]
    // below inside it. The leads 0xC0 and 0xC1 could only spell ASCII in two bytes.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2))
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    // A single byte at the very end has no successor, so its own value is used; the tests below
    // look at c1 only for lengths 3 and 4, where the second byte exists.
    const auto c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
    // The second byte settles the borders: ED 9F BF is U+D7FF and passes, ED A0 80 would be the
    // surrogate U+D800; F4 8F BF BF is U+10FFFF, the last code point.
    if ((n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 >= 0xA0) ||
        (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && c > 0xF4) || (n == 4 && c == 0xF4 && c1 >= 0x90))
        return 0; // overlong, surrogate or beyond U+10FFFF
    return n;
}

// Appends the picture of a control character (U+2400 + c) in UTF-8.
void appendControlPicture(std::string& out, unsigned char c)
{
    // The pictures all lie in the three-byte range, so the length is fixed: 0x1F becomes U+241F,
    // written as E2 90 9F.
    const unsigned cp = 0x2400 + c;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Cleans text as cleanText does; a page also shows control characters other than tab and
// line breaks as their pictures, and escapes markup.
void appendClean(std::string& out, std::string_view s, bool html)
{
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            // Only one byte is given up, and reading resumes at the next one: E2 82 41 gives two
            // replacement characters and then "A", so a valid character after a broken sequence is
            // kept.
            ++i;
            continue;
        }
        const char c = s[i];
        if (n == 1) {
            const auto u = static_cast<unsigned char>(c);
            if (u == 0 || (html && (u < 0x20 || u == 0x7F) && c != '\t' && c != '\n' && c != '\r')) {
                // DEL lies outside the run of control codes from 0, and its picture is U+2421,
                // hence the offset 0x21.
                appendControlPicture(out, u == 0x7F ? 0x21 : u);
            } else if (html && c == '&') {
                out += "&amp;";
            } else if (html && c == '<') {
                out += "&lt;";
            } else if (html && c == '>') {
                out += "&gt;";
            } else if (html && c == '"') {
                out += "&quot;";
            } else if (html && c == '\'') {
                out += "&#39;";
            } else {
                out.push_back(c);
            }
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
}

std::string html(std::string_view s)
{
    std::string out;
    appendClean(out, s, true);
    return out;
}

void appendCsvField(std::string& out, std::string_view s)
{
    out.push_back('"');
    // out may already hold earlier fields of the line. Doubling starts at this value's first byte,
    // or their quotes would be doubled again.
    const size_t from = out.size();
    appendClean(out, s, false);
    // The insertion moves the found quote one place on, and i++ together with the loop's ++i steps
    // past both. Without the extra step the same quote would be found and doubled without end.
    for (size_t i = from; i < out.size(); ++i)
        if (out[i] == '"')
            out.insert(i++, 1, '"');
    out.push_back('"');
}

// A default CellText is NULL, so {} also serves for a side that has no row.
struct CellText {
    bool null = true;
    std::string text;
};

CellText cellOf(const db::MemTable& t, int64_t phys, int col)
{
    // A negative row (no counterpart) or column (no namesake in the other table) reads as NULL, so
    // callers pass the -1 of Walk straight through.
    if (phys < 0 || col < 0 || t.isNull(static_cast<uint32_t>(phys), col))
        return {};
    if (db::isBinaryType(t.column(col).type)) {
        // Bytes as \x and their hex digits, as the command line's JSON writes them: a byte
        // string is no text, and two different ones must not both read as U+FFFD.
        static const char* hex = "0123456789abcdef";
        std::string out = "\\x";
        for (unsigned char c : t.bytesAt(static_cast<uint32_t>(phys), col)) {
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        return {false, std::move(out)};
    }
    return {false, t.textAt(static_cast<uint32_t>(phys), col)};
}

// How many blanks (spaces and tabs) end a value; 0 for NULL.
size_t trailingBlanks(const CellText& v)
{
    if (v.null)
        return 0;
    // The size test ends the count for a value made of blanks alone, which gives its full length:
    // "a \t" gives 2, " " gives 1.
    size_t n = 0;
    while (n < v.text.size() && (v.text[v.text.size() - 1 - n] == ' ' || v.text[v.text.size() - 1 - n] == '\t'))
        ++n;
    return n;
}

enum class Kind { Changed, OnlyFirst, OnlySecond };

const char* kindName(Kind k)
{
    return k == Kind::Changed ? "changed" : k == Kind::OnlyFirst ? "only_first" : "only_second";
}

// The walk both formats share: every marked row of the first table in order, with its
// counterpart in the second.
struct Walk {
    const db::MemTable& t1;
    const db::MemTable& t2;
    db::ResultLayout layout1, layout2;
    std::vector<int> keys1;
    std::vector<int> pairedCol2; // per query column of t1: the same-named column of t2, or -1
    engine::CounterpartFinder counterpart;

    // Every name is looked up here once, before a writer starts. The tables are held by reference
    // and must outlive the walk.
    Walk(const db::MemTable& a, const db::MemTable& b, const std::vector<std::string>& keys)
        : t1(a), t2(b), layout1(db::resultLayout(a)), layout2(db::resultLayout(b)), counterpart(a, b, keys)
    {
        for (const std::string& k : keys)
            keys1.push_back(db::queryFieldByName(t1, layout1, k));
        // Pairing goes by name because the second query may order its columns differently: id,
        // name against name, id gives 1, 0.
        for (int c = 0; c < layout1.queryColumns; ++c)
            pairedCol2.push_back(db::findQueryField(t2, layout2, t1.column(c).name));
    }

    // f(kind, phys1, phys2 or -1, marked columns of t1) for every difference.
    template <class F> void forEach(F&& f) const
    {
        // Without a marker column there are no differences to report: CSV is left with its header
        // line, the page with an empty table of differences.
        if (layout1.marker < 0)
            return;
        for (int pos = 0; pos < t1.rowCount(); ++pos) {
            const uint32_t phys = t1.physAt(pos);
            if (t1.isNull(phys, layout1.marker))
                continue;
            const std::string marker = t1.textAt(phys, layout1.marker);
            if (marker.empty())
                continue;
            const db::MarkerKind mk = db::markerKind(marker);
            const Kind kind = mk == db::MarkerKind::Placeholder ? Kind::OnlySecond
                              : mk == db::MarkerKind::Missing   ? Kind::OnlyFirst
                                                                : Kind::Changed;
            // A row found only in the first table has nothing to look up. A placeholder does: the
            // values of its difference are in the second table's row.
            const int64_t phys2 = kind == Kind::OnlyFirst ? -1 : counterpart(phys);
            f(kind, phys, phys2, markedColumns(marker, layout1.queryColumns));
        }
    }
};

void writeCsv(std::ostream& out, const Walk& w)
{
    std::string line;
    for (int k : w.keys1) {
        appendCsvField(line, w.t1.column(k).name);
        line.push_back(',');
    }
    line += "\"column\",\"first\",\"second\",\"kind\",\"trailing_blanks\"\r\n";
    out << line;
    w.forEach([&](Kind kind, uint32_t phys1, int64_t phys2, const std::vector<int>& cols) {
        // The key as the row that exists has it: the placeholder holds the same values.
        std::string key;
        // The key fields are built once per row and copied to the front of each of its lines. The
        // comma follows even a NULL, so the later fields keep their places.
        for (int k : w.keys1) {
            const CellText v = cellOf(w.t1, phys1, k);
            if (!v.null)
                appendCsvField(key, v.text);
            key.push_back(',');
        }
        // A changed row with two marked cells gives two lines; one whose numbers are all out of
        // range gives none.
        for (int c : cols) {
            line = key;
            appendCsvField(line, w.t1.column(c).name);
            line.push_back(',');
            // The placeholder holds key values, so reading it here would show a key as a value of
            // the first side, where the row does not exist.
            const CellText first = kind == Kind::OnlySecond ? CellText{} : cellOf(w.t1, phys1, c);
            const CellText second = kind == Kind::OnlyFirst
                                        ? CellText{}
                                        : cellOf(w.t2, phys2, w.pairedCol2[static_cast<size_t>(c)]);
            if (!first.null)
                appendCsvField(line, first.text);
            line.push_back(',');
            if (!second.null)
                appendCsvField(line, second.text);
            line.push_back(',');
            line += kindName(kind);
            line.push_back(',');
            // A changed cell whose value ends in blanks: how many on each side, since the
            // values read alike where blanks cannot be seen (a spreadsheet, say).
            const size_t blanks1 = trailingBlanks(first), blanks2 = trailingBlanks(second);
            // The note contains a comma itself, so it has to go through the quoting.
            if (kind == Kind::Changed && (blanks1 > 0 || blanks2 > 0))
                appendCsvField(line, "first:" + std::to_string(blanks1) + ",second:" + std::to_string(blanks2));
            line += "\r\n";
            out << line;
        }
    });
}

// The selectors only_first and only_second match the texts of kindName, which also fill the CSV
// kind field. A change of those names must be made here too, and readers of the CSV see it.
const char* const kStyle = R"(<style>
body { font-family: "DejaVu Sans", Tahoma, sans-serif; font-size: 13px; margin: 16px; color: #222; }
h1 { font-size: 20px; } h2 { font-size: 16px; margin-top: 24px; }
table { border-collapse: collapse; }
td, th { border: 1px solid #bbb; padding: 2px 6px; vertical-align: top; text-align: left; }
th { background: #eee; }
.v { white-space: pre-wrap; word-break: break-all; }
.null { color: #808080; }
.changed { background: #ffff00; }
.tb { color: #c00000; font-weight: bold; }
.only_first td { background: #bdb76b; }
.only_second td { background: #00ffff; }
.chart td { border: none; padding: 1px 4px; }
.bar { background: #3c82e6; height: 12px; display: inline-block; }
</style>
)";

std::string htmlValue(const CellText& v)
{
    // The span sets a NULL apart from a text that happens to read "NULL".
    return v.null ? std::string("<span class=\"null\">NULL</span>") : html(v.text);
}

// A changed cell's value with its trailing blanks shown as the grid shows them: each space
// as "·", each tab as "→", marked so that they stand apart from the text.
std::string htmlChangedValue(const CellText& v)
{
    const size_t blanks = trailingBlanks(v);
    if (blanks == 0)
        return htmlValue(v);
    // Blanks are counted in bytes, and a space or tab is one byte in UTF-8, so the cut cannot
    // split a character.
    std::string out = html(std::string_view(v.text).substr(0, v.text.size() - blanks));
    out += "<span class=\"tb\" title=\"Пробелы в конце значения\">";
    for (size_t i = v.text.size() - blanks; i < v.text.size(); ++i)
        out += v.text[i] == ' ' ? "\u00B7" : "\u2192";
    out += "</span>";
    return out;
}

void writeHtml(std::ostream& out, const Walk& w, const ReportInfo& info)
{
    // The totals stand above the rows in the stream, so they must be known before the first
    // difference is written.
    const DiffCounts counts = countDifferences(w.t1);
    const int64_t total = counts.changed + counts.only1 + counts.only2;
    out << "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
           "'unsafe-inline'\">\n"
           "<title>Отчёт о сравнении</title>\n"
        << kStyle << "</head>\n<body>\n<h1>Отчёт о сравнении</h1>\n<table>\n";
    // Both arguments go out as they are, since some values carry a span of their own. Text from
    // outside must pass through html() first.
    const auto row = [&](const std::string& name, const std::string& value) {
        out << "<tr><th>" << name << "</th><td class=\"v\">" << value << "</td></tr>\n";
    };
    std::string keys;
    for (const std::string& k : info.keys)
        keys += (keys.empty() ? "" : ", ") + html(k);
    row("Первый запрос", html(info.first));
    row("Второй запрос", html(info.second));
    row("Ключ", keys);
    row("Изменено строк", "<span id=\"changed-count\">" + std::to_string(counts.changed) + "</span>");
    row("Только в первом", "<span id=\"only-first-count\">" + std::to_string(counts.only1) + "</span>");
    row("Только во втором", "<span id=\"only-second-count\">" + std::to_string(counts.only2) + "</span>");
    row("Всего отличий", "<span id=\"difference-count\">" + std::to_string(total) + "</span>");
    for (const auto& [label, names] : {std::pair{"Колонки только в первом", &info.columnsOnlyFirst},
                                       std::pair{"Колонки только во втором", &info.columnsOnlySecond}}) {
        if (names->empty())
            continue;
        std::string list;
        for (const std::string& n : *names)
            list += (list.empty() ? "" : ", ") + html(n);
        row(label, list);
    }
    for (const auto& [name, value] : info.options)
        row(html(name), html(value));
    out << "</table>\n";

    // Changed cells per column, as numbers and as bars scaled to the largest count.
    int64_t most = 1;
    // The maximum starts at 1, so a comparison without changed cells does not divide by zero
    // below.
    for (const ColumnCount& c : counts.columns)
        most = std::max(most, c.cells);
    out << "<h2>Изменённые ячейки по колонкам</h2>\n<table class=\"chart\" id=\"column-chart\">\n";
    for (const ColumnCount& c : counts.columns) {
        // Three pixels per whole percent make the longest bar 300 wide, within the 320 of its
        // cell. With a maximum of 8, a count of 3 gives 37 percent and 111 pixels. Below one
        // percent the bar has no width and only the number tells.
        const int64_t percent = c.cells * 100 / most;
        out << "<tr><td class=\"v\">" << html(c.name) << "</td><td>" << c.cells
            << "</td><td style=\"width: 320px\"><span class=\"bar\" style=\"width: " << percent * 3
            << "px\"></span></td></tr>\n";
    }
    out << "</table>\n<h2>Отличия</h2>\n<table id=\"differences\">\n<tr><th>Отличие</th>";
    for (int k : w.keys1)
        out << "<th>" << html(w.t1.column(k).name) << "</th>";
    out << "<th>Колонка</th><th>Первый запрос</th><th>Второй запрос</th></tr>\n";
    std::string buf;
    w.forEach([&](Kind kind, uint32_t phys1, int64_t phys2, const std::vector<int>& cols) {
        const bool changed = kind == Kind::Changed;
        const bool onlySecond = kind == Kind::OnlySecond;
        buf.clear();
        // One row per difference; a changed row lists its changed cells, each marked.
        buf += "<tr class=\"difference ";
        buf += kindName(kind);
        buf += "\"><td>";
        buf += changed ? "изменена" : onlySecond ? "только во втором" : "только в первом";
        buf += "</td>";
        for (int k : w.keys1)
            buf += "<td class=\"v\">" + htmlValue(cellOf(w.t1, phys1, k)) + "</td>";
        // Unlike the CSV, the page does not list the columns of a row found on one side only. The
        // three cells are still written to match the heading, with the remark under the side that
        // lacks the row. The return ends this row only; the walk goes on.
        if (!changed) {
            buf += "<td></td><td>";
            buf += onlySecond ? "нет строки" : "";
            buf += "</td><td>";
            buf += onlySecond ? "" : "нет строки";
            buf += "</td></tr>\n";
            out << buf;
            return;
        }
        std::string names, first, second;
        for (int c : cols) {
            // The break is chosen before names grows and goes into all three lists, so the nth
            // column name stands level with its nth pair of values.
            const char* br = names.empty() ? "" : "<br>";
            names += br + html(w.t1.column(c).name);
            first += std::string(br) + "<span class=\"changed v\">" + htmlChangedValue(cellOf(w.t1, phys1, c)) +
                     "</span>";
            second += std::string(br) + "<span class=\"changed v\">" +
                      htmlChangedValue(cellOf(w.t2, phys2, w.pairedCol2[static_cast<size_t>(c)])) + "</span>";
        }
        buf += "<td class=\"v\">" + names + "</td><td>" + first + "</td><td>" + second + "</td></tr>\n";
        out << buf;
    });
    out << "</table>\n</body>\n</html>\n";
}

} // namespace

Format formatForPath(const std::string& path)
{
    // Only the last four bytes count: "A.CSV" and a bare ".csv" give CSV, while "csv" is too short
    // and gives HTML.
    if (path.size() >= 4) {
        std::string tail = path.substr(path.size() - 4);
        // The unsigned parameter matters: std::tolower is undefined for the negative values that a
        // signed char gives for bytes of non-ASCII names.
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (tail == ".csv")
            return Format::Csv;
    }
    return Format::Html;
}

std::string cleanText(std::string_view text)
{
    std::string out;
    // This is the cleaning of a CSV value without the quotes: markup stays as it is, and so do
    // control characters other than NUL.
    appendClean(out, text, false);
    return out;
}

void writeReport(std::ostream& out, Format format, const db::MemTable& t1, const db::MemTable& t2,
                 const ReportInfo& info)
{
    // Built ahead of both writers, so a failure while the names are resolved leaves the stream
    // untouched.
    const Walk walk(t1, t2, info.keys);
    if (format == Format::Csv)
        writeCsv(out, walk);
    else
        writeHtml(out, walk, info);
}

} // namespace qv::report
