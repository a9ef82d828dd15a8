#include "db/Drivers.h"

namespace qv::db {
std::unique_ptr<Driver> makeMysqlDriver()
{
    throw DbError("Mysql driver is not available yet");
}
} // namespace qv::db
