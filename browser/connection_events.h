#pragma once

// What the WebSocket transport reports about each connection key: an accepted or failed
// upgrade ends the connect wait of ensureConnected at once, and a closed socket ends the
// response waits of that connection at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "net/websocket_client.h"

namespace qm {

class ConnectionEvents {
  public:
    // Called before a connect is started; forgets the outcome of earlier attempts.
    void beginConnect(int32_t connectionKey);
    // From the transport's thread; never blocks for long.
    void note(int32_t connectionKey, WebSocketEvent event);
    // True when the upgrade was accepted within `timeout`; false when it failed or timed out.
    bool waitUpgrade(int32_t connectionKey, std::chrono::milliseconds timeout);

  private:
    enum class State { Connecting, Upgraded, Failed, Closed };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<int32_t, State> states_;
};

ConnectionEvents& connectionEvents();

}  // namespace qm
