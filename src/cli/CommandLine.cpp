/*
 * Turns command-line arguments into a checked CommandLine, and a connection text into its kind,
 * user, host, port and database. parseCommandLine() makes one pass over the arguments, then checks
 * the combination, because options may come in any order. It keeps --first and --second as plain
 * text: parseConnectionUri() is a separate step, so a malformed URI passes the argument check. Bad
 * input leaves as a UsageError that names the option or URI part at fault. The functions share no
 * mutable state; printable() escapes control characters in many of the messages, and
 * passwordVariable() supplies the variable name for one of them.
 */
#include "cli/CommandLine.h"

#include "db/DriverText.h"
#include "db/MemTable.h"
#include "script/TableName.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::cli {

namespace {

// Splits at commas and drops empty parts, so "id,,name," gives id and name, while "" or "," gives
// an empty list that callers must test for. Blanks are kept: "id, name" gives "id" and " name".
std::vector<std::string> splitKeys(const std::string& s)
{
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, ','))
        if (!part.empty())
            out.push_back(part);
    return out;
}

// "--query1 @FILE" reads the query from FILE; any other text is the query itself.
std::string queryArgument(const std::string& option, const std::string& value)
{
    // An empty value must be tested first, since value[0] is looked at next. It comes back as an
    // empty query, which parseCommandLine() refuses later when two queries are compared.
    if (value.empty() || value[0] != '@')
        return value;
    const std::string path = value.substr(1);
    // The error_code overload does not throw: a path that does not exist simply counts as no
    // directory and fails at the open below. Directories need their own test because on some
    // platforms opening one as a stream succeeds and only reading fails.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw UsageError(option + ": the query file '" + path + "' is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError(option + ": cannot read the query file '" + path + "'");
    // Read in pieces up to the cap: a device or a runaway file must not fill the memory.
    std::string text;
    char buf[65536];
    // The last piece is usually shorter than the buffer, so read() reports failure although bytes
    // arrived; gcount() > 0 keeps that piece. The next round reads nothing and ends the loop. The
    // cap is tested after each append, so the text exceeds it by at most one buffer before the
    // throw.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxQueryFileBytes)
            throw UsageError(option + ": the query file '" + path + "' is larger than " +
                             std::to_string(kMaxQueryFileBytes >> 20) + " MiB");
    }
    // The loop ends alike at the end of the file and on a read error. Only bad() tells them apart;
    // without it a half-read query would be run as if it were whole.
    if (in.bad())
        throw UsageError(option + ": cannot read the query file '" + path + "'");
    return text;
}

// Guards the std::stoi calls below: stoi would accept " 5", "+5" or "5x" and throws on text
// without a number. An empty string is no number here. The cast is needed because isdigit is
// undefined for negative char values.
bool allDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// %XX escapes of a URI part (user names and database names may hold any character).
std::string percentDecoded(const std::string& s, const std::string& conn)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits require i + 2 to lie inside the string, so an escape cut short, as in
        // "ab%4", yields -1 and is refused. "a%40b" gives hi = 4 and lo = 0, hence 4 * 16 + 0 =
        // 64, which is '@'.
        const int hi = i + 2 < s.size() ? db::text::hexNibble(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? db::text::hexNibble(s[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            throw UsageError("malformed connection URI '" + printable(conn) + "': bad %-escape");
        // A NUL would end the name early wherever it is later handled as a C string, so it is
        // refused instead of decoded.
        if (hi == 0 && lo == 0)
            throw UsageError("malformed connection URI '" + printable(conn) + "': %00 (NUL) is not allowed");
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Steps over the first digit and onto the second; the loop's own ++i then moves past the
        // escape.
        i += 2;
    }
    return out;
}

} // namespace

