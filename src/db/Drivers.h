#pragma once
// Factories of the three drivers (used by makeDriver).
#include "db/Connection.h"

#include <memory>

namespace qv::db {
std::unique_ptr<Driver> makeSqliteDriver();
std::unique_ptr<Driver> makePgDriver();
std::unique_ptr<Driver> makeMysqlDriver();
} // namespace qv::db
