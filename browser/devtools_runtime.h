#pragma once

// The process-wide machinery beneath every DevTools connection: the settings, the thread
// pool that runs the dispatcher, the HTTP client layer and the WebSocket client on it.
// `initDevToolsSide` sets it up once; connections call it themselves on first use, so a
// program that sets no settings of its own needs no explicit call.

#include <cstdint>

#include "net/http_client.h"
#include "net/websocket_client.h"

namespace qm {

class ThreadPool;

struct DevToolsSettings {
    int responsePollIntervalMs = 50;  // 0 or less means 50
    int responsePollCount = 200;      // 0 or less means 200; the wait is count x interval
    bool skipDebuggerStart = true;    // leave "Debugger.enable" out of the start-up commands
    // A stopped client is destroyed by a later disconnect once it has been stopped this long.
    int stoppedClientGraceMs = 80000;
    // Response bodies above this many bytes are not read for the interception routine.
    uint64_t interceptionBodyLimit = 8 * 1024 * 1024;
    // The interception routine's time per request; past it the request goes on unchanged
    // (0 or less means 10000).
    int interceptionRoutineLimitMs = 10000;
};

inline constexpr int kDefaultResponsePollIntervalMs = 50;
inline constexpr int kDefaultResponsePollCount = 200;
inline constexpr int kDevToolsPoolThreads = 5;
inline constexpr int kDevToolsPoolMaxThreads = 500;
inline constexpr int kRoutinePoolThreads = 2;

// Settings may change at any time; each command reads them when it starts.
void setDevToolsSettings(const DevToolsSettings& settings);
[[nodiscard]] DevToolsSettings devToolsSettings();
// The response wait of one command in milliseconds (count x interval, defaults applied).
[[nodiscard]] int64_t responseWaitMs();

// Starts the pool (5 workers, at most 500), the pool of interception routines (2, at most
// 500), the HTTP client layer and the WebSocket client with the dispatcher. Runs once; later calls
// return the first outcome at once.
bool initDevToolsSide();
[[nodiscard]] bool devToolsSideReady();

// The parts, valid for the life of the process once `initDevToolsSide` succeeded (null
// before). They are never destroyed: pool threads may still be dispatching at exit.
[[nodiscard]] HttpClient* devToolsHttp();
[[nodiscard]] WebSocketClient* devToolsWebSocket();
[[nodiscard]] ThreadPool* devToolsPool();
[[nodiscard]] ThreadPool* interceptionRoutinePool();

}  // namespace qm
