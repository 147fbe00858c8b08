#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Handle of one client of an `HttpClient`. Handles are never reused within a process, so a
// stale handle names no client at all instead of someone else's. 0 means "no client".
using HttpClientId = int32_t;

// What a handler returns: go on, or close the connection (the peer gets no more data from us).
inline constexpr int kHandlerOk = 0;
inline constexpr int kHandlerClose = 2;

// WebSocket opcodes (RFC 6455, 5.2).
inline constexpr int kWsOpContinuation = 0;
inline constexpr int kWsOpText = 1;
inline constexpr int kWsOpBinary = 2;
inline constexpr int kWsOpClose = 8;
inline constexpr int kWsOpPing = 9;
inline constexpr int kWsOpPong = 10;

struct HttpHeader {
    std::string name;
    std::string value;
};

// State of the WebSocket message being received. Inside the complete handler it describes the
// whole message: `opcode` is the opcode of its first frame (continuations are joined) and
// `final` is true.
struct WsMessageState {
    bool final = false;
    int reserved = 0;  // RSV1..RSV3 as bits 2..0
    int opcode = 0;
    bool masked = false;
    uint64_t bodyLength = 0;  // payload length of the current frame
    uint64_t remaining = 0;   // payload bytes of the current frame not delivered yet
};

// Handlers shared by every client of one `HttpClient`. Each runs on one of the layer's own
// threads; the events of one client never run concurrently and arrive in order. Every handler
// may be empty; an empty handler counts as returning kHandlerOk.
struct HttpClientHandlers {
    // The TCP connection is established.
    std::function<int(HttpClientId client)> onConnect;
    // The connection is ready for requests (for a plain connection: right after onConnect).
    std::function<int(HttpClientId client)> onHandshake;
    // The connection is gone: closed by the peer, by an error, by `stop`, or the connect
    // failed. `errorCode` is 0 for an orderly close, else a system error number.
    std::function<int(HttpClientId client, int errorCode)> onClose;
    // HTTP response events.
    std::function<int(HttpClientId client, std::string_view name, std::string_view value)> onHeader;
    std::function<int(HttpClientId client)> onHeadersComplete;
    std::function<int(HttpClientId client, const char* data, size_t length)> onBody;
    std::function<int(HttpClientId client)> onMessageComplete;
    // A "101 Switching Protocols" answer to a WebSocket upgrade was accepted (the
    // Sec-WebSocket-Accept matched); WebSocket frames follow.
    std::function<int(HttpClientId client)> onUpgrade;
    // Malformed HTTP or WebSocket data, or a refused upgrade; the connection is closed after.
    std::function<int(HttpClientId client, int code, std::string_view description)> onParseError;
    // WebSocket: one call per data frame (continuation frames have opcode 0) and per close
    // frame. Pings are answered with a pong by the layer; pings and pongs reach no handler.
    std::function<int(HttpClientId client, bool final, int reserved, int opcode,
                      uint64_t bodyLength)>
        onWsMessageHeader;
    // Payload bytes of the current frame, in pieces as they arrive.
    std::function<int(HttpClientId client, const char* data, size_t length)> onWsMessageBody;
    // A whole message arrived (all fragments of a data message, or a close frame). Returning
    // kHandlerClose closes the connection.
    std::function<int(HttpClientId client)> onWsMessageComplete;
};

// Error codes passed to onParseError.
inline constexpr int kParseErrorHttp = 1;            // malformed HTTP response
inline constexpr int kParseErrorUpgradeRefused = 2;  // bad Sec-WebSocket-Accept or headers
inline constexpr int kParseErrorWebSocket = 3;       // frame that breaks RFC 6455

// An HTTP/1.1 client layer with WebSocket support over plain TCP, its I/O run by one or two
// threads of its own. All clients are made on it and share its handlers; each client carries
// one user number (`setExtra`) that the handlers read back.
//
// Every operation may be called from any thread, including from inside a handler; none throws.
class HttpClient {
  public:
    // `ioThreads` is clamped to 1..2.
    explicit HttpClient(int ioThreads = 2);
    // Stops every client and joins the I/O threads; no handler runs after it returns.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Replaces the handlers shared by all clients. Events already being delivered finish with
    // the handlers they started with.
    void setHandlers(HttpClientHandlers handlers);

    // A new, unconnected client; 0 when the layer is shutting down.
    [[nodiscard]] HttpClientId createClient();
    // Stops the client (without an onClose) and forgets it. False for an unknown handle.
    bool destroyClient(HttpClientId client);

    // Starts an asynchronous connect; the outcome arrives as onConnect+onHandshake or onClose.
    // A client that is still connected is stopped first. False for an unknown handle, an
    // empty host or port 0.
    [[nodiscard]] bool start(HttpClientId client, const std::string& host, uint16_t port);
    // Closes the connection; onClose follows on the layer's thread. isConnected() is false
    // when this returns. False when the client is unknown or not connected.
    bool stop(HttpClientId client);
    [[nodiscard]] bool isConnected(HttpClientId client) const;
    // Waits (up to 5 s) until the events already queued for the client have run, such as
    // the onClose that follows a stop, so that a new attempt does not meet them. Returns at
    // once on an I/O thread and for an unknown client.
    void settle(HttpClientId client);

    void setExtra(HttpClientId client, int32_t extra);
    // The user number; 0 for an unknown client.
    [[nodiscard]] int32_t extra(HttpClientId client) const;

    // Sends a request on the open connection. A "Host" header is added when `headers` has
    // none. When the headers ask for a WebSocket upgrade, the "Sec-WebSocket-Key" header is
    // remembered and the answer's "Sec-WebSocket-Accept" checked against it.
    [[nodiscard]] bool sendRequest(HttpClientId client, std::string_view method,
                                   std::string_view path, const std::vector<HttpHeader>& headers,
                                   std::string_view body = {});
    // True once the WebSocket upgrade was accepted, until the connection closes.
    [[nodiscard]] bool isUpgrade(HttpClientId client) const;
    // Status code of the last HTTP response head received; 0 before any.
    [[nodiscard]] int statusCode(HttpClientId client) const;

    // Sends one WebSocket frame, masked with a fresh random key. `reserved` holds RSV1..RSV3
    // as bits 2..0. True when the frame was queued on an upgraded connection.
    [[nodiscard]] bool sendWsMessage(HttpClientId client, bool final, int reserved, int opcode,
                                     std::string_view data);
    // The same for a payload given in pieces, joined only inside the frame.
    [[nodiscard]] bool sendWsMessage(HttpClientId client, bool final, int reserved, int opcode,
                                     std::span<const std::string_view> pieces);
    // The state of the message being received (see WsMessageState). False for an unknown
    // client.
    [[nodiscard]] bool wsMessageState(HttpClientId client, WsMessageState& state) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
[[nodiscard]] std::string newWebSocketKey();
// The Sec-WebSocket-Accept a server must answer for `key` (RFC 6455, 4.2.2).
[[nodiscard]] std::string webSocketAcceptFor(std::string_view key);

}  // namespace qm
