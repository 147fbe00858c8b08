#include "net/websocket_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "support/thread_pool.h"
#include "tests/common/node_server.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::NodeServer;

// The default wait for messages and events. It is long enough for a node server to start and
// answer.
constexpr auto kWait = 15s;

// One delivered message with the tag it was dispatched under. Filed responses carry the tag
// "filed".
struct Dispatched {
    std::string message;
    std::string tag;
};

// Collects what reaches the dispatcher and the connection events, and lets a test wait for it.
class Inbox {
  public:
    // notify_all is called under the lock, so every waiter re-checks its predicate against the new
    // message.
    void add(std::string message, std::string tag) {
        std::lock_guard lock(mutex_);
        messages_.push_back({std::move(message), std::move(tag)});
        changed_.notify_all();
    }
    void addEvent(int32_t key, WebSocketEvent event) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(key, event);
        changed_.notify_all();
    }
    // Counts all messages, filed ones included, and returns true once at least `count` have
    // arrived.
    bool waitMessages(size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    }
    // Waits until `event` has been reported `times` times for `key`.
    bool waitEvent(int32_t key, WebSocketEvent event, size_t times = 1) {
        // Events are never removed, so times=2 waits for a second occurrence, as after a
        // reconnect.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] {
            return static_cast<size_t>(
                       std::count(events_.begin(), events_.end(), std::pair{key, event})) >= times;
        });
    }
    // Upgraded or UpgradeFailed, whichever comes first; false on time-out.
    bool waitOutcome(int32_t key, bool& upgraded) {
        // The first Upgraded or UpgradeFailed for the key, in arrival order, decides. On time-out
        // `upgraded` is left as the caller set it.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] {
            for (auto& [k, e] : events_) {
                if (k != key) continue;
                if (e == WebSocketEvent::Upgraded || e == WebSocketEvent::UpgradeFailed) {
                    upgraded = e == WebSocketEvent::Upgraded;
                    return true;
                }
            }
            return false;
        });
    }
    // Returns a copy taken under the lock, so callers can sort or scan it while handlers keep
    // adding.
    std::vector<Dispatched> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Dispatched> messages_;
    std::vector<std::pair<int32_t, WebSocketEvent>> events_;
};

class WebSocketTest : public ::testing::Test {
  protected:
    // Both handlers are set before any client starts, so no early event or message is missed.
    void SetUp() override {
        ASSERT_TRUE(pool_.start(2, 8));
        ws_.setDispatcher([this](std::string message, std::string tag) {
            inbox_.add(std::move(message), std::move(tag));
        });
        ws_.setConnectionEventHandler(
            [this](int32_t key, WebSocketEvent event) { inbox_.addEvent(key, event); });
    }
    void TearDown() override { pool_.stop(0, 10000); }

    // Creates a client for `key` and starts its connect to `path` on the local port.
    HttpClientId open(int32_t key, uint16_t port, const std::string& path = "/") {
        // The key given to setExtra is the one reported in events and tags. The buffer and path
        // must be registered before start, or the upgrade has no path and received text has
        // nowhere to go.
        const HttpClientId client = http_.createClient();
        EXPECT_GT(client, 0);
        http_.setExtra(client, key);
        ws_.addReceiveBuffer(key);
        ws_.addUpgradePath(key, path);
        EXPECT_TRUE(http_.start(client, "127.0.0.1", port));
        return client;
    }

    // Connects and expects the upgrade to be accepted.
    HttpClientId connect(int32_t key, uint16_t port, const std::string& path = "/") {
        // Fails the test but still returns the client, so the caller can go on checking.
        const HttpClientId client = open(key, port, path);
        bool upgraded = false;
        EXPECT_TRUE(inbox_.waitOutcome(key, upgraded)) << "no upgrade outcome for key " << key;
        EXPECT_TRUE(upgraded);
        EXPECT_TRUE(http_.isUpgrade(client));
        return client;
    }

    // Members are built in declaration order and destroyed in reverse. inbox_ therefore outlives
    // ws_ and http_, whose handlers write to it, and ws_ is built after the http_ and pool_ it
    // takes.
    Inbox inbox_;
    ThreadPool pool_;
    HttpClient http_;
    WebSocketClient ws_{http_, pool_};
};

