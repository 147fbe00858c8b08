/*
 * Keeps, for each connection key, the state of its latest connect attempt under one mutex. The
 * transport's thread reports upgrade and close events through `note`, and a connecting thread
 * waits on the condition variable for the outcome. `beginConnect` must run before the connect
 * starts, so that `waitUpgrade` never reads an earlier attempt's result. A close also abandons the
 * key's pending commands.
 */
#include "browser/connection_events.h"

#include "browser/pending_commands.h"

namespace qm {

void ConnectionEvents::beginConnect(int32_t connectionKey) {
    std::lock_guard lock(mutex_);
    states_[connectionKey] = State::Connecting;
}

void ConnectionEvents::note(int32_t connectionKey, WebSocketEvent event) {
    {
        std::lock_guard lock(mutex_);
        // operator[] inserts an unknown key as Connecting, the enum's first value, so a Closed
        // event for that key changes nothing.
        State& state = states_[connectionKey];
        switch (event) {
            case WebSocketEvent::Upgraded:
                state = State::Upgraded;
                break;
            case WebSocketEvent::UpgradeFailed:
                state = State::Failed;
                break;
            case WebSocketEvent::Closed:
                // A late close of an earlier socket must not fail a connect in progress.
                if (state == State::Upgraded) state = State::Closed;
                break;
        }
    }
    // Notifying and abandoning happen after the lock is released, so a woken waiter can take the
    // mutex at once and abandonConnection never runs with it held.
    changed_.notify_all();
    if (event == WebSocketEvent::Closed) pendingCommands().abandonConnection(connectionKey);
}

bool ConnectionEvents::waitUpgrade(int32_t connectionKey, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    bool settled = changed_.wait_for(lock, timeout, [&] {
        auto it = states_.find(connectionKey);
        return it != states_.end() && it->second != State::Connecting;
    });
    // A key that never settles waits the full timeout and gives false; so does a socket that was
    // Upgraded and then Closed before the wait ended.
    return settled && states_[connectionKey] == State::Upgraded;
}

ConnectionEvents& connectionEvents() {
    // Never destroyed: transport threads may report events while the process exits.
    static ConnectionEvents* events = new ConnectionEvents;
    return *events;
}

}  // namespace qm
