// A server "far away" for the benchmarks: a loopback TCP relay (the tests' TcpRelay) in front of
// HOST:PORT that adds LATENCY_MS to each turn of a connection's conversation and moves at most
// BYTES_PER_SECOND each way per connection (0: no limit). Prints the port it listens on, then
// relays until it gets SIGTERM or SIGINT, and prints the bytes it moved:
// "to_server N to_client M".
//
//   qv_relay HOST PORT LATENCY_MS BYTES_PER_SECOND
#include "TcpRelay.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: qv_relay HOST PORT LATENCY_MS BYTES_PER_SECOND\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    qv::test::TcpRelay relay(argv[1], std::atoi(argv[2]));
    relay.throttle(std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    std::printf("%d\n", relay.port());
    std::fflush(stdout);
    while (!g_stop)
        ::poll(nullptr, 0, 100);
    std::printf("to_server %llu to_client %llu\n", static_cast<unsigned long long>(relay.bytesToServer()),
                static_cast<unsigned long long>(relay.bytesToClient()));
    return 0;
}
