// Stored settings against a real headless Chromium: the browser applies what the connection
// stored to frames of other sites attached later and again after the socket drops, and the
// Network domain stays on while a setting needs it.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/interception.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::eventually;
using test::sharedPageServer;

class StoredSettingsTest : public BrowserTest {
  protected:
    void SetUp() override {
        auto& server = sharedPageServer();
        server.setPage("/s/page.html", "<!DOCTYPE html><title>s</title><p>page</p>");
        server.setPage("/s/cached.txt", "cached", "text/plain", "Cache-Control: max-age=3600\r\n");
        server.setPage("/s/data", "data", "text/plain");
        server.setPage("/s/frame.js",
                       "function work(n) {\n"
                       "  return n * 2;\n"
                       "}\n"
                       "parent.postMessage(work(2), '*');\n",
                       "text/javascript");
        server.setPage("/s/frame.html", "<!DOCTYPE html><script src=\"frame.js\"></script>");
        BrowserTest::SetUp();
        ASSERT_TRUE(navigate(server.url("/s/page.html")));
        evaluate(
            "window.results = {};"
            "window.get = path => fetch(path).then(r => r.text()).then(t => results[path] = t)"
            ".catch(() => results[path] = 'error');"
            "window.addEventListener('message', e => window.fromFrame = e.data);");
    }

    // Fetches `path` once and waits for its outcome: the text, or "error".
    std::string fetched(const std::string& path) {
        const std::string key = jsStringLiteral(path);
        evaluate("delete results[" + key + "]; get(" + key + ")");
        std::string value;
        eventually([&] {
            value = evaluate("results[" + key + "] || ''");
            return value != "\"\"";
        });
        return value;
    }
};

// The browser applies a disabled cache only while the Network domain is on: the call turns
// it on, and it stays on until the cache is back.
TEST_F(StoredSettingsTest, DisabledCacheLoadsEveryTimeFromTheServer) {
    auto& server = sharedPageServer();
    const int before = server.requestCount("/s/cached.txt");
    EXPECT_EQ(fetched("/s/cached.txt"), "\"cached\"");
    EXPECT_EQ(fetched("/s/cached.txt"), "\"cached\"");
    EXPECT_EQ(server.requestCount("/s/cached.txt"), before + 1);  // the second from the cache

    ASSERT_TRUE(page->setCacheDisabled(true));
    EXPECT_EQ(fetched("/s/cached.txt"), "\"cached\"");
    EXPECT_EQ(fetched("/s/cached.txt"), "\"cached\"");
    EXPECT_EQ(server.requestCount("/s/cached.txt"), before + 3);

    EXPECT_FALSE(page->disableNetwork());  // the cache setting needs it
    EXPECT_EQ(fetched("/s/cached.txt"), "\"cached\"");
    EXPECT_EQ(server.requestCount("/s/cached.txt"), before + 4);
    ASSERT_TRUE(page->setCacheDisabled(false));
    EXPECT_TRUE(page->disableNetwork());
}

