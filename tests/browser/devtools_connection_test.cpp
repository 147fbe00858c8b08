// The connection and the dispatcher against a real headless Chromium: the commands on the
// wire (through a recording relay), response matching across threads, waits that end, and
// what the browser's events leave in the process-wide tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "browser/command_writer.h"
#include "browser/devtools_endpoint.h"
#include "browser/devtools_runtime.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::BrowserTest;
using test::eventually;
using test::PageServer;
using test::sharedChromium;
using test::sharedPageServer;

// Parses the message as JSON and returns its "/method" string; text that does not parse gives an
// empty string.
std::string methodOf(const std::string& message) {
    JsonDocument doc;
    return doc.parse(message) ? doc.getByPointer("/method").getString() : "";
}

// Reads the string at any JSON pointer, such as "/sessionId" or "/result/result/value". Text that
// does not parse gives an empty string.
std::string memberOf(const std::string& message, const char* pointer) {
    JsonDocument doc;
    return doc.parse(message) ? doc.getByPointer(pointer).getString() : "";
}

// Restores the process settings a test changed.
class SettingsGuard {
  public:
    // Copies the process-wide DevTools settings when built, and the destructor writes them back. A
    // test's changes then end with its scope, even when a failed ASSERT leaves the test early.
    SettingsGuard() : saved_(devToolsSettings()) {}
    ~SettingsGuard() { setDevToolsSettings(saved_); }

  private:
    DevToolsSettings saved_;
};

// Sets useRelay before the fixture's setup runs, so the page's connection goes through the
// recording relay. relay->sent() then holds every message text sent out, in send order.
class RelayedTest : public BrowserTest {
  protected:
    RelayedTest() { useRelay = true; }

    // Keeps the recorded messages whose sessionId member equals the argument and returns their
    // methods in send order. With the default empty id, the first test's expectation shows that
    // this selects the commands sent without a session.
    std::vector<std::string> sentMethods(const std::string& sessionId = {}) {
        std::vector<std::string> out;
        for (const auto& m : relay->sent()) {
            if (memberOf(m, "/sessionId") == sessionId) out.push_back(methodOf(m));
        }
        return out;
    }
};

TEST_F(RelayedTest, FreshConnectionSendsTheFiveStartupCommandsOnce) {
    // The order matters as well as the count: the five commands must appear exactly as listed, and
    // none may be repeated.
    EXPECT_EQ(sentMethods(),
              (std::vector<std::string>{"Page.enable", "Runtime.enable", "Target.setAutoAttach",
                                        "Target.setDiscoverTargets", "Target.setRemoteLocations"}));
    // Ids are appended as the last member and grow.
    std::vector<std::string> sent = relay->sent();
    ASSERT_FALSE(sent.empty());
    // rfind with position 0 is a starts-with check. The first message must be the caller's text
    // with the id added after the method member, not a rewritten document.
    EXPECT_EQ(sent[0].rfind(R"({"method":"Page.enable","id":)", 0), 0u) << sent[0];
    // Clearing first means anything recorded from here on was sent by the second ensureConnected.
    // That call must report success on a live connection and send nothing, so the startup runs
    // only once per connection.
    relay->clear();
    EXPECT_TRUE(page->ensureConnected());
    EXPECT_TRUE(relay->sent().empty());
}

TEST_F(RelayedTest, DebuggerCommandsJoinTheStartupWhenNotSkipped) {
    SettingsGuard guard;
    DevToolsSettings s = devToolsSettings();
    // With the debugger start not skipped, Debugger.enable and Debugger.setBreakpointsActive join
    // the startup, between Runtime.enable and the Target commands.
    s.skipDebuggerStart = false;
    setDevToolsSettings(s);
    // A second connection is needed because the fixture's page is already connected and has sent
    // its startup. This one reaches the same target through the relay.
    DevToolsConnection second;
    second.setWebSocketUrl(relay->pageUrl(targetId));
    // Clearing here drops the first connection's startup, so only the second connection's commands
    // are compared.
    relay->clear();
    ASSERT_TRUE(second.ensureConnected());
    EXPECT_EQ(sentMethods(),
              (std::vector<std::string>{"Page.enable", "Runtime.enable", "Debugger.enable",
                                        "Debugger.setBreakpointsActive", "Target.setAutoAttach",
                                        "Target.setDiscoverTargets", "Target.setRemoteLocations"}));
    // Closes the extra connection so it does not outlive the test.
    second.disconnect();
}

