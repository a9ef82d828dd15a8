#include "load/PaneLoad.h"

#include "db/MarkerColumns.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace qv::load {

namespace {

constexpr unsigned kMysqlDuplicateColumnName = 1060; // ER_DUP_FIELDNAME

bool identifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80) != 0;
}

// The end of a quoted run that opens at `at` with `quote`: a doubled quote stands for one,
// and with `backslash` a backslash takes the next character literally. npos when unclosed.
size_t quotedEnd(std::string_view s, size_t at, char quote, bool backslash)
{
    for (size_t i = at + 1; i < s.size(); ++i) {
        if (backslash && s[i] == '\\') {
            ++i;
        } else if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote)
                ++i;
            else
                return i + 1;
        }
    }
    return std::string_view::npos;
}

// PostgreSQL's dollar quote ($$...$$ or $tag$...$tag$) opening at `at`: its end, at when
// `at` opens none ($1 is a parameter, a$b an identifier), npos when unclosed.
size_t dollarQuotedEnd(std::string_view s, size_t at)
{
    if (at > 0 && identifierChar(s[at - 1]))
        return at;
    size_t i = at + 1;
    if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        return at;
    while (i < s.size() && s[i] != '$' && identifierChar(s[i]))
        ++i;
    if (i >= s.size() || s[i] != '$')
        return at;
    const std::string_view tag = s.substr(at, i - at + 1);
    const size_t close = s.find(tag, i + 1);
    return close == std::string_view::npos ? close : close + tag.size();
}

