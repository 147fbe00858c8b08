/*
 * Implements the WebSocket layer of the DevTools connections on top of an HttpClient, whose
 * callbacks the constructor points at this object's private handlers. Each client's connection key
 * comes from http_.extra(client) and selects three per-key tables: the upgrade path sent by
 * onHandshake, the receive buffer filled frame by frame and emptied by onWsMessageComplete, and
 * the attempt state that transition moves and notify reports. A completed message is classified;
 * responses may go straight to the filer on the transport thread, and other kept messages become
 * pool tasks carrying a dispatch tag. Each table has its own mutex, and callbacks are copied out
 * as shared pointers so they run with no lock held.
 */
#include "net/websocket_client.h"

#include <algorithm>
#include <new>

#include "support/thread_pool.h"
#include "support/trace.h"

namespace qm {
namespace {

// Only the head of a message is looked at to sort it: the DevTools side writes "id" or
// "method" first, and looking further would cost time on multi-megabyte messages.
constexpr size_t kClassifiedPrefix = 55;
// An event name can't start before the 11th byte: {"method":" takes ten.
constexpr size_t kEventNameStart = 10;
// Reserving ahead for a frame larger than this is left to ordinary growth.
constexpr uint64_t kMaxReserve = uint64_t{1} << 30;

// A name counts only if it ends within the 55-byte head and starts at byte 10 or later, so a name
// can be at most 45 bytes long; the longest here, 42 bytes, ends by byte 52 at the latest.
constexpr std::string_view kEventNames[] = {
    "Page.javascriptDialogClosed",
    "Page.javascriptDialogOpening",
    "Target.targetDestroyed",
    "Target.attachedToTarget",
    "Page.downloadWillBegin",
    "Runtime.executionContextCreated",
    "Page.frameStoppedLoading",
    "Page.frameStartedLoading",
    "Fetch.requestPaused",
    "Debugger.paused",
    "Network.webSocketClosed",
    "Network.webSocketCreated",
    "Network.webSocketFrameError",
    "Network.webSocketFrameReceived",
    "Network.webSocketFrameSent",
    "Network.webSocketHandshakeResponseReceived",
    "Network.webSocketWillSendHandshakeRequest",
    "Page.fileChooserOpened",
    "Runtime.consoleAPICalled",
};

constexpr std::string_view kSeparator = "+-*/";

}  // namespace

// The checks run in order and the first match wins. A response is recognised by its prefix before
// any event search, so a response whose result quotes an event name is still a response. An error
// reply is tested only after the events. A message of 10 bytes or fewer can only be a response, an
// error or dropped.
int classifyMessage(std::string_view message) {
    const std::string_view head = message.substr(0, kClassifiedPrefix);
    if (head.starts_with("{\"id\":")) return kMessageResponse;
    if (head.size() > kEventNameStart) {
        for (std::string_view name : kEventNames) {
            // Searches from byte 10 onward, so {"method":"Page.frameStoppedLoading",... matches
            // with the name at offset 11.
            if (head.find(name, kEventNameStart) != std::string_view::npos) return kMessageEvent;
        }
    }
    if (head.starts_with("{\"error\":{")) return kMessageError;
    return kMessageDropped;
}

std::string dispatchTag(int32_t connectionKey, HttpClientId client, int kind) {
    std::string tag = std::to_string(connectionKey);
    tag.append(kSeparator).append(std::to_string(client));
    tag.append(kSeparator).append(std::to_string(kind));
    return tag;
}

// The pool is captured by reference inside the submitter, which is why it must outlive this
// object.
WebSocketClient::WebSocketClient(HttpClient& http, ThreadPool& pool)
    : WebSocketClient(
          http, [&pool](std::function<void()> task) { return pool.submit(std::move(task)); }) {}

WebSocketClient::WebSocketClient(HttpClient& http, TaskSubmitter submit)
    : http_(http), submit_(std::move(submit)) {
    // Each transport callback is forwarded to a member function; arguments those members do not
    // use, such as the close code or parse error text, are dropped here.
    HttpClientHandlers handlers;
    handlers.onHandshake = [this](HttpClientId client) { return onHandshake(client); };
    handlers.onClose = [this](HttpClientId client, int) { return onClose(client); };
    handlers.onUpgrade = [this](HttpClientId client) { return onUpgrade(client); };
    handlers.onParseError = [this](HttpClientId client, int, std::string_view) {
        return onUpgradeRefused(client);
    };
    // A complete HTTP response on a connection that is not upgraded is a refusal (a 4xx or a
    // page instead of "101 Switching Protocols").
    handlers.onMessageComplete = [this](HttpClientId client) { return onUpgradeRefused(client); };
    handlers.onWsMessageHeader = [this](HttpClientId client, bool, int, int, uint64_t length) {
        return onWsMessageHeader(client, length);
    };
    handlers.onWsMessageBody = [this](HttpClientId client, const char* data, size_t length) {
        return onWsMessageBody(client, data, length);
    };
    handlers.onWsMessageComplete = [this](HttpClientId client) {
        return onWsMessageComplete(client);
    };
    // Replaces whatever handlers the transport had. The destructor installs an empty set, so the
    // transport no longer calls into this object after it is destroyed.
    http_.setHandlers(std::move(handlers));
}

WebSocketClient::~WebSocketClient() {
    http_.setHandlers({});
}

// An empty function is stored as a null pointer, so callers skip it. Readers copy the shared
// pointer under the lock and call it outside, so a replacement made during a call leaves the old
// callable alive until that call returns.
void WebSocketClient::setDispatcher(MessageDispatcher dispatcher) {
    auto shared =
        dispatcher ? std::make_shared<const MessageDispatcher>(std::move(dispatcher)) : nullptr;
    std::lock_guard lock(handlerLock_);
    dispatcher_ = std::move(shared);
}

void WebSocketClient::setResponseFiler(ResponseFiler filer) {
    auto shared = filer ? std::make_shared<const ResponseFiler>(std::move(filer)) : nullptr;
    std::lock_guard lock(handlerLock_);
    responseFiler_ = std::move(shared);
}

void WebSocketClient::setConnectionEventHandler(ConnectionEventHandler handler) {
    auto shared =
        handler ? std::make_shared<const ConnectionEventHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(handlerLock_);
    eventHandler_ = std::move(shared);
}

// The Connecting transition resets a Failed or Closed state for the key and reports nothing, so
// upgradeFailed turns false. A second path for the same key is stored but never read, because
// onHandshake takes the first record it finds.
void WebSocketClient::addUpgradePath(int32_t connectionKey, std::string path) {
    {
        std::lock_guard lock(pathLock_);
        upgradePaths_.push_back({connectionKey, std::move(path)});
    }
    WebSocketEvent ignored{};
    transition(connectionKey, Attempt::Connecting, ignored);
}

// Both the paths and the attempt state are removed, so upgradeFailed returns false for the key
// afterwards.
void WebSocketClient::removeUpgradePaths(int32_t connectionKey) {
    {
        std::lock_guard lock(pathLock_);
        std::erase_if(upgradePaths_, [&](const UpgradePath& record) {
            return record.connectionKey == connectionKey;
        });
    }
    std::lock_guard lock(stateLock_);
    std::erase_if(keyStates_,
                  [&](const KeyState& state) { return state.connectionKey == connectionKey; });
}

// Adding the same key twice creates two records; the receive handlers fill only the first one they
// find.
void WebSocketClient::addReceiveBuffer(int32_t connectionKey) {
    std::lock_guard lock(bufferLock_);
    receiveBuffers_.push_back({connectionKey, {}});
}

void WebSocketClient::removeReceiveBuffer(int32_t connectionKey) {
    // Declared before the lock guard, so it is destroyed after the guard releases the lock.
    std::vector<ReceiveBuffer> removed;  // freed after the lock is released
    std::lock_guard lock(bufferLock_);
    auto gone =
        std::remove_if(receiveBuffers_.begin(), receiveBuffers_.end(),
                       [&](const ReceiveBuffer& b) { return b.connectionKey == connectionKey; });
    std::move(gone, receiveBuffers_.end(), std::back_inserter(removed));
    receiveBuffers_.erase(gone, receiveBuffers_.end());
}

// Sends one final text frame; the transport returns false when it does not accept it.
bool WebSocketClient::sendTextFrame(HttpClientId client, std::string_view bytes) {
    return http_.sendWsMessage(client, true, 0, kWsOpText, bytes);
}

bool WebSocketClient::sendTextFrame(HttpClientId client, std::span<const std::string_view> pieces) {
    return http_.sendWsMessage(client, true, 0, kWsOpText, pieces);
}

// A key with no state record, either never added or already removed, reports false.
bool WebSocketClient::upgradeFailed(int32_t connectionKey) const {
    std::lock_guard lock(stateLock_);
    for (const KeyState& state : keyStates_) {
        if (state.connectionKey == connectionKey) return state.attempt == Attempt::Failed;
    }
    return false;
}

// The path is copied out under the lock so the request is sent without holding pathLock_.
int WebSocketClient::onHandshake(HttpClientId client) {
    const int32_t key = http_.extra(client);
    std::string path;
    {
        std::lock_guard lock(pathLock_);
        for (const UpgradePath& record : upgradePaths_) {
            if (record.connectionKey == key) {
                path = record.path;
                break;
            }
        }
    }
    // Without a path there is nothing to upgrade to.
    if (path.empty()) return onUpgradeRefused(client);
    // The key is fresh for every attempt; the transport checks the server's answer to it.
    const std::vector<HttpHeader> headers = {
        {"Upgrade", "websocket"},
        {"Connection", "Upgrade"},
        {"Sec-WebSocket-Key", newWebSocketKey()},
        {"Sec-WebSocket-Version", "13"},
    };
    // A request the transport will not send counts as a refused upgrade, which reports
    // UpgradeFailed while the key is Connecting.
    if (!http_.sendRequest(client, "GET", path, headers)) return onUpgradeRefused(client);
    return kHandlerOk;
}

int WebSocketClient::onUpgrade(HttpClientId client) {
    const int32_t key = http_.extra(client);
    // Drops any bytes left over from before the upgrade so the first message starts clean.
    clearReceiveBuffer(key);
    WebSocketEvent event{};
    if (transition(key, Attempt::Open, event)) notify(key, event);
    return kHandlerOk;
}

int WebSocketClient::onUpgradeRefused(HttpClientId client) {
    // Once the connection is upgraded, parse errors and completed HTTP messages are not refusals
    // and are ignored.
    if (http_.isUpgrade(client)) return kHandlerOk;
    const int32_t key = http_.extra(client);
    WebSocketEvent event{};
    if (transition(key, Attempt::Failed, event)) notify(key, event);
    return kHandlerOk;
}

int WebSocketClient::onClose(HttpClientId client) {
    const int32_t key = http_.extra(client);
    // A message cut short by the close must not be joined to the next connection's first.
    clearReceiveBuffer(key);
    WebSocketEvent event{};
    if (transition(key, Attempt::Closed, event)) notify(key, event);
    return kHandlerOk;
}

// A key with no record gets a Connecting record first. For example, a close on key 5 that was
// never added becomes Failed and reports UpgradeFailed. The return value tells the caller whether
// to notify.
bool WebSocketClient::transition(int32_t connectionKey, Attempt attempt, WebSocketEvent& event) {
    std::lock_guard lock(stateLock_);
    auto it = std::find_if(keyStates_.begin(), keyStates_.end(),
                           [&](const KeyState& s) { return s.connectionKey == connectionKey; });
    if (it == keyStates_.end()) {
        keyStates_.push_back({connectionKey, Attempt::Connecting});
        it = keyStates_.end() - 1;
    }
    const Attempt before = it->attempt;
    switch (attempt) {
        case Attempt::Connecting:
            it->attempt = attempt;
            return false;
        case Attempt::Open:
            it->attempt = attempt;
            event = WebSocketEvent::Upgraded;
            // Upgraded is reported only on entering Open, not on a repeated upgrade callback.
            return before != Attempt::Open;
        case Attempt::Failed:
            // A refusal after the attempt has already failed, opened or closed reports nothing, so
            // each attempt yields at most one failure event.
            if (before != Attempt::Connecting) return false;
            it->attempt = attempt;
            event = WebSocketEvent::UpgradeFailed;
            return true;
        case Attempt::Closed:
            // A socket that closes before its upgrade was accepted is a failed upgrade.
            if (before == Attempt::Open) {
                it->attempt = Attempt::Closed;
                event = WebSocketEvent::Closed;
                return true;
            }
            // A close after Failed or Closed reports nothing, so a refused socket that then closes
            // is reported only once.
            if (before != Attempt::Connecting) return false;
            it->attempt = Attempt::Failed;
            event = WebSocketEvent::UpgradeFailed;
            return true;
    }
    return false;
}

// The handler is called outside handlerLock_, so it may call setConnectionEventHandler without
// deadlocking on the non-recursive mutex.
void WebSocketClient::notify(int32_t connectionKey, WebSocketEvent event) {
    std::shared_ptr<const ConnectionEventHandler> handler;
    {
        std::lock_guard lock(handlerLock_);
        handler = eventHandler_;
    }
    if (handler) (*handler)(connectionKey, event);
}

void WebSocketClient::clearReceiveBuffer(int32_t connectionKey) {
    std::string dropped;  // freed after the lock is released
    std::lock_guard lock(bufferLock_);
    for (ReceiveBuffer& buffer : receiveBuffers_) {
        if (buffer.connectionKey == connectionKey) {
            // Swapping hands the buffer's capacity over too, so the memory is freed after the lock
            // is released.
            dropped.swap(buffer.data);
            return;
        }
    }
}

int WebSocketClient::onWsMessageHeader(HttpClientId client, uint64_t bodyLength) {
    // Nothing is reserved for empty frames or frames over 1 GiB. For example, size 100, capacity
    // 128 and a 50-byte frame give needed 150, so 256 bytes are reserved.
    if (bodyLength == 0 || bodyLength > kMaxReserve) return kHandlerOk;
    const int32_t key = http_.extra(client);
    std::lock_guard lock(bufferLock_);
    for (ReceiveBuffer& buffer : receiveBuffers_) {
        if (buffer.connectionKey != key) continue;
        // A big frame is stored in one piece instead of growing step by step; with many
        // fragments the growth stays geometric so joining them is not quadratic.
        const size_t needed = buffer.data.size() + static_cast<size_t>(bodyLength);
        if (needed > buffer.data.capacity()) {
            try {
                buffer.data.reserve(std::max(needed, buffer.data.capacity() * 2));
            } catch (const std::exception&) {
                // Appending will try again and report what fails.
            }
        }
        break;
    }
    return kHandlerOk;
}

int WebSocketClient::onWsMessageBody(HttpClientId client, const char* data, size_t length) {
    const int32_t key = http_.extra(client);
    std::lock_guard lock(bufferLock_);
    for (ReceiveBuffer& buffer : receiveBuffers_) {
        if (buffer.connectionKey != key) continue;
        try {
            // If the key has no buffer, no record matches and the bytes are silently discarded.
            buffer.data.append(data, length);
        } catch (const std::exception&) {
            // Out of memory: the message can't be kept whole, so the connection can't go on.
            std::string().swap(buffer.data);
            return kHandlerClose;
        }
        break;
    }
    return kHandlerOk;
}

int WebSocketClient::onWsMessageComplete(HttpClientId client) {
    const int32_t key = http_.extra(client);
    std::string message;
    bool hasBuffer = false;
    {
        std::lock_guard lock(bufferLock_);
        for (ReceiveBuffer& buffer : receiveBuffers_) {
            if (buffer.connectionKey != key) continue;
            // Swapping empties the buffer for the next message and lets the work below run without
            // bufferLock_.
            message.swap(buffer.data);
            hasBuffer = true;
            break;
        }
    }
    WsMessageState state;
    // If the frame state cannot be read, the message taken above is dropped.
    if (!http_.wsMessageState(client, state)) return kHandlerOk;
    // The peer's close frame ends the connection; its payload is no DevTools message.
    if (state.opcode == kWsOpClose) return kHandlerClose;
    if (!hasBuffer) return kHandlerOk;

    const int kind = classifyMessage(message);
    if (kind == kMessageDropped) return kHandlerOk;
    std::shared_ptr<const MessageDispatcher> dispatcher;
    std::shared_ptr<const ResponseFiler> filer;
    {
        std::lock_guard lock(handlerLock_);
        dispatcher = dispatcher_;
        filer = responseFiler_;
    }
    // Without a filer, responses go through the pool like events and error replies.
    if (kind == kMessageResponse && filer) {
        try {
            (*filer)(std::move(message));
        } catch (...) {
            // A failing filer loses this one response; the transport thread must survive it.
            traceCaught(TraceArea::Net, "WebSocket response filer");
        }
        return kHandlerOk;
    }
    // With no dispatcher or no submitter, the kept message is dropped.
    if (!dispatcher || !submit_) return kHandlerOk;
    std::string tag = dispatchTag(key, client, kind);
    // The task holds its own copy of the dispatcher pointer, so replacing the dispatcher does not
    // free it while the task waits in the queue.
    auto task = [dispatcher, message = std::move(message), tag = std::move(tag)]() mutable {
        try {
            (*dispatcher)(std::move(message), std::move(tag));
        } catch (...) {
            // A failing dispatch loses this one message; the pool thread must survive it.
            traceCaught(TraceArea::Net, "WebSocket message dispatch");
        }
    };
    try {
        submit_(std::move(task));
    } catch (...) {
        // The message is lost; the transport thread goes on.
        traceCaught(TraceArea::Net, "WebSocket message hand-over to the pool");
    }
    return kHandlerOk;
}

}  // namespace qm
