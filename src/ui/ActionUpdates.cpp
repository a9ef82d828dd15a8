/*
 * Keeps one process-wide list of handlers, each tied to an owner object, and runs them in the
 * order they were registered. The owner's destroyed signal takes its entries out again, and the
 * idle hook starts a pass each time the event dispatcher is about to block.
 */
#include "ui/ActionUpdates.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <exception>
#include <vector>

namespace qv::ui {

namespace {

struct Entry {
    QObject* owner;
    std::function<void()> handler;
};

std::vector<Entry>& entries()
{
    static std::vector<Entry> list;
    return list;
}

bool running = false;

} // namespace

// An owner may register several handlers; its destruction removes them all by comparing the
// pointer, without touching the dying object.
void addActionUpdate(QObject* owner, std::function<void()> handler)
{
    entries().push_back({owner, std::move(handler)});
    QObject::connect(owner, &QObject::destroyed, [owner] {
        auto& list = entries();
        std::erase_if(list, [owner](const Entry& e) { return e.owner == owner; });
    });
}

void runActionUpdates()
{
    if (running)
        return; // a handler that spins a loop must not re-enter the pass
    running = true;
    // Copy: a handler may register or destroy owners.
    const auto list = entries();
    for (const auto& e : list) {
        try {
            e.handler();
        } catch (const std::exception& ex) {
            qWarning("action update failed: %s", ex.what());
        }
    }
    running = false;
}

void installIdleActionUpdates()
{
    static QAbstractEventDispatcher* hooked = nullptr;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    // Null until the thread has a dispatcher; hooked then stays unset, so a later call can still
    // connect.
    if (!dispatcher || dispatcher == hooked)
        return;
    hooked = dispatcher;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                     [] { runActionUpdates(); });
}

} // namespace qv::ui
