// The dispatcher, the pending table and the command texts, driven without a browser: events
// are handed to dispatchMessage exactly as the WebSocket client hands them over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "browser/command_answer.h"
#include "browser/command_trace.h"
#include "browser/cookies.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_endpoint.h"
#include "browser/dispatcher.h"
#include "browser/pending_commands.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"
#include "support/trace.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

std::string tagOf(int32_t key, int kind) {
    return std::to_string(key) + "+-*/0+-*/" + std::to_string(kind);
}

// Events go through kind 0. Responses in these tests use kinds 1 and 2.
void dispatchEvent(int32_t key, const std::string& message) {
    dispatchMessage(message, tagOf(key, 0));
}

std::vector<ContextRecord> contextsOf(int32_t key) {
    // Copies this key's context records while holding the table's lock, so the caller can inspect
    // them without the lock.
    return sessionTables().contexts.with([&](std::vector<ContextRecord>& records) {
        std::vector<ContextRecord> out;
        for (const auto& r : records) {
            if (r.connectionKey == key) out.push_back(r);
        }
        return out;
    });
}

std::vector<FrameLoadRecord> frameLoadsOf(int32_t key) {
    // Copies this key's frame-load records while holding the table's lock.
    return sessionTables().frameLoads.with([&](std::vector<FrameLoadRecord>& records) {
        std::vector<FrameLoadRecord> out;
        for (const auto& r : records) {
            if (r.connectionKey == key) out.push_back(r);
        }
        return out;
    });
}

// Each test works under keys no other test uses.
int32_t freshKey() {
    // The counter is atomic, so tests running on several threads still draw different keys. The
    // first key handed out is 100001.
    static std::atomic<int32_t> next{100000};
    return ++next;
}

// The text goes out as the caller wrote it (never re-read into a document, so a large body is
// not copied), with the id after the last member.
TEST(CommandText, IdIsAppendedAsLastMemberAndTextIsAscii) {
    // Each case pairs an input text and id with the exact text expected; an empty expectation
    // means the input is rejected.
    struct Case {
        const char* command;
        int64_t id;
        const char* expected;
    } cases[] = {
        {R"({"method":"Page.enable"})", 7, R"({"method":"Page.enable","id":7})"},
        {R"({ "method" : "A", "params" : {"x":[1,2]} })", 9007199254740993,
         R"({ "method" : "A", "params" : {"x":[1,2]},"id":9007199254740993 })"},
        {" {} ", 3, R"( {"id":3} )"},
        {R"({"method":"Runtime.evaluate","params":{"expression":"'中文'"}})", 1,
         R"({"method":"Runtime.evaluate","params":{"expression":"'\u4e2d\u6587'"},"id":1})"},
        {R"({"t":"😀"})", 2, R"({"t":"\ud83d\ude00","id":2})"},
        {"not json", 1, ""},
        {"[1,2]", 1, ""},
        {"{\"a\":1}}", 1, ""},
        {"{\"a\":\"b\xff\"}", 4, "{\"a\":\"b\\ufffd\",\"id\":4}"},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(commandWithId(c.command, c.id), c.expected);
    }
}

TEST(CommandText, StartupCommandsFollowTheDebuggerSwitch) {
    // Keeps each command up to its first comma. A command with no params is kept whole, and one
    // with params is cut before its params member.
    auto methods = [](bool skip) {
        std::vector<std::string> out;
        for (const auto& c : startupCommands(skip)) {
            out.push_back(c.substr(0, c.find(',')));
        }
        return out;
    };
    EXPECT_EQ(methods(true),
              (std::vector<std::string>{
                  R"({"method":"Page.enable"})", R"({"method":"Runtime.enable"})",
                  R"({"method":"Target.setAutoAttach")", R"({"method":"Target.setDiscoverTargets")",
                  R"({"method":"Target.setRemoteLocations")"}));
    std::vector<std::string> full = startupCommands(false);
    // With the debugger not skipped there are seven commands. The two Debugger commands take
    // places 2 and 3, before the Target commands.
    ASSERT_EQ(full.size(), 7u);
    EXPECT_EQ(full[2], R"({"method":"Debugger.enable"})");
    EXPECT_EQ(full[3], R"({"method":"Debugger.setBreakpointsActive","params":{"active":false}})");
    EXPECT_EQ(full[4], R"({"method":"Target.setAutoAttach","params":{"autoAttach":true,)"
                       R"("waitForDebuggerOnStart":true,"flatten":true}})");
    EXPECT_EQ(full[6], R"({"method":"Target.setRemoteLocations","params":{"locations":[)"
                       R"({"host":"localhost","port":9229}]}})");
}