// The address is zero-initialised, so the bind asks for port 0 and the system picks a free port.
// getsockname reads that port, and the socket is then closed so nothing listens there.
uint16_t unusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Four texts go out. The unhandled event is dropped and three come back through the pool in any
// order, so they are sorted by tag. The kind digit gives event 0, response 1 and error 2.
TEST_F(WebSocketTest, EchoedMessagesAreSortedAndTagged) {
    NodeServer server("echo");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    const HttpClientId client = connect(41, server.port(), "/devtools/page/ABC");
    ASSERT_TRUE(http_.isConnected(client));

    // The server refuses unmasked client frames, so an echo also proves the masking.
    const std::string response = R"({"id":1,"result":{"text":"相关搜索"}})";
    const std::string event = R"({"method":"Page.frameStoppedLoading","params":{}})";
    const std::string error = R"({"error":{"code":-32601,"message":"x"}})";
    const std::string ignored = R"({"method":"Page.loadEventFired","params":{}})";
    for (const std::string* text : {&ignored, &response, &event, &error}) {
        ASSERT_TRUE(ws_.sendTextFrame(client, *text));
    }
    ASSERT_TRUE(inbox_.waitMessages(3));
    std::this_thread::sleep_for(100ms);  // anything dropped would have arrived by now

    auto messages = inbox_.messages();
    ASSERT_EQ(messages.size(), 3u);
    std::sort(messages.begin(), messages.end(),
              [](const Dispatched& a, const Dispatched& b) { return a.tag < b.tag; });
    const std::string prefix = "41+-*/" + std::to_string(client) + "+-*/";
    EXPECT_EQ(messages[0].tag, prefix + "0");
    EXPECT_EQ(messages[0].message, event);
    EXPECT_EQ(messages[1].tag, prefix + "1");
    EXPECT_EQ(messages[1].message, response);
    EXPECT_EQ(messages[2].tag, prefix + "2");
    EXPECT_EQ(messages[2].message, error);
}

// With a filer set, the response goes to it untagged, while the event and the error still go to
// the dispatcher. The response's kind digit 1 is never seen.
TEST_F(WebSocketTest, ResponsesGoToTheFilerAndTheRestToThePool) {
    NodeServer server("echo");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    ws_.setResponseFiler([this](std::string message) { inbox_.add(std::move(message), "filed"); });
    const HttpClientId client = connect(43, server.port());
    const std::string response = R"({"id":9,"result":{}})";
    const std::string event = R"({"method":"Page.frameStoppedLoading","params":{}})";
    const std::string error = R"({"error":{"code":-32601,"message":"x"}})";
    for (const std::string* text : {&response, &event, &error}) {
        ASSERT_TRUE(ws_.sendTextFrame(client, *text));
    }
    ASSERT_TRUE(inbox_.waitMessages(3));
    std::map<std::string, std::string> byTag;
    for (const Dispatched& d : inbox_.messages()) byTag[d.tag] = d.message;
    const std::string prefix = "43+-*/" + std::to_string(client) + "+-*/";
    EXPECT_EQ(byTag, (std::map<std::string, std::string>{
                         {"filed", response}, {prefix + "0", event}, {prefix + "2", error}}));
}

// The frames must come back byte for byte and in the order they were sent.
TEST_F(WebSocketTest, FramesKeepTheirOrderAroundAWriteThatDoesNotFitTheSocket) {
    NodeServer server("echo");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    // Responses are filed on the transport thread in arrival order, unlike pool dispatch.
    ws_.setResponseFiler([this](std::string message) { inbox_.add(std::move(message), "filed"); });
    const HttpClientId client = connect(44, server.port());
    // Far more than a socket buffer takes at once: most of it is written by the I/O thread,
    // and the small frames given meanwhile must queue behind it.
    std::string big = R"({"id":1,"result":{"data":")";
    // 8 << 20 is 8 MiB of filler.
    big.append(8u << 20, 'x');
    big += "\"}}";
    std::vector<std::string> sent = {big};
    for (int i = 2; i <= 4; ++i) sent.push_back(R"({"id":)" + std::to_string(i) + "}");
    for (const std::string& text : sent) ASSERT_TRUE(ws_.sendTextFrame(client, text));
    ASSERT_TRUE(inbox_.waitMessages(sent.size()));
    std::vector<std::string> received;
    for (const Dispatched& d : inbox_.messages()) received.push_back(d.message);
    EXPECT_TRUE(received == sent) << "frames arrived out of order or changed";
}

