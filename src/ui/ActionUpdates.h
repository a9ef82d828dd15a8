#pragma once
// Idle action updates: every registered update handler runs whenever the event loop is
// about to wait, and on demand (runActionUpdates). Handlers must not throw; one that
// does is reported once and the others still run.
#include <QObject>

#include <functional>

namespace qv::ui {

// Registers a handler for the lifetime of `owner` (removed when it is destroyed).
void addActionUpdate(QObject* owner, std::function<void()> handler);
// Runs every registered handler once.
void runActionUpdates();
// Hooks runActionUpdates to the event dispatcher of the current thread (idempotent).
void installIdleActionUpdates();

} // namespace qv::ui
