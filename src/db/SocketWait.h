#pragma once
// The one wait of the drivers' bounded requests (a stop request's own connection): a socket
// becomes ready, or the request's deadline passes, or its abort descriptor becomes readable.
#include "db/Connection.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <chrono>

namespace qv::db {

// Waits until `fd` is ready for `events` (POLLIN / POLLOUT), at most until bound.deadline and
// at most `capMs` more milliseconds when capMs >= 0. Returns the socket's revents (0 when only
// capMs passed), or -1 when the deadline passed or the abort descriptor became readable.
inline int waitSocket(int fd, short events, const Driver::RequestBound& bound, int capMs = -1)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound.deadline -
                                                                                Driver::Clock::now())
                              .count();
        if (left <= 0)
            return -1;
        // A deadline far away (none) waits in steps an int holds.
        const long long most = capMs >= 0 ? capMs : INT_MAX;
        const int waitMs = static_cast<int>(std::min<long long>(left, most));
        pollfd p[2] = {{fd, events, 0}, {bound.abortFd, POLLIN, 0}};
        const int r = ::poll(p, bound.abortFd >= 0 ? 2 : 1, waitMs);
        if (r < 0)
            continue; // EINTR: the deadline is checked again
        if (bound.abortFd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            return -1;
        if (r == 0 && capMs >= 0)
            return 0;
        if (r > 0)
            return p[0].revents;
    }
}

// The request's abort descriptor has become readable (it was given up, rather than timed out).
inline bool abortRequested(const Driver::RequestBound& bound)
{
    if (bound.abortFd < 0)
        return false;
    pollfd p{bound.abortFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

} // namespace qv::db