// The "key" server answers each connection with the handshake key it received. Two different keys
// show each connection made a new one.
TEST_F(WebSocketTest, EveryConnectionSendsAFreshKey) {
    NodeServer server("key");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    connect(1, server.port());
    connect(2, server.port());
    ASSERT_TRUE(inbox_.waitMessages(2));
    std::set<std::string> keys;
    for (const Dispatched& d : inbox_.messages()) keys.insert(d.message);
    EXPECT_EQ(keys.size(), 2u);
    // Each reply is the empty template plus a 24-character key.
    for (const std::string& key : keys)
        EXPECT_EQ(key.size(), std::string(R"({"id":5,"result":{"key":""}})").size() + 24);
}

// Every case uses a new key, so one case's outcome cannot satisfy the next case's wait. A port
// with no listener reports status 0.
TEST_F(WebSocketTest, RefusedUpgradesAreReportedAndDeliverNothing) {
    NodeServer server("raw");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    struct Case {
        const char* name;
        uint16_t port;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"wrong Sec-WebSocket-Accept", server.port(), "/bad-accept", 101},
        {"403 instead of 101", server.port(), "/forbidden", 403},
        {"nobody listening", unusedPort(), "/", 0},
    };
    int32_t key = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++key;
        const HttpClientId client = open(key, c.port, c.path);
        // Starts as true so that only a reported failure can make it false.
        bool upgraded = true;
        ASSERT_TRUE(inbox_.waitOutcome(key, upgraded));
        EXPECT_FALSE(upgraded);
        EXPECT_TRUE(ws_.upgradeFailed(key));
        EXPECT_FALSE(http_.isUpgrade(client));
        EXPECT_FALSE(ws_.sendTextFrame(client, "{}"));
        // The refused 101 still records its status, which separates it from a server that never
        // answered.
        EXPECT_EQ(http_.statusCode(client), c.status);
    }
    // The frame the bad server sent after its 101 must not have been taken as a message.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(inbox_.messages().empty());
}

// The fragments and a ping between them must give exactly one joined message. The sleep lets any
// stray partial message show up.
TEST_F(WebSocketTest, FragmentsAreJoinedAroundAPing) {
    NodeServer server("fragmented");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    connect(7, server.port());
    ASSERT_TRUE(inbox_.waitMessages(1));
    std::this_thread::sleep_for(100ms);
    const auto messages = inbox_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, R"({"id":7,"result":{"joined":true}})");
}

// 20 MiB of filler plus the head and the three closing characters. The wait is longer because of
// the size.
TEST_F(WebSocketTest, TwentyMegabyteMessageArrivesWhole) {
    NodeServer server("big");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    connect(9, server.port());
    // 60 s instead of kWait, because of the message's size.
    ASSERT_TRUE(inbox_.waitMessages(1, 60s));
    const std::string message = inbox_.messages()[0].message;
    const std::string head = R"({"id":9,"result":{"data":")";
    ASSERT_EQ(message.size(), head.size() + 20 * 1024 * 1024 + 3);
    EXPECT_EQ(message.substr(0, head.size()), head);
    EXPECT_EQ(message.substr(message.size() - 3), "\"}}");
    EXPECT_EQ(std::count(message.begin(), message.end(), 'x'), 20 * 1024 * 1024);
}

// The server reports the pong payload it got back, so the message shows the ping's payload was
// returned unchanged.
TEST_F(WebSocketTest, PingIsAnsweredWithItsPayload) {
    NodeServer server("ping");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    connect(3, server.port());
    ASSERT_TRUE(inbox_.waitMessages(1));
    EXPECT_EQ(inbox_.messages()[0].message, R"({"id":3,"result":{"pong":"hello"}})");
}

