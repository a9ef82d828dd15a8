#pragma once
// The live servers as the window tests reach them beside the window: a statement on a
// test's own connection, a result read back as text, and a script applied by the target's
// own command-line client (psql, mariadb), as a user applies a generated script.
#include "ServerEnv.h"
#include "db/Connection.h"
#include "db/DbKind.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace qv::test {

inline void exec(db::Connection& c, const std::string& sql)
{
    db::Query q(&c);
    q.setSql(sql);
    q.execute();
}

// Every row of a result, cells joined by '|' ("NULL" for NULL), rows by '\n'.
inline std::string rowsOf(db::Connection& c, const std::string& sql)
{
    db::Query q(&c);
    q.setSql(sql);
    q.open();
    const db::MemTable& t = q.rows();
    std::string out;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        for (int col = 0; col < t.columnCount(); ++col) {
            if (col)
                out += '|';
            const uint32_t p = t.physAt(pos);
            out += t.isNull(p, col) ? std::string("NULL") : t.textAt(p, col);
        }
        out += '\n';
    }
    return out;
}

// Writes `script` to `path` and runs it through the target's own client (psql for
// PostgreSQL, mariadb for MySQL); empty on success, else the exit code and the client's
// error output.
inline std::string runClient(db::DbKind kind, const std::string& script, const ServerEnv& pg, const ServerEnv& my,
                             const std::string& path)
{
    const QString file = QString::fromStdString(path);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(script.data(), static_cast<qint64>(script.size()));
    f.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (kind == db::DbKind::PostgreSQL) {
        env.insert("PGPASSWORD", QString::fromStdString(pg.password));
        env.insert("PGCLIENTENCODING", "UTF8");
        p.setProcessEnvironment(env);
        p.start("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", QString::fromStdString(pg.host), "-p",
                         QString::fromStdString(pg.port), "-U", QString::fromStdString(pg.user), "-d",
                         QString::fromStdString(pg.database), "-f", file});
    } else {
        env.insert("MYSQL_PWD", QString::fromStdString(my.password));
        p.setProcessEnvironment(env);
        p.setStandardInputFile(file);
        p.start("mariadb", {"--no-defaults", "--default-character-set=utf8mb4", "-h", QString::fromStdString(my.host),
                            "-P", QString::fromStdString(my.port), "-u", QString::fromStdString(my.user),
                            QString::fromStdString(my.database)});
    }
    EXPECT_TRUE(p.waitForFinished(60000));
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    return "exit " + std::to_string(p.exitCode()) + ": " + p.readAllStandardError().toStdString();
}

} // namespace qv::test
