#pragma once

// Connections that heal: a connection that holds routines, rules or settings and whose socket
// goes away without a disconnect (the browser dropped it, a relay died) is opened again by
// itself, with back-off, and gets its stored settings again (ensureConnected re-applies
// them), so that a rule said to be in force stays in force. The trace says when a
// connection closed, each attempt, and when it is back or given up.
//
// A connection with nothing stored is left closed: the next operation opens it as ever.

#include <chrono>
#include <cstdint>

namespace qm {

class DevToolsConnection;

// The pauses before the attempts: 0.25 s doubling up to 4 s, 8 attempts (about 16 s).
inline constexpr std::chrono::milliseconds kFirstReconnectPause{250};
inline constexpr std::chrono::milliseconds kLongestReconnectPause{4000};
inline constexpr int kReconnectAttempts = 8;

// An open connection to reopen should its socket close (a copy is kept; copies share their
// key, client and tables).
void keepForReconnect(const DevToolsConnection& connection);
// disconnect() was asked for: the connection is not reopened.
void forgetForReconnect(int32_t connectionKey);
// From the transport's thread when an upgraded socket of `connectionKey` closed; starts the
// attempts on a thread of their own when the connection holds something.
void connectionClosed(int32_t connectionKey);

// True while the attempts of the connection run (another open of it would race them).
[[nodiscard]] bool reconnecting(int32_t connectionKey);
// True once every attempt failed: the browser is gone for good. A later successful open
// clears it.
[[nodiscard]] bool lostForGood(int32_t connectionKey);
// True on the thread that makes the attempts.
[[nodiscard]] bool onReconnectThread();

// Whether the connection holds routines, rules or settings that a new socket must get.
[[nodiscard]] bool holdsStoredState(int32_t connectionKey);

}  // namespace qm
