#include "cli/SideLoad.h"

#include <cstdlib>

namespace qv::cli {

namespace {

std::string wrapQuery(const std::string& text, int64_t kind)
{
    switch (kind) {
    case 2:
    case 5:
        return "select e8z9fc77.*, '' as \"*\", '' as cell_list from (" + text + ") e8z9fc77";
    case 4:
        return "select e8z9fc77.*, '' as \"*\", cast('' as char(1000)) as cell_list from (" + text +
               ") e8z9fc77";
    default:
        throw db::DbError("Unknown database kind " + std::to_string(kind));
    }
}

} // namespace

void loadSide(SideLoad& load)
{
    if (!load.connection->isOpen())
        load.connection->open();
    db::Query q(load.connection);
    q.setSql(wrapQuery(load.query, load.kind));
    q.open();
    load.rowsFetched = q.rows().rowCount();
    load.result.takeFrom(std::move(q.rows()));
    load.result.first();
}

void cancelSide(SideLoad&)
{
    // Until the drivers can cancel a statement from another thread, an interrupted run ends
    // the process; the servers end its statements when they see the connection go.
    std::_Exit(130);
}

} // namespace qv::cli
