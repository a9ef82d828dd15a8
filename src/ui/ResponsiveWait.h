#pragma once
// Waiting for work on another thread without freezing the windows: the event loop runs
// (input, timers, repaints) until the work has ended or the user stopped the wait.
//
// Thread rules: user-interface thread only.

#include <functional>

namespace qv::db {
class Connection;
class ParamList;
} // namespace qv::db

namespace qv::ui {

// Runs the event loop until finished() or stopped() is true (checked every few
// milliseconds), or the application quits. Returns finished() at that moment; a caller
// that gets false walks away from the work or asks it to stop.
// With onEscape, Escape pressed in any window of the application during the wait calls it
// (and goes no further): for waits that start from a modal dialog, whose own Escape would
// otherwise close the dialog under the waiting handler.
bool waitResponsively(const std::function<bool()>& finished, const std::function<bool()>& stopped,
                      const std::function<void()>& onEscape = {});

enum class OpenEnd { Opened, Stopped };

// Opens `target` with `params` (the target's own list, usually with a ConnectTimeout line
// added) on a thread of its own, waiting responsively; afterOpen, when given, runs on that
// thread too, on the opened connection (what it throws fails the attempt). Opened: `target`
// holds the open client, its parameter list unchanged. Stopped (stopped() turned true
// first): the attempt is left to end on its own and `target` is closed. A failed attempt
// closes `target` and throws db::DbError; one that ran out of time says so in its first line.
// With a ConnectTimeout line the whole attempt, the statements after the login included,
// gets that long: a server that stops answering after the login is walked away from then.
OpenEnd openResponsively(db::Connection& target, const db::ParamList& params,
                         const std::function<bool()>& stopped, const std::function<void()>& onEscape = {},
                         std::function<void(db::Connection&)> afterOpen = {});

} // namespace qv::ui
