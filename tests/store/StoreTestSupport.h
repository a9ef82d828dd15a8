#pragma once
// Shared pieces of the store tests: a temporary current directory (the store lives in the
// current directory), raw SQLite access for fixtures independent of the database layer,
// and the live-server settings.

#include "ServerEnv.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qv::store::test {

// Makes a fresh temporary directory the current one for the test's lifetime.
class StoreDir {
public:
    StoreDir() : old_(QDir::currentPath())
    {
        if (!dir_.isValid() || !QDir::setCurrent(dir_.path()))
            throw std::runtime_error("cannot enter a temporary directory");
    }
    ~StoreDir() { QDir::setCurrent(old_); }
    std::string path(const std::string& name = {}) const
    {
        return name.empty() ? dir_.path().toStdString()
                            : dir_.filePath(QString::fromStdString(name)).toStdString();
    }

private:
    QTemporaryDir dir_;
    QString old_;
};

// One run of one of the program's command-line tools: its exit code (-1 when it crashed or
// did not end in time) and what it printed.
struct ToolRun {
    int exitCode;
    std::string out, err;
};

inline ToolRun runTool(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                       const QByteArray& input = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!input.isEmpty()) {
        p.waitForStarted();
        p.write(input);
    }
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// A plain sqlite3 handle for building fixtures and looking at files behind the data module.
class RawDb {
public:
    explicit RawDb(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "sqlite error";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql);
        }
    }
    // Rows of a select, columns joined by '|', rows by '\n' (NULL as "<null>").
    std::string rows(const std::string& sql)
    {
        std::string out;
        exec(sql, out);
        return out;
    }

private:
    void exec(const std::string& sql, std::string& out)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!out.empty())
                out += '\n';
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i)
                    out += '|';
                const auto* t = sqlite3_column_text(st, i);
                out += t ? reinterpret_cast<const char*>(t) : "<null>";
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3* db_ = nullptr;
};

// The live-server settings (ServerEnv.h, which also holds QV_NEED_SERVER).
using qv::test::ServerEnv;
using qv::test::serversRequired;

// The settings of the server that QV_<prefix>_* name ("PG" or "MY"), or nothing when that
// server is not configured.
inline std::optional<ServerEnv> serverEnv(const std::string& prefix)
{
    const ServerEnv e = ServerEnv::read(("QV_" + prefix + "_").c_str(), prefix == "MY" ? "MySQL" : "PG");
    if (!e.present)
        return std::nullopt;
    return e;
}

} // namespace qv::store::test
