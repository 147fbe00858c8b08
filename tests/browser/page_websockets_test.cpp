// The page's own WebSockets against a real headless Chromium and a local echo server:
// the hook, listing, sending, rules, filters, and the browser's WebSocket events.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/page_websockets.h"
#include "browser/session_tables.h"
#include "tests/browser/chromium_fixture.h"
#include "tests/common/node_server.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::eventually;
using test::sharedPageServer;

test::NodeServer& echoServer() {
    static test::NodeServer server("echo");
    return server;
}

class PageWebSocketsTest : public BrowserTest {
  protected:
    void SetUp() override {
        ASSERT_GT(echoServer().port(), 0) << "node echo server did not start";
        const std::string socketUrl = "ws://127.0.0.1:" + std::to_string(echoServer().port()) + "/";
        sharedPageServer().setPage("/w/page.html",
                                   "<!DOCTYPE html><title>w</title><script>window.got = [];"
                                   "window.ws = new WebSocket(" +
                                       jsStringLiteral(socketUrl) +
                                       ");"
                                       "ws.onmessage = e => got.push(e.data);</script>");
        BrowserTest::SetUp();
        ASSERT_TRUE(navigate(sharedPageServer().url("/w/page.html")));
    }

    // Loads the page again (the hook applies to new documents) and waits for its socket.
    void reloadWithOpenSocket() {
        ASSERT_TRUE(navigate(sharedPageServer().url("/w/page.html")));
        ASSERT_TRUE(eventually([&] { return evaluate("ws.readyState") == "1"; }));
    }

    // The last message the page received after sending `text` on socket 1.
    std::string echoOf(const std::string& text) {
        const std::string before = evaluate("got.length");
        if (!page->sendOnPageWebSocket(text, 1)) return "(not sent)";
        eventually([&] { return evaluate("got.length") != before; });
        return evaluate("got[got.length - 1]");
    }
};