TEST(CommandText, WebSocketAddressesSplit) {
    // A missing port means 80 for ws and 443 for wss, and a missing path means "/". Port 0, a port
    // above 65535, an empty host, a non-WebSocket scheme and an empty string are rejected.
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"ws://127.0.0.1:9999/devtools/page/AB", true, "127.0.0.1", 9999, "/devtools/page/AB"},
        {"ws://localhost/devtools/page/AB", true, "localhost", 80, "/devtools/page/AB"},
        {"wss://example.test", true, "example.test", 443, "/"},
        {"ws://host:0/x", false, "", 0, ""},
        {"ws://host:99999/x", false, "", 0, ""},
        {"ws://:80/x", false, "", 0, ""},
        {"http://127.0.0.1:9999/", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto a = splitWebSocketUrl(c.url);
        ASSERT_EQ(a.has_value(), c.ok);
        if (!a) continue;
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->path, c.path);
    }
}

TEST(Dispatch, ResponseIdsAndTags) {
    // responseIdOf gives 0 for any message it does not treat as a response. That includes an id
    // with no result member, a non-numeric id and an event.
    struct Case {
        std::string message;
        int64_t id;
    } cases[] = {
        {R"({"id":42,"result":{}})", 42},
        {R"({"id":9223372036854775807,"result":{}})", INT64_MAX},
        // Digits running past byte 55 leave the response without a readable id.
        {R"({"id":)" + std::string(60, '1') + R"(,"result":{}})", 0},
        {R"({"id":12})", 0},
        {R"({"id":x,"result":{}})", 0},
        {R"({"method":"Page.loadEventFired","params":{}})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(responseIdOf(c.message), c.id);
    }
    // A tag has three fields: connection key, client and kind. Kind 9 is outside the accepted
    // kinds and reads as 0, and text that is not a tag reads as key 0.
    DispatchTag tag = parseDispatchTag("12+-*/34+-*/1");
    EXPECT_EQ(tag.connectionKey, 12);
    EXPECT_EQ(tag.client, 34);
    EXPECT_EQ(tag.kind, 1);
    EXPECT_EQ(parseDispatchTag("12+-*/34+-*/9").kind, 0);
    EXPECT_EQ(parseDispatchTag("garbage").connectionKey, 0);
}

TEST(Dispatch, ResponsesReachTheirWaitersAndStrayOnesAreDropped) {
    PendingCommands& pending = pendingCommands();
    const int32_t key = freshKey();
    // The waiter is registered before the answer is dispatched, so the answer is filed for it and
    // take returns it within the second.
    pending.add(501, key);
    dispatchMessage(R"({"id":501,"result":{"v":1}})", tagOf(key, 1));
    EXPECT_EQ(pending.take(501, 1s), R"({"id":501,"result":{"v":1}})");

    // An error reply finds its waiter through its parsed "id".
    pending.add(502, key);
    dispatchMessage(R"({"error":{"code":-32000},"id":502})", tagOf(key, 2));
    EXPECT_EQ(pending.take(502, 1s), R"({"error":{"code":-32000},"id":502})");

    // Id 503 was never registered, so its answer is dropped: the table does not grow, and take
    // gives nothing after 10 ms.
    const size_t before = pending.size();
    dispatchMessage(R"({"id":503,"result":{}})", tagOf(key, 1));
    EXPECT_EQ(pending.size(), before);
    EXPECT_FALSE(pending.take(503, 10ms).has_value());
}

TEST(Dispatch, ManyThreadsWaitAndFileConcurrently) {
    PendingCommands& pending = pendingCommands();
    const int32_t key = freshKey();
    constexpr int kThreads = 8;
    // Eight threads times 200 commands gives 1600 waits. Ids start at 1,000,000 plus t * 200 + i,
    // so no two threads share an id.
    constexpr int kPerThread = 200;
    std::atomic<int> matched{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < kThreads; ++t) {
        waiters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int64_t id = 1'000'000 + t * kPerThread + i;
                // Registering before the filing thread starts means the answer cannot arrive
                // before its waiter exists. The dispatch and the take then race on the table.
                pending.add(id, key);
                std::thread filer([id, key] {
                    dispatchMessage("{\"id\":" + std::to_string(id) + ",\"result\":{}}",
                                    tagOf(key, 1));
                });
                auto answer = pending.take(id, 5s);
                filer.join();
                // Counts a match only when the returned answer contains this waiter's own id.
                if (answer && answer->find(std::to_string(id)) != std::string::npos) ++matched;
            }
        });
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(matched, kThreads * kPerThread);
}

