// Evaluation, navigation and the load checks against a real headless Chromium. Commands on
// the wire are seen through a recording relay.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "browser/devtools_connection.h"
#include "browser/evaluation.h"
#include "browser/frames.h"
#include "json/json.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::sharedPageServer;

constexpr int kSlowPageDelayMs = 1500;

bool within(std::chrono::milliseconds limit, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class EvaluationTest : public BrowserTest {
  protected:
    EvaluationTest() { useRelay = true; }

    void SetUp() override {
        auto& server = sharedPageServer();
        server.serveFolder(std::string(QM_TEST_DATA_DIR) + "/pages", "/pages");
        server.setDelay("/pages/slow.html", kSlowPageDelayMs);
        BrowserTest::SetUp();
    }

    // The methods (with the session when one was given) of the commands sent since the last
    // clear, start-up commands and ids left out.
    std::vector<std::string> sentMethods() {
        std::vector<std::string> methods;
        for (const auto& text : relay->sent()) {
            JsonDocument doc;
            if (!doc.parse(text)) continue;
            methods.push_back(doc.findMember("method").getString());
        }
        return methods;
    }
};

TEST_F(EvaluationTest, CommandCarriesContextAndSessionAsGiven) {
    const std::string params =
        R"("objectGroup":"","includeCommandLineAPI":true,"silent":false,"returnByValue":false,)"
        R"("generatePreview":true,"userGesture":true,"awaitPromise":false})";
    struct Case {
        const char* context;
        const char* expected;
    } cases[] = {
        {"", R"({"method":"Runtime.evaluate","params":{"expression":"1",)"},
        {"12", R"({"method":"Runtime.evaluate","params":{"expression":"1","contextId":12,)"},
        {"12+-*/S1", R"({"method":"Runtime.evaluate","params":{"expression":"1","contextId":12,)"},
        {"12+-*/", R"({"method":"Runtime.evaluate","params":{"expression":"1","contextId":12,)"},
    };
    const char* sessions[] = {"", "", R"(,"sessionId":"S1")", R"(,"sessionId":"")"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].context);
        EXPECT_EQ(evaluateCommand("1", cases[i].context),
                  std::string(cases[i].expected) + params + sessions[i] + "}");
    }

    // On the wire: a context the page does not know still gets an answer (an error).
    relay->clear();
    EvaluateResult r;
    EXPECT_TRUE(page->evaluate("1", "987654", &r));
    EXPECT_EQ(lastSent("Runtime.evaluate"), evaluateCommand("1", "987654"));
    EXPECT_EQ(r.type, "");
}

TEST_F(EvaluationTest, ResultRecordByType) {
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/plain.html")));
    struct Case {
        const char* expression;
        const char* type;
        const char* subtype;
        const char* className;
        const char* description;
        const char* stringValue;
        int32_t intValue;
        double numberValue;
        bool boolValue;
        bool thrown;
    } cases[] = {
        {"1+1", "number", "", "", "2", "", 2, 2.0, false, false},
        {"-7", "number", "", "", "-7", "", -7, -7.0, false, false},
        // intValue keeps the low 32 bits; a fraction is kept in numberValue only.
        {"4294967298", "number", "", "", "4294967298", "", 2, 4294967298.0, false, false},
        {"2.5", "number", "", "", "2.5", "", 0, 2.5, false, false},
        {"'中文' + 'x'", "string", "", "", "", "中文x", 0, 0.0, false, false},
        {"1 < 2", "boolean", "", "", "", "", 0, 0.0, true, false},
        {"undefined", "undefined", "", "", "", "", 0, 0.0, false, false},
        {"null", "object", "null", "", "", "", 0, 0.0, false, false},
        {"[1,2]", "object", "array", "Array", "Array(2)", "", 0, 0.0, false, false},
        {"document.body", "object", "node", "HTMLBodyElement", "body", "", 0, 0.0, false, false},
        {"throw new TypeError('bad')", "object", "error", "TypeError",
         "TypeError: bad\n    at <anonymous>:1:7", "", 0, 0.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EvaluateResult r;
        r.stringValue = "stale";
        r.exceptionThrown = true;
        ASSERT_TRUE(page->evaluate(c.expression, {}, &r));
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.subtype, c.subtype);
        EXPECT_EQ(r.className, c.className);
        EXPECT_EQ(r.description, c.description);
        EXPECT_EQ(r.stringValue, c.stringValue);
        EXPECT_EQ(r.intValue, c.intValue);
        EXPECT_EQ(r.numberValue, c.numberValue);
        EXPECT_EQ(r.boolValue, c.boolValue);
        EXPECT_EQ(r.exceptionThrown, c.thrown);
    }
    // Without a record only the answer counts, a thrown exception included.
    EXPECT_TRUE(page->evaluate("throw 1"));
}

