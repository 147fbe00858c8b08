// Scripts evaluated on new documents against a real headless Chromium: the page's copy, the
// copies passed on to out-of-process frames attached later, and their removal.

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <functional>
#include <thread>

#include "browser/devtools_connection.h"
#include "browser/evaluation.h"
#include "browser/frames.h"
#include "browser/page_scripts.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "support/text_codec.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::sharedPageServer;

bool within(std::chrono::milliseconds limit, const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int32_t registrationOf(const std::string& handle) {
    const std::string number = secondPart(handle);
    int32_t value = -1;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

// The kind-1 records of a connection, in table order.
std::vector<ScriptSetting> scriptRecords(int32_t connectionKey) {
    return sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        std::vector<ScriptSetting> out;
        for (const auto& s : t.records) {
            if (s.connectionKey != connectionKey || s.kind() != 1) continue;
            out.push_back(std::get<ScriptSetting>(s.value));
        }
        return out;
    });
}

class PageScriptsTest : public BrowserTest {
  protected:
    PageScriptsTest() { useRelay = true; }

    void SetUp() override {
        sharedPageServer().serveFolder(std::string(QM_TEST_DATA_DIR) + "/pages", "/pages");
        BrowserTest::SetUp();
    }

    // The sent commands with this method, ids left out.
    std::vector<std::string> sentWith(const std::string& method) {
        std::vector<std::string> out;
        for (const auto& text : relay->sent()) {
            JsonDocument doc;
            if (!doc.parse(text) || doc.findMember("method").getString() != method) {
                continue;
            }
            doc.removeMember("id");
            out.push_back(doc.toString());
        }
        return out;
    }

    // The out-of-process frame named `name` once it has a context other than `notContext`
    // (before its navigation commits, a new frame briefly lives in the page's own target).
    FrameInfo crossSiteFrame(const std::string& name, const std::string& notContext = {}) {
        FrameInfo found;
        within(std::chrono::seconds(10), [&] {
            std::vector<FrameInfo> frames;
            page->getFramesWithContexts(frames);
            for (const auto& f : frames) {
                if (f.name == name && !secondPart(f.handle).empty() && !f.context.empty() &&
                    f.context != notContext) {
                    found = f;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::string inContext(const std::string& expression, const std::string& context) {
        EvaluateResult r;
        return page->evaluate(expression, context, &r) ? r.stringValue : "(no answer)";
    }
};

TEST_F(PageScriptsTest, ScriptsRunInNewDocumentsWithProgramWideNumbers) {
    const std::string first = page->addScriptOnNewDocument("window.first = 'one';");
    const std::string second = page->addScriptOnNewDocument("window.second = 'two';");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(registrationOf(second), registrationOf(first) + 1);
    EXPECT_EQ(page->scriptHandles(), (std::vector<std::string>{first, second}));

    // The registry holds the page records: the source, no session.
    std::vector<ScriptSetting> records = scriptRecords(page->connectionKey());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].source, "window.first = 'one';");
    EXPECT_EQ(records[0].sessionId, "");
    EXPECT_EQ(records[0].registration, registrationOf(first));
    EXPECT_EQ(scriptHandle(TextCodec::firstPart(first), records[0].registration), first);

    // Another connection draws from the same counter.
    DevToolsConnection other;
    other.setWebSocketUrl(page->webSocketUrl());
    const std::string third = other.addScriptOnNewDocument("window.third = 3;");
    EXPECT_EQ(registrationOf(third), registrationOf(second) + 1);
    EXPECT_TRUE(other.removeAllScriptsOnNewDocument());
    other.disconnect();

    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/plain.html")));
    EXPECT_EQ(evaluate("window.first + window.second + typeof window.third"),
              "\"onetwoundefined\"");
}

TEST_F(PageScriptsTest, ScriptReachesCrossSiteFrameLoadedAfterItWasAdded) {
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/late_cross.html")));
    const std::string handle = page->addScriptOnNewDocument("window.mark = location.hostname;");
    ASSERT_FALSE(handle.empty());
    ASSERT_TRUE(page->evaluate("addCrossFrame()"));

    const FrameInfo late = crossSiteFrame("late");
    ASSERT_FALSE(late.context.empty()) << "the cross-site frame never reported a context";
    const std::string session = secondPart(late.handle);
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(inContext("String(window.mark)", late.context), "localhost");
    EXPECT_EQ(evaluate("String(window.mark)"), "\"undefined\"");  // loaded before the add

    // The dispatcher kept the session's copy under the same registration.
    std::vector<ScriptSetting> records = scriptRecords(page->connectionKey());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].sessionId, session);
    EXPECT_EQ(records[1].targetId, TextCodec::firstPart(late.handle));
    EXPECT_FALSE(records[1].identifier.empty());
    EXPECT_EQ(records[1].source, "");
    EXPECT_EQ(records[1].registration, registrationOf(handle));

    // Removal takes it out of the page and out of the frame's session.
    relay->clear();
    EXPECT_TRUE(page->removeScriptOnNewDocument(handle));
    EXPECT_TRUE(scriptRecords(page->connectionKey()).empty());
    EXPECT_TRUE(page->scriptHandles().empty());
    // The session's removal is posted, not awaited.
    std::vector<std::string> removals;
    within(std::chrono::seconds(5), [&] {
        removals = sentWith("Page.removeScriptToEvaluateOnNewDocument");
        return removals.size() >= 2;
    });
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0], R"({"method":"Page.removeScriptToEvaluateOnNewDocument","params":)"
                           R"({"identifier":")" +
                               TextCodec::firstPart(handle) + "\"}}");
    EXPECT_EQ(removals[1], R"({"method":"Page.removeScriptToEvaluateOnNewDocument","sessionId":")" +
                               session + R"(","params":{"identifier":")" + records[1].identifier +
                               "\"}}");

    // A new document in the frame no longer runs it.
    ASSERT_TRUE(page->evaluate("location.reload()", late.context));
    const FrameInfo reloaded = crossSiteFrame("late", late.context);
    ASSERT_FALSE(reloaded.context.empty());
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] {
        return inContext("document.readyState", reloaded.context) == "complete";
    }));
    EXPECT_EQ(inContext("String(window.mark)", reloaded.context), "undefined");
}

