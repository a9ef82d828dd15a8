#pragma once
// The end of a pane's work told to the main window's thread.
//
// The work itself (a pane's query, a call on its connection, the streamed comparison) runs
// on the pane's session (session/PaneSession.h), on the pane's client lent to it; its last
// act on its own thread posts the window's half through a DoneNotice. Work the window
// leaves behind has its notice cut first, so nothing reaches the window afterwards.
//
// Thread rules: post() is called from the work's thread; everything else from the window's.

#include <functional>
#include <mutex>

class QObject;

namespace qv::app {

// Calls `onWindowThread` on the receiver's thread when the work posts it, unless cut()
// came first (the work was left behind, or the window is going).
class DoneNotice {
public:
    DoneNotice(QObject* receiver, std::function<void()> onWindowThread);
    void post(); // from the worker, its last act
    void cut();

private:
    std::mutex mutex_;
    QObject* receiver_;
    std::function<void()> call_;
};

} // namespace qv::app