TEST(Dispatch, ClosedConnectionEndsItsWaitsAtOnce) {
    PendingCommands& pending = pendingCommands();
    const int32_t key = freshKey();
    const int32_t other = freshKey();
    pending.add(601, key);
    pending.add(602, other);
    std::thread closer([&] {
        // The abandon comes 50 ms after the take starts, so it ends a wait that is already
        // blocking.
        std::this_thread::sleep_for(50ms);
        pending.abandonConnection(key);
    });
    const auto start = std::chrono::steady_clock::now();
    // The take has a 10 s limit but must return empty well within 5 s, once the connection is
    // abandoned.
    EXPECT_FALSE(pending.take(601, 10s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    closer.join();
    // Another connection's command keeps waiting for its own answer.
    dispatchMessage(R"({"id":602,"result":{}})", tagOf(other, 1));
    EXPECT_TRUE(pending.take(602, 1s).has_value());
}

TEST(Dispatch, AFrameKeepsOnlyItsLatestContext) {
    const int32_t key = freshKey();
    // Builds an executionContextCreated event. With a session, pop_back drops the final brace so
    // sessionId can be added at the top level.
    auto created = [&](int id, const std::string& frame, const std::string& session) {
        std::string message = R"({"method":"Runtime.executionContextCreated","params":{"context":)"
                              R"({"id":)" +
                              std::to_string(id) + R"(,"auxData":{"frameId":")" + frame +
                              R"("}}}})";
        if (!session.empty()) {
            message.pop_back();
            message += R"(,"sessionId":")" + session + R"("})";
        }
        dispatchEvent(key, message);
    };
    created(1, "F1", "");
    created(2, "F2", "");
    created(3, "F1", "S9");  // same frame, other session: replaces the first record
    auto records = contextsOf(key);
    // Three events for two frames leave two records. The replacing record takes the first record's
    // place, ahead of F2.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].contextKey, "3+-*/S9");
    EXPECT_EQ(records[0].frameKey, "F1+-*/S9");
    EXPECT_EQ(records[1].contextKey, "2+-*/");
    EXPECT_EQ(records[1].frameKey, "F2+-*/");
}

