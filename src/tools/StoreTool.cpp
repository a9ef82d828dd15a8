// qv_store_tool: scripted set-ups of the local store of the current directory (created
// when it is missing), such as the demo.
//
//   qv_store_tool add-connection --name NAME --kind 2|4|5 --database DB
//                 [--server S] [--port P] [--user U] [--password PW | --password-stdin]
//       adds a stored connection and prints its id; --password-stdin reads the password
//       from the first line of standard input (asking for it, without echo, when that is a
//       terminal), so that it does not show in the process list as an argument does;
//   qv_store_tool export FILE
//       writes every stored connection to the connection file FILE;
//   qv_store_tool import FILE
//       adds the connections of the connection file FILE and prints how many.
//
// Export and import are the connection list's own. Exit status 0 on success; otherwise the
// error goes to standard error and nothing is stored or written: a file that cannot be
// imported, or a password the store cannot keep, is refused before the store is opened
// (so none is created either).
#include "connections/ConnectionFile.h"
#include "db/DbKind.h"
#include "store/DataModule.h"
#include "store/StoredConnection.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <termios.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: qv_store_tool add-connection --name NAME --kind 2|4|5 --database DB\n"
               "                     [--server S] [--port P] [--user U]\n"
               "                     [--password PW | --password-stdin]\n"
               "       qv_store_tool export FILE\n"
               "       qv_store_tool import FILE\n",
               stderr);
    return 2;
}

// export FILE / import FILE on the store of the current directory.
int fileCommand(const std::string_view command, const std::string& file)
{
    try {
        // An export reads a store; it does not make an empty one where there is none.
        if (command == "export" && !std::filesystem::exists(qv::store::TDM::kStoreFileName))
            throw std::runtime_error(std::string("there is no store ") + qv::store::TDM::kStoreFileName +
                                     " in the current directory");
        if (command == "export") {
            qv::store::TDM dm;
            dm.DataModuleCreate();
            qv::connections::exportConnections(dm, file);
        } else {
            // The whole file is read and checked before the store is opened.
            const auto connections = qv::connections::readConnectionFile(file);
            qv::store::TDM dm;
            dm.DataModuleCreate();
            const int count = qv::connections::storeImportedConnections(dm, connections);
            std::printf("%d\n", count);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_store_tool: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The first line of standard input, without its line end. On a terminal the user is asked
// for it and the typing is not echoed.
bool readPassword(std::string& password)
{
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fputs("Пароль: ", stderr);
        std::fflush(stderr);
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return read || !password.empty();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "export") == 0 || std::strcmp(argv[1], "import") == 0)) {
        if (argc != 3)
            return usage();
        return fileCommand(argv[1], argv[2]);
    }
    if (argc < 2 || std::strcmp(argv[1], "add-connection") != 0)
        return usage();

    qv::store::StoredConnection c;
    bool haveName = false, haveKind = false, haveDatabase = false, havePassword = false;
    bool passwordFromStdin = false;
    for (int i = 2; i < argc; i += 2) {
        const std::string_view opt = argv[i];
        if (opt == "--password-stdin") {
            passwordFromStdin = true;
            --i; // takes no value
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qv_store_tool: %s needs a value\n", argv[i]);
            return usage();
        }
        const std::string value = argv[i + 1];
        if (opt == "--name") {
            c.name = value;
            haveName = true;
        } else if (opt == "--kind") {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), c.kind);
            if (r.ec != std::errc() || r.ptr != value.data() + value.size() ||
                !qv::db::dbKindFromId(c.kind)) {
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
            havePassword = true;
        } else {
            std::fprintf(stderr, "qv_store_tool: unknown option %s\n", argv[i]);
            return usage();
        }
    }
    if (!haveName || !haveKind || !haveDatabase)
        return usage();
    if (passwordFromStdin && havePassword) {
        std::fputs("qv_store_tool: --password and --password-stdin exclude each other\n", stderr);
        return usage();
    }
    if (passwordFromStdin && !readPassword(c.password)) {
        std::fputs("qv_store_tool: no password on standard input\n", stderr);
        return 2;
    }
    // Only the server kinds store a password.
    if (const std::string refused = qv::store::passwordNotStorable(c.password);
        !refused.empty() && qv::db::isServer(qv::db::dbKindFromId(c.kind))) {
        std::fprintf(stderr, "qv_store_tool: %s\n", refused.c_str());
        return 1;
    }

    try {
        qv::store::TDM dm;
        dm.DataModuleCreate();
        const int64_t id = qv::store::addStoredConnection(dm, c);
        std::printf("%lld\n", static_cast<long long>(id));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qv_store_tool: %s\n", e.what());
        return 1;
    }
    return 0;
}
