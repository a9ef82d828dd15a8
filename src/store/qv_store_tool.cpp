// qv_store_tool: adds a stored connection to the local store of the current directory
// (creating the store when it is missing), for scripted set-ups such as the demo.
//
//   qv_store_tool add-connection --name NAME --kind 2|4|5 --database DB
//                 [--server S] [--port P] [--user U] [--password PW]
//
// Prints the new connection's id.
#include "store/DataModule.h"
#include "store/StoredConnection.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

// Returns 2, the exit code for a bad command line, so that main can end with "return usage()".
// Failures while storing give 1 instead.
int usage()
{
    std::fputs("usage: qv_store_tool add-connection --name NAME --kind 2|4|5 --database DB\n"
               "                     [--server S] [--port P] [--user U] [--password PW]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "add-connection") != 0)
        return usage();

    qv::store::StoredConnection c;
    // These record that an option was given, not that its value has content: --name with an empty
    // string still counts as present.
    bool haveName = false, haveKind = false, haveDatabase = false;
    // Options are read as name and value pairs, so a value that itself starts with "--" is taken
    // as a value. A repeated option overwrites the earlier one.
    for (int i = 2; i < argc; i += 2) {
        const std::string_view opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qv_store_tool: %s needs a value\n", argv[i]);
            return usage();
        }
        const std::string value = argv[i + 1];
        if (opt == "--name") {
            c.name = value;
            haveName = true;
        } else if (opt == "--kind") {
            // from_chars stops at the first character it can't use, so the end pointer is checked
            // too: "4x" parses as 4 but leaves the "x" and is refused.
            const auto r = std::from_chars(value.data(), value.data() + value.size(), c.kind);
            if (r.ec != std::errc() || r.ptr != value.data() + value.size() ||
                (c.kind != 2 && c.kind != 4 && c.kind != 5)) {
                std::fprintf(stderr, "qv_store_tool: --kind must be 2, 4 or 5\n");
                return 2;
            }
            haveKind = true;
        } else if (opt == "--database") {
            c.database = value;
            haveDatabase = true;
        } else if (opt == "--server") {
            c.server = value;
        } else if (opt == "--port") {
            c.port = value;
        } else if (opt == "--user") {
            c.user = value;
        } else if (opt == "--password") {
            c.password = value;
        } else {
            std::fprintf(stderr, "qv_store_tool: unknown option %s\n", argv[i]);
            return usage();
        }
    }
    if (!haveName || !haveKind || !haveDatabase)
        return usage();

    // The store is touched only after the whole command line has been accepted. An exception from
    // opening it or from adding the connection ends here with exit code 1.
    try {
        qv::store::TDM dm;
        dm.DataModuleCreate();
        const int64_t id = qv::store::addStoredConnection(dm, c);
        // The id is all this function writes to standard output, since messages go to stderr, so a
        // script can capture it directly. The cast makes the argument match %lld wherever int64_t
        // is a plain long.
        std::printf("%lld\n", static_cast<long long>(id));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_store_tool: %s\n", e.what());
        return 1;
    }
    return 0;
}