TEST(Dispatch, StoppedBeforeStartedMarksTheFrameOnceStarted) {
    const int32_t key = freshKey();
    // The stopped event arrives before any started event, so it is dispatched on its own thread.
    // That dispatch only completes once the started event comes.
    std::thread stopped([&] {
        dispatchEvent(key, R"({"method":"Page.frameStoppedLoading","params":{"frameId":"F"}})");
    });
    std::this_thread::sleep_for(200ms);
    // For 200 ms the early stopped event writes nothing.
    EXPECT_TRUE(frameLoadsOf(key).empty());
    dispatchEvent(key, R"({"method":"Page.frameStartedLoading","params":{"frameId":"F"}})");
    // Joining after the started event shows that the waiting dispatch finished. The frame then has
    // one record, marked stopped.
    stopped.join();
    auto records = frameLoadsOf(key);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].loaded, kFrameStopped);

    // A new load of the same frame resets its mark.
    dispatchEvent(key, R"({"method":"Page.frameStartedLoading","params":{"frameId":"F"}})");
    EXPECT_EQ(frameLoadsOf(key)[0].loaded, kFrameLoading);
}

TEST(Dispatch, DestroyedTargetLosesItsRecordsOnly) {
    const int32_t key = freshKey();
    const int32_t other = freshKey();
    // Setup for this key: a script with source and no session, and copies for sessions S1 on T1
    // and S2 on T2. The other key holds its own copy for T1.
    sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        t.records.push_back({key, ScriptSetting{"src", "", "", "", 1}});
        t.records.push_back({key, ScriptSetting{"", "S1", "T1", "id1", 1}});
        t.records.push_back({key, ScriptSetting{"", "S2", "T2", "id2", 1}});
        t.records.push_back({other, ScriptSetting{"", "S1", "T1", "id1", 1}});
    });
    sessionTables().frameLoads.with([&](auto& r) {
        r.push_back({"T1", kFrameStopped, key});
        r.push_back({"T1", kFrameStopped, other});
    });
    sessionTables().contexts.with([&](auto& r) {
        r.push_back({"5+-*/S1", "T1+-*/S1", key});
        r.push_back({"6+-*/S2", "T2+-*/S2", key});
    });

    // Destroying T1 on this key must remove only this key's records for T1.
    dispatchEvent(key, R"({"method":"Target.targetDestroyed","params":{"targetId":"T1"}})");

    auto scripts = sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        std::vector<std::string> out;
        for (const auto& s : t.records) {
            if (s.connectionKey != key && s.connectionKey != other) continue;
            // Every record for these two keys is a ScriptSetting, so std::get cannot throw here.
            const auto& script = std::get<ScriptSetting>(s.value);
            // Each entry is "1" or "0" for whether it belongs to this key, followed by the session
            // id. "1" alone is the source script, which has no session.
            out.push_back(std::to_string(s.connectionKey == key) + script.sessionId);
        }
        return out;
    });
    // The source script and the S2 copy stay for this key, and the other key's T1 copy stays too.
    EXPECT_EQ(scripts, (std::vector<std::string>{"1", "1S2", "0S1"}));
    EXPECT_TRUE(frameLoadsOf(key).empty());
    EXPECT_EQ(frameLoadsOf(other).size(), 1u);
    ASSERT_EQ(contextsOf(key).size(), 1u);
    EXPECT_EQ(contextsOf(key)[0].frameKey, "T2+-*/S2");

    // Purging both keys removes their remaining records so the shared tables do not carry them
    // into other tests. The check after it shows that a purge clears frame loads.
    purgeConnectionTables(key);
    purgeConnectionTables(other);
    EXPECT_TRUE(frameLoadsOf(other).empty());
}