// Four threads each send 25 commands over the same connection at once. Each command evaluates a
// number unique to its thread and iteration: thread 2, iteration 7 evaluates 2007.
TEST_F(RelayedTest, ThreadsSendingAtOnceGetDistinctIdsAndTheirOwnAnswers) {
    relay->clear();
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::atomic<int> own{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Because the value is unique, a response carrying it can only be the answer to
                // this very command, never another thread's.
                const int expected = t * 1000 + i;
                CommandWriter w;
                w.member("method", "Runtime.evaluate")
                    .beginObject("params")
                    .member("expression", std::to_string(expected))
                    .endObject();
                std::string response;
                // A command that gets no answer is skipped. That leaves own short of 100, so the
                // EXPECT below fails.
                if (page->sendCommand(w.text(), response) != kCommandAnswered) continue;
                JsonDocument doc;
                if (doc.parse(response) &&
                    doc.getByPointer("/result/result/value").getInt() == expected) {
                    ++own;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // All 100 commands must have received their own answer.
    EXPECT_EQ(own, kThreads * kEach);

    // The relay was cleared before the threads started, so these are exactly the 100 commands. 100
    // distinct ids show that no two concurrent sends were given the same id.
    std::set<int64_t> ids;
    for (const auto& m : relay->sent()) {
        JsonDocument doc;
        ASSERT_TRUE(doc.parse(m));
        ids.insert(doc.getByPointer("/id").getInt64());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(BrowserTest, UnansweredCommandReturnsAfterTheWaitAndLeavesNoRecord) {
    SettingsGuard guard;
    DevToolsSettings s = devToolsSettings();
    // A 20 ms poll interval times 10 polls bounds the wait at about 200 ms. The 190 ms lower bound
    // below leaves room for timer slack.
    s.responsePollIntervalMs = 20;
    s.responsePollCount = 10;
    setDevToolsSettings(s);
    // The pending-table size is taken before the send and compared after it, so a command that
    // timed out must leave no waiter entry behind.
    const size_t before = pendingCommandCount();
    // Starts as "stale" so the test can see that a command with no response clears the output
    // text.
    std::string response = "stale";
    const auto start = std::chrono::steady_clock::now();
    // A promise that never settles: the browser answers only when the page goes away.
    const std::string never =
        R"js({"method":"Runtime.evaluate","params":{"expression":"new Promise(() => {})",)js"
        R"js("awaitPromise":true}})js";
    EXPECT_EQ(page->sendCommand(never, response), kCommandNoResponse);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 190ms);
    // The upper bound shows that the wait ends by itself rather than waiting for the page to go
    // away.
    EXPECT_LT(took, 3s);
    EXPECT_EQ(response, "");
    EXPECT_EQ(pendingCommandCount(), before);
}

TEST_F(BrowserTest, AnsweredCommandDoesNotWaitForThePollInterval) {
    SettingsGuard guard;
    DevToolsSettings s = devToolsSettings();
    // 2000 ms times 5 polls. If an answer were noticed only at a poll tick, this evaluate would
    // take at least 2 s. The 1 s bound below shows that the waiter is woken as soon as the answer
    // is filed.
    s.responsePollIntervalMs = 2000;
    s.responsePollCount = 5;
    setDevToolsSettings(s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(evaluate("6*7"), "42");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(RelayedTest, AttachedOutOfProcessFrameIsSetUpInOrderAndCleanedUpWhenGone) {
    // Settings stored for this connection must reach the frame's session too, in kind order
    // whatever order they were stored in.
    const int32_t key = page->connectionKey();
    sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        // The four records are stored in the order user agent, CPU rate, interception, script. The
        // frame's session must receive them as script, Fetch.enable, CPU rate, user agent.
        t.records.push_back({key, UserAgentSetting{"QM-Agent/1", "", ""}});
        t.records.push_back({key, CpuThrottlingSetting{0.5}});
        // The URL pattern is meant to match no request, so Fetch.enable is sent but no request is
        // paused.
        t.records.push_back({key, InterceptionRuleSetting{"*qm-never-matches*", "", 1}});
        t.records.push_back({key, ScriptSetting{"window.qmMark = 'set'", "", "", "p1", 1}});
    });
    PageServer& server = sharedPageServer();
    server.setPage("/child", "<p>child</p>");
    // The child is addressed by a host name other than the parent's. The assertion below needs
    // that frame attached as its own target, with its own session.
    server.setPage("/parent", "<iframe src='" + server.url("/child", "localhost") + "'></iframe>");
    // Clearing before the navigation makes every recorded frame command belong to this navigation.
    relay->clear();
    ASSERT_TRUE(navigate(server.url("/parent")));

    // The iframe's session is released last.
    std::string sessionId;
    // Polls until the relay shows Runtime.runIfWaitingForDebugger. Its sessionId names the
    // iframe's session, which auto-attach holds paused until that command.
    ASSERT_TRUE(eventually([&] {
        for (const auto& m : relay->sent()) {
            if (methodOf(m) == "Runtime.runIfWaitingForDebugger") {
                sessionId = memberOf(m, "/sessionId");
                return true;
            }
        }
        return false;
    })) << "no out-of-process frame was attached";
    EXPECT_EQ(
        sentMethods(sessionId),
        (std::vector<std::string>{"Page.enable", "Runtime.enable", "Target.setAutoAttach",
                                  "Page.addScriptToEvaluateOnNewDocument", "Fetch.enable",
                                  "Emulation.setCPUThrottlingRate", "Network.setUserAgentOverride",
                                  "Runtime.runIfWaitingForDebugger"}));
    // Checks every recorded throttling command, whether sent on the page or in the frame. The
    // stored rate was 0.5.
    for (const auto& m : relay->sent()) {
        if (methodOf(m) == "Emulation.setCPUThrottlingRate") {
            EXPECT_NE(m.find(R"("rate":1.0)"), std::string::npos) << m;  // below 1 means 1
        }
    }

    // Evaluates in the frame by putting the sessionId at the top level of the command. The
    // expression is spliced into a JSON string unescaped, so it must not contain double quotes;
    // both uses below use single quotes.
    auto inFrame = [&](const std::string& expression) {
        std::string response;
        EXPECT_EQ(page->sendCommand(R"({"method":"Runtime.evaluate","sessionId":")" + sessionId +
                                        R"(","params":{"expression":")" + expression + R"("}})",
                                    response),
                  kCommandAnswered);
        return memberOf(response, "/result/result/value");
    };
    // The frame reports the stored user agent, so the override reached the frame's session.
    EXPECT_EQ(inFrame("navigator.userAgent"), "QM-Agent/1");
    // The page is loaded only after the script is registered in the frame, so the stored script
    // runs in the iframe's document.
    EXPECT_EQ(inFrame("window.qmMark"), "set");

    // The script's session copy records the identifier the session gave it.
    auto scriptCopies = [&] {
        // Collects this connection's script records whose sessionId is the frame's session, taken
        // while holding the table's lock.
        return sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
            std::vector<ScriptSetting> out;
            for (const auto& s : t.records) {
                auto* script = std::get_if<ScriptSetting>(&s.value);
                if (s.connectionKey == key && script && script->sessionId == sessionId) {
                    out.push_back(*script);
                }
            }
            return out;
        });
    };
    std::vector<ScriptSetting> copies = scriptCopies();
    // One copy per script per session, with no source text. It keeps only the identifier the
    // session returned and the target id.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].source, "");
    EXPECT_FALSE(copies[0].identifier.empty());
    const std::string frameTarget = copies[0].targetId;
    ASSERT_FALSE(frameTarget.empty());
    auto frameContexts = [&] {
        return sessionTables().contexts.with([&](std::vector<ContextRecord>& records) {
            return std::count_if(records.begin(), records.end(), [&](const ContextRecord& r) {
                return r.connectionKey == key && r.frameKey == frameTarget + "+-*/" + sessionId;
            });
        });
    };
    // Polled because the context record appears only when the browser's context event has been
    // dispatched.
    EXPECT_TRUE(eventually([&] { return frameContexts() == 1; }));

    // When the frame goes, its context and its script copy go with it; the page's own
    // records stay.
    server.setPage("/alone", "<p>alone</p>");
    ASSERT_TRUE(navigate(server.url("/alone")));
    // Navigating to a page without an iframe destroys the frame's target. Both its script copy and
    // its context record must then go.
    EXPECT_TRUE(eventually([&] { return scriptCopies().empty() && frameContexts() == 0; }));
    // Exactly the four records stored at the start remain for this key: the copy was removed and
    // the originals kept.
    EXPECT_EQ(sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        return std::count_if(t.records.begin(), t.records.end(),
                             [&](const SessionSetting& s) { return s.connectionKey == key; });
    }),
              4);
}

