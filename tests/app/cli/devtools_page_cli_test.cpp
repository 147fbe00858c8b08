// `quillmoor devtools eval | navigate | frames` run as a process against a real headless
// Chromium, on a tab of their own (the newest tab is the first page target).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "browser/devtools_endpoint.h"
#include "json/json.h"
#include "tests/app/cli_run.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::sharedChromium;
using test::sharedPageServer;

using test::CliRun;
using test::quillmoor;

// Starts with a blank so it can be appended to a command string; it targets the shared browser.
std::string port() {
    return " --port " + std::to_string(sharedChromium().port());
}

// Splits output into lines; a last line without a newline is still kept, and empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The named string member of one JSON line, or "" when the line doesn't parse.
std::string member(const std::string& line, const char* name) {
    JsonDocument doc;
    return doc.parse(line) ? doc.findMember(name).getString() : "";
}

// Each test opens its own blank tab, which becomes the first page target that the commands act on,
// and closes it in TearDown.
class DevtoolsPageCli : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& server = sharedPageServer();
        server.serveFolder(std::string(QM_TEST_DATA_DIR) + "/pages", "/pages");
        // An empty image held back by the server, so that a page using it cannot finish loading
        // within a short time-out.
        server.setPage("/pages/stalled.png", "", "image/png");
        server.setDelay("/pages/stalled.png", 20000);
        endpoint.setPort(sharedChromium().port());
        tab = endpoint.newTarget("about:blank");
        ASSERT_FALSE(tab.empty());
    }
    void TearDown() override { endpoint.closeTarget(tab); }

    DevToolsEndpoint endpoint;
    std::string tab;
};

TEST_F(DevtoolsPageCli, NavigateThenListFramesThenEvaluate) {
    const std::string url = sharedPageServer().url("/pages/frames_top.html");
    CliRun navigated = quillmoor("devtools navigate " + url + port());
    ASSERT_EQ(navigated.status, 0);
    EXPECT_EQ(navigated.out, "{\"ok\":true,\"url\":\"" + url + "\"}\n");

    CliRun listed = quillmoor("devtools frames" + port());
    ASSERT_EQ(listed.status, 0);
    const std::vector<std::string> frames = lines(listed.out);
    // One JSON line per frame; the page under test yields six.
    ASSERT_EQ(frames.size(), 6u) << listed.out;
    EXPECT_EQ(member(frames[0], "handle"), tab + "+-*/");
    // The top frame's frame id equals the target id, and it is the only one checked to have no
    // parent handle.
    EXPECT_EQ(member(frames[0], "frameId"), tab);
    EXPECT_EQ(member(frames[0], "parentHandle"), "");
    EXPECT_EQ(member(frames[0], "url"), url);
    int outOfProcess = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(f);
        // Every frame must report an execution context; those with a session id are the
        // out-of-process frames, three in all.
        EXPECT_FALSE(member(f, "context").empty());
        outOfProcess += member(f, "sessionId").empty() ? 0 : 1;
    }
    EXPECT_EQ(outOfProcess, 3);

    // `eval` prints the full result object: numbers as JSON numbers (42, 0.5), no value member for
    // undefined, and for a thrown error status 1 with the error described and `exceptionThrown`
    // true.
    struct Case {
        const char* expression;
        int status;
        const char* out;
    } cases[] = {
        {"document.title", 0,
         R"({"type":"string","subtype":"","className":"","description":"",)"
         R"("value":"top","exceptionThrown":false})"},
        {"6*7", 0,
         R"({"type":"number","subtype":"","className":"","description":"42",)"
         R"("value":42,"exceptionThrown":false})"},
        {"0.5", 0,
         R"({"type":"number","subtype":"","className":"","description":"0.5",)"
         R"("value":0.5,"exceptionThrown":false})"},
        {"frames.length > 1", 0,
         R"({"type":"boolean","subtype":"","className":"","description":"",)"
         R"("value":true,"exceptionThrown":false})"},
        {"undefined", 0,
         R"({"type":"undefined","subtype":"","className":"","description":"",)"
         R"("exceptionThrown":false})"},
        {"null.x", 1,
         R"({"type":"object","subtype":"error","className":"TypeError","description":)"
         R"("TypeError: Cannot read properties of null (reading 'x')\n    at <anonymous>:1:6",)"
         R"("exceptionThrown":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // The expression is wrapped in single quotes, so none of the cases may contain one.
        CliRun run = quillmoor("devtools eval '" + std::string(c.expression) + "'" + port());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, std::string(c.out) + "\n");
    }
}

TEST_F(DevtoolsPageCli, NavigateFailures) {
    // The image of this page is held back far longer than the time-out.
    const std::string stalled = sharedPageServer().url("/pages/stalled.html");
    // A navigation that misses its time-out fails with status 1 and prints nothing.
    CliRun slow = quillmoor("devtools navigate " + stalled + " --timeout 2" + port());
    EXPECT_EQ(slow.status, 1);
    EXPECT_EQ(slow.out, "");
    // Nothing listens there: the browser shows its error page, which is not success.
    CliRun refused = quillmoor("devtools navigate http://127.0.0.1:1/" + port());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
}

// A zero or non-numeric time-out, extra arguments and missing ones are usage errors (2); `--port
// 1` gives a runtime failure (1).
TEST(DevtoolsPageCliUsage, BadArguments) {
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"devtools eval", 2},
        {"devtools eval a b", 2},
        {"devtools navigate", 2},
        {"devtools navigate http://x/ --timeout 0", 2},
        {"devtools navigate http://x/ --timeout=abc", 2},
        {"devtools frames extra", 2},
        {"devtools eval 1 --port 1", 1},
        {"devtools frames --port 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(quillmoor(c.args).status, c.status);
    }
    // The help text must document `navigate`'s argument.
    EXPECT_NE(quillmoor("devtools --help").out.find("navigate URL"), std::string::npos);
}

}  // namespace
}  // namespace qm