// The end of a block comment opening at `at`; PostgreSQL nests them. npos when unclosed.
size_t blockCommentEnd(std::string_view s, size_t at, bool nested)
{
    int depth = 0;
    for (size_t i = at; i + 1 < s.size(); ++i) {
        if (s[i] == '/' && s[i + 1] == '*' && (nested || depth == 0)) {
            ++depth;
            ++i;
        } else if (s[i] == '*' && s[i + 1] == '/') {
            ++i;
            if (--depth == 0)
                return i + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

std::string_view queryBody(std::string_view text, db::DbKind kind)
{
    const bool pg = kind == db::DbKind::PostgreSQL;
    const bool mysql = kind == db::DbKind::MySQL;
    const bool sqlite = kind == db::DbKind::SQLite;
    size_t end = 0; // just past the last character that is neither blank, comment nor ";"
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        size_t to = i + 1;
        bool significant = true;
        if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
            significant = false;
        } else if (c == '\'') {
            // PostgreSQL reads backslashes only in E'...'; MySQL in every literal
            const bool eString = pg && i > 0 && (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                                 (i < 2 || !identifierChar(text[i - 2]));
            to = quotedEnd(text, i, '\'', mysql || eString);
        } else if (c == '"') {
            to = quotedEnd(text, i, '"', mysql);
        } else if (c == '`' && (mysql || sqlite)) {
            to = quotedEnd(text, i, '`', false);
        } else if (c == '[' && sqlite) {
            const size_t close = text.find(']', i + 1);
            to = close == std::string_view::npos ? close : close + 1;
        } else if (c == '$' && pg) {
            to = dollarQuotedEnd(text, i);
            if (to == i)
                to = i + 1;
        } else if ((c == '-' && next == '-' &&
                    (!mysql || i + 2 >= text.size() || static_cast<unsigned char>(text[i + 2]) <= ' ')) ||
                   (c == '#' && mysql)) {
            const size_t eol = text.find('\n', i);
            to = eol == std::string_view::npos ? text.size() : eol;
            significant = false;
        } else if (c == '/' && next == '*') {
            to = blockCommentEnd(text, i, pg);
            // MySQL runs the text of /*! ... */ and reads /*+ ... */ as hints
            const char third = i + 2 < text.size() ? text[i + 2] : '\0';
            significant = to == std::string_view::npos || (mysql && (third == '!' || third == '+'));
        }
        if (to == std::string_view::npos)
            return text; // left unclosed: the database reports it as typed
        if (significant)
            end = to;
        i = to;
    }
    return text.substr(0, end);
}

std::string wrapPaneQuery(const std::string& text, std::optional<db::DbKind> kind)
{
    if (!kind)
        return {};
    // On MySQL an empty literal makes a zero-width column: the marker column is cast to a
    // width that holds the comparison's markers.
    std::string_view marker = "''";
    if (*kind == db::DbKind::MySQL)
        marker = "cast('' as char(1000))";
    std::string sql = "select e8z9fc77.*, '' as \"";
    sql += db::kRowMarkColumn; // "*" is quoted in every dialect; the marker's name needs no quotes
    sql += "\", ";
    sql += marker;
    sql += " as ";
    sql += db::kMarkerColumn;
    // A text ending in ";" would close the derived table too early, and one ending in a "--"
    // comment would swallow its closing parenthesis: trailing semicolons, comments and blanks
    // go, and the wrapper closes on a line of its own.
    const std::string_view body = queryBody(text, *kind);
    sql += " from (";
    sql += body;
    sql += "\n) e8z9fc77";
    return sql;
}

std::string paneBareQuery(const std::string& text, std::optional<db::DbKind> kind)
{
    if (kind != db::DbKind::MySQL)
        return {};
    return std::string(queryBody(text, *kind));
}

void addPaneColumns(db::MemTable& t)
{
    // The types and widths the MySQL wrapper gave them.
    t.appendEmptyTextColumn({std::string(db::kRowMarkColumn), db::FieldType::ftWideString, 0});
    t.appendEmptyTextColumn({std::string(db::kMarkerColumn), db::FieldType::ftWideString, 1000});
}

namespace {

// The number of UTF-8 characters in s.
size_t characters(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The byte offset of the n-th character of s (s.size() past its end).
size_t byteOfCharacter(std::string_view s, size_t n)
{
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n-- == 0)
            return i;
    return s.size();
}

// PostgreSQL quotes the first line of the statement ("LINE 1: ", cut to a window with "..."
// when long) and puts a caret under the place it failed at. That line is the wrapper's head
// followed by the user's first line: it is quoted again as the user's line, the caret at
// the same place of the user's text.
void requoteFirstLine(std::string& message, const std::string& wrapped, size_t headSize)
{
    static const std::string kLine = "LINE 1: ";
    const size_t at = message.find(kLine);
    if (at == std::string::npos)
        return;
    const size_t lineEnd = message.find('\n', at);
    if (lineEnd == std::string::npos)
        return;
    const size_t caretEnd = message.find('\n', lineEnd + 1);
    const std::string_view caretLine = std::string_view(message).substr(
        lineEnd + 1, (caretEnd == std::string::npos ? message.size() : caretEnd) - lineEnd - 1);
    const size_t caret = caretLine.find('^');
    if (caret == std::string_view::npos || caret < kLine.size() || caretLine.find_first_not_of(' ') != caret)
        return;
    std::string_view excerpt =
        std::string_view(message).substr(at + kLine.size(), lineEnd - at - kLine.size());
    size_t caretChars = caret - kLine.size();
    if (excerpt.substr(0, 3) == "...") {
        excerpt.remove_prefix(3);
        if (caretChars < 3)
            return;
        caretChars -= 3;
    }
    if (excerpt.size() >= 3 && excerpt.substr(excerpt.size() - 3) == "...")
        excerpt.remove_suffix(3);
    const std::string_view firstLine = std::string_view(wrapped).substr(0, wrapped.find('\n'));
    const size_t from = firstLine.find(excerpt);
    if (excerpt.empty() || from == std::string_view::npos)
        return;
    const size_t pos = from + byteOfCharacter(excerpt, caretChars);
    if (pos < headSize)
        return; // the wrapper's own part: leave the server's words as they are
    std::string_view user = firstLine.substr(headSize);
    const size_t tail = user.rfind(')');
    if (tail != std::string_view::npos && user.find("e8z9fc77", tail) != std::string_view::npos)
        user = user.substr(0, tail);
    const size_t userPos = std::min(pos - headSize, user.size());
    std::string quoted = kLine + std::string(user) + "\n" +
                         std::string(kLine.size() + characters(user.substr(0, userPos)), ' ') + "^";
    message.replace(at, (caretEnd == std::string::npos ? message.size() : caretEnd) - at, quoted);
}

} // namespace

std::string userQueryError(std::string message, const std::string& wrapped)
{
    const size_t open = wrapped.find(" from (");
    const size_t alias = wrapped.rfind("e8z9fc77");
    const size_t close = alias == std::string::npos ? alias : wrapped.rfind(')', alias);
    if (open == std::string::npos || close == std::string::npos || close < open + 7)
        return message;
    // The wrapper closes on a line of its own: its line break goes with it.
    const size_t tailFrom = close > 0 && wrapped[close - 1] == '\n' ? close - 1 : close;
    const std::string head = wrapped.substr(0, open + 7), tail = wrapped.substr(tailFrom);
    requoteFirstLine(message, wrapped, head.size());
    for (const std::string* part : {&head, &tail})
        for (size_t at; !part->empty() && (at = message.find(*part)) != std::string::npos;)
            message.erase(at, part->size());
    return message;
}

PaneLoad::~PaneLoad()
{
    abandon();
}

void PaneLoad::abandon()
{
    abandon(std::chrono::milliseconds::max());
}

bool PaneLoad::abandon(std::chrono::milliseconds bound)
{
    if (!active())
        return true;
    cancel();
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (bound != std::chrono::milliseconds::max() && std::chrono::steady_clock::now() - start >= bound)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker_.join();
    stop_.finish();
    result_.close();
    return true;
}

void PaneLoad::start(db::Query& query, std::function<void()> onDone)
{
    if (active())
        throw std::logic_error("A run of this pane is still going");
    db::Connection* conn = query.connection();
    if (!conn)
        throw db::DbError("The query has no connection");
    // Opened here, so that the worker never changes the connection that cancel() reads.
    if (!conn->isOpen())
        conn->open();
    query_ = &query;
    onDone_ = std::move(onDone);
    done_.store(false);
    cancel_.store(false);
    failed_ = false;
    error_.clear();
    result_.close();
    stop_.begin(*conn);
    worker_ = std::thread([this] { work(); });
}

void PaneLoad::work()
{
    if (!cancel_.load(std::memory_order_acquire)) {
        try {
            bool bare = false;
            try {
                query_->open();
            } catch (const db::DbError& e) {
                if (bareSql_.empty() || e.serverCode() != kMysqlDuplicateColumnName || cancel_.load())
                    throw;
                query_->setSql(bareSql_);
                query_->open();
                bare = true;
            }
            result_.takeFrom(std::move(query_->rows()));
            if (bare)
                addPaneColumns(result_);
            result_.first();
        } catch (const std::exception& e) {
            failed_ = true;
            error_ = userQueryError(e.what(), query_->sql());
        } catch (...) {
            failed_ = true;
            error_ = "Unknown error";
        }
    }
    query_->close(); // the query never keeps rows of its own
    stop_.ended();
    done_.store(true, std::memory_order_release);
    if (onDone_)
        onDone_();
}

int64_t PaneLoad::rowsFetched() const
{
    const db::Connection* conn = query_ ? query_->connection() : nullptr;
    return conn && active() ? conn->rowsFetched() : 0;
}

void PaneLoad::cancel()
{
    if (!active() || done())
        return;
    cancel_.store(true, std::memory_order_release);
    stop_.request();
}

PaneLoad::Outcome PaneLoad::finish()
{
    if (!active())
        throw std::logic_error("No run of this pane to collect");
    worker_.join();
    stop_.finish(); // the connection is the owner's again: no request may still use it
    if (cancel_.load() || failed_) {
        result_.close(); // what a stopped or failed run fetched goes now
        return failed_ && !cancel_.load() ? Outcome::Failed : Outcome::Cancelled;
    }
    return Outcome::Loaded;
}

PaneLoad::Outcome PaneLoad::runHere(db::Query& query)
{
    if (active())
        throw std::logic_error("A run of this pane is still going");
    query_ = &query;
    onDone_ = nullptr;
    cancel_.store(false);
    failed_ = false;
    error_.clear();
    result_.close();
    work();
    if (failed_) {
        result_.close();
        return Outcome::Failed;
    }
    return Outcome::Loaded;
}

} // namespace qv::load