TEST_F(BrowserTest, TwoContextsForTheMainFrameLeaveTheLaterOne) {
    sharedPageServer().setPage("/plain", "<p>plain</p>");
    ASSERT_TRUE(navigate(sharedPageServer().url("/plain")));
    // The page's main frame id is the target id, so the isolated world is created in the main
    // frame.
    std::string response = command(R"({"method":"Page.createIsolatedWorld","params":{"frameId":")" +
                                   targetId + R"(","worldName":"qm"}})");
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(response));
    const std::string isolated =
        std::to_string(doc.getByPointer("/result/executionContextId").getInt());
    auto mainFrameContexts = [&] {
        return sessionTables().contexts.with([&](std::vector<ContextRecord>& records) {
            std::vector<std::string> out;
            for (const auto& r : records) {
                if (r.connectionKey == page->connectionKey() && r.frameKey == targetId + "+-*/") {
                    out.push_back(r.contextKey);
                }
            }
            return out;
        });
    };
    EXPECT_TRUE(eventually([&] {
        // The frame holds exactly one record: the isolated world's. The page's default context,
        // created earlier, has been replaced.
        return mainFrameContexts() == std::vector<std::string>{isolated + "+-*/"};
    })) << "contexts: "
        << mainFrameContexts().size();
}

TEST_F(BrowserTest, LoadedFrameIsMarkedStopped) {
    sharedPageServer().setPage("/loaded", "<p>loaded</p>");
    ASSERT_TRUE(navigate(sharedPageServer().url("/loaded")));
    // Polls until the page's main frame has a frame-load record marked kFrameStopped for this
    // connection.
    EXPECT_TRUE(eventually([&] {
        return sessionTables().frameLoads.with([&](std::vector<FrameLoadRecord>& records) {
            return std::any_of(records.begin(), records.end(), [&](const FrameLoadRecord& r) {
                return r.connectionKey == page->connectionKey() && r.frameId == targetId &&
                       r.loaded == kFrameStopped;
            });
        });
    }));
}

