#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace qm {

class ThreadPool;

// Kinds of a complete message from the browser, as they appear in the dispatch tag.
inline constexpr int kMessageEvent = 0;
inline constexpr int kMessageResponse = 1;
inline constexpr int kMessageError = 2;
inline constexpr int kMessageDropped = -1;

// Sorts a complete DevTools message by its first 55 bytes: a response ("{\"id\":"), one of
// the events the DevTools side handles (its name starting at the 11th byte or later), an
// error reply ("{\"error\":{"), or kMessageDropped.
[[nodiscard]] int classifyMessage(std::string_view message);

// "key+-*/client+-*/kind", numbers in decimal.
[[nodiscard]] std::string dispatchTag(int32_t connectionKey, HttpClientId client, int kind);

// Receives every kept message with its dispatch tag, on a task of the thread pool.
using MessageDispatcher = std::function<void(std::string message, std::string tag)>;
// Takes a response (kind 1) on the transport's thread, ahead of the pool; must not block.
using ResponseFiler = std::function<void(std::string message)>;
// Hands a task to a thread pool; false when it was not taken.
using TaskSubmitter = std::function<bool(std::function<void()> task)>;

enum class WebSocketEvent {
    Upgraded,       // the upgrade was accepted; frames can be sent
    UpgradeFailed,  // the connect failed, or the server refused or botched the upgrade
    Closed,         // an upgraded WebSocket closed (close frame, socket error or stop)
};
// Told about the connection key's socket, on the transport's thread. Must not block.
using ConnectionEventHandler = std::function<void(int32_t connectionKey, WebSocketEvent event)>;

// The WebSocket side of the DevTools connections: it registers its handlers on the
// `HttpClient` given to it, sends the upgrade request when a client's socket is ready, joins
// incoming messages per connection key, sorts them and hands the kept ones to the thread pool.
// Connection keys travel as the clients' user numbers (`HttpClient::setExtra`).
//
// All operations may be called from any thread; none throws.
class WebSocketClient {
  public:
    // Registers the handlers on `http`, which must outlive this object, as must `pool`.
    WebSocketClient(HttpClient& http, ThreadPool& pool);
    WebSocketClient(HttpClient& http, TaskSubmitter submit);
    // Removes the handlers from `http`.
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    [[nodiscard]] HttpClient& http() { return http_; }

    // The routine that receives kept messages (the DevTools dispatcher).
    void setDispatcher(MessageDispatcher dispatcher);
    void setConnectionEventHandler(ConnectionEventHandler handler);
    // When set, responses skip the pool and go straight to the filer: a waiting command then
    // wakes one thread hand-over sooner. Events and error replies still go to the pool.
    void setResponseFiler(ResponseFiler filer);

    // Upgrade path table: the path the upgrade request of a connection key asks for (the
    // first record of the key counts). Adding a path also starts a new upgrade attempt for
    // the key: `upgradeFailed` is false until that attempt fails.
    void addUpgradePath(int32_t connectionKey, std::string path);
    void removeUpgradePaths(int32_t connectionKey);

    // Receive buffer table: messages for a key without a buffer are dropped.
    void addReceiveBuffer(int32_t connectionKey);
    void removeReceiveBuffer(int32_t connectionKey);

    // One final, masked text frame. True when the transport accepted it.
    [[nodiscard]] bool sendTextFrame(HttpClientId client, std::string_view bytes);
    // The same for a text given in pieces, joined only inside the frame.
    [[nodiscard]] bool sendTextFrame(HttpClientId client, std::span<const std::string_view> pieces);

    // True when the last upgrade attempt of the key failed (reset when a new one succeeds).
    [[nodiscard]] bool upgradeFailed(int32_t connectionKey) const;

  private:
    struct UpgradePath {
        int32_t connectionKey;
        std::string path;
    };
    struct ReceiveBuffer {
        int32_t connectionKey;
        std::string data;
    };
    enum class Attempt { Connecting, Open, Failed, Closed };
    struct KeyState {
        int32_t connectionKey;
        Attempt attempt;
    };

    int onHandshake(HttpClientId client);
    int onClose(HttpClientId client);
    int onUpgrade(HttpClientId client);
    int onUpgradeRefused(HttpClientId client);
    int onWsMessageHeader(HttpClientId client, uint64_t bodyLength);
    int onWsMessageBody(HttpClientId client, const char* data, size_t length);
    int onWsMessageComplete(HttpClientId client);

    // Moves the key's attempt to `attempt`; returns the event to report, if any.
    bool transition(int32_t connectionKey, Attempt attempt, WebSocketEvent& event);
    void notify(int32_t connectionKey, WebSocketEvent event);
    void clearReceiveBuffer(int32_t connectionKey);

    HttpClient& http_;
    TaskSubmitter submit_;

    mutable std::mutex handlerLock_;  // dispatcher_, responseFiler_, eventHandler_
    std::shared_ptr<const MessageDispatcher> dispatcher_;
    std::shared_ptr<const ResponseFiler> responseFiler_;
    std::shared_ptr<const ConnectionEventHandler> eventHandler_;

    mutable std::mutex pathLock_;  // upgradePaths_
    std::vector<UpgradePath> upgradePaths_;

    mutable std::mutex bufferLock_;  // receiveBuffers_
    std::vector<ReceiveBuffer> receiveBuffers_;

    mutable std::mutex stateLock_;  // keyStates_
    std::vector<KeyState> keyStates_;
};

}  // namespace qm