// The text is a raw string literal, so the quotes and backslashes of the example print as typed; a
// closing parenthesis directly followed by a double quote would end it. Option names, defaults and
// limits are repeated here by hand and must be changed together with parseCommandLine().
const char* compareUsage()
{
    return R"(usage: quorvantelis-compare --first CONN --query1 SQL --second CONN --query2 SQL
                            --key COL[,COL...] [--script1 FILE] [--script2 FILE]
                            [--table1 NAME] [--table2 NAME] [--quote-names] [--no-transaction]
                            [--ignore-unpaired-columns] [--allow-non-unique-key]
                            [--connect-timeout SECONDS] [--report FILE]
                            [--ignore-columns COL[,COL...]] [--tolerance X]
                            [--relative-tolerance X] [--ignore-case] [--ignore-trailing-blanks]
                            [--format text|json] [--show N] [--store FILE] [--quiet]
                            [--mode memory|stream|auto|checksum] [--memory-limit SIZE]
                            [--stream-method auto|merge|partition] [--temp-dir DIR]
       quorvantelis-compare --first CONN --second CONN --tables all|PATTERN[,PATTERN...]
                            [--exclude PATTERN] [--schema1 S] [--schema2 S]
                            [--defer-checks] [--snapshot] [--script1 FILE] [--script2 FILE]
                            [--report FILE] [the options of a comparison]

Runs both queries at the same time, compares their rows on the key columns as the window
does, prints a summary and optionally writes the scripts that make one side hold the other.

  --first CONN, --second CONN
        a stored connection's name (from the store, see --store) or a URI:
          sqlite:PATH
          postgresql://USER@HOST:PORT/DB
          mysql://USER@HOST:PORT/DB
        A URI never holds a password: it is read from PGPASSWORD (PostgreSQL) or
        MYSQL_PWD (MySQL), or asked for on the terminal.
  --query1 SQL, --query2 SQL
        the queries of the first and second side; @FILE reads the query from FILE
  --key COL[,COL...]
        the key columns that match rows
  --script1 FILE
        writes the script that makes the first side hold the second side's data
  --script2 FILE
        writes the script that makes the second side hold the first side's data
        (FILE "-" is standard output; the summary then goes to standard error.
        Scripts are written only when the whole run succeeds.)
  --table1 NAME, --table2 NAME
        the table the script names; needed unless the side's query plainly reads one
        table (select ... from TABLE [where ...] [order by ...])
  --quote-names
        writes every column name quoted in the scripts (names that need it are
        quoted anyway)
  --no-transaction
        leaves out the begin and commit lines that make each script one transaction
  --ignore-unpaired-columns
        compares the common columns only: a column that only one query returns is not
        a difference (it is still listed)
  --allow-non-unique-key
        writes a script even when the key columns hold no primary key or unique
        constraint of the target table (its updates and deletes may then hit other rows)
  --connect-timeout SECONDS
        gives up connecting to a side after SECONDS (default 15)
  --ignore-columns COL[,COL...]
        does not compare these columns (key columns are always compared)
  --tolerance X, --relative-tolerance X
        numbers count as equal when they differ by at most X, or by at most X times the
        larger of the two
  --ignore-case
        texts count as equal when they differ only in letter case
  --ignore-trailing-blanks
        texts count as equal when they differ only in trailing spaces and tabs
        (a NULL is never equal to a value, whatever the options)
  --report FILE
        writes every difference to FILE: a CSV file, one line per differing cell, when
        its name ends in .csv; otherwise a self-contained HTML page with the summary
  --format text|json
        the summary as text (default) or as one JSON document
  --show N
        also lists the first N differences with their key values and changed columns
  --store FILE
        the store of stored connections (default: Quorvantelis.db of this directory)
  --quiet
        prints nothing; only the exit status tells
  --mode memory|stream|auto|checksum
        memory (default) loads both results whole, as the window does; stream reads
        both as streams and keeps only the rows that differ, so a table larger than
        memory can be compared; auto streams when the results' estimated size passes
        --memory-limit; checksum has each server hash its own rows in groups by the
        key, splits only the groups whose checksums differ and reads whole rows only
        for the keys that differ (for a server far away: few bytes travel when few
        rows differ). It streams instead, and says why, where a column cannot be
        hashed alike on both sides, a key repeats, or most rows differ; it refuses
        --tolerance and --relative-tolerance
  --memory-limit SIZE
        the size (512M, 4G, ...) above which --mode auto streams; default a quarter
        of the machine's memory
  --stream-method auto|merge|partition
        how a stream matches rows: merge has both servers order the rows by the key
        and merges them (texts in the key are ordered by their bytes; a server that
        orders the key otherwise stops the run with an error); partition reads the
        rows in the servers' own order and sorts them into partitions by a hash of
        the key in temporary files, then compares partition by partition; auto
        (default) merges integer, number, date and byte-string keys (and text keys
        two SQLite databases store in byte order: without rowid) and partitions
        other text and uuid keys. The summary tells the method used.
  --temp-dir DIR
        the folder of the partition's temporary files (default: TMPDIR or /tmp); they
        take about the size of both results and are gone when the run ends, however
        it ends
  --tables all|PATTERN[,PATTERN...]
        compares whole databases instead of two queries: every table of both sides
        whose name matches a pattern ("*" any characters, "?" one; letter case
        ignored; "all" every table), paired by name (exactly, else ignoring letter
        case when that match is unique), each on its primary key (else a unique
        constraint of NOT NULL columns), two tables at a time. Prints one line per
        table and the totals; a table on one side only, or without a key, counts as
        a difference. --script1/--script2 then write one script for all tables, in
        an order the target's foreign keys accept; --report one file for all tables
  --exclude PATTERN
        leaves out the tables whose name matches PATTERN (with --tables)
  --schema1 S, --schema2 S
        the PostgreSQL schema compared on each side (default: the connection's
        current schema)
  --defer-checks
        when tables reference each other through NOT NULL columns, the scripts defer
        the target's foreign-key checks (PostgreSQL: set constraints all deferred, the
        constraints must be deferrable; MySQL: foreign_key_checks = 0; SQLite:
        defer_foreign_keys) instead of refusing
  --snapshot
        reads all tables of a side as of one moment: PostgreSQL exports a snapshot
        that every table's connection reads in (repeatable read); MySQL reads each
        table in a consistent snapshot of its own (consistent per table only, as the
        summary says); SQLite per table
  --help
        prints this text