// A breakpoint set before a frame of another site exists pauses inside it: the frame's
// session gets the debugger and the breakpoint before its first script runs.
TEST_F(StoredSettingsTest, BreakpointPausesInCrossSiteFrameAttachedLater) {
    std::mutex mutex;
    std::vector<std::string> pauses;
    ASSERT_TRUE(page->setPausedHandler(
        [&](const std::string&, const std::string& breakpointData, const std::string&,
            const std::string&, int32_t) {
            std::lock_guard lock(mutex);
            pauses.push_back(breakpointData);
        },
        ""));
    const std::string script = sharedPageServer().url("/s/frame.js", "localhost");
    ASSERT_TRUE(page->setBreakpointByUrl(script, 1, 0, false, "", "in frame"));
    const std::string frame = sharedPageServer().url("/s/frame.html", "localhost");
    evaluate("var f = document.createElement('iframe'); f.src = " + jsStringLiteral(frame) +
             "; document.body.appendChild(f);");
    // The frame's answer comes only once the pause was handled and resumed.
    EXPECT_TRUE(eventually([&] { return evaluate("window.fromFrame || 0") == "4"; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(pauses, std::vector<std::string>{"in frame"});
}

// A dropped socket is a new session to the browser: what was stored comes back with the
// connection, and disconnect() forgets it.
TEST_F(StoredSettingsTest, RulesComeBackWhenTheConnectionOpensAgain) {
    ASSERT_TRUE(page->setInterceptionHandler(
        [](std::string& answer, const std::string&, int32_t, const std::string&,
           const std::string&) { answer = R"({"mnqqsb":true})"; },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/s/data*", "", kInterceptAtRequest));
    EXPECT_EQ(fetched("/s/data"), "\"error\"");

    ASSERT_TRUE(page->stopClient());
    ASSERT_TRUE(eventually([&] { return page->connectionState() != 2; }));
    ASSERT_TRUE(page->ensureConnected());
    EXPECT_EQ(fetched("/s/data"), "\"error\"");

    page->disconnect();
    ASSERT_TRUE(page->ensureConnected());
    EXPECT_EQ(fetched("/s/data"), "\"data\"");
}

// The values of the extra headers and the switch that turns breakpoints off come back with the
// connection too.
TEST_F(StoredSettingsTest, HeadersAndBreakpointSwitchComeBackWhenTheConnectionOpensAgain) {
    std::mutex mutex;
    int pauses = 0;
    ASSERT_TRUE(page->setPausedHandler(
        [&](const std::string&, const std::string&, const std::string&, const std::string&,
            int32_t) {
            std::lock_guard lock(mutex);
            ++pauses;
        },
        ""));
    ASSERT_TRUE(
        page->setBreakpointByUrl(sharedPageServer().url("/s/frame.js"), 1, 0, false, "", ""));
    ASSERT_TRUE(page->deactivateBreakpoints());
    ASSERT_TRUE(page->setExtraHeaders({{"X-Quillmoor-Kept", "yes"}}));

    ASSERT_TRUE(page->stopClient());
    ASSERT_TRUE(eventually([&] { return page->connectionState() != 2; }));
    ASSERT_TRUE(page->ensureConnected());

    EXPECT_EQ(fetched("/s/data"), "\"data\"");
    EXPECT_NE(sharedPageServer().lastRequestHead("/s/data").find("X-Quillmoor-Kept: yes"),
              std::string::npos);
    evaluate(
        "var f = document.createElement('iframe'); f.src = 'frame.html';"
        "document.body.appendChild(f);");
    EXPECT_TRUE(eventually([&] { return evaluate("window.fromFrame || 0") == "4"; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(pauses, 0);
    }
    // The switch on again: the same script pauses.
    ASSERT_TRUE(page->activateBreakpoints());
    evaluate("window.fromFrame = 0; f.contentWindow.location.reload();");
    EXPECT_TRUE(eventually([&] { return evaluate("window.fromFrame || 0") == "4"; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(pauses, 1);
}

// The same, with the commands read on the wire.
class RelayedSettingsTest : public StoredSettingsTest {
  protected:
    RelayedSettingsTest() { useRelay = true; }
};

// A setting the browser refuses leaves the Network domain as it found it: switched on for the
// setting, it goes off again, and a later setting that is taken works.
TEST_F(RelayedSettingsTest, RefusedSettingSwitchesTheNetworkDomainOffAgain) {
    const struct {
        const char* name;
        std::function<bool()> refusedCall;
    } cases[] = {
        // Chromium refuses a header name with a space in it.
        {"extra headers",
         [&] {
             return page->setExtraHeaders({{"Bad Name", "x"}});
         }},
        {"disabled cache",
         [&] {
             relay->refuseMethod("Network.setCacheDisabled");
             return page->setCacheDisabled(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay->clear();
        EXPECT_FALSE(c.refusedCall());
        EXPECT_EQ(sentCount("Network.enable"), 1u);
        EXPECT_EQ(sentCount("Network.disable"), 1u);
    }

    ASSERT_TRUE(page->setExtraHeaders({{"X-After-Refusal", "yes"}}));
    EXPECT_EQ(fetched("/s/data"), "\"data\"");
    EXPECT_NE(sharedPageServer().lastRequestHead("/s/data").find("X-After-Refusal: yes"),
              std::string::npos);
    relay->clear();
    ASSERT_TRUE(page->setExtraHeaders({}));
    EXPECT_EQ(sentCount("Network.disable"), 1u);
}

}  // namespace
}  // namespace qm
