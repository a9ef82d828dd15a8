#pragma once
// The one wait of the drivers' bounded requests (a stop request's own connection): a socket
// becomes ready, or the request's deadline passes, or its abort descriptor becomes readable.
#include "db/Connection.h"

#include <poll.h>

#include <algorithm>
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
        const int waitMs = capMs >= 0 ? static_cast<int>(std::min<long long>(left, capMs)) : static_cast<int>(left);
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

} // namespace qv::db