TEST_F(EvaluationTest, FreshConnectionSeesLoadedPageComplete) {
    // Loaded without this connection's navigate: every frame, out-of-process ones included,
    // is asked for its ready state.
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/frames_top.html")));
    ASSERT_TRUE(page->freshConnection());
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return page->isLoadComplete(); }));
    EXPECT_TRUE(page->freshConnection());

    std::vector<FrameInfo> frames;
    EXPECT_FALSE(page->allFramesComplete(frames));  // an empty list is not complete
    page->getFramesWithContexts(frames);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_TRUE(page->allFramesComplete(frames));
    frames.push_back(FrameInfo{"nosuchframe+-*/", "", "", "", "", ""});
    EXPECT_FALSE(page->allFramesComplete(frames));  // a frame without context
}

TEST_F(EvaluationTest, NavigateMarksTheOldDocumentUntilTheNewOneIsLoaded) {
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/plain.html")));
    // A document that carries the navigation marker is the old one: never complete. (The
    // browser holds commands back while a navigation is pending, so the marked document is
    // checked here directly.)
    page->setFreshConnection(false);
    ASSERT_TRUE(page->evaluate(kNavigationMarker));
    EvaluateResult check;
    ASSERT_TRUE(page->evaluate(kLoadCheck, {}, &check));
    EXPECT_EQ(check.stringValue, "completeold");
    EXPECT_FALSE(page->isLoadComplete());

    // The server holds the new page back for a while.
    relay->clear();
    const std::string slow = sharedPageServer().url("/pages/slow.html");
    ASSERT_TRUE(page->navigate(slow));
    EXPECT_EQ(sentMethods(),
              (std::vector<std::string>{"Page.stopLoading", "Runtime.evaluate", "Page.navigate"}));
    EXPECT_EQ(lastSent("Page.navigate"),
              R"({"method":"Page.navigate","params":{"url":")" + slow + "\"}}");
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return page->isLoadComplete(); }));
    EXPECT_EQ(evaluate("document.getElementById('where').textContent"), "\"slow\"");

    // With a referrer, it is sent after the url.
    relay->clear();
    const std::string top = sharedPageServer().url("/pages/frames_top.html");
    ASSERT_TRUE(page->navigate(top, "http://referrer.test/"));
    EXPECT_EQ(lastSent("Page.navigate"), R"({"method":"Page.navigate","params":{"url":")" + top +
                                             R"(","referrer":"http://referrer.test/"}})");
    // Every frame, out-of-process ones included, must have finished loading.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return page->isLoadComplete(); }));
    EXPECT_EQ(evaluate("document.referrer"), "\"http://referrer.test/\"");
}

TEST_F(EvaluationTest, ReloadPlantsTheMarkerBeforeItStops) {
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/slow.html")));
    ASSERT_TRUE(page->evaluate("window.before = 1"));
    relay->clear();
    ASSERT_TRUE(page->reload());
    EXPECT_FALSE(page->freshConnection());
    EXPECT_EQ(sentMethods(),
              (std::vector<std::string>{"Runtime.evaluate", "Page.stopLoading", "Page.reload"}));
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return page->isLoadComplete(); }));
    EXPECT_EQ(evaluate("typeof window.before"), "\"undefined\"");
}

TEST_F(EvaluationTest, DocumentMarkerPerFrame) {
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/frames_top.html")));
    std::vector<FrameInfo> frames;
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
        page->getFramesWithContexts(frames);
        return frames.size() == 6 && !frames.back().context.empty();
    }));
    EXPECT_TRUE(page->isNewDocumentComplete());  // no marker anywhere yet

    EXPECT_FALSE(page->setDocumentMarker({}, true));
    ASSERT_TRUE(page->setDocumentMarker(frames, true));
    EXPECT_FALSE(page->isNewDocumentComplete());

    // A new document in every frame.
    ASSERT_TRUE(page->evaluate("location.reload()"));
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return page->isNewDocumentComplete(); }));

    // The main context only: the frames keep answering plain "complete".
    ASSERT_TRUE(page->setDocumentMarker({}, false));
    EXPECT_EQ(evaluate("zorvakbiaozhu4841256"), "\"666\"");
    EXPECT_FALSE(page->isNewDocumentComplete());
}

TEST_F(EvaluationTest, ConnectionStateAndStop) {
    DevToolsConnection unused;
    EXPECT_EQ(unused.connectionState(), 0);
    EXPECT_FALSE(unused.stopClient());
    EXPECT_FALSE(unused.evaluate("1"));

    EXPECT_EQ(page->connectionState(), 2);
    EXPECT_TRUE(page->stopClient());
    EXPECT_EQ(page->connectionState(), 1);
    // Nothing was forgotten: the next operation connects again at once.
    EvaluateResult r;
    ASSERT_TRUE(page->evaluate("6*7", {}, &r));
    EXPECT_EQ(r.intValue, 42);
    EXPECT_EQ(page->connectionState(), 2);

    EXPECT_TRUE(page->stopLoading());
}

}  // namespace
}  // namespace qm
