/*
 * Keeps, under one mutex, a registry of connection copies to reopen, plus the set of keys whose
 * attempts are running and the set of keys given up. connectionClosed, called from the transport,
 * checks the registry and then the session tables for stored state. When state is held, it starts
 * a detached thread running reopen, which sleeps with doubling pauses and calls connect. When
 * every attempt fails, reopen moves the key from kept to lost. A key erased from kept by
 * forgetForReconnect stops the attempts at their next check.
 */
#include "browser/reconnection.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "browser/devtools_connection.h"
#include "browser/session_tables.h"
#include "support/trace.h"

namespace qm {

namespace {

std::mutex registryMutex;
// Open connections to reopen, by key.
std::unordered_map<int32_t, DevToolsConnection>& kept() {
    // Never destroyed: the transport reports closes while the process exits.
    static auto* connections = new std::unordered_map<int32_t, DevToolsConnection>;
    return *connections;
}
std::unordered_set<int32_t>& running() {
    static auto* keys = new std::unordered_set<int32_t>;
    return *keys;
}
std::unordered_set<int32_t>& lost() {
    static auto* keys = new std::unordered_set<int32_t>;
    return *keys;
}

// Set only by reopen's thread, so onReconnectThread is true for code that connect runs on that
// thread.
thread_local bool reconnectThread = false;

template <typename Record>
bool anyOf(const std::vector<Record>& records, int32_t key) {
    return std::any_of(records.begin(), records.end(),
                       [key](const Record& r) { return r.connectionKey == key; });
}

// The attempts, on their own thread. The copy shares the connection's key and client, so a
// successful open serves every copy of the connection.
void reopen(DevToolsConnection connection) {
    reconnectThread = true;
    const int32_t key = connection.connectionKey();
    std::chrono::milliseconds pause = kFirstReconnectPause;
    bool reopened = false;
    for (int attempt = 1; attempt <= kReconnectAttempts && !reopened; ++attempt) {
        std::this_thread::sleep_for(pause);
        // The sleeps before attempts 1 to 8 are 250, 500, 1000 and 2000 ms, then 4000 ms for each
        // attempt after that.
        pause = std::min(pause * 2, kLongestReconnectPause);
        {
            std::lock_guard lock(registryMutex);
            // Checked under the lock before each attempt, so a disconnect during a pause ends the
            // loop without another connect.
            if (kept().find(key) == kept().end()) break;  // disconnected meanwhile
        }
        const Status opened = connection.connect();
        reopened = opened.ok();
        trace(TraceArea::DevTools,
              "connection " + std::to_string(key) + ": attempt " + std::to_string(attempt) +
                  (reopened ? ": open again, its stored rules and settings re-applied"
                            : " failed: " + opened.text()));
    }
    std::lock_guard lock(registryMutex);
    running().erase(key);
    // A reopened or forgotten key is not marked lost. Otherwise the key leaves kept, so a later
    // close of that connection starts no new attempts.
    if (reopened || kept().find(key) == kept().end()) return;
    lost().insert(key);
    kept().erase(key);
    trace(TraceArea::DevTools,
          "connection " + std::to_string(key) + ": the browser is gone, no more attempts");
}

}  // namespace

bool holdsStoredState(int32_t key) {
    SessionTables& t = sessionTables();
    // Each table is read under its own lock through with, and the tests stop at the first table
    // that holds the key.
    if (t.interceptionHandlers.with([&](const auto& r) { return anyOf(r, key); })) return true;
    if (t.interceptionRules.with([&](const auto& r) { return anyOf(r, key); })) return true;
    if (t.pausedHandlers.with([&](const auto& r) { return anyOf(r, key); })) return true;
    if (t.webSocketHandlers.with([&](const auto& r) { return anyOf(r, key); })) return true;
    if (t.breakpoints.with([&](const auto& r) { return anyOf(r, key); })) return true;
    if (t.sessionSettings.with(
            [&](const SessionSettingsTable& s) { return anyOf(s.records, key); })) {
        return true;
    }
    return t.handlers.with([&](const HandlerTables& h) {
        return anyOf(h.fileChooser, key) || anyOf(h.download, key) || anyOf(h.dialogOpening, key) ||
               anyOf(h.dialogClosed, key) || anyOf(h.console, key);
    });
}

void keepForReconnect(const DevToolsConnection& connection) {
    std::lock_guard lock(registryMutex);
    const int32_t key = connection.connectionKey();
    // A fresh keep clears an earlier lost mark, so lostForGood turns false again after a
    // successful open.
    lost().erase(key);
    kept().insert_or_assign(key, connection);
}

void forgetForReconnect(int32_t key) {
    std::lock_guard lock(registryMutex);
    kept().erase(key);
    lost().erase(key);
}

void connectionClosed(int32_t key) {
    std::optional<DevToolsConnection> connection;
    {
        std::lock_guard lock(registryMutex);
        auto it = kept().find(key);
        // No copy means a disconnect was asked for or the connection was never kept. A running key
        // already has a thread making attempts.
        if (it == kept().end() || running().contains(key)) return;
        connection = it->second;
    }
    // Read outside the registry's lock: the tables have locks of their own.
    if (!holdsStoredState(key)) return;
    {
        std::lock_guard lock(registryMutex);
        // insert fails if another close started the attempts between the two locks, so each key
        // gets at most one reopen thread.
        if (!running().insert(key).second) return;
    }
    trace(TraceArea::DevTools, "connection " + std::to_string(key) +
                                   ": the socket closed while rules or settings are stored; "
                                   "opening it again");
    std::thread(reopen, std::move(*connection)).detach();
}

bool reconnecting(int32_t key) {
    std::lock_guard lock(registryMutex);
    return running().contains(key);
}

bool lostForGood(int32_t key) {
    std::lock_guard lock(registryMutex);
    return lost().contains(key);
}

bool onReconnectThread() {
    return reconnectThread;
}

}  // namespace qm
