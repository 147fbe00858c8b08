/*
 * The client side of an HTTP and WebSocket layer, built on asio. Each HttpClientId maps to a
 * ClientRecord that owns a strand and the client's current Connection, and all of that
 * connection's events run on that strand. A Connection resolves, connects, calls onConnect and
 * onHandshake, then reads in a loop: responses go through HttpResponseParser and, after a checked
 * 101 answer, frames go through WsFrameParser, with the parser callbacks passing events on to the
 * handlers. Requests are built on the caller's thread and posted to the strand; WebSocket frames
 * are masked and either sent at once from the caller's thread or queued under writeMutex_. Each
 * strand operation takes its own shared snapshot of the handlers, so setHandlers can wait until
 * running events let go of the old set.
 */
#include "net/http_client.h"

#include <sys/random.h>
#include <sys/socket.h>

// Note: GCC's flow-based null check fires inside asio's scheduler once it is inlined here;
// the warning is about asio's code, not ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"
// Note: asio's reference counts use an acquire fence that ThreadSanitizer builds warn about.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <unordered_map>

#include "net/header_line.h"
#include "net/http_response_parser.h"
#include "net/sha1.h"
#include "net/ws_frame_parser.h"
#include "support/ascii.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {
namespace {

using Tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// One read fills at most this many bytes; the buffer is only sized once the socket connects.
constexpr size_t kReadBufferSize = 128 * 1024;
// The RFC 6455 limit on a control frame's payload, checked both on frames from the server and on
// frames the caller sends.
constexpr uint64_t kMaxControlPayload = 125;
// The longest time settle waits for the strand to reach the marker it posts.
constexpr auto kSettleLimit = std::chrono::seconds(5);
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Set on the layer's I/O threads, where waiting for a handler to finish would wait for itself.
thread_local bool onIoThread = false;

// Retries getrandom after EINTR and keeps going after short reads. If getrandom fails or returns
// nothing, the remaining bytes come from std::random_device, one per call. Example: count 4, a
// first call returns 3 bytes and the next fails, so got is 3 and the last byte comes from the
// device.
void randomBytes(uint8_t* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(out + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < count) {
        std::random_device device;
        for (; got < count; ++got) out[got] = static_cast<uint8_t>(device());
    }
}

// A frame as a client sends it: always masked (RFC 6455, 5.3), with a fresh key each time.
// The frame of a message given in pieces, joined while it is built (a large message is
// copied once, into the frame).
std::string buildFrame(bool final, int reserved, int opcode,
                       std::span<const std::string_view> pieces) {
    // Room for the longest head: two bytes plus an eight-byte extended length. The mask is copied
    // after the head separately.
    uint8_t head[14];
    size_t headSize = 2;
    // FIN is bit 0x80, the three RSV bits sit at 0x70 and the opcode takes the low four bits.
    // Example: a final text frame with reserved 0 and opcode 1 gives 0x81.
    head[0] = static_cast<uint8_t>((final ? 0x80 : 0) | ((reserved & 7) << 4) | (opcode & 0x0F));
    uint64_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    // Lengths below 126 fit in the 7-bit field. Up to 65535 the marker 126 is followed by a 16-bit
    // big-endian length; beyond that, 127 is followed by a 64-bit length. Example: 300 bytes gives
    // head[1] 0xFE, head[2] 0x01, head[3] 0x2C. The 0x80 in head[1] is the MASK bit.
    if (size < 126) {
        head[1] = static_cast<uint8_t>(0x80 | size);
    } else if (size <= 0xFFFF) {
        head[1] = 0x80 | 126;
        head[2] = static_cast<uint8_t>(size >> 8);
        head[3] = static_cast<uint8_t>(size);
        headSize = 4;
    } else {
        head[1] = 0x80 | 127;
        for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
        headSize = 10;
    }
    uint8_t mask[4];
    randomBytes(mask, sizeof mask);

    // The frame is allocated at its final size (head, four mask bytes, payload), so each piece is
    // copied exactly once.
    std::string frame(headSize + 4 + size, '\0');
    std::memcpy(frame.data(), head, headSize);
    std::memcpy(frame.data() + headSize, mask, 4);
    char* out = frame.data() + headSize + 4;
    size_t at = 0;
    for (const std::string_view piece : pieces) {
        // Empty pieces are skipped so memcpy is never handed a view that may have no data pointer;
        // the offset still advances by zero.
        if (!piece.empty()) std::memcpy(out + at, piece.data(), piece.size());
        at += piece.size();
    }
    // Eight bytes at a time: the mask repeats every four bytes, so a doubled mask fits a word.
    uint64_t wide = 0;
    // Laid out in memory order as mask 0..3 twice. Since i steps by 8, a multiple of 4, XOR-ing
    // whole words gives the same bytes as the byte-wise loop on either endianness.
    for (int i = 0; i < 8; ++i) reinterpret_cast<uint8_t*>(&wide)[i] = mask[i % 4];
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, out + i, 8);
        word ^= wide;
        std::memcpy(out + i, &word, 8);
    }
    // At most seven bytes are left. Here i is a multiple of 8, so i % 4 picks up the mask in the
    // same phase as the word loop.
    for (; i < size; ++i) out[i] = static_cast<char>(out[i] ^ mask[i % 4]);
    return frame;
}

