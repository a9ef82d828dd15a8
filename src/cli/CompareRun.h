#pragma once
// The front end of quorvantelis-compare on a comparison session (session/CompareSession.h):
// the command line becomes the session's settings, sides and outputs, a URI's password is
// asked for on the terminal, and the session's results become the summary (text or JSON).
// The session does every wait on a server on its workers; this thread only starts it, stops
// it on a signal and shows its progress.
//
// Thread rules: runCompare() is called from one thread. requestCancel() may be called from
// any thread (a signal handler's helper).
#include "cli/CommandLine.h"

#include <iosfwd>

namespace qv::cli {

// Exit statuses.
constexpr int kExitEqual = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;

// Runs the comparison; the summary goes to `out` (to `progress` when a script goes to
// standard output), progress (only when `progress` is a terminal stream) and warnings to
// `progress`. Throws UsageError or db::DbError on failure; returns
// kExitEqual, kExitDifferent or kExitInterrupted.
int runCompare(const CommandLine& options, std::ostream& out, std::ostream& progress,
               bool progressIsTerminal);

// Asks a running runCompare() to cancel its statements and return kExitInterrupted without
// writing any script; asked a second time, ends the process at once (exit status 130,
// temporary script files removed). Async-signal-safe.
void requestCancel();

// True when the last runCompare() left a worker behind that waits on a server (one that
// never answered, or did not stop when asked): the caller must end the process with
// std::_Exit once it has written its output, since that worker cannot be joined.
bool workAbandoned();

} // namespace qv::cli
