// quorvantelis-compare: the comparison of two queries from the shell (see --help).
#include "cli/CompareRun.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <unistd.h>

namespace {

extern "C" void onInterrupt(int)
{
    qv::cli::requestCancel();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qv::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const CompareOptions options = parseCompareOptions(args);
        if (options.help) {
            std::cout << compareUsage();
            return kExitEqual;
        }
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        return runCompare(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
    } catch (const UsageError& e) {
        std::cerr << "quorvantelis-compare: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "quorvantelis-compare: " << e.what() << "\n";
    }
    return kExitError;
}
