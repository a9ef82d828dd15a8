// quorvantelis-compare: the comparison of two queries from the shell (see --help).
#include "cli/CompareRun.h"

#include "cli/CommandLine.h"
#include "db/ConnectAttempt.h"
#include "db/MessageLanguage.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

extern "C" void onInterrupt(int)
{
    qv::cli::requestCancel();
}

// A failure as the one line the exit status 2 promises: a server's LINE/caret excerpt is
// dropped, other line breaks become "; ", control characters are escaped.
std::string oneLine(std::string text)
{
    const size_t excerpt = text.find("\nLINE ");
    if (excerpt != std::string::npos)
        text.erase(excerpt);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            out += "; ";
            while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\n'))
                ++i;
        } else {
            out += text[i];
        }
    }
    return qv::cli::printable(out);
}

// Ends the process: normally, or at once when a worker still waits on a server.
int finish(int status)
{
    std::cout.flush();
    if (!std::cout && status != qv::cli::kExitInterrupted) {
        // A closed pipe or a full disk on standard output is a failure, not a result.
        std::cerr << "quorvantelis-compare: cannot write to standard output\n";
        status = qv::cli::kExitError;
    }
    std::cerr.flush();
    // A connect still going is given up and its thread joined: no client library thread
    // outlives main.
    qv::db::ConnectAttempt::abortAll(std::chrono::seconds(1));
    if (qv::cli::workAbandoned())
        std::_Exit(status);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qv::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    qv::db::setMessageLanguage(qv::db::MessageLanguage::English); // the libraries' own messages too
    // Writing into a closed pipe fails with EPIPE and is reported instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    int status = kExitError;
    try {
        const CommandLine options = parseCommandLine(args);
        if (options.help) {
            std::cout << compareUsage();
            return finish(kExitEqual);
        }
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        status = runCompare(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
    } catch (const std::exception& e) {
        std::cerr << "quorvantelis-compare: " << oneLine(e.what()) << "\n";
        status = kExitError;
    }
    return finish(status);
}
