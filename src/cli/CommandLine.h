#pragma once
// The command line of quorvantelis-compare and where its two connections point.
//
//   quorvantelis-compare --first CONN --query1 SQL --second CONN --query2 SQL --key COL[,COL...]
//                        [--script1 FILE] [--script2 FILE] [--table1 NAME] [--table2 NAME]
//                        [--quote-names] [--no-transaction] [--ignore-unpaired-columns]
//                        [--allow-non-unique-key] [--connect-timeout SECONDS] [--report FILE]
//                        [--ignore-columns COL[,COL...]] [--tolerance X] [--relative-tolerance X]
//                        [--ignore-case] [--ignore-trailing-blanks]
//                        [--format text|json] [--show N] [--store FILE] [--quiet]
//                        [--mode memory|stream|auto] [--memory-limit SIZE]
//                        [--stream-method auto|merge|partition] [--temp-dir DIR]
//   quorvantelis-compare --first CONN --second CONN --tables all|PATTERN[,PATTERN...]
//                        [--exclude PATTERN] [--schema1 S] [--schema2 S] [--defer-checks] [--snapshot]
//                        [--script1 FILE] [--script2 FILE] [--report FILE] [...]
//                        (every table of both databases, paired by name)
//
// CONN is a stored connection's name or a URI (sqlite:PATH, postgresql://USER@HOST:PORT/DB,
// mysql://USER@HOST:PORT/DB). A URI never carries a password: it comes from PGPASSWORD or
// MYSQL_PWD, or from a prompt on the terminal.
#include "cli/CompareMode.h"
#include "engine/CompareOptions.h"
#include "db/Connection.h"
#include "db/Defaults.h"
#include "db/DbKind.h"
#include "stream/StreamMethod.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// A mistake in the command line or in what it names; main() prints it and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    std::string first, second;  // CONN as given
    std::string query1, query2; // the SQL texts (an @FILE argument already read)
    std::vector<std::string> keys;
    std::string script1, script2; // empty: not written; "-": standard output
    std::string report;           // empty: not written; CSV for a ".csv" name, else HTML
    engine::CompareOptions compare; // what the comparison disregards
    std::string table1, table2;   // script table names; empty: taken from a plain one-table query
    bool quoteNames = false;
    bool singleTransaction = true;      // scripts between begin and commit
    bool ignoreUnpairedColumns = false; // a column on one side only is no difference
    bool allowNonUniqueKey = false; // write scripts whose key is no unique key of the target
    int connectTimeout = defaults::kConnectTimeoutSeconds; // seconds for each side's connection
    bool json = false;
    int show = 0;
    std::string store = "Quorvantelis.db";
    bool quiet = false;
    bool help = false;
    CompareMode mode = CompareMode::Memory;
    uint64_t memoryLimit = 0; // auto streams when the estimate passes it; 0: defaultMemoryLimit()
    stream::StreamMethod streamMethod = stream::StreamMethod::Auto;
    std::string tempDir; // the stream's temporary files; empty: the system's folder
    // Whole databases (--tables): the table name patterns, the pattern left out, each side's
    // PostgreSQL schema (empty: the connection's current one), and whether a cycle of NOT
    // NULL references makes the scripts defer the target's foreign-key checks.
    std::vector<std::string> tables; // empty: one query per side
    std::string excludeTables;
    std::string schema1, schema2;
    bool deferChecks = false;
    bool snapshot = false;  // every table of a side read as of one moment (see --snapshot)
    bool modeGiven = false; // --mode was given (whole databases default to auto)
    bool databases() const { return !tables.empty(); }
};

// The largest query file that @FILE reads.
constexpr size_t kMaxQueryFileBytes = 16u << 20;

// Parses argv (without the program name). Throws UsageError naming what is wrong.
CommandLine parseCommandLine(const std::vector<std::string>& args);

const char* compareUsage();

// A connection URI taken apart.
struct ConnectionUri {
    db::DbKind kind = db::DbKind::SQLite;   // from the scheme
    std::string user, host, port, database; // SQLite: database is the file path; an IPv6 host without []
};

// The URI form of CONN, or nothing when CONN is not a URI (then it names a stored
// connection). Throws UsageError for a malformed URI, and for one that carries a password.
std::optional<ConnectionUri> parseConnectionUri(const std::string& conn);

// How a connection is named in messages and in the JSON: never with a password.
std::string describeUri(const ConnectionUri& uri);

// A text for a terminal line: control characters (escape sequences, line breaks) and DEL
// written as \xNN, and the bidirectional controls (U+202E...) as \uNNNN, so that names and
// values from a database cannot move the cursor, rewrite what the terminal shows or turn a
// line around.
std::string printable(std::string_view text);

// The environment variable that holds the password of a server URI's kind (PGPASSWORD for
// PostgreSQL, MYSQL_PWD otherwise).
const char* passwordVariable(db::DbKind kind);

} // namespace qv::cli