TEST_F(PageScriptsTest, RemovalAnsweredEvenWhenNothingIsLeft) {
    const std::string handle = page->addScriptOnNewDocument("window.x = 1;");
    ASSERT_FALSE(handle.empty());
    relay->clear();
    EXPECT_TRUE(page->removeScriptOnNewDocument(handle));
    // The second removal finds nothing here but still asks the page, which answers.
    EXPECT_TRUE(page->removeScriptOnNewDocument(handle));
    EXPECT_EQ(sentWith("Page.removeScriptToEvaluateOnNewDocument").size(), 2u);

    // Not two parts: nothing is sent.
    relay->clear();
    for (const char* bad : {"", "abc", "1+-*/2+-*/3"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(page->removeScriptOnNewDocument(bad));
    }
    EXPECT_TRUE(relay->sent().empty());
}

TEST_F(PageScriptsTest, RemoveAll) {
    relay->clear();
    EXPECT_TRUE(page->removeAllScriptsOnNewDocument());  // nothing registered, nothing sent
    EXPECT_TRUE(relay->sent().empty());

    ASSERT_FALSE(page->addScriptOnNewDocument("window.a = 1;").empty());
    ASSERT_FALSE(page->addScriptOnNewDocument("window.b = 2;").empty());
    EXPECT_TRUE(page->removeAllScriptsOnNewDocument());
    EXPECT_TRUE(page->scriptHandles().empty());
    EXPECT_TRUE(scriptRecords(page->connectionKey()).empty());
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/plain.html")));
    EXPECT_EQ(evaluate("typeof window.a + typeof window.b"), "\"undefinedundefined\"");
}

}  // namespace
}  // namespace qm
