// Breakpoints against a real headless Chromium: set by URL on a connection that started
// without the debugger, the pause reported to the routine and resumed, and removal.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "browser/devtools_connection.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::eventually;
using test::sentWithMethod;
using test::sharedPageServer;

constexpr const char* kCode =
    "function work(n) {\n"
    "  var doubled = n * 2;\n"
    "  return doubled;\n"
    "}\n";

// Returns the params object of a sent DevTools message as JSON text, or an empty string when the
// message does not parse, so the tests can compare the exact fields sent.
std::string paramsOf(const std::string& message) {
    JsonDocument doc;
    return doc.parse(message, true) ? doc.getByPointer("/params", true).toString(true) : "";
}

class BreakpointsTest : public BrowserTest {
  protected:
    // Set before BrowserTest::SetUp runs, so the fixture gives each test the relay whose sent
    // messages the tests read back.
    BreakpointsTest() { useRelay = true; }

    // Both pages are served before the base SetUp and the navigation, so the script exists when
    // the page loads it; codeUrl is the exact address a URL breakpoint must match.
    void SetUp() override {
        sharedPageServer().setPage("/b/code.js", kCode, "text/javascript");
        sharedPageServer().setPage(
            "/b/page.html", "<!DOCTYPE html><title>b</title><script src=\"code.js\"></script>");
        BrowserTest::SetUp();
        ASSERT_TRUE(navigate(sharedPageServer().url("/b/page.html")));
        codeUrl = sharedPageServer().url("/b/code.js");
    }

    // Counts only the shared table's breakpoint records whose connection key is this page's, so
    // breakpoints of other connections leave the count alone.
    int32_t breakpointsOfPage() {
        return sessionTables().breakpoints.with([&](auto& records) {
            return static_cast<int32_t>(std::count_if(records.begin(), records.end(), [&](auto& b) {
                return b.connectionKey == page->connectionKey();
            }));
        });
    }

    std::string codeUrl;
};

TEST_F(BreakpointsTest, PauseIsReportedAndResumed) {
    std::mutex mutex;
    std::vector<std::string> pauses;
    ASSERT_TRUE(page->setPausedHandler(
        [&](const std::string& userData, const std::string& breakpointData,
            const std::string& hitId, const std::string& callFrameId, int32_t) {
            std::lock_guard lock(mutex);
            pauses.push_back(userData + " " + breakpointData + " " +
                             (hitId.empty() ? "no id" : "id") + " " +
                             (callFrameId.empty() ? "no frame" : "frame"));
        },
        "handler"));
    // Cleared so that only the messages caused by setBreakpointByUrl are counted below, which is
    // how exactly one Debugger.enable can be expected.
    relay->clear();
    ASSERT_TRUE(page->setBreakpointByUrl(codeUrl, 1, 0, false, "", "line two"));
    EXPECT_EQ(breakpointsOfPage(), 1);
    // The debugger is switched on first; the condition goes out even when empty.
    ASSERT_EQ(sentWithMethod(*relay, "Debugger.enable").size(), 1u);
    EXPECT_EQ(paramsOf(sentWithMethod(*relay, "Debugger.setBreakpointByUrl").at(0)),
              R"({"lineNumber":1,"url":")" + codeUrl + R"(","columnNumber":0,"condition":""})");

    // The evaluation comes back only because the pause was resumed.
    EXPECT_EQ(evaluate("work(21)"), "42");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(pauses, (std::vector<std::string>{"handler line two id frame"}));
    }

    EXPECT_FALSE(page->removeBreakpoint(codeUrl, 2, 0));  // never set: nothing sent
    EXPECT_TRUE(sentWithMethod(*relay, "Debugger.removeBreakpoint").empty());
    ASSERT_TRUE(page->removeBreakpoint(codeUrl, 1, 0));
    EXPECT_EQ(breakpointsOfPage(), 0);
    // With the breakpoint gone the call runs straight through, and the pause count checked below
    // stays at 1.
    EXPECT_EQ(evaluate("work(1)"), "2");
    std::lock_guard lock(mutex);
    EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(BreakpointsTest, RegexUrlAndSwitchingAllOff) {
    int pauses = 0;
    std::mutex mutex;
    ASSERT_TRUE(page->setPausedHandler(
        [&](const std::string&, const std::string&, const std::string&, const std::string&,
            int32_t) {
            std::lock_guard lock(mutex);
            ++pauses;
        },
        ""));
    relay->clear();
    ASSERT_TRUE(page->setBreakpointByUrl(".*/b/code\\.js$", 2, 0, true, "n > 5", "regex"));
    const std::string params =
        paramsOf(sentWithMethod(*relay, "Debugger.setBreakpointByUrl").at(0));
    EXPECT_NE(params.find("\"urlRegex\""), std::string::npos) << params;
    EXPECT_EQ(params.find("\"url\""), std::string::npos) << params;

    // work(1) fails n > 5, work(10) while breakpoints are deactivated does not pause, and only the
    // last work(10) pauses, which gives the single pause expected below.
    EXPECT_EQ(evaluate("work(1)"), "2");  // the condition holds back the pause
    ASSERT_TRUE(page->deactivateBreakpoints());
    EXPECT_EQ(evaluate("work(10)"), "20");
    ASSERT_TRUE(page->activateBreakpoints());
    EXPECT_EQ(evaluate("work(10)"), "20");
    std::lock_guard lock(mutex);
    EXPECT_EQ(pauses, 1);
}

}  // namespace
}  // namespace qm