Columns are paired by name; a column that only one side's query returns counts as a
difference unless --ignore-unpaired-columns is given.

Exit status: 0 no difference, 1 differences found, 2 error, 130 interrupted (Ctrl+C
or SIGTERM cancels the running statements on the servers and writes no script; a second
Ctrl+C ends at once).

Example:
  PGPASSWORD=... quorvantelis-compare \
      --first postgresql://app@db1:5432/shop --query1 'select * from orders' \
      --second mysql://app@db2:3306/shop --query2 'select * from orders' \
      --key id --show 10 --script2 fix-replica.sql
)";
}

// Expects the arguments without the program name, since args[0] is already read as an option. The
// first problem met throws. A repeated option replaces its earlier value, except --key, which is
// refused. Queries given as @FILE are read during the pass, so an unreadable file is reported
// before any missing option is.
CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine o;
    std::string format = "text";
    bool haveKey = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the value, so the loop does not read it as an option. Whatever follows is
        // taken, even text that starts with "--". The reference a stays bound to the option's own
        // element, which keeps it right in messages after the step.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            // Returns before the checks for required options, so --help works alone. An error in
            // an argument to its left is still thrown first.
            o.help = true;
            return o;
        } else if (a == "--first") {
            o.first = value();
        } else if (a == "--second") {
            o.second = value();
        } else if (a == "--query1") {
            o.query1 = queryArgument(a, value());
        } else if (a == "--query2") {
            o.query2 = queryArgument(a, value());
        } else if (a == "--key") {
            // A second --key would silently replace the first list and match rows on fewer columns
            // than the user named, hence the refusal.
            if (haveKey)
                throw UsageError("--key is given twice: name every key column in one --key COL[,COL...]");
            o.keys = splitKeys(value());
            haveKey = true;
            // Compares each name with those before it by the tables' own field-name rule instead
            // of plain string equality. For "id,name,id" the match is found at k = 2, j = 0.
            for (size_t k = 0; k < o.keys.size(); ++k)
                for (size_t j = 0; j < k; ++j)
                    if (db::sameFieldName(o.keys[j], o.keys[k]))
                        throw UsageError("--key names the column '" + printable(o.keys[k]) + "' twice");
        } else if (a == "--script1") {
            o.script1 = value();
        } else if (a == "--script2") {
            o.script2 = value();
        } else if (a == "--ignore-columns") {
            o.compare.ignoredColumns = splitKeys(value());
        } else if (a == "--tolerance" || a == "--relative-tolerance") {
            const std::string n = value();
            char* end = nullptr;
            // strtod stops at the first character it cannot use, so end must reach the end of the
            // text: "1e-3" passes, "5x" does not. The finite test refuses "inf", "nan" and
            // overflowing input such as "1e999", which strtod turns into infinity.
            const double v = std::strtod(n.c_str(), &end);
            if (n.empty() || end != n.c_str() + n.size() || !std::isfinite(v) || v < 0)
                throw UsageError(a + " takes a number of zero or more, not '" + n + "'");
            (a == "--tolerance" ? o.compare.tolerance : o.compare.relativeTolerance) = v;
        } else if (a == "--ignore-case") {
            o.compare.ignoreCase = true;
        } else if (a == "--ignore-trailing-blanks") {
            o.compare.ignoreTrailingBlanks = true;
        } else if (a == "--report") {
            o.report = value();
        } else if (a == "--table1") {
            o.table1 = value();
        } else if (a == "--table2") {
            o.table2 = value();
        } else if (a == "--quote-names") {
            o.quoteNames = true;
        } else if (a == "--no-transaction") {
            // The --tables branch below reads a false value as "--no-transaction was given", so
            // the field has to start as true; a false default would make every --tables run fail.
            o.singleTransaction = false;
        } else if (a == "--ignore-unpaired-columns") {
            o.ignoreUnpairedColumns = true;
        } else if (a == "--allow-non-unique-key") {
            o.allowNonUniqueKey = true;
        } else if (a == "--connect-timeout") {
            const std::string n = value();
            // The tests run left to right: digits first, then at most six of them, so stoi gets no
            // more than 999999 and cannot overflow. "0" and "000" are refused by the last test.
            if (!allDigits(n) || n.size() > 6 || std::stoi(n) == 0)
                throw UsageError("--connect-timeout takes a whole number of seconds above 0, not '" + n + "'");
            o.connectTimeout = std::stoi(n);
        } else if (a == "--format") {
            format = value();
        } else if (a == "--show") {
            const std::string n = value();
            // Nine digits give at most 999999999, which fits a 32-bit int; ten digits might not.
            // Zero is accepted and is the same as leaving the option out.
            if (!allDigits(n) || n.size() > 9)
                throw UsageError("--show takes a whole number, not '" + n + "'");
            o.show = std::stoi(n);
        } else if (a == "--store") {
            o.store = value();
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--mode") {
            const std::string m = value();
            const std::optional<CompareMode> mode = parseCompareMode(m);
            if (!mode)
                throw UsageError("--mode takes memory, stream, auto or checksum, not '" + printable(m) + "'");
            o.mode = *mode;
            // Kept apart from the mode itself, so that a mode chosen explicitly can be told from
            // the default even when both have the same value.
            o.modeGiven = true;
        } else if (a == "--stream-method") {
            const std::string m = value();
            const std::optional<stream::StreamMethod> method = stream::streamMethodFromName(m);
            if (!method)
                throw UsageError("--stream-method takes auto, merge or partition, not '" + printable(m) + "'");
            o.streamMethod = *method;
        } else if (a == "--temp-dir") {
            o.tempDir = value();
            // Checked while parsing, so a wrong folder is reported before any comparison starts.
            // With the error_code a folder that cannot be examined counts as no folder instead of
            // throwing a filesystem error.
            std::error_code ec;
            if (o.tempDir.empty() || !std::filesystem::is_directory(o.tempDir, ec))
                throw UsageError("--temp-dir: '" + printable(o.tempDir) + "' is not a folder");
        } else if (a == "--tables") {
            o.tables = splitKeys(value());
            // A value of commas alone leaves no pattern. It is refused here, because an empty list
            // would look the same as --tables not being given.
            if (o.tables.empty())
                throw UsageError("--tables takes all or name patterns");
        } else if (a == "--exclude") {
            o.excludeTables = value();
        } else if (a == "--schema1") {
            o.schema1 = value();
        } else if (a == "--schema2") {
            o.schema2 = value();
        } else if (a == "--defer-checks") {
            o.deferChecks = true;
        } else if (a == "--snapshot") {
            o.snapshot = true;
        } else if (a == "--memory-limit") {
            const std::string n = value();
            const std::optional<uint64_t> size = parseSize(n);
            if (!size)
                throw UsageError("--memory-limit takes a size such as 512M or 4G, not '" + printable(n) + "'");
            o.memoryLimit = *size;
        } else {
            throw UsageError("unknown argument '" + printable(a) + "' (see --help)");
        }
    }
    // The format is judged after the pass, so with a repeated --format only the last value has to
    // be valid.
    if (format == "json")
        o.json = true;
    else if (format != "text")
        throw UsageError("--format takes text or json, not '" + format + "'");
    if (o.first.empty())
        throw UsageError("--first is missing");
    if (o.second.empty())
        throw UsageError("--second is missing");
    // Options that belong to a two-query comparison are refused here instead of being ignored.
    // Most are recognised by their resulting value, so --query1 "" or --show 0 passes as not
    // given; --key has its own flag and is refused even with an empty list.
    if (o.databases()) {
        // Whole databases: the tables give the queries and the keys.
        for (const auto& [given, name] : {std::pair{!o.query1.empty(), "--query1"}, {!o.query2.empty(), "--query2"},
                                          {haveKey, "--key"}, {!o.table1.empty(), "--table1"},
                                          {!o.table2.empty(), "--table2"}, {o.show > 0, "--show"},
                                          {o.allowNonUniqueKey, "--allow-non-unique-key"},
                                          {!o.singleTransaction, "--no-transaction"}})
            if (given)
                throw UsageError(std::string(name) + " does not go with --tables (each table's query and key are "
                                                     "taken from the catalogs)");
        // Two scripts under one name would overwrite each other. This also covers "-" given for
        // both, which would mix two scripts on standard output. Two empty names mean that no
        // script was asked for, hence the first test.
        if (!o.script1.empty() && o.script1 == o.script2)
            throw UsageError("--script1 and --script2 name the same file");
        // The report's own emptiness must be tested first: without a report and without scripts
        // all three names are empty and would compare equal.
        if (!o.report.empty() && (o.report == o.script1 || o.report == o.script2))
            throw UsageError("--report and a script name the same file");
        // The query and key checks below are skipped, so in this mode the query texts and o.keys
        // are empty, and code that uses the result must not rely on them.
        return o;
    }
    // The reverse of the check above: these options have no effect on two plain queries, so giving
    // one is an error and not a silent no-op.
    for (const auto& [given, name] : {std::pair{!o.excludeTables.empty(), "--exclude"},
                                      {!o.schema1.empty(), "--schema1"}, {!o.schema2.empty(), "--schema2"},
                                      {o.deferChecks, "--defer-checks"}, {o.snapshot, "--snapshot"}})
        if (given)
            throw UsageError(std::string(name) + " goes only with --tables");
    // An empty query file ends here as well, since queryArgument() returns its content unchanged.
    if (o.query1.empty())
        throw UsageError("--query1 is missing or empty");
    if (o.query2.empty())
        throw UsageError("--query2 is missing or empty");
    // The flag covers a missing --key, the empty list covers values such as "" or ",".
    if (!haveKey || o.keys.empty())
        throw UsageError("--key is missing or names no column");
    if (!o.script1.empty() && o.script1 == o.script2)
        throw UsageError("--script1 and --script2 name the same file");
    // A script names its table only when told, or when the query leaves no doubt.
    const struct {
        // The members are references into o, which outlives the loop below, so the query texts are
        // not copied.
        const std::string& script;
        const std::string& table;
        const std::string& query;
        const char* n;
    } scripts[] = {{o.script1, o.table1, o.query1, "1"}, {o.script2, o.table2, o.query2, "2"}};
    // A side is checked only if its script is wanted, and a given table name settles the question
    // without looking at the query. With --script2 alone, the first side needs no table name.
    for (const auto& s : scripts)
        if (!s.script.empty() && s.table.empty() && !script::isPlainOneTableQuery(s.query))
            throw UsageError(std::string("--script") + s.n + " needs --table" + s.n + ": query" + s.n +
                             " does not plainly read one table (select ... from TABLE [where ...] [order by ...])");
    if (!o.report.empty() && (o.report == o.script1 || o.report == o.script2))
        throw UsageError("--report and a script name the same file");
    return o;
}