TEST_F(WebSocketTest, ServerCloseClosesTheClient) {
    NodeServer server("close");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    // The server closes at once, so the open state is not checked here.
    const HttpClientId client = open(8, server.port());
    ASSERT_TRUE(inbox_.waitEvent(8, WebSocketEvent::Upgraded));
    ASSERT_TRUE(inbox_.waitEvent(8, WebSocketEvent::Closed));
    EXPECT_FALSE(http_.isConnected(client));
    EXPECT_FALSE(http_.isUpgrade(client));
    EXPECT_FALSE(ws_.upgradeFailed(8));
    // The close was answered with the server's own status code.
    EXPECT_EQ(server.readLine(kWait), "CLOSED 1000");
    EXPECT_TRUE(inbox_.messages().empty());
}

// After stop, the upgrade path is registered again before restarting the same client. The second
// Upgraded is waited for as the second occurrence of that event.
TEST_F(WebSocketTest, StoppedClientConnectsAgain) {
    NodeServer server("echo");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    const HttpClientId client = connect(12, server.port());
    ASSERT_TRUE(http_.stop(client));
    EXPECT_FALSE(http_.isConnected(client));
    ASSERT_TRUE(inbox_.waitEvent(12, WebSocketEvent::Closed));

    ws_.addUpgradePath(12, "/");
    ASSERT_TRUE(http_.start(client, "127.0.0.1", server.port()));
    ASSERT_TRUE(inbox_.waitEvent(12, WebSocketEvent::Upgraded, 2));
    ASSERT_TRUE(ws_.sendTextFrame(client, R"({"id":2})"));
    ASSERT_TRUE(inbox_.waitMessages(1));
    EXPECT_EQ(inbox_.messages()[0].message, R"({"id":2})");
    // Destroying the client also leaves it disconnected.
    EXPECT_TRUE(http_.destroyClient(client));
    EXPECT_FALSE(http_.isConnected(client));
}

// Two threads each send 200 texts of over 3000 bytes at once. Every echo must come back tagged
// with its own key and client, with the right filler.
TEST_F(WebSocketTest, TwoConnectionsKeepTheirMessagesApart) {
    NodeServer server("echo");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    constexpr int kPerConnection = 200;
    const HttpClientId first = connect(21, server.port());
    const HttpClientId second = connect(22, server.port());

    auto sender = [&](HttpClientId client, int32_t key) {
        // Large enough to span several reads, so the two streams interleave in the handlers.
        const std::string filler(3000, static_cast<char>('a' + key % 2));
        for (int i = 0; i < kPerConnection; ++i) {
            const std::string text = R"({"id":)" + std::to_string(i) + R"(,"key":)" +
                                     std::to_string(key) + R"(,"f":")" + filler + "\"}";
            EXPECT_TRUE(ws_.sendTextFrame(client, text));
        }
    };
    std::thread a(sender, first, 21);
    std::thread b(sender, second, 22);
    a.join();
    b.join();
    ASSERT_TRUE(inbox_.waitMessages(2 * kPerConnection, 30s));

    int counts[2] = {0, 0};
    for (const Dispatched& d : inbox_.messages()) {
        // The tag must end in kind 1, because every echo is a response.
        const bool isFirst = d.tag.rfind("21+-*/" + std::to_string(first) + "+-*/1", 0) == 0;
        const bool isSecond = d.tag.rfind("22+-*/" + std::to_string(second) + "+-*/1", 0) == 0;
        ASSERT_TRUE(isFirst || isSecond) << d.tag;
        const std::string key = isFirst ? "21" : "22";
        const char fill = isFirst ? 'b' : 'a';
        EXPECT_NE(d.message.find(R"("key":)" + key + ","), std::string::npos);
        EXPECT_EQ(std::count(d.message.begin(), d.message.end(), fill), 3000);
        ++counts[isFirst ? 0 : 1];
    }
    EXPECT_EQ(counts[0], kPerConnection);
    EXPECT_EQ(counts[1], kPerConnection);
}