TEST_F(PageWebSocketsTest, HookListsSendsAndRewritesMessages) {
    ASSERT_TRUE(page->installWebSocketHook());
    const std::string handle = page->webSocketHookHandle();
    ASSERT_TRUE(page->installWebSocketHook());
    EXPECT_EQ(page->webSocketHookHandle(), handle);
    EXPECT_EQ(page->scriptHandles().size(), 1u);

    // The document loaded before the hook has no hooked sockets.
    std::vector<PageWebSocket> sockets;
    EXPECT_EQ(page->listPageWebSockets(sockets), 0);

    reloadWithOpenSocket();
    ASSERT_EQ(page->listPageWebSockets(sockets), 1);
    EXPECT_EQ(sockets[0].id, 1);
    EXPECT_EQ(sockets[0].readyState, 1);
    EXPECT_EQ(sockets[0].binaryType, "blob");
    EXPECT_EQ(sockets[0].url, "ws://127.0.0.1:" + std::to_string(echoServer().port()) + "/");
    EXPECT_EQ(page->getPageWebSocket(1).url, sockets[0].url);
    EXPECT_EQ(page->getPageWebSocket(7).url, "");
    EXPECT_FALSE(page->sendOnPageWebSocket("x", 7));

    // Data reaches the socket exactly, whatever it holds.
    EXPECT_EQ(echoOf("it's \"quoted\" \\ </script> 中"),
              "\"it's \\\"quoted\\\" \\\\ </script> 中\"");

    struct Case {
        int32_t kind;
        bool incoming;
        const char* echoed;
    } cases[] = {
        {kRuleAll, false, "\"bbnbnb\""},
        {kRuleFirst, false, "\"bbnana\""},
        {kRuleAll, true, "\"bbnbnb\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(page->addWebSocketRule("a", "b", 0, c.kind, c.incoming, 1));
        ASSERT_TRUE(page->addWebSocketRule("a", "b", 0, c.kind, c.incoming, 1));
        EXPECT_EQ(evaluate("Zorvak_WS_GZ.length"), "1");
        EXPECT_EQ(echoOf("banana"), c.echoed);
        ASSERT_TRUE(page->removeWebSocketRule("a", "b", 0, c.kind, c.incoming, 1));
        EXPECT_EQ(evaluate("Zorvak_WS_GZ.length"), "0");
    }
    // A literal pattern with its flags, never run as script.
    ASSERT_TRUE(page->addWebSocketRule("/A/gi", "o", 0, kRuleLiteral, false, 1));
    EXPECT_EQ(echoOf("banana"), "\"bonono\"");
    ASSERT_TRUE(page->removeWebSocketRule("/A/gi", "o", 0, kRuleLiteral, false, 1));

    ASSERT_TRUE(page->setWebSocketFilter("data = data.toUpperCase();", true, 1));
    EXPECT_EQ(echoOf("banana"), "\"BANANA\"");
    ASSERT_TRUE(page->setWebSocketFilter("", true, 1));
    EXPECT_EQ(echoOf("banana"), "\"banana\"");

    // Removed, the hook no longer reaches new documents; installed again, it does.
    ASSERT_TRUE(page->removeWebSocketHook());
    EXPECT_TRUE(page->webSocketHookHandle().empty());
    reloadWithOpenSocket();
    EXPECT_EQ(page->listPageWebSockets(sockets), 0);
    ASSERT_TRUE(page->installWebSocketHook());
    EXPECT_NE(page->webSocketHookHandle(), handle);
    reloadWithOpenSocket();
    EXPECT_EQ(page->listPageWebSockets(sockets), 1);
}

// The hook keeps the page's own listener calls working: a listener added twice runs once
// and can be removed; a filter that does not compile is reported and the old one stays; after
// disconnect() the hook installs again for real.
TEST_F(PageWebSocketsTest, HookKeepsListenersFiltersAndSurvivesReconnect) {
    ASSERT_TRUE(page->installWebSocketHook());
    reloadWithOpenSocket();
    evaluate(
        "window.calls = 0; window.listener = () => calls++;"
        "ws.addEventListener('message', listener); ws.addEventListener('message', listener);");
    EXPECT_EQ(echoOf("one"), "\"one\"");
    EXPECT_EQ(evaluate("calls"), "1");
    evaluate("ws.removeEventListener('message', listener)");
    EXPECT_EQ(echoOf("two"), "\"two\"");
    EXPECT_EQ(evaluate("calls"), "1");

    ASSERT_TRUE(page->setWebSocketFilter("data = data.toUpperCase();", true, 1));
    EXPECT_FALSE(page->setWebSocketFilter("data = (;", true, 1));
    EXPECT_EQ(echoOf("kept"), "\"KEPT\"");

    page->disconnect();
    ASSERT_TRUE(page->ensureConnected());
    EXPECT_TRUE(page->webSocketHookHandle().empty());
    ASSERT_TRUE(page->installWebSocketHook());
    EXPECT_FALSE(page->webSocketHookHandle().empty());
    reloadWithOpenSocket();
    std::vector<PageWebSocket> sockets;
    EXPECT_EQ(page->listPageWebSockets(sockets), 1);
    EXPECT_EQ(echoOf("again"), "\"again\"");
}

// A dropped socket is a new session to the browser, which forgets the page's scripts: the
// connection registers the hook again, its handle still removes it, and sockets of documents
// loaded afterwards are hooked.
TEST_F(PageWebSocketsTest, HookAfterADroppedSocketStillReportsFrames) {
    ASSERT_TRUE(page->installWebSocketHook());
    const std::string handle = page->webSocketHookHandle();
    ASSERT_TRUE(page->stopClient());
    ASSERT_TRUE(eventually([&] { return page->connectionState() != 2; }));
    ASSERT_TRUE(page->ensureConnected());
    EXPECT_EQ(page->webSocketHookHandle(), handle);

    reloadWithOpenSocket();
    std::vector<PageWebSocket> sockets;
    EXPECT_EQ(page->listPageWebSockets(sockets), 1);
    EXPECT_EQ(echoOf("after the drop"), "\"after the drop\"");

    ASSERT_TRUE(page->removeWebSocketHook());
    reloadWithOpenSocket();
    EXPECT_EQ(page->listPageWebSockets(sockets), 0);
}

TEST_F(PageWebSocketsTest, BrowserReportsTheTrafficToTheRoutines) {
    std::mutex mutex;
    std::vector<std::string> events;
    auto note = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        events.push_back(text);
    };
    WebSocketEventRoutines routines;
    routines.created = [&](const std::string&, const std::string& userData,
                           const std::string& url) { note("created " + userData + " " + url); };
    routines.frameSent = [&](const std::string&, const std::string&, int32_t opcode, bool,
                             const std::string& payload) {
        note("sent " + std::to_string(opcode) + " " + payload);
    };
    routines.frameReceived = [&](const std::string&, const std::string&, int32_t, bool,
                                 const std::string& payload) { note("received " + payload); };
    ASSERT_TRUE(page->setWebSocketEventHandlers(routines, "mine"));
    reloadWithOpenSocket();
    evaluate("ws.send('hello')");
    const std::string url = "ws://127.0.0.1:" + std::to_string(echoServer().port()) + "/";
    // Events are dispatched on several threads: compare them in any order.
    std::vector<std::string> expected = {"created mine " + url, "received hello", "sent 1 hello"};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        std::vector<std::string> seen = events;
        std::sort(seen.begin(), seen.end());
        return seen == expected;
    }));
    // A frame of another site is a session of its own: its traffic is reported too.
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    const std::string frameSocket =
        "ws://localhost:" + std::to_string(echoServer().port()) + "/frame";
    sharedPageServer().setPage("/w/frame.html",
                               "<!DOCTYPE html><script>var s = new WebSocket(" +
                                   jsStringLiteral(frameSocket) +
                                   "); s.onopen = () => s.send('from the frame');</script>");
    evaluate("var f = document.createElement('iframe'); f.src = " +
             jsStringLiteral(sharedPageServer().url("/w/frame.html", "localhost")) +
             "; document.body.appendChild(f);");
    expected = {"created mine " + frameSocket, "received from the frame", "sent 1 from the frame"};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        std::vector<std::string> seen = events;
        std::sort(seen.begin(), seen.end());
        return seen == expected;
    }));
    // Without routines the record goes.
    ASSERT_TRUE(page->setWebSocketEventHandlers({}));
    EXPECT_EQ(sessionTables().webSocketHandlers.with([&](auto& records) { return records.size(); }),
              0u);
}

}  // namespace
}  // namespace qm