// Has three outcomes: the parts of a recognised URI, nullopt for text without a scheme, which the
// caller may look up as a stored connection's name, or a UsageError for a URI that is malformed.
// Schemes are matched in lower case only.
std::optional<ConnectionUri> parseConnectionUri(const std::string& conn)
{
    ConnectionUri u;
    if (conn.rfind("sqlite:", 0) == 0) {
        u.kind = db::DbKind::SQLite;
        u.database = conn.substr(7);
        if (u.database.empty())
            throw UsageError("malformed connection URI '" + conn + "': no file after sqlite:");
        return u;
    }
    std::string rest;
    std::optional<db::DbKind> kind;
    for (const auto& [scheme, schemeKind] :
         {std::pair<const char*, db::DbKind>{"postgresql://", db::DbKind::PostgreSQL},
          {"postgres://", db::DbKind::PostgreSQL},
          {"mysql://", db::DbKind::MySQL},
          {"mariadb://", db::DbKind::MySQL}}) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test
        // that does not search the whole text.
        if (conn.rfind(scheme, 0) == 0) {
            kind = schemeKind;
            rest = conn.substr(std::char_traits<char>::length(scheme));
            break;
        }
    }
    if (!kind) {
        // Anything else with a scheme is a mistake, not a stored connection's name.
        const size_t colon = conn.find("://");
        if (colon != std::string::npos && colon > 0)
            throw UsageError("unknown connection URI scheme in '" + conn.substr(0, colon) +
                             "://...' (sqlite:, postgresql://, mysql://)");
        return std::nullopt;
    }
    u.kind = *kind;
    // USER@HOST:PORT/DB; the user part must not carry a password.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        throw UsageError("malformed connection URI: no /DATABASE after the host");
    std::string authority = rest.substr(0, slash);
    // Decoding comes after the split at the first slash, so an escaped character cannot be
    // mistaken for a separator. The same order is kept for the user part below.
    u.database = percentDecoded(rest.substr(slash + 1), conn);
    // The last '@' separates user and host, so a user name may contain one unescaped: "a@b@db1"
    // gives user "a@b" and host "db1".
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string user = authority.substr(0, at);
        // Tested on the text before decoding: a plain colon marks a password, while "a%3Ab" is
        // accepted and becomes the user name "a:b".
        if (user.find(':') != std::string::npos)
            throw UsageError("a connection URI must not hold a password: set " +
                             std::string(passwordVariable(u.kind)) + " or answer the prompt");
        u.user = percentDecoded(user, conn);
        authority = authority.substr(at + 1);
    }
    // [IPv6]:PORT
    size_t colon = authority.rfind(':');
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':'))
            throw UsageError("malformed connection URI: an IPv6 host is written [ADDRESS]:PORT");
        // Replaces the colon found by rfind, which may lie inside the address. For "[::1]:5433"
        // the bracket closes at 4 and the port's colon is at 5. For "[::1]" nothing follows the
        // bracket, so npos selects the default port.
        colon = close + 1 < authority.size() ? close + 1 : std::string::npos;
    }
    if (colon != std::string::npos) {
        u.port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        // The digit and length tests must come before stoi, which then sees at most 99999. An
        // empty port, as in "db1:", fails the digit test. The port stays a string, so leading
        // zeros are kept.
        if (!allDigits(u.port) || u.port.size() > 5 || std::stoi(u.port) == 0 || std::stoi(u.port) > 65535)
            throw UsageError("malformed connection URI: the port '" + u.port + "' is not a port number");
    } else {
        // The standard ports of the two servers. MariaDB URIs carry the MySQL kind and so get 3306
        // too.
        u.port = u.kind == db::DbKind::PostgreSQL ? "5432" : "3306";
    }
    // An IPv6 host is stored without its brackets, "[::1]" as "::1"; describeUri() puts them back.
    // Unlike user and database, the host is not percent-decoded.
    u.host = authority.size() > 2 && authority[0] == '[' ? authority.substr(1, authority.size() - 2) : authority;
    if (u.host.empty())
        throw UsageError("malformed connection URI: no host");
    // A further path segment, a query string or a fragment is refused, so "shop?x=1" does not end
    // up as a database of that name.
    if (u.database.empty() || u.database.find_first_of("/?#") != std::string::npos)
        throw UsageError("malformed connection URI: no database name after the host");
    if (u.user.empty())
        throw UsageError("malformed connection URI: no user name (USER@HOST)");
    return u;
}