TEST(Dispatch, ConsoleRoutineGetsTheFirstArgumentInEveryForm) {
    const int32_t key = freshKey();
    struct Call {
        std::string type, argType, text, userData;
        double asDouble = 0;
        int64_t asInt = 0;
        bool asBool = false;
    };
    std::vector<Call> calls;
    std::mutex mutex;
    sessionTables().handlers.with([&](HandlerTables& h) {
        // The routine is registered for this key only, with "ud" as user data.
        h.console.push_back(
            {[&](const std::string& type, const std::string& argType, double d, int64_t i,
                 const std::string& text, bool b, const std::string& userData) {
                 std::lock_guard lock(mutex);
                 calls.push_back({type, argType, text, userData, d, i, b});
             },
             "ud", key});
    });
    auto console = [&](int32_t k, const std::string& arg) {
        dispatchEvent(k, R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[)" +
                             arg + "]}}");
    };
    console(key, R"({"type":"string","value":"你好"})");
    console(key, R"({"type":"number","value":2.5})");
    console(key, R"({"type":"boolean","value":true})");
    // An event for a key with no registered routine calls nothing, so three calls remain.
    console(freshKey(), R"({"type":"string","value":"nobody listens"})");

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].type, "log");
    EXPECT_EQ(calls[0].argType, "string");
    EXPECT_EQ(calls[0].text, "你好");
    EXPECT_EQ(calls[0].userData, "ud");
    EXPECT_EQ(calls[1].asDouble, 2.5);
    // The number 2.5 is handed over both as a double, 2.5, and as an integer, 2, with the fraction
    // cut off.
    EXPECT_EQ(calls[1].asInt, 2);
    EXPECT_TRUE(calls[2].asBool);
    purgeConnectionTables(key);
}

TEST(SessionSettingCommands, WrittenAsTheStoringOperationsSendThem) {
    struct Case {
        SessionSettingValue value;
        const char* expected;
    } cases[] = {
        {CpuThrottlingSetting{0.5},
         R"({"method":"Emulation.setCPUThrottlingRate","sessionId":"S","params":{"rate":1.0}})"},
        {TouchEmulationSetting{true, kNoMaxTouchPoints},
         R"({"method":"Emulation.setTouchEmulationEnabled","sessionId":"S","params":{"enabled":true}})"},
        {UserAgentSetting{"UA", "", "Linux"},
         R"({"method":"Network.setUserAgentOverride","sessionId":"S","params":{"userAgent":"UA","platform":"Linux"}})"},
        {ScreenAndPageSizeSetting{kScreenAndPageSizeTag, 0, -5, 800, 0, true},
         R"({"method":"Emulation.setDeviceMetricsOverride","sessionId":"S","params":{"deviceScaleFactor":0.0,"mobile":true,"height":0,"width":0,"screenWidth":800}})"},
        {DeviceMetricsSetting{},
         R"({"method":"Emulation.setDeviceMetricsOverride","sessionId":"S","params":{"deviceScaleFactor":0.0,"mobile":false,"width":0,"height":0}})"},
        {TouchEventsForMouseSetting{false, "desktop"},
         R"({"method":"Emulation.setEmitTouchEventsForMouse","sessionId":"S","params":{"enabled":false,"configuration":"desktop"}})"},
        {MobileSetting{true},
         R"({"method":"Emulation.setDeviceMetricsOverride","sessionId":"S","params":{"deviceScaleFactor":0.0,"mobile":true,"height":0,"width":0}})"},
    };
    for (const auto& c : cases) {
        // Each setting is wrapped for connection key 1. kind() labels the case in failure output.
        SessionSetting setting{1, c.value};
        SCOPED_TRACE(setting.kind());
        EXPECT_EQ(settingCommand(setting, "S"), c.expected);
    }
    // A pattern whose last field is 1 is filtered at the Request stage, and 0 at the Response
    // stage; empty fields are left out. An empty session id means no sessionId member.
    EXPECT_EQ(interceptionCommand({{"*.js", "", 1}, {"", "Document", 0}}, ""),
              R"({"method":"Fetch.enable","params":{"patterns":[)"
              R"({"urlPattern":"*.js","requestStage":"Request"},)"
              R"({"resourceType":"Document","requestStage":"Response"}]}})");
    // An empty rule list turns interception off with Fetch.disable.
    EXPECT_EQ(interceptionCommand({}, "S"), R"({"method":"Fetch.disable","sessionId":"S"})");
}

