#pragma once
// A loopback TCP relay for tests: every connection made to port() is forwarded to a real server,
// and the relay can go silent the way a server whose network stops answering does: once a chosen
// statement text has passed towards the server (freezeOn), or at once (freezeNow). A frozen relay
// keeps every socket open and moves nothing more in either direction, on the connections it has
// and on the ones made after (a cancel request through it hangs too), until release() or its end.
// It counts the bytes it moved each way. It can also put the server "far away" (throttle): each
// turn of the conversation (bytes in one direction after bytes in the other) waits a latency, and
// every connection moves at most a given number of bytes a second each way.
//
// Thread rules: every member may be called from any thread; the relay's own threads end in the
// destructor, which closes every socket it holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace qv::test {

class TcpRelay {
public:
    TcpRelay(std::string targetHost, int targetPort) : host_(std::move(targetHost)), targetPort_(targetPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0)
            throw std::runtime_error("relay: socket");
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0
            || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(listen_);
            throw std::runtime_error("relay: bind/listen");
        }
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(listen_);
            throw std::runtime_error("relay: pipe");
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    ~TcpRelay()
    {
        stop_ = true;
        wakeAll();
        if (acceptor_.joinable())
            acceptor_.join();
        std::list<Pump> pumps;
        {
            std::lock_guard lock(m_);
            pumps.swap(pumps_);
        }
        for (auto& p : pumps)
            if (p.thread.joinable())
                p.thread.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }

    // Freezes every connection once `needle` has been seen in the bytes going to the server (the
    // bytes holding it are still delivered: the server gets the statement, its answer never comes).
    void freezeOn(std::string needle)
    {
        std::lock_guard lock(m_);
        needle_ = std::move(needle);
    }
    void freezeNow()
    {
        frozen_ = true;
        cv_.notify_all();
    }
    void release()
    {
        {
            std::lock_guard lock(m_);
            needle_.clear();
        }
        frozen_ = false; // the pumps look again within their poll interval
    }
    bool frozen() const { return frozen_; }

    // Adds `latencyMs` to each turn of every connection's conversation and limits each
    // direction of a connection to `bytesPerSecond` (0: no limit).
    void throttle(int latencyMs, std::uint64_t bytesPerSecond)
    {
        latencyMs_ = latencyMs;
        bytesPerSecond_ = bytesPerSecond;
    }
    void resetCounts()
    {
        toServer_ = 0;
        toClient_ = 0;
    }
    // Waits until the relay has frozen (the chosen statement was sent), at most `ms`.
    bool waitFrozen(int ms) const
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return frozen_.load(); });
    }

    std::uint64_t bytesToServer() const { return toServer_; }
    std::uint64_t bytesToClient() const { return toClient_; }
    int connections() const { return connections_; }

private:
    struct Pump {
        int client = -1;
        std::thread thread;
    };

    // Written once, at the end: the pipe then stays readable and every poll returns at once.
    void wakeAll()
    {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }

    void acceptLoop()
    {
        while (!stop_) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, 200) <= 0)
                continue;
            if (stop_)
                break;
            if (!(fds[0].revents & POLLIN))
                continue;
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++connections_;
            std::lock_guard lock(m_);
            pumps_.emplace_back();
            Pump& p = pumps_.back();
            p.client = c;
            p.thread = std::thread([this, c] { pump(c); });
        }
    }

    int connectTarget() const
    {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(targetPort_));
        ::inet_pton(AF_INET, host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &a.sin_addr);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    // Sleeps while frozen (the sockets stay open); false when the relay ends.
    bool waitWhileFrozen()
    {
        while (frozen_ && !stop_) {
            pollfd w{wake_[0], POLLIN, 0};
            ::poll(&w, 1, 100);
        }
        return !stop_;
    }

    bool sawNeedle(std::string& tail, const char* data, size_t n)
    {
        std::lock_guard lock(m_);
        if (needle_.empty())
            return false;
        tail.append(data, n);
        bool found = tail.find(needle_) != std::string::npos;
        if (tail.size() > needle_.size())
            tail.erase(0, tail.size() - needle_.size());
        return found;
    }

    static bool sendAll(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    void pump(int client)
    {
        // A connection made while frozen waits, as a connect into a silent network would.
        if (!waitWhileFrozen()) {
            ::close(client);
            return;
        }
        int server = connectTarget();
        if (server < 0) {
            ::close(client);
            return;
        }
        std::string tail;
        char buf[65536];
        int lastDirection = -1; // 0: towards the server, 1: towards the client
        auto delay = [&](int direction, size_t n) {
            const int latency = latencyMs_;
            const std::uint64_t rate = bytesPerSecond_;
            std::uint64_t micros = rate ? static_cast<std::uint64_t>(n) * 1000000 / rate : 0;
            if (latency > 0 && direction != lastDirection)
                micros += static_cast<std::uint64_t>(latency) * 1000;
            lastDirection = direction;
            if (micros)
                std::this_thread::sleep_for(std::chrono::microseconds(micros));
        };
        while (!stop_) {
            if (frozen_) {
                if (!waitWhileFrozen())
                    break;
                continue;
            }
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 3, 100) <= 0)
                continue;
            if (frozen_)
                continue;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n > 0)
                    delay(0, static_cast<size_t>(n));
                if (n <= 0 || !sendAll(server, buf, static_cast<size_t>(n)))
                    break;
                toServer_ += static_cast<std::uint64_t>(n);
                if (sawNeedle(tail, buf, static_cast<size_t>(n))) {
                    {
                        std::lock_guard lock(m_);
                        frozen_ = true;
                    }
                    cv_.notify_all();
                }
            }
            if (!frozen_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n > 0)
                    delay(1, static_cast<size_t>(n));
                if (n <= 0 || !sendAll(client, buf, static_cast<size_t>(n)))
                    break;
                toClient_ += static_cast<std::uint64_t>(n);
            }
        }
        ::close(server);
        ::close(client);
    }

    std::string host_;
    int targetPort_ = 0;
    int port_ = 0;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<std::uint64_t> toServer_{0}, toClient_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> latencyMs_{0};
    std::atomic<std::uint64_t> bytesPerSecond_{0};
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::string needle_;
    std::list<Pump> pumps_;
    std::thread acceptor_;
};

} // namespace qv::test
