#pragma once
// Shared steps of the script tests: loading a result as a pane does, and applying a script
// file with the target database's own command-line client, as a user would.
#include "db/Connection.h"
#include "script/SqlQuote.h"
#include "ServerEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qv::test {

// The pane's wrapped query: the rows of `sql`, then "*" and "cell_list".
inline db::MemTable loadPane(db::Connection& conn, script::Dialect d, const std::string& sql)
{
    const std::string markerCol =
        d == script::Dialect::MySQL ? "cast('' as char(1000)) as cell_list" : "'' as cell_list";
    db::Query q(&conn);
    q.setSql("select e8z9fc77.*, '' as \"*\", " + markerCol + " from (" + sql + ") e8z9fc77");
    q.open();
    db::MemTable t;
    t.takeFrom(std::move(q.rows()));
    return t;
}

inline void writeFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good()) << file;
}

// Runs `use` with a connection to a fresh SQLite file in the temporary folder (named after
// `stem` and the process), which the sqlite3 client may write to meanwhile; removes it after.
template <class Use> void withScratchSqlite(const std::string& stem, Use use)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(::getpid()) + ".db");
    writeFile(file, "");
    {
        db::Connection conn;
        conn.params().add("DriverID", "SQLite");
        conn.params().add("Database", file.string());
        conn.params().add("LockingMode", "Normal"); // sqlite3 writes to the file meanwhile
        conn.open();
        use(conn, file.string());
    }
    std::filesystem::remove(file);
}

// Where a client reads its script from: the file, for the kind of database.
struct ClientTarget {
    script::Dialect dialect;
    std::string sqliteFile; // SQLite
    ServerEnv server;       // PostgreSQL, MariaDB
};

inline std::string shellQuoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the script file through sqlite3, psql -f or mariadb <, stopping at the first error.
// The client's output goes to `log`; returns its exit status.
inline int runClient(const ClientTarget& t, const std::filesystem::path& script,
                     const std::filesystem::path& log, const std::string& extraSetup = {})
{
    std::string cmd;
    switch (t.dialect) {
    case script::Dialect::SQLite:
        cmd = "sqlite3 -bail " + shellQuoted(t.sqliteFile) + " < " + shellQuoted(script.string());
        break;
    case script::Dialect::PostgreSQL:
        cmd = extraSetup + " PGPASSWORD=" + shellQuoted(t.server.password) +
              " psql -X -q -v ON_ERROR_STOP=1 -h " + shellQuoted(t.server.host) + " -p " +
              shellQuoted(t.server.port) + " -U " + shellQuoted(t.server.user) + " -d " +
              shellQuoted(t.server.database) + " -f " + shellQuoted(script.string());
        break;
    case script::Dialect::MySQL:
        cmd = "MYSQL_PWD=" + shellQuoted(t.server.password) +
              " mariadb --no-defaults --default-character-set=utf8mb4 " + extraSetup + " -h " +
              shellQuoted(t.server.host) + " -P " + shellQuoted(t.server.port) + " -u " +
              shellQuoted(t.server.user) + " " + shellQuoted(t.server.database) + " < " +
              shellQuoted(script.string());
        break;
    }
    const int rc = std::system((cmd + " > " + shellQuoted(log.string()) + " 2>&1").c_str());
    return rc;
}

inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every "\n" of the text as "\r\n", and back.
inline std::string toCrLf(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
inline std::string fromCrLf(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

} // namespace qv::test
