/*
 * Checks the low-level network pieces against fixed inputs and one live server: the handshake key
 * and SHA-1 helpers, the incremental HTTP response parser, the WebSocket frame parser and the
 * HttpClient event layer. Each parser test sends its input once whole and then in small pieces
 * through a recording sink. The sink turns every callback into a line of text, so one expected
 * list must match however the bytes were split. The client test waits on a condition variable
 * until the message-complete handler runs, and only then reads the response state.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "net/http_response_parser.h"
#include "net/sha1.h"
#include "net/ws_frame_parser.h"
#include "tests/common/node_server.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Renders a 20-byte digest as 40 lowercase hex characters, two per byte.
std::string hex(const std::array<uint8_t, 20>& digest) {
    std::string out;
    for (uint8_t byte : digest) {
        char pair[3];
        // A buffer of 3 holds the two hex digits plus the terminating NUL that snprintf always
        // writes.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

TEST(WebSocketHandshake, AcceptKeyAndSha1) {
    // RFC 6455, 1.3.
    EXPECT_EQ(webSocketAcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // FIPS 180 examples, the second one needing a second padding block.
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes runs the hash through many 64-byte blocks, not just the padding path.
    EXPECT_EQ(hex(sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

    const std::string key = newWebSocketKey();
    // Base64 of 16 bytes is 24 characters: 6 groups of 4, and the last group carries one byte, so
    // it ends in two '=' pads.
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
    // Two calls must not produce the same key.
    EXPECT_NE(key, newWebSocketKey());
}

// Writes every parser event as a line of text.
class Recorder : public HttpResponseSink {
  public:
    bool onStatus(int code) override { return add("status " + std::to_string(code)); }
    bool onHeader(std::string_view name, std::string_view value) override {
        return add("header " + std::string(name) + "=" + std::string(value));
    }
    bool onHeadersComplete() override { return add("headers done"); }
    bool onBody(const char* data, size_t length) override {
        // Body pieces are joined so that the split of the input doesn't show.
        if (log.empty() || log.back().rfind("body ", 0) != 0) log.push_back("body ");
        log.back().append(data, length);
        return true;
    }
    bool onMessageComplete() override { return add("complete"); }

    // One entry per event. Adjacent body pieces share one "body " entry.
    std::vector<std::string> log;

  private:
    bool add(std::string line) {
        log.push_back(std::move(line));
        return true;
    }
};

// One parser scenario: the input, the exact event lines expected, the result of the last feed, and
// whether to call finish once the input runs out.
struct HttpCase {
    const char* name;
    std::string input;
    std::vector<std::string> events;
    HttpResponseParser::Result result;
    bool closeAtEnd = false;
};

// Parses `input` in pieces of `piece` bytes; returns the last result.
HttpResponseParser::Result parseInPieces(const std::string& input, size_t piece, Recorder& recorder,
                                         bool closeAtEnd) {
    HttpResponseParser parser;
    auto result = HttpResponseParser::Result::NeedMore;
    // The last piece may be shorter. For 7-byte pieces of a 20-byte input the feeds are 7, 7 and 6
    // bytes.
    for (size_t at = 0; at < input.size(); at += piece) {
        size_t used = 0;
        result = parser.feed(input.data() + at, std::min(piece, input.size() - at), recorder, used);
        // Stops at the first Upgrade or Error and ignores `used`. Bytes after that point are never
        // fed, so the expected events end there.
        if (result != HttpResponseParser::Result::NeedMore) return result;
    }
    // finish() stands for the peer closing the connection. Its return value is ignored, so such
    // cases still expect NeedMore, and the "complete" event can only come from finish.
    if (closeAtEnd) parser.finish(recorder);
    return result;
}

TEST(HttpResponseParser, SameEventsWhateverTheSplit) {
    using R = HttpResponseParser::Result;
    // The cases expect header values trimmed ("  spaced " gives "spaced") and the 204 to end with
    // no body despite Content-Length 9, so the next bytes parse as a second response. Conflicting
    // lengths, a folded line, a bad chunk size and a 70000-byte header line must each stop with
    // Error, and only the events before the fault may appear.
    const HttpCase cases[] = {
        {"content length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  spaced \r\n\r\nhello",
         {"status 200", "header Content-Length=5", "header X-A=spaced", "headers done",
          "body hello", "complete"},
         R::NeedMore},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4;ext=1\r\nWiki\r\nA\r\npedia in 1\r\n0\r\nTrailer: x\r\n\r\n",
         {"status 200", "header Transfer-Encoding=chunked", "headers done", "body Wikipedia in 1",
          "complete"},
         R::NeedMore},
        {"body until close",
         "HTTP/1.0 200 OK\r\n\r\nrest of it",
         {"status 200", "headers done", "body rest of it", "complete"},
         R::NeedMore,
         true},
        {"no body for 204, then a second response",
         "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\nHTTP/1.1 404 Not Found\r\n"
         "Content-Length: 0\r\n\r\n",
         {"status 204", "header Content-Length=9", "headers done", "complete", "status 404",
          "header Content-Length=0", "headers done", "complete"},
         R::NeedMore},
        {"upgrade stops at the end of the head",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x00",
         {"status 101", "header Upgrade=websocket", "headers done"},
         R::Upgrade},
        {"bad status line", "HTTP/1.1 2x0 OK\r\n\r\n", {}, R::Error},
        {"bad chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         {"status 200", "header Transfer-Encoding=chunked", "headers done"},
         R::Error},
        {"two different lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         {"status 200", "header Content-Length=5"},
         R::Error},
        {"folded header",
         "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n",
         {"status 200", "header A=b"},
         R::Error},
        {"header line too long",
         "HTTP/1.1 200 OK\r\nA: " + std::string(70000, 'x') + "\r\n\r\n",
         {"status 200"},
         R::Error},
    };
    for (const HttpCase& c : cases) {
        // The whole input once, then 1-byte pieces to split every token, then 7-byte pieces to
        // split at odd places.
        for (size_t piece : {c.input.size(), size_t{1}, size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Recorder recorder;
            EXPECT_EQ(parseInPieces(c.input, piece, recorder, c.closeAtEnd), c.result);
            EXPECT_EQ(recorder.log, c.events);
        }
    }
}

TEST(HttpResponseParser, UpgradeReportsWhereTheNewProtocolBegins) {
    const std::string input = "HTTP/1.1 101 Switching Protocols\r\n\r\n\x81\x02hi";
    HttpResponseParser parser;
    Recorder recorder;
    size_t used = 0;
    ASSERT_EQ(parser.feed(input.data(), input.size(), recorder, used),
              HttpResponseParser::Result::Upgrade);
    // `used` counts the bytes the parser took for the HTTP head, so the rest of the input starts
    // with the first WebSocket frame.
    EXPECT_EQ(input.substr(used), "\x81\x02hi");
}

class FrameRecorder : public WsFrameSink {
  public:
    // Pushes the header line and then an empty entry that the payload pieces append to. A
    // zero-length frame therefore still logs "".
    bool onFrameHeader(bool final, int reserved, int opcode, bool masked,
                       uint64_t length) override {
        log.push_back("frame fin=" + std::to_string(final) + " rsv=" + std::to_string(reserved) +
                      " op=" + std::to_string(opcode) + " masked=" + std::to_string(masked) +
                      " len=" + std::to_string(length));
        log.push_back("");
        return true;
    }
    bool onFramePayload(const char* data, size_t length) override {
        // Assumes onFrameHeader came first, since it writes into the entry that call pushed.
        log.back().append(data, length);
        return true;
    }
    bool onFrameEnd() override {
        log.push_back("end");
        return true;
    }
    std::vector<std::string> log;
};

// Builds a frame head by the WebSocket wire rules: the first byte as given, then a length byte
// whose top bit marks a mask, then any extended length and the 4-byte mask key.
std::string frameHead(uint8_t first, uint64_t length, const uint8_t* mask = nullptr) {
    std::string head(1, static_cast<char>(first));
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (length < 126) {
        head += static_cast<char>(maskBit | length);
    } else if (length <= 0xFFFF) {
        head += static_cast<char>(maskBit | 126);
        head += static_cast<char>(length >> 8);
        head += static_cast<char>(length & 0xFF);
    } else {
        head += static_cast<char>(maskBit | 127);
        // 127 signals a 64-bit big-endian length, most significant byte first. 70000 takes this
        // path.
        for (int i = 7; i >= 0; --i) head += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    if (mask) head.append(reinterpret_cast<const char*>(mask), 4);
    return head;
}

TEST(WsFrameParser, LengthsMasksAndSplits) {
    const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string masked = "masked!";
    // Masks the payload by XOR with mask[i % 4]. The parser must undo it, so the expected text is
    // the plain "masked!".
    for (size_t i = 0; i < masked.size(); ++i)
        masked[i] = static_cast<char>(masked[i] ^ mask[i % 4]);
    const std::string medium(300, 'm');
    const std::string large(70000, 'L');

    std::string input = frameHead(0x01, 3) + "abc";    // text, not final
    input += frameHead(0x89, 0);                       // empty ping in between
    input += frameHead(0x80, medium.size()) + medium;  // final continuation, 16-bit length
    // 0xC2 sets FIN, RSV1 and opcode 2. The parser reports the three reserved bits as one number,
    // so RSV1 alone shows as rsv=4.
    input += frameHead(0xC2, large.size()) + large;    // binary with RSV1, 64-bit length
    input += frameHead(0x81, 7, mask) + masked;        // masked text

    const std::vector<std::string> expected = {
        "frame fin=0 rsv=0 op=1 masked=0 len=3",     "abc",     "end",
        "frame fin=1 rsv=0 op=9 masked=0 len=0",     "",        "end",
        "frame fin=1 rsv=0 op=0 masked=0 len=300",   medium,    "end",
        "frame fin=1 rsv=4 op=2 masked=0 len=70000", large,     "end",
        "frame fin=1 rsv=0 op=1 masked=1 len=7",     "masked!", "end",
    };
    // The 4096-byte pieces cut the 70000-byte payload into many feeds and put frame boundaries in
    // the middle of pieces.
    for (size_t piece : {input.size(), size_t{1}, size_t{5}, size_t{4096}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        WsFrameParser parser;
        FrameRecorder recorder;
        for (size_t at = 0; at < input.size(); at += piece) {
            ASSERT_EQ(parser.feed(input.data() + at, std::min(piece, input.size() - at), recorder),
                      WsFrameParser::Result::NeedMore);
        }
        EXPECT_EQ(recorder.log, expected);
    }
}

TEST(WsFrameParser, LengthWithTopBitIsRefused) {
    // 0x7f in the length byte announces a 64-bit length. The 8 bytes that follow set its top bit,
    // which must be refused before any header event.
    std::string input = "\x81\x7f";
    input += std::string("\x80\0\0\0\0\0\0\x01", 8);
    WsFrameParser parser;
    FrameRecorder recorder;
    EXPECT_EQ(parser.feed(input.data(), input.size(), recorder), WsFrameParser::Result::Error);
    EXPECT_TRUE(recorder.log.empty());
}

// The HTTP side of the layer against a real server: the ws package's HTTP server answers a
// plain GET with "426 Upgrade Required".
TEST(HttpClientLayer, PlainRequestGetsResponseEvents) {
    test::NodeServer server("echo");
    // A port of 0 means the helper server did not start.
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";

    std::mutex mutex;
    std::condition_variable changed;
    std::string log;
    bool done = false;
    // Handlers run while the test thread waits on `done`, so every handler that touches `log` or
    // `done` takes `mutex`.
    HttpClient http(1);
    HttpClientHandlers handlers;
    handlers.onHandshake = [&](HttpClientId client) {
        // The extra value is set before start, so it is already there when the handshake handler
        // runs.
        EXPECT_EQ(http.extra(client), 77);
        // The request goes out from the handshake handler, once the connection is ready.
        EXPECT_TRUE(http.sendRequest(client, "GET", "/plain", {{"Accept", "*/*"}}));
        return kHandlerOk;
    };
    handlers.onHeadersComplete = [&](HttpClientId) {
        std::lock_guard lock(mutex);
        log += "[head]";
        return kHandlerOk;
    };
    handlers.onBody = [&](HttpClientId, const char* data, size_t length) {
        std::lock_guard lock(mutex);
        log.append(data, length);
        return kHandlerOk;
    };
    handlers.onMessageComplete = [&](HttpClientId) {
        std::lock_guard lock(mutex);
        log += "[done]";
        done = true;
        changed.notify_all();
        return kHandlerOk;
    };
    http.setHandlers(handlers);

    const HttpClientId client = http.createClient();
    http.setExtra(client, 77);
    ASSERT_TRUE(http.start(client, "localhost", server.port()));
    {
        std::unique_lock lock(mutex);
        // Waits at most 15 seconds. The body text between the two markers is not checked, only
        // that the head came first and completion last.
        ASSERT_TRUE(changed.wait_for(lock, 15s, [&] { return done; }));
        EXPECT_EQ(log.substr(0, 6), "[head]");
        EXPECT_EQ(log.substr(log.size() - 6), "[done]");
    }
    // The status and upgrade state stay readable after completion, until the client is destroyed.
    EXPECT_EQ(http.statusCode(client), 426);
    EXPECT_FALSE(http.isUpgrade(client));
    // WebSocket messages are refused on a connection that was not upgraded.
    EXPECT_FALSE(http.sendWsMessage(client, true, 0, kWsOpText, "x"));
    // Line breaks would forge headers; such requests are refused before anything is sent.
    EXPECT_FALSE(http.sendRequest(client, "GET", "/a\r\nX: y", {}));
    EXPECT_FALSE(http.sendRequest(client, "GET", "/", {{"A", "b\r\nC: d"}}));
    // A colon in a header name would split it into another name and value.
    EXPECT_FALSE(http.sendRequest(client, "GET", "/", {{"A:B", "c"}}));
    EXPECT_TRUE(http.destroyClient(client));
    // A second destroy of the same id fails, and so does any later start with that id.
    EXPECT_FALSE(http.destroyClient(client));
    EXPECT_FALSE(http.start(client, "localhost", server.port()));
}

}  // namespace
}  // namespace qm
