#include "db/Drivers.h"

namespace qv::db {
std::unique_ptr<Driver> makePgDriver()
{
    throw DbError("Pg driver is not available yet");
}
} // namespace qv::db