// The single-payload form, used for the pong and close answers built on the strand.
std::string buildFrame(bool final, int reserved, int opcode, std::string_view data) {
    return buildFrame(final, reserved, opcode, std::span<const std::string_view>(&data, 1));
}

// Unset handlers count as kHandlerOk, so a client that sets only some handlers keeps its
// connection.
template <class Handler, class... Args>
int invoke(const Handler& handler, Args&&... args) {
    if (!handler) return kHandlerOk;
    try {
        return handler(std::forward<Args>(args)...);
    } catch (...) {
        // A handler that throws cannot have handled the event; end the connection.
        traceCaught(TraceArea::Net, "HTTP client handler");
        return kHandlerClose;
    }
}

struct ClientRecord;

}  // namespace

// A Sec-WebSocket-Key: 16 random bytes, base64-encoded to 24 characters.
std::string newWebSocketKey() {
    uint8_t nonce[16];
    randomBytes(nonce, sizeof nonce);
    return TextCodec::base64Encode(
        std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
}

// The Sec-WebSocket-Accept a server must return for `key`: base64 of the SHA-1 of the key followed
// by the GUID. checkUpgrade compares the answer against this value.
std::string webSocketAcceptFor(std::string_view key) {
    std::string text(key);
    text += kWebSocketGuid;
    const auto digest = sha1(text);
    return TextCodec::base64Encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

namespace {

// Handlers are shared as one const object; setHandlers watches this object's use_count to learn
// when no event still holds it.
struct HandlerSet {
    HttpClientHandlers handlers;
};
using HandlerSnapshot = std::shared_ptr<const HandlerSet>;

class Connection;

// Per-client state that outlives its connections. statusCode and messageState are written on the
// strand and read by getters on any thread, so both are kept under `mutex`.
struct ClientRecord {
    ClientRecord(HttpClientId clientId, asio::io_context& io)
        : id(clientId), strand(asio::make_strand(io)) {}

    std::shared_ptr<Connection> current() const {
        std::lock_guard lock(mutex);
        return connection;
    }
    // A connection points back at its record; a record that goes must let go of it.
    std::shared_ptr<Connection> takeConnection() {
        std::lock_guard lock(mutex);
        return std::exchange(connection, nullptr);
    }

    const HttpClientId id;
    // Every event of this client, over all its connections, runs here in order.
    Strand strand;
    // The value behind setExtra and extra, which run on caller threads without taking the mutex.
    std::atomic<int32_t> extra{0};
    // Set by destroyClient and ~Impl; a connection whose record is destroyed closes without
    // reporting onClose.
    std::atomic<bool> destroyed{false};

    mutable std::mutex mutex;  // connection, messageState, statusCode
    std::shared_ptr<Connection> connection;
    WsMessageState messageState;
    int statusCode = 0;
};

// One connect attempt of a client and the connection it makes. Everything but `phase_` and
// the constants is touched on the client's strand only.
class Connection : public std::enable_shared_from_this<Connection>,
                   private HttpResponseSink,
                   private WsFrameSink {
  public:
    using HandlerSource = std::function<HandlerSnapshot()>;

    // The resolver and socket are bound to the record's strand, so their completion handlers run
    // there, in order with everything posted for the client.
    Connection(std::shared_ptr<ClientRecord> record, HandlerSource handlerSource, std::string host,
               uint16_t port)
        : record_(std::move(record)),
          handlerSource_(std::move(handlerSource)),
          host_(std::move(host)),
          port_(port),
          resolver_(record_->strand),
          socket_(record_->strand) {}

    bool connected() const {
        const Phase phase = phase_.load();
        return phase == Phase::Open || phase == Phase::Upgraded;
    }
    bool upgraded() const { return phase_.load() == Phase::Upgraded; }
    bool closed() const { return phase_.load() == Phase::Closed; }
    // From any thread: no more events but onClose; the socket closes on the strand.
    void markClosed() { phase_.store(Phase::Closed); }

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

    // Starts the chain resolve, connect, read. Each completion handler captures shared_from_this,
    // so the Connection stays alive until its last pending handler has run.
    void connect() {
        resolver_.async_resolve(
            host_, std::to_string(port_),
            [self = shared_from_this()](const asio::error_code& error,
                                        const Tcp::resolver::results_type& endpoints) {
                self->onResolved(error, endpoints);
            });
    }

    // Closes the socket and reports onClose, once.
    void close(int errorCode) {
        // The phase is stored before the guard, so a repeated call still leaves the connection
        // Closed. closeReported_ makes the socket close and the onClose report happen only once.
        phase_.store(Phase::Closed);
        if (closeReported_) return;
        closeReported_ = true;
        asio::error_code ignored;
        resolver_.cancel();
        {
            // A direct write must never meet a closed (or reused) descriptor.
            std::lock_guard lock(writeMutex_);
            socket_.shutdown(Tcp::socket::shutdown_both, ignored);
            socket_.close(ignored);
        }
        if (record_->destroyed.load()) return;
        // A fresh snapshot is taken here because close can run outside any HandlerScope, for
        // example from a close posted by stop or start.
        const HandlerSnapshot handlers = handlerSource_();
        invoke(handlers->handlers.onClose, record_->id, errorCode);
    }

    // Runs on the strand. A non-empty expectedAccept marks the request as a WebSocket upgrade for
    // checkUpgrade to verify. `head` tells the parser the answer is to a HEAD request.
    void sendRequest(std::string text, std::string expectedAccept, bool head) {
        if (closed()) return;
        if (!expectedAccept.empty()) {
            expectedAccept_ = std::move(expectedAccept);
            upgradeRequested_ = true;
        }
        http_.expectHeadResponse(head);
        queueWrite(std::move(text));
    }

    // From any thread. When nothing is queued the frame is written at once, sparing the
    // hand-over to an I/O thread that every command would otherwise wait for; otherwise it
    // joins the queue, so frames keep the order in which they were given.
    void sendFrameFromAnyThread(std::string frame) {
        std::lock_guard lock(writeMutex_);
        if (closed() || closeSent_) return;
        // The direct send runs only when nothing is being written or queued, so it can never get
        // ahead of earlier bytes. MSG_NOSIGNAL avoids SIGPIPE and MSG_DONTWAIT keeps the caller
        // from blocking.
        if (!writing_ && writes_.empty() && socket_.is_open()) {
            const ssize_t sent = ::send(socket_.native_handle(), frame.data(), frame.size(),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == static_cast<ssize_t>(frame.size())) return;
            // A broken socket is met by the read side, which closes it; the frame goes with it.
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
            // What a partial send left over is queued. Example: a 10,000-byte frame with 4,096
            // bytes sent queues the last 5,904 bytes. After EAGAIN, EWOULDBLOCK or EINTR, `sent`
            // is negative, so the whole frame is queued.
            frame.erase(0, sent > 0 ? static_cast<size_t>(sent) : 0);
        }
        writes_.push_back(std::move(frame));
        if (writing_) return;
        writing_ = true;
        // Posted rather than called, because only the strand starts asio writes on the socket.
        asio::post(record_->strand, [self = shared_from_this()] { self->writeFront(); });
    }

  private:
    // Connecting until the socket connects, Open for HTTP, Upgraded after a checked 101, and
    // Closed from then on. phase_ is atomic so getters on other threads can read it.
    enum class Phase { Connecting, Open, Upgraded, Closed };
    enum class Mode { Http, WebSocket };

    // The handlers for the events of one strand operation. The snapshot is dropped when the
    // operation ends, so that replacing the handlers need wait only for running events.
    class HandlerScope {
      public:
        // onConnected and onRead each open one scope, so handlers_ is set only while such an
        // operation runs.
        explicit HandlerScope(Connection& connection) : connection_(connection) {
            connection_.handlers_ = connection_.handlerSource_();
        }
        ~HandlerScope() { connection_.handlers_.reset(); }
        HandlerScope(const HandlerScope&) = delete;
        HandlerScope& operator=(const HandlerScope&) = delete;

      private:
        Connection& connection_;
    };

    void onResolved(const asio::error_code& error, const Tcp::resolver::results_type& endpoints) {
        // stop or destroyClient may have marked the connection closed while it was resolving.
        // close(0) then releases the socket and reports onClose.
        if (closed()) return close(0);
        if (error) return close(error.value());
        asio::async_connect(
            socket_, endpoints,
            [self = shared_from_this()](const asio::error_code& connectError,
                                        const Tcp::endpoint&) { self->onConnected(connectError); });
    }

    void onConnected(const asio::error_code& error) {
        if (closed()) return close(0);
        if (error) return close(error.value());
        asio::error_code ignored;
        // DevTools traffic is many small request/response pairs: don't let Nagle delay them.
        socket_.set_option(Tcp::no_delay(true), ignored);
        Phase expected = Phase::Connecting;
        // Only Connecting may become Open. If markClosed on another thread got there first, the
        // exchange fails and the connection closes instead.
        if (!phase_.compare_exchange_strong(expected, Phase::Open)) return close(0);
        HandlerScope scope(*this);
        // If either handler returns kHandlerClose or closes the client, no read starts.
        if (!proceed(invoke(handlers_->handlers.onConnect, record_->id))) return;
        if (!proceed(invoke(handlers_->handlers.onHandshake, record_->id))) return;
        readBuffer_.resize(kReadBufferSize);
        startRead();
    }

    void startRead() {
        socket_.async_read_some(
            asio::buffer(readBuffer_),
            [self = shared_from_this()](const asio::error_code& error, size_t size) {
                self->onRead(error, size);
            });
    }

    void onRead(const asio::error_code& error, size_t size) {
        if (closed()) return close(0);
        HandlerScope scope(*this);
        if (error) {
            // At end of stream in HTTP mode, finish decides whether the response ended whole. An
            // incomplete response closes with EPROTO rather than 0. In WebSocket mode, end of
            // stream is a plain close.
            if (error == asio::error::eof) {
                // A response cut short by the close is an error, not a quiet end.
                const bool whole = mode_ != Mode::Http || http_.finish(*this);
                return close(whole ? 0 : EPROTO);
            }
            return close(error.value());
        }
        // The next read starts only while the consumer returns true; false means the connection is
        // closed.
        if (mode_ == Mode::Http ? consumeHttp(readBuffer_.data(), size)
                                : consumeFrames(readBuffer_.data(), size)) {
            startRead();
        }
    }

    // False when the connection was closed.
    bool proceed(int handlerResult) {
        if (handlerResult == kHandlerClose) close(0);
        if (closed()) {
            close(0);
            return false;
        }
        return true;
    }

    // Reports the parse error with its code and text, then closes with EPROTO. It returns false so
    // the read loop ends.
    bool fail(int code, const std::string& description) {
        invoke(handlers_->handlers.onParseError, record_->id, code, std::string_view(description));
        close(EPROTO);
        return false;
    }

    bool consumeHttp(const char* data, size_t size) {
        size_t used = 0;
        switch (http_.feed(data, size, *this, used)) {
            case HttpResponseParser::Result::NeedMore:
                // The head or body is still incomplete; keep reading unless a handler closed the
                // connection.
                return !closed();
            case HttpResponseParser::Result::Stopped:
                // A sink callback returned false. A recorded protocol error is reported; otherwise
                // proceed returns false if the connection is closed.
                if (!protocolError_.empty()) return fail(kParseErrorUpgradeRefused, protocolError_);
                return proceed(kHandlerOk);
            case HttpResponseParser::Result::Error:
                return fail(kParseErrorHttp, http_.error());
            case HttpResponseParser::Result::Upgrade:
                break;
        }
        if (const std::string refusal = checkUpgrade(); !refusal.empty()) {
            return fail(kParseErrorUpgradeRefused, refusal);
        }
        Phase expected = Phase::Open;
        // If the connection was marked closed after the 101 arrived, the exchange fails and
        // proceed closes it.
        if (!phase_.compare_exchange_strong(expected, Phase::Upgraded)) return proceed(kHandlerOk);
        mode_ = Mode::WebSocket;
        {
            std::lock_guard lock(record_->mutex);
            // Clears the message state left over from the HTTP exchange before the first frame
            // arrives.
            record_->messageState = {};
        }
        if (!proceed(invoke(handlers_->handlers.onUpgrade, record_->id))) return false;
        // Frames may have come in the same read as the end of the response head.
        return consumeFrames(data + used, size - used);
    }

    bool consumeFrames(const char* data, size_t size) {
        // Zero bytes remain when the response head ended exactly at the end of the read.
        if (size == 0) return !closed();
        switch (frames_.feed(data, size, *this)) {
            case WsFrameParser::Result::NeedMore:
                return !closed();
            case WsFrameParser::Result::Stopped:
                if (!protocolError_.empty()) return fail(kParseErrorWebSocket, protocolError_);
                return proceed(kHandlerOk);
            case WsFrameParser::Result::Error:
                return fail(kParseErrorWebSocket, frames_.error());
        }
        return false;
    }

    // Empty when the 101 answer completes the upgrade we asked for; else why not.
    std::string checkUpgrade() const {
        if (!upgradeRequested_) return "101 Switching Protocols without an upgrade request";
        if (!commaListHasNoCase(upgradeHeader_, "websocket"))
            return "Upgrade header is not websocket";
        if (!commaListHasNoCase(connectionHeader_, "upgrade"))
            return "Connection header lacks upgrade";
        if (acceptHeader_ != expectedAccept_) return "Sec-WebSocket-Accept does not match the key";
        return {};
    }

    // HttpResponseSink
    bool onStatus(int code) override {
        {
            std::lock_guard lock(record_->mutex);
            record_->statusCode = code;
        }
        upgradeHeader_.clear();
        connectionHeader_.clear();
        acceptHeader_.clear();
        return !closed();
    }
    // A repeated Upgrade, Connection or Sec-WebSocket-Accept header keeps its last value.
    bool onHeader(std::string_view name, std::string_view value) override {
        if (equalsNoCase(name, "Upgrade")) {
            upgradeHeader_ = value;
        } else if (equalsNoCase(name, "Connection")) {
            connectionHeader_ = value;
        } else if (equalsNoCase(name, "Sec-WebSocket-Accept")) {
            acceptHeader_ = value;
        }
        return proceed(invoke(handlers_->handlers.onHeader, record_->id, name, value));
    }
    bool onHeadersComplete() override {
        return proceed(invoke(handlers_->handlers.onHeadersComplete, record_->id));
    }
    bool onBody(const char* data, size_t length) override {
        return proceed(invoke(handlers_->handlers.onBody, record_->id, data, length));
    }
    bool onMessageComplete() override {
        // Any final answer other than 101 ends the upgrade attempt.
        upgradeRequested_ = false;
        return proceed(invoke(handlers_->handlers.onMessageComplete, record_->id));
    }

    // WsFrameSink
    bool protocolError(std::string description) {
        protocolError_ = std::move(description);
        return false;
    }

    // RFC 6455 rules for a client: server frames are unmasked and, with no extension, have RSV
    // bits 0. Control frames are final and at most 125 bytes. A continuation frame needs an open
    // message, and a new text or binary frame must not arrive inside one.
    bool onFrameHeader(bool final, int reserved, int opcode, bool masked,
                       uint64_t length) override {
        if (masked) return protocolError("masked frame from the server");
        if (reserved != 0) return protocolError("reserved bits set without an extension");
        const bool control = opcode >= 8;
        if (control) {
            // Opcodes above kWsOpPong are rejected as unknown control frames.
            if (opcode > kWsOpPong) return protocolError("unknown control opcode");
            if (!final || length > kMaxControlPayload) return protocolError("bad control frame");
        } else if (opcode == kWsOpContinuation) {
            if (!inMessage_) return protocolError("continuation frame outside a message");
        } else if (opcode == kWsOpText || opcode == kWsOpBinary) {
            if (inMessage_) return protocolError("new message inside a fragmented message");
            inMessage_ = true;
            messageOpcode_ = opcode;
        } else {
            return protocolError("unknown data opcode");
        }
        frameOpcode_ = opcode;
        frameFinal_ = final;
        controlPayload_.clear();
        // Ping and pong are answered and dropped here, so handlers never see them; close frames do
        // reach onWsMessageHeader.
        if (opcode == kWsOpPing || opcode == kWsOpPong) return true;
        {
            std::lock_guard lock(record_->mutex);
            // remaining starts at the frame length and drops with each payload chunk. Example: a
            // 1000-byte frame delivered as 600 then 400 bytes goes 1000, 400, 0.
            record_->messageState = {final, reserved, opcode, masked, length, length};
        }
        return proceed(invoke(handlers_->handlers.onWsMessageHeader, record_->id, final, reserved,
                              opcode, length));
    }

    bool onFramePayload(const char* data, size_t length) override {
        // Control payloads are kept whole (at most 125 bytes) for the pong echo and the close
        // status code.
        if (frameOpcode_ >= 8) controlPayload_.append(data, length);
        if (frameOpcode_ == kWsOpPing || frameOpcode_ == kWsOpPong) return true;
        {
            std::lock_guard lock(record_->mutex);
            record_->messageState.remaining -= length;
        }
        return proceed(invoke(handlers_->handlers.onWsMessageBody, record_->id, data, length));
    }

    bool onFrameEnd() override {
        switch (frameOpcode_) {
            case kWsOpPing:
                // The pong echoes the ping's payload. Once our close frame is queued, no pong
                // follows it.
                if (!closeSent_) queueWrite(buildFrame(true, 0, kWsOpPong, controlPayload_));
                return true;
            case kWsOpPong:
                return true;
            case kWsOpClose:
                return onCloseFrame();
            default:
                break;
        }
        // A non-final fragment leaves the message open; only the final frame completes it.
        if (!frameFinal_) return true;
        inMessage_ = false;
        {
            std::lock_guard lock(record_->mutex);
            record_->messageState.final = true;
            // The message opcode replaces the frame's opcode, so after continuation frames the
            // state reports text or binary rather than 0.
            record_->messageState.opcode = messageOpcode_;
        }
        return proceed(invoke(handlers_->handlers.onWsMessageComplete, record_->id));
    }

    bool onCloseFrame() {
        // Answer with a close frame carrying the peer's status code (RFC 6455, 5.5.1).
        if (!closeSent_) {
            // Marked first: a frame given on another thread from now on is not sent after it.
            closeSent_ = true;
            queueWrite(
                buildFrame(true, 0, kWsOpClose, std::string_view(controlPayload_).substr(0, 2)));
        }
        const int result = invoke(handlers_->handlers.onWsMessageComplete, record_->id);
        if (result == kHandlerClose) {
            // Let the close answer go out before the socket goes.
            closeAfterWrites_ = true;
            // If nothing is being written, the socket closes now; otherwise onWritten closes it
            // once the queue drains.
            if (!writing()) close(0);
            return false;
        }
        return proceed(result);
    }

    // writes_ and writing_ are shared with sendFrameNow, so they change under writeMutex_;
    // the strand alone starts writes on the socket. Queued strings never move (a deque keeps
    // its elements in place), so a write in progress may read its buffer outside the lock.
    void queueWrite(std::string bytes) {
        bool start = false;
        {
            std::lock_guard lock(writeMutex_);
            writes_.push_back(std::move(bytes));
            start = !writing_;
            writing_ = true;
        }
        // Only the call that changed writing_ from false to true starts the write chain; later
        // calls only append.
        if (start) writeFront();
    }

    // The front string is written whole, outside the lock, and stays at the front until onWritten
    // pops it.
    void writeFront() {
        asio::const_buffer front;
        {
            std::lock_guard lock(writeMutex_);
            if (writes_.empty()) {
                writing_ = false;
                return;
            }
            front = asio::buffer(writes_.front());
        }
        asio::async_write(socket_, front,
                          [self = shared_from_this()](const asio::error_code& error, size_t) {
                              self->onWritten(error);
                          });
    }

    void onWritten(const asio::error_code& error) {
        bool more = false;
        {
            std::lock_guard lock(writeMutex_);
            writes_.pop_front();
            // After a close or a write error, the queued bytes are dropped unsent.
            if (closeReported_ || error) writes_.clear();
            more = !writes_.empty();
            writing_ = more;
        }
        if (closeReported_) return;
        if (error) return close(error.value());
        if (more) return writeFront();
        // The close answer has gone out, so the deferred close can now happen.
        if (closeAfterWrites_) close(0);
    }

    [[nodiscard]] bool writing() {
        std::lock_guard lock(writeMutex_);
        return writing_;
    }

    const std::shared_ptr<ClientRecord> record_;
    const HandlerSource handlerSource_;
    const std::string host_;
    const uint16_t port_;
    std::atomic<Phase> phase_{Phase::Connecting};

    Tcp::resolver resolver_;
    Tcp::socket socket_;
    HandlerSnapshot handlers_;
    std::vector<char> readBuffer_;
    std::mutex writeMutex_;  // writes_, writing_, and the socket's descriptor off the strand
    std::deque<std::string> writes_;
    bool writing_ = false;
    bool closeReported_ = false;
    // Atomic because sendFrameFromAnyThread reads it under writeMutex_, while onCloseFrame sets it
    // on the strand without that lock.
    std::atomic<bool> closeSent_{false};
    bool closeAfterWrites_ = false;

    Mode mode_ = Mode::Http;
    HttpResponseParser http_;
    bool upgradeRequested_ = false;
    std::string expectedAccept_;
    std::string upgradeHeader_;
    std::string connectionHeader_;
    std::string acceptHeader_;

    WsFrameParser frames_;
    std::string protocolError_;
    bool inMessage_ = false;
    int messageOpcode_ = 0;
    int frameOpcode_ = 0;
    bool frameFinal_ = false;
    std::string controlPayload_;
};

}  // namespace

struct HttpClient::Impl {
    explicit Impl(int ioThreads)
        : work(asio::make_work_guard(io)), handlers(std::make_shared<HandlerSet>()) {
        // Clamped to between 1 and 2 threads. Example: 0 gives 1 thread and 4 gives 2.
        const int count = ioThreads < 1 ? 1 : ioThreads > 2 ? 2 : ioThreads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this] {
                onIoThread = true;
                // Handlers are wrapped and asio reports by error codes, so run() does not throw
                // in practice; a stray exception must still not end the process.
                for (;;) {
                    // run() returns when the io_context stops or runs out of work; after an
                    // exception the loop calls it again.
                    try {
                        io.run();
                        return;
                    } catch (...) {
                        traceCaught(TraceArea::Net, "HTTP client I/O thread, restarting");
                    }
                }
            });
        }
    }

    // shuttingDown makes createClient fail. Records are marked destroyed, so no onClose is
    // reported, and connections are only marked closed. Stopping the io_context then leaves
    // pending handlers unrun before the threads are joined.
    ~Impl() {
        std::vector<std::shared_ptr<ClientRecord>> records;
        {
            std::lock_guard lock(tableMutex);
            shuttingDown = true;
            for (auto& [id, record] : clients) records.push_back(record);
            clients.clear();
        }
        for (auto& record : records) {
            record->destroyed.store(true);
            if (auto connection = record->takeConnection()) connection->markClosed();
        }
        work.reset();
        io.stop();
        for (auto& thread : threads) thread.join();
    }

    HandlerSnapshot currentHandlers() const {
        std::lock_guard lock(handlersMutex);
        return handlers;
    }

    std::shared_ptr<ClientRecord> find(HttpClientId id) const {
        std::lock_guard lock(tableMutex);
        auto it = clients.find(id);
        return it == clients.end() ? nullptr : it->second;
    }

    asio::io_context io;
    // Keeps run() from returning while no client has any work.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;

    mutable std::mutex handlersMutex;
    HandlerSnapshot handlers;

    mutable std::mutex tableMutex;  // clients, lastId, shuttingDown
    std::unordered_map<HttpClientId, std::shared_ptr<ClientRecord>> clients;
    // Ids start at 1 and are never reused. Once lastId reaches INT32_MAX, createClient returns 0.
    HttpClientId lastId = 0;
    bool shuttingDown = false;
};

