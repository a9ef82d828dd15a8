#pragma once
// The program's defaults in one place: how long a connect and a stop may take, how large the
// batches of a stream are, how much memory a comparison may assume. The libraries, the window
// and the command line all read them from here; a setting of the user (the store's
// CONNECT_TIMEOUT, --connect-timeout, --memory-limit) overrides its default where it exists.
#include <chrono>
#include <cstdint>

namespace qv::defaults {

// Seconds a connect waits for its server (login and the session's own settings included)
// when the user names no other time.
inline constexpr int kConnectTimeoutSeconds = 15;

// The stop policy (db/StatementStop.h): a stopped statement is asked again every kStopAskEvery,
// one request waits on its server at most kStopRequestBound, and a statement still going
// kStopGrace after the first request has its connection's link cut.
inline constexpr std::chrono::milliseconds kStopAskEvery{250};
inline constexpr std::chrono::milliseconds kStopGrace{1000};
inline constexpr std::chrono::milliseconds kStopRequestBound{1000};
// A single stop request whose caller names no bound of its own.
inline constexpr std::chrono::milliseconds kCancelRequestBound{2000};
// How long a stopped or failed run is waited for before it is left behind: the grace and a
// margin. Only a statement that nothing can interrupt outlasts it.
inline constexpr std::chrono::milliseconds kLeaveBehindAfter = kStopGrace + std::chrono::milliseconds(500);
// How long closing a window waits for its work still going (stopped under the stop policy)
// before the program ends without it.
inline constexpr std::chrono::milliseconds kCloseWait{2000};

// The most a session's own short statement (a target's catalog check, a size estimate) may take.
inline constexpr std::chrono::seconds kServerCallLimit{60};

// A stream's batches: rows per batch handed from a reader to the merge, and how many batches
// of a side may wait between them.
inline constexpr uint32_t kStreamBatchRows = 16384;
inline constexpr int kStreamQueuedBatches = 1;

// The memory a comparison in memory may assume without being told (--memory-limit): this share
// of the machine's memory, or kMemoryLimitUnknown when the machine does not say.
inline constexpr unsigned kMemoryLimitDivisor = 4;
inline constexpr uint64_t kMemoryLimitUnknown = uint64_t(1) << 30;

} // namespace qv::defaults