TEST_F(BrowserTest, ConsoleAndDialogRoutinesRunAndAnswer) {
    std::mutex mutex;
    std::vector<std::string> logged;
    // The routine is registered with "mine" as user data, and that text comes back as the last
    // argument of each call.
    ASSERT_TRUE(page->setConsoleHandler(
        [&](const std::string& type, const std::string& argType, double, int64_t,
            const std::string& text, bool, const std::string& userData) {
            std::lock_guard lock(mutex);
            // Joins the event type, the argument type, the text and the user data. For example, a
            // console.warn of a string gives "warning|string|...|mine".
            logged.push_back(type + "|" + argType + "|" + text + "|" + userData);
        },
        "mine"));
    // Only the first argument reaches the routine. The trailing 1 must not show up, and warn is
    // reported with the type "warning".
    evaluate("console.warn('注意', 1)");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return logged == std::vector<std::string>{"warning|string|注意|mine"};
    }));

    // The dialog-opening routine's answer is posted back; without it alert() would block.
    sessionTables().handlers.with([&](HandlerTables& h) {
        // Registered straight into the handler table, with empty user data and this connection's
        // key. The routine writes the JSON answer only for this prompt.
        h.dialogOpening.push_back(
            {[](std::string& answer, bool, const std::string& message, const std::string& type,
                const std::string&, const std::string&, const std::string&) {
                 if (type == "prompt" && message == "name?") {
                     answer = R"({"accept":true,"promptText":"quill"})";
                 }
             },
             "", page->connectionKey()});
    });
    // The evaluate returns the prompt's value as JSON, so the string keeps its quotes.
    EXPECT_EQ(evaluate("prompt('name?')"), "\"quill\"");
}

TEST_F(BrowserTest, ConnectsAgainRightAfterDisconnect) {
    // The old socket's close is still on its way when the new connect starts.
    for (int round = 0; round < 5; ++round) {
        // Labels any failure with the round number.
        SCOPED_TRACE(round);
        page->disconnect();
        ASSERT_TRUE(page->ensureConnected());
        EXPECT_EQ(evaluate("3+4"), "7");
    }
}

TEST_F(BrowserTest, DisconnectedConnectionReconnectsAndKeepsItsClient) {
    SettingsGuard guard;
    DevToolsSettings s = devToolsSettings();
    // A grace of 0 ms makes any stopped client count as expired as soon as a sweep runs.
    s.stoppedClientGraceMs = 0;
    setDevToolsSettings(s);

    page->disconnect();
    // The short sleep lets the disconnect settle before the reconnect.
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(page->ensureConnected());
    EXPECT_EQ(evaluate("1+1"), "2");

    // Another connection's disconnect destroys long-stopped clients, but not ours: it runs.
    DevToolsEndpoint endpoint;
    // A second target is opened on the same shared browser, so the other connection has a page of
    // its own.
    endpoint.setPort(sharedChromium().port());
    const std::string otherId = endpoint.newTarget();
    DevToolsConnection other;
    // The address is built from the target id in the same form the browser lists.
    other.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(sharedChromium().port()) +
                          "/devtools/page/" + otherId);
    ASSERT_TRUE(other.ensureConnected());
    std::this_thread::sleep_for(5ms);
    other.disconnect();
    std::this_thread::sleep_for(5ms);
    DevToolsConnection third;
    third.disconnect();  // any later disconnect sweeps expired clients
    // The page's client must have survived the sweep and still answer.
    EXPECT_EQ(evaluate("2+2"), "4");
    // Closes the extra target so later tests see only their own pages.
    endpoint.closeTarget(otherId);
}

}  // namespace
}  // namespace qm