HttpClient::HttpClient(int ioThreads) : impl_(std::make_shared<Impl>(ioThreads)) {}

HttpClient::~HttpClient() = default;

// The swap happens under the lock. The wait then lasts until every HandlerScope and close that
// took the old snapshot has let it go, leaving this function as its only holder.
void HttpClient::setHandlers(HttpClientHandlers handlers) {
    auto fresh = std::make_shared<HandlerSet>();
    fresh->handlers = std::move(handlers);
    HandlerSnapshot old;
    {
        std::lock_guard lock(impl_->handlersMutex);
        old = std::exchange(impl_->handlers, std::move(fresh));
    }
    // The old handlers may belong to an object about to be destroyed: wait until no event
    // still runs them. On an I/O thread the caller itself may be one of those events.
    if (onIoThread) return;
    while (old.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpClientId HttpClient::createClient() {
    std::lock_guard lock(impl_->tableMutex);
    // 0 is the failure id: returned while shutting down or once the ids run out.
    if (impl_->shuttingDown || impl_->lastId == INT32_MAX) return 0;
    const HttpClientId id = ++impl_->lastId;
    impl_->clients.emplace(id, std::make_shared<ClientRecord>(id, impl_->io));
    return id;
}

bool HttpClient::destroyClient(HttpClientId client) {
    std::shared_ptr<ClientRecord> record;
    {
        std::lock_guard lock(impl_->tableMutex);
        auto it = impl_->clients.find(client);
        if (it == impl_->clients.end()) return false;
        record = std::move(it->second);
        impl_->clients.erase(it);
    }
    // The record is removed from the table first, so later calls fail to find it. destroyed is set
    // before the close is posted, so that close reports no onClose.
    record->destroyed.store(true);
    if (auto connection = record->takeConnection()) {
        connection->markClosed();
        asio::post(record->strand, [connection] { connection->close(0); });
    }
    return true;
}

// A new Connection replaces any previous one. The old one's close is posted before the new
// connect, so on the strand its onClose comes before the new connection's events.
bool HttpClient::start(HttpClientId client, const std::string& host, uint16_t port) {
    if (host.empty() || port == 0) return false;
    auto record = impl_->find(client);
    if (!record) return false;
    Impl* impl = impl_.get();
    auto connection = std::make_shared<Connection>(
        record, [impl] { return impl->currentHandlers(); }, host, port);
    std::shared_ptr<Connection> previous;
    {
        std::lock_guard lock(record->mutex);
        previous = std::exchange(record->connection, connection);
        record->messageState = {};
        record->statusCode = 0;
    }
    if (previous) {
        previous->markClosed();
        asio::post(record->strand, [previous] { previous->close(0); });
    }
    asio::post(record->strand, [connection] { connection->connect(); });
    return true;
}

// Returns false when there is no connection or it is already closed; the close itself runs later,
// on the strand.
bool HttpClient::stop(HttpClientId client) {
    auto record = impl_->find(client);
    if (!record) return false;
    auto connection = record->current();
    if (!connection || connection->closed()) return false;
    connection->markClosed();
    asio::post(record->strand, [connection] { connection->close(0); });
    return true;
}

// Runs a marker through the strand, so by the time it returns every event posted before it has
// run, unless the limit expires first. On an I/O thread it returns at once instead of waiting.
void HttpClient::settle(HttpClientId client) {
    if (onIoThread) return;
    auto record = impl_->find(client);
    if (!record) return;
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    asio::post(record->strand, [reached] { reached->set_value(); });
    // Bounded: a layer shutting down runs no more work.
    done.wait_for(kSettleLimit);
}

bool HttpClient::isConnected(HttpClientId client) const {
    auto record = impl_->find(client);
    if (!record) return false;
    auto connection = record->current();
    return connection && connection->connected();
}

void HttpClient::setExtra(HttpClientId client, int32_t extra) {
    if (auto record = impl_->find(client)) record->extra.store(extra);
}

int32_t HttpClient::extra(HttpClientId client) const {
    auto record = impl_->find(client);
    return record ? record->extra.load() : 0;
}

// Everything is checked and built on the caller's thread; only the finished text goes to the
// strand. A request is refused before the connection is open and after it has upgraded.
bool HttpClient::sendRequest(HttpClientId client, std::string_view method, std::string_view path,
                             const std::vector<HttpHeader>& headers, std::string_view body) {
    // A line break in any part would let the caller's data forge headers or requests.
    if (method.empty() || path.empty() || !fitsOneHeaderLine(method) || !fitsOneHeaderLine(path) ||
        method.find(' ') != std::string_view::npos || path.find(' ') != std::string_view::npos) {
        return false;
    }
    auto record = impl_->find(client);
    if (!record) return false;
    auto connection = record->current();
    if (!connection || !connection->connected() || connection->upgraded()) return false;

    bool hasHost = false;
    bool hasLength = false;
    bool wantsWebSocket = false;
    std::string key;
    std::string text;
    text.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    for (const HttpHeader& header : headers) {
        if (header.name.empty() || !fitsOneHeaderLine(header.name) ||
            !fitsOneHeaderLine(header.value) ||
            header.name.find_first_of(" \t:") != std::string::npos) {
            return false;
        }
        hasHost = hasHost || equalsNoCase(header.name, "Host");
        hasLength = hasLength || equalsNoCase(header.name, "Content-Length");
        if (equalsNoCase(header.name, "Upgrade")) {
            // If Upgrade appears more than once, the last one decides whether this is a WebSocket
            // request.
            wantsWebSocket = commaListHasNoCase(header.value, "websocket");
        }
        if (equalsNoCase(header.name, "Sec-WebSocket-Key")) key = header.value;
        text.append(header.name).append(": ").append(header.value).append("\r\n");
    }
    // Added only when the caller gave no Host. An IPv6 literal goes in brackets: host "::1" with
    // port 9222 gives "Host: [::1]:9222".
    if (!hasHost) {
        const std::string& host = connection->host();
        const bool ipv6 = host.find(':') != std::string::npos;
        text.append("Host: ").append(ipv6 ? "[" + host + "]" : host);
        text.append(":").append(std::to_string(connection->port())).append("\r\n");
    }
    std::string expectedAccept;
    if (wantsWebSocket) {
        // A key the caller supplied is kept; otherwise one is made and added. Either way the
        // expected accept value is derived from it.
        if (key.empty()) {
            key = newWebSocketKey();
            text.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
        }
        expectedAccept = webSocketAcceptFor(key);
    }
    // Content-Length is added only for a non-empty body when the caller gave none; a caller's own
    // value is sent as given.
    if (!body.empty() && !hasLength) {
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    text.append("\r\n").append(body);

    const bool head = method == "HEAD";
    asio::post(record->strand, [connection, text = std::move(text),
                                expectedAccept = std::move(expectedAccept), head]() mutable {
        connection->sendRequest(std::move(text), std::move(expectedAccept), head);
    });
    return true;
}

bool HttpClient::isUpgrade(HttpClientId client) const {
    auto record = impl_->find(client);
    if (!record) return false;
    auto connection = record->current();
    return connection && connection->upgraded();
}

int HttpClient::statusCode(HttpClientId client) const {
    auto record = impl_->find(client);
    if (!record) return 0;
    std::lock_guard lock(record->mutex);
    return record->statusCode;
}

bool HttpClient::sendWsMessage(HttpClientId client, bool final, int reserved, int opcode,
                               std::string_view data) {
    return sendWsMessage(client, final, reserved, opcode,
                         std::span<const std::string_view>(&data, 1));
}

bool HttpClient::sendWsMessage(HttpClientId client, bool final, int reserved, int opcode,
                               std::span<const std::string_view> pieces) {
    size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    // The opcode must fit 4 bits and reserved 3 bits. A control opcode must be final and carry at
    // most 125 bytes.
    if (opcode < 0 || opcode > 15 || reserved < 0 || reserved > 7) return false;
    if (opcode >= 8 && (!final || size > kMaxControlPayload)) return false;
    auto record = impl_->find(client);
    if (!record) return false;
    auto connection = record->current();
    if (!connection || !connection->upgraded()) return false;
    std::string frame;
    try {
        // Building the frame allocates a string of the full message size, so a failed allocation
        // is reported as false.
        frame = buildFrame(final, reserved, opcode, pieces);
    } catch (const std::exception&) {
        return false;
    }
    // Returning true means the frame was handed over; a connection that closes before writing it
    // drops the frame.
    connection->sendFrameFromAnyThread(std::move(frame));
    return true;
}

bool HttpClient::wsMessageState(HttpClientId client, WsMessageState& state) const {
    auto record = impl_->find(client);
    if (!record) return false;
    std::lock_guard lock(record->mutex);
    // Copied under the record's mutex, so the caller gets one consistent snapshot of the header
    // fields and remaining.
    state = record->messageState;
    return true;
}

}  // namespace qm