TEST(Cookies, ExpiryIsStoredWithoutFractionIn32Bits) {
    struct Case {
        double reported;
        // Fractions are cut toward zero, so -1.5 gives -1. Larger values wrap to 32 bits:
        // 4294967301 − 4294967296 = 5, and 2147483648 becomes −2147483648. NaN and 1e300 give −1.
        double stored;
    } cases[] = {
        {1700000000.75, 1700000000.0},
        {-1.0, -1.0},
        {-1.5, -1.0},
        {0.0, 0.0},
        {4294967301.0, 5.0},
        {2147483648.0, -2147483648.0},
        {std::nan(""), -1.0},
        {1e300, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        EXPECT_EQ(storedCookieExpiry(c.reported), c.stored);
    }
}

TEST(Endpoint, PageAddressesComeFromPageEntriesOnly) {
    const std::string list = R"([
        {"type":"page","id":"A","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/page/A"},
        {"type":"service_worker","id":"W","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/page/W"},
        {"type":"page","id":"B","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/page/B"}])";
    // Only entries of type "page" give addresses, in list order, so the service worker is skipped.
    EXPECT_EQ(pageSocketUrls(list), (std::vector<std::string>{"ws://127.0.0.1:1/devtools/page/A",
                                                              "ws://127.0.0.1:1/devtools/page/B"}));
    EXPECT_TRUE(pageSocketUrls("not json").empty());
    // A single object instead of a list gives nothing.
    EXPECT_TRUE(pageSocketUrls(R"({"type":"page"})").empty());

    DevToolsConnection c;
    c.setWebSocketUrl("ws://127.0.0.1:9222/devtools/page/ABC");
    // The target id is the last path segment, and the list address is built from the host and
    // port.
    EXPECT_EQ(c.targetId(), "ABC");
    EXPECT_EQ(c.hostPort(), "127.0.0.1:9222");
    EXPECT_EQ(c.listUrl(), "http://127.0.0.1:9222/json/list");
    EXPECT_TRUE(c.freshConnection());
}

TEST(Connection, KeysAreDistinctAndCopiesShareThem) {
    std::vector<int32_t> keys(64);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Sixty-four connections built on separate threads at once must each get a different key,
        // and every key must be at least 1.
        threads.emplace_back([&keys, i] { keys[i] = DevToolsConnection().connectionKey(); });
    }
    for (auto& t : threads) t.join();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    EXPECT_GE(keys.front(), 1);

    DevToolsConnection source;
    source.setWebSocketUrl("ws://127.0.0.1:1/devtools/page/X");
    // A copy keeps the source's key and address, so both refer to the same connection records.
    DevToolsConnection copy = source;
    EXPECT_EQ(copy.connectionKey(), source.connectionKey());
    EXPECT_EQ(copy.targetId(), "X");
}

TEST(Connection, UnreachableTargetFailsCleanly) {
    DevToolsConnection c;
    c.setWebSocketUrl("ws://127.0.0.1:1/devtools/page/NONE");
    std::string response = "stale";
    // A send to a target that cannot be reached returns kCommandNotSent and clears the output
    // text.
    EXPECT_EQ(c.sendCommand(R"({"method":"Page.enable"})", response), kCommandNotSent);
    EXPECT_EQ(response, "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.ensureConnected());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // A failed cookie read returns −1 and leaves the caller's vector at its size of 3.
    std::vector<BrowserCookie> cookies(3);
    EXPECT_EQ(c.getCookies("", cookies), -1);
    EXPECT_EQ(cookies.size(), 3u);
    EXPECT_FALSE(c.setCookie("a", "b", "example.test"));
    // Disconnect is also called on a connection that never connected.
    c.disconnect();
}

TEST(Connection, TraceSaysWhyAConnectionFailed) {
    DevToolsConnection c;
    c.setWebSocketUrl("ws://127.0.0.1:1/devtools/page/NONE");
    // Tracing writes to stderr, which is captured so both failure reasons can be checked.
    enableTrace(TraceArea::DevTools);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.ensureConnected());
    c.setWebSocketUrl("http://127.0.0.1:1/devtools/page/NONE");
    EXPECT_FALSE(c.ensureConnected());
    const std::string traced = testing::internal::GetCapturedStderr();
    // Tracing is turned off right after the capture so later tests print nothing.
    disableTrace(TraceArea::DevTools);
    EXPECT_NE(traced.find("[devtools] connect ws://127.0.0.1:1/devtools/page/NONE: no WebSocket "
                          "upgrade from 127.0.0.1:1/devtools/page/NONE"),
              std::string::npos)
        << traced;
    EXPECT_NE(traced.find("not a ws:// or wss:// address"), std::string::npos) << traced;
    c.disconnect();
}

