#pragma once
// A server that answers nothing: a loopback listener that accepts every connection and
// never sends a byte, until it goes. For the tests of connect timeouts and stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class SilentListener {
public:
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    const int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        accepted_.push_back(c);
                        acceptedCount_.fetch_add(1);
                    }
                }
            }
        });
    }
    ~SilentListener()
    {
        stop_.store(true);
        thread_.join();
        for (const int c : accepted_)
            ::close(c);
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string port() const { return std::to_string(port_); }
    // Connections accepted so far (a client that reached it waits for its greeting now).
    int accepted() const { return acceptedCount_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> acceptedCount_{0};
    std::vector<int> accepted_; // the accepting thread's until it has ended
    std::thread thread_;
};

} // namespace qv::test
