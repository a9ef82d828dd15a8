#pragma once
// Live-server settings for every test that needs PostgreSQL or MariaDB, read from
// QV_PG_* / QV_MY_* (see scripts/test-servers.sh), and QV_NEED_SERVER, which skips a test
// without them, or fails it when QV_REQUIRE_SERVERS=1. A test that calls fill() links qv_store.
#include "db/Connection.h"
#include "db/DbKind.h"
#include "store/ConnectionParams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv::test {

struct ServerEnv {
    std::string driverId, host, port, user, password, database;
    bool present = false;

    static ServerEnv read(const char* prefix, const char* driverId)
    {
        auto get = [&](const char* key) {
            const char* v = std::getenv((std::string(prefix) + key).c_str());
            return std::string(v ? v : "");
        };
        ServerEnv e{driverId, get("HOST"), get("PORT"), get("USER"), get("PASSWORD"), get("DATABASE")};
        e.present = !e.host.empty() && !e.user.empty();
        return e;
    }
    static ServerEnv pg() { return read("QV_PG_", "PG"); }
    static ServerEnv my() { return read("QV_MY_", "MySQL"); }

    db::DbKind kind() const { return driverId == "MySQL" ? db::DbKind::MySQL : db::DbKind::PostgreSQL; }

    // The parameter lines a stored connection of this kind produces (the program's own
    // fillConnectionParams, so a test connects as a pane does).
    void fill(db::ParamList& p, const std::string& userName, const std::string& pass,
              const std::string& db) const
    {
        store::fillConnectionParams(p, kind(), {host, port, db, userName, pass});
    }
    void fill(db::ParamList& p) const { fill(p, user, password, database); }
};

inline bool serversRequired()
{
    const char* v = std::getenv("QV_REQUIRE_SERVERS");
    return v && std::string(v) == "1";
}

} // namespace qv::test

// Skips the test when the server is not configured, or fails it when servers are required.
#define QV_NEED_SERVER(env)                                                                                  \
    do {                                                                                                     \
        if (!(env).present) {                                                                                \
            if (qv::test::serversRequired())                                                                 \
                FAIL() << "QV_REQUIRE_SERVERS=1 but the " << (env).driverId << " server is not configured";  \
            GTEST_SKIP() << (env).driverId << " server not configured";                                      \
        }                                                                                                    \
    } while (0)