TEST(CommandTrace, CookieValuesAndHeadersAreMasked) {
    struct Case {
        const char* method;
        const char* json;
        const char* shown;
    };
    // In cookie methods, a cookie's value is shown only as its byte count, for example "<6 bytes>"
    // for s3cret. A Cookie header in a header list is shown the same way. Text that is not JSON is
    // shown as it is.
    const Case cases[] = {
        {"Network.setCookie",
         R"({"method":"Network.setCookie","params":{"name":"sid","value":"s3cret"}})",
         R"({"method":"Network.setCookie","params":{"name":"sid","value":"<6 bytes>"}})"},
        {"Network.getAllCookies", R"({"id":4,"result":{"cookies":[{"name":"a","value":"xyz"}]}})",
         R"({"id":4,"result":{"cookies":[{"name":"a","value":"<3 bytes>"}]}})"},
        // Outside cookie commands a "value" is page data and stays; a cookie header never does.
        {"Runtime.evaluate", R"({"id":5,"result":{"result":{"type":"string","value":"v"}}})",
         R"({"id":5,"result":{"result":{"type":"string","value":"v"}}})"},
        {"Network.setExtraHTTPHeaders", R"({"params":{"headers":{"Cookie":"a=b","X-Other":"c"}}})",
         R"({"params":{"headers":{"Cookie":"<3 bytes>","X-Other":"c"}}})"},
        {"", "not json", "not json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(traceableJson(c.method, c.json), c.shown);
    }
    // The text is three trace limits long. The shown text keeps the first kTraceTextLimit bytes,
    // then adds the full size in bytes.
    const std::string longText = "{\"data\":\"" + std::string(3 * kTraceTextLimit, 'A') + "\"}";
    const std::string shown = traceableJson("Page.captureScreenshot", longText);
    EXPECT_EQ(shown.substr(kTraceTextLimit), "... (" + std::to_string(longText.size()) + " bytes)");
}

TEST(CommandAnswer, ErrorAnswersAreAnswersThatSayWhy) {
    // An error reply still parses as an answer. Code -32601 maps to kMethodNotFound, and errorText
    // joins the code and the message with ": ".
    StatusOr<CommandAnswer> error = CommandAnswer::parse(
        R"({"id":7,"error":{"code":-32601,"message":"'Network.getAllCookies' wasn't found"}})");
    ASSERT_TRUE(error.ok());
    EXPECT_TRUE(error->isError());
    EXPECT_EQ(error->errorCode(), kMethodNotFound);
    EXPECT_EQ(error->errorText(), "-32601: 'Network.getAllCookies' wasn't found");
    StatusOr<CommandAnswer> plain = CommandAnswer::parse(R"({"id":8,"result":{"data":"x"}})");
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->isError());
    EXPECT_EQ(plain->errorText(), "");
    EXPECT_EQ(plain->text("/result/data"), "x");
    // An empty text, an array and a cut-off object all fail to parse with StatusCode::BadAnswer.
    for (const char* bad : {"", "[1]", "{\"id\":"}) {
        SCOPED_TRACE(bad);
        StatusOr<CommandAnswer> parsed = CommandAnswer::parse(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.status().code(), StatusCode::BadAnswer);
    }
}

}  // namespace
}  // namespace qm