// While the buffer is removed, an echo has nowhere to go and is dropped. At most two messages can
// arrive, and the last one must be id 2.
TEST_F(WebSocketTest, MessagesWithoutAReceiveBufferAreDropped) {
    NodeServer server("echo");
    ASSERT_NE(server.port(), 0) << "node or the ws package missing: run scripts/setup";
    const HttpClientId client = connect(30, server.port());
    ws_.removeReceiveBuffer(30);
    ASSERT_TRUE(ws_.sendTextFrame(client, R"({"id":1})"));
    ws_.addReceiveBuffer(30);
    ASSERT_TRUE(ws_.sendTextFrame(client, R"({"id":2})"));
    // The first echo may race the re-added buffer; the second always arrives, last.
    ASSERT_TRUE(inbox_.waitMessages(1));
    // If the last message so far is not id 2, the first echo arrived and the second is still due.
    if (inbox_.messages().back().message != R"({"id":2})") {
        ASSERT_TRUE(inbox_.waitMessages(2));
    }
    std::this_thread::sleep_for(100ms);
    const auto messages = inbox_.messages();
    ASSERT_LE(messages.size(), 2u);
    EXPECT_EQ(messages.back().message, R"({"id":2})");
}

// An event name placed so that it starts at 0-based offset `start`.
std::string eventAt(std::string_view name, size_t start) {
    // The prefix is 14 characters, so a start below 14 cuts it short. For example,
    // eventAt("Debugger.paused", 40) pads with 'S' up to index 40 and puts the name there.
    std::string text = R"({"sessionId":")";
    text.resize(start, 'S');
    text.append(name).append(R"(","params":{}})");
    return text;
}

// A response must begin with `{"id":` exactly, though its digits may lie past byte 55. An event
// name must start no earlier than the 11th byte and end by byte 55. An error needs `{"error":{`,
// and a listed event name inside it makes it an event. Anything else is dropped.
TEST(MessageClassification, FirstFiftyFiveBytesDecide) {
    const std::string paused = "Debugger.paused";
    struct Case {
        const char* name;
        std::string message;
        int kind;
    };
    const Case cases[] = {
        {"response", R"({"id":12,"result":{}})", kMessageResponse},
        {"response whose id ends after byte 55", R"({"id":)" + std::string(60, ' ') + "7}",
         kMessageResponse},
        {"response with space before id", R"({ "id":1,"result":{}})", kMessageDropped},
        {"event", R"({"method":"Debugger.paused","params":{}})", kMessageEvent},
        {"event name at the 11th byte", std::string(10, '{') + paused, kMessageEvent},
        {"event name at the 10th byte", std::string(9, '{') + paused, kMessageDropped},
        {"event name ending at byte 55", eventAt(paused, 55 - paused.size()), kMessageEvent},
        {"event name ending at byte 56", eventAt(paused, 56 - paused.size()), kMessageDropped},
        {"event after long params",
         R"({"params":{"frameId":"0123456789ABCDEF0123456789"},"method":"Page.frameStartedLoading"})",
         kMessageDropped},
        {"event not handled", R"({"method":"Page.loadEventFired","params":{}})", kMessageDropped},
        {"last listed event", R"({"method":"Runtime.consoleAPICalled"})", kMessageEvent},
        {"error reply", R"({"error":{"code":-32000,"message":"x"}})", kMessageError},
        {"error naming an event", R"({"error":{"message":"Debugger.paused"}})", kMessageEvent},
        {"error without brace", R"({"error":"x"})", kMessageDropped},
        {"empty", "", kMessageDropped},
        {"short", "{\"id\"", kMessageDropped},
    };
    // Each row is traced by name so a failing rule names itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyMessage(c.message), c.kind);
    }
}

TEST(MessageClassification, DispatchTagJoinsKeyClientAndKind) {
    EXPECT_EQ(dispatchTag(3, 17, kMessageResponse), "3+-*/17+-*/1");
    EXPECT_EQ(dispatchTag(-1, 0, kMessageEvent), "-1+-*/0+-*/0");
}

}  // namespace
}  // namespace qm