std::string describeUri(const ConnectionUri& u)
{
    if (u.kind == db::DbKind::SQLite)
        return "sqlite:" + u.database;
    // A colon inside the host can only be part of an IPv6 address; without brackets its end could
    // not be told from the port.
    const std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
    return std::string(u.kind == db::DbKind::PostgreSQL ? "postgresql://" : "mysql://") + u.user + "@" + host +
           ":" + u.port + "/" + u.database;
}

namespace {

// The bidirectional control starting at text[i] (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), or 0.
char32_t bidiControlAt(std::string_view text, size_t i)
{
    // Reads past the end as 0, which is no valid continuation byte, so a sequence cut off at the
    // end of the text matches nothing.
    auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (byte(0) == 0xd8 && byte(1) == 0x9c)
        return 0x061C;
    if (byte(0) != 0xe2)
        return 0;
    // The lead byte 0xe2 stands for 0x2000, and the two following bytes add six bits each: e2 80
    // ae gives 0x2000 | 0 | 0x2e = U+202E. The value counts only once the next test has shown that
    // both are continuation bytes.
    const char32_t cp = 0x2000 | (static_cast<char32_t>(byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    if ((byte(1) & 0xc0) != 0x80 || (byte(2) & 0xc0) != 0x80)
        return 0;
    if (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
        return cp;
    return 0;
}

} // namespace

// Makes text fit for one line of a terminal: line breaks, tabs and escape characters become
// visible codes, while other bytes, ordinary UTF-8 letters included, pass unchanged. Backslashes
// are not doubled, so the result is for reading and cannot be turned back reliably.
std::string printable(std::string_view text)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        // High four bits first, then the low four: 0x1b becomes \x1b.
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Zero at the end of the text, so a lone 0xc2 there falls through to the plain copy. Bytes
        // 0x80 to 0x9f are escaped only after 0xc2, because elsewhere they are regular parts of
        // longer characters.
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7f) {
            escape(c);
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            // U+0080..U+009F, the C1 controls (a terminal reads U+009B as the start of a sequence)
            escape(c);
            escape(next);
            ++i;
        } else if (const char32_t bidi = bidiControlAt(text, i)) {
            // The bidirectional controls would turn the rest of the line around (U+202E):
            // written as their code point.
            out += "\\u";
            // Shifts of 12, 8, 4 and 0 write exactly four digits, which is enough because all of
            // these controls lie below U+10000.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(bidi >> shift) & 15];
            // U+061C takes two bytes and the others three; the loop's ++i accounts for the
            // remaining one.
            i += bidi == 0x061C ? 1 : 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Names the variables that the PostgreSQL and MySQL client libraries use themselves. Any kind
// other than PostgreSQL gets the MySQL name, so the call makes sense for server kinds only;
// parseConnectionUri() has returned for SQLite before it gets here.
const char* passwordVariable(db::DbKind kind)
{
    return kind == db::DbKind::PostgreSQL ? "PGPASSWORD" : "MYSQL_PWD";
}

} // namespace qv::cli
