// The frame view of a page against a real headless Chromium: same-site frames in the page's
// own target, out-of-process frames (another host name of the loopback address) in attached
// sessions, nested both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "browser/devtools_connection.h"
#include "browser/evaluation.h"
#include "browser/frames.h"
#include "browser/session_tables.h"
#include "support/text_codec.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::sharedPageServer;

class FramesTest : public BrowserTest {
  protected:
    void SetUp() override {
        sharedPageServer().serveFolder(std::string(QM_TEST_DATA_DIR) + "/pages", "/pages");
        BrowserTest::SetUp();
    }

    // Out-of-process frames report their sessions and contexts a little after the load;
    // waits until `count` frames are listed, each with a context.
    std::vector<FrameInfo> framesOnceSettled(size_t count) {
        std::vector<FrameInfo> frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            page->getFramesWithContexts(frames);
            bool allKnown = frames.size() == count;
            for (const auto& f : frames) allKnown = allKnown && !f.context.empty();
            if (allKnown) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return frames;
    }

    std::string inFrame(const std::string& expression, const FrameInfo& frame) {
        EvaluateResult r;
        if (!page->evaluate(expression, frame.context, &r)) return "(no answer)";
        return r.stringValue;
    }
};

TEST_F(FramesTest, PageWithoutChildFramesIsOneTopFrame) {
    const std::string url = sharedPageServer().url("/pages/plain.html");
    ASSERT_TRUE(navigate(url));
    std::vector<FrameInfo> frames(3);  // stale records are replaced
    ASSERT_EQ(page->getFramesWithContexts(frames), 1);
    ASSERT_EQ(frames.size(), 1u);
    // The top frame's id is the target id; it lives in the page's own (empty) session.
    EXPECT_EQ(frames[0].handle, targetId + "+-*/");
    EXPECT_EQ(frames[0].url, url);
    EXPECT_EQ(frames[0].mimeType, "text/html");
    EXPECT_EQ(frames[0].parentHandle, "");
    EXPECT_EQ(TextCodec::firstPart(frames[0].context).empty(), false);
    EXPECT_EQ(secondPart(frames[0].context), "");
    EXPECT_EQ(inFrame("document.getElementById('where').textContent", frames[0]), "plain");
    ASSERT_EQ(page->lastFrames().size(), 1u);
    EXPECT_EQ(page->lastFrames()[0].handle, frames[0].handle);

    const FrameInfo main = page->getMainFrame();
    EXPECT_EQ(main.handle, frames[0].handle);
    EXPECT_EQ(main.url, url);
    EXPECT_EQ(main.context, frames[0].context);

    std::vector<std::string> sessions{"stale"};
    EXPECT_EQ(page->attachedSessionIds(sessions), 0);
    EXPECT_TRUE(sessions.empty());
    std::vector<IframeTarget> targets;
    EXPECT_EQ(page->listIframeTargets(targets), 0);
}

TEST_F(FramesTest, NestedSameSiteAndOutOfProcessFrames) {
    // top(same(sameleaf), cross(crossleaf, back)); cross is on another site, back is on the
    // top's site again but inside cross, so both are out-of-process frames.
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/frames_top.html")));
    const std::vector<FrameInfo> frames = framesOnceSettled(6);
    ASSERT_EQ(frames.size(), 6u);

    struct Expected {
        const char* name;
        const char* where;  // the frame's text and host, read in its own context
        int parent;         // index in the list; -1 for the top frame
    } expected[] = {
        {"", "top 127.0.0.1", -1},          {"sameleaf", "leaf 127.0.0.1", 2},
        {"same", "same 127.0.0.1", 0},      {"cross", "cross localhost", 0},
        {"crossleaf", "leaf localhost", 3}, {"back", "leaf 127.0.0.1", 3},
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const FrameInfo& f = frames[i];
        EXPECT_EQ(f.name, expected[i].name);
        EXPECT_EQ(f.parentHandle, expected[i].parent < 0 ? "" : frames[expected[i].parent].handle);
        EXPECT_EQ(
            inFrame("document.getElementById('where').textContent + ' ' + location.hostname", f),
            expected[i].where);
        // A frame's context lives in the frame's session.
        EXPECT_EQ(secondPart(f.context), secondPart(f.handle));
    }
    EXPECT_EQ(frames[0].handle, targetId + "+-*/");
    // Same-site frames share the page's session; cross and crossleaf share one session; back
    // has its own.
    const std::string crossSession = secondPart(frames[3].handle);
    const std::string backSession = secondPart(frames[5].handle);
    EXPECT_EQ(secondPart(frames[1].handle), "");
    EXPECT_EQ(secondPart(frames[2].handle), "");
    EXPECT_FALSE(crossSession.empty());
    EXPECT_EQ(secondPart(frames[4].handle), crossSession);
    EXPECT_FALSE(backSession.empty());
    EXPECT_NE(backSession, crossSession);
    EXPECT_EQ(sessionOfFrame(frames[5].handle, page->connectionKey()), backSession);
    EXPECT_EQ(sessionOfFrame("nosuchframe+-*/", page->connectionKey()), "");

    // One id per context: the cross session has two.
    std::vector<std::string> sessions;
    ASSERT_EQ(page->attachedSessionIds(sessions), 3);
    std::sort(sessions.begin(), sessions.end());
    std::vector<std::string> want{crossSession, crossSession, backSession};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sessions, want);

    std::vector<IframeTarget> targets;
    ASSERT_EQ(page->listIframeTargets(targets), 2);
    EXPECT_EQ(targets[0].handle, TextCodec::firstPart(frames[3].handle) + "+-*/");
    EXPECT_EQ(targets[0].type, "iframe");
    EXPECT_EQ(targets[0].parentId, targetId);
    EXPECT_EQ(targets[0].url, frames[3].url);
    EXPECT_EQ(targets[1].parentId, TextCodec::firstPart(frames[3].handle));

    // A session's own tree, on its own: its top frame names the embedding frame.
    std::vector<FrameInfo> crossTree;
    ASSERT_EQ(page->getSessionFrameTree(crossTree, targets[0]), 2);
    EXPECT_EQ(crossTree[0].handle, frames[3].handle);
    EXPECT_EQ(crossTree[0].parentHandle, targetId + "+-*/" + crossSession);
    EXPECT_EQ(crossTree[1].handle, frames[4].handle);
    IframeTarget unknown{"NOSUCHTARGET+-*/", "iframe", "", "", ""};
    EXPECT_EQ(page->getSessionFrameTree(crossTree, unknown), 0);
    EXPECT_TRUE(crossTree.empty());
}

TEST_F(FramesTest, ContextsAreFilledFromReportedContextsOnly) {
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/plain.html")));
    std::vector<FrameInfo> frames{FrameInfo{"nosuchframe+-*/", "", "", "", "", ""},
                                  FrameInfo{targetId + "+-*/", "", "", "", "", ""}};
    page->fillFrameContexts(frames);
    EXPECT_EQ(frames[0].context, "");
    EXPECT_FALSE(frames[1].context.empty());
}

TEST_F(FramesTest, PruneKeepsListedFramesAndOtherConnections) {
    ASSERT_TRUE(navigate(sharedPageServer().url("/pages/plain.html")));
    const int32_t me = page->connectionKey();
    const int32_t other = me + 100000;
    SessionTables& t = sessionTables();
    auto seed = [&] {
        t.frameLoads.with([&](auto& r) {
            r.push_back({"kept", kFrameStopped, me});
            r.push_back({"gone", kFrameStopped, me});
            r.push_back({"gone", kFrameStopped, other});
        });
        t.contexts.with([&](auto& r) {
            r.push_back({"7+-*/S", "kept+-*/S", me});
            r.push_back({"8+-*/", "gone+-*/", me});
            r.push_back({"9+-*/", "gone+-*/", other});
        });
    };
    auto loads = [&](int32_t key) {
        return t.frameLoads.with([&](auto& r) {
            std::vector<std::string> ids;
            for (const auto& x : r) {
                if (x.connectionKey == key) ids.push_back(x.frameId);
            }
            return ids;
        });
    };
    auto contexts = [&](int32_t key) {
        return t.contexts.with([&](auto& r) {
            std::vector<std::string> frames;
            for (const auto& x : r) {
                if (x.connectionKey == key) frames.push_back(x.frameKey);
            }
            return frames;
        });
    };
    page->pruneFrameState({}, false);
    seed();

    // Listed by handle: the load entry matches on the id, the context on the whole handle.
    page->pruneFrameState({FrameInfo{"kept+-*/S", "", "", "", "", ""}}, true);
    EXPECT_EQ(loads(me), std::vector<std::string>{"kept"});
    EXPECT_EQ(contexts(me), std::vector<std::string>{"kept+-*/S"});
    page->pruneFrameState({FrameInfo{"kept+-*/OTHER", "", "", "", "", ""}}, true);
    EXPECT_EQ(loads(me), std::vector<std::string>{"kept"});
    EXPECT_TRUE(contexts(me).empty());

    page->pruneFrameState({}, false);
    EXPECT_TRUE(loads(me).empty());
    EXPECT_TRUE(contexts(me).empty());
    EXPECT_EQ(loads(other), std::vector<std::string>{"gone"});
    EXPECT_EQ(contexts(other), std::vector<std::string>{"gone+-*/"});
    purgeConnectionTables(other);
}

TEST_F(FramesTest, NestedIframeTargetsFoundWhateverTheirListOrder) {
    // A list served by the page server: the nested frame comes before its parent, and an
    // unrelated page's frame is left out.
    auto& server = sharedPageServer();
    server.setPage("/json/list", R"([
        {"id":"NESTED","type":"iframe","parentId":"CHILD","title":"n","url":"http://n/"},
        {"id":"OTHER","type":"iframe","parentId":"ANOTHERPAGE","title":"o","url":"http://o/"},
        {"id":"DEEP","type":"iframe","parentId":"NESTED","title":"d","url":"http://d/"},
        {"id":"CHILD","type":"iframe","parentId":"PAGE","title":"c","url":"http://c/"},
        {"id":"PAGE","type":"page","title":"p","url":"http://p/"}])",
                   "application/json");
    DevToolsConnection listed;
    listed.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(server.port()) +
                           "/devtools/page/PAGE");
    std::vector<IframeTarget> targets;
    ASSERT_EQ(listed.listIframeTargets(targets), 3);
    EXPECT_EQ(targets[0].handle, "CHILD+-*/");
    EXPECT_EQ(targets[1].handle, "NESTED+-*/");
    EXPECT_EQ(targets[1].parentId, "CHILD");
    EXPECT_EQ(targets[1].title, "n");
    EXPECT_EQ(targets[2].handle, "DEEP+-*/");

    // No endpoint: no frames, and the tree of an unreachable page is not read.
    DevToolsConnection nowhere;
    nowhere.setWebSocketUrl("ws://127.0.0.1:1/devtools/page/PAGE");
    EXPECT_EQ(nowhere.listIframeTargets(targets), 0);
    std::vector<FrameInfo> frames(2);
    EXPECT_FALSE(nowhere.getFrameTree(frames));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(nowhere.getFramesWithContexts(frames), 0);
    EXPECT_TRUE(nowhere.getMainFrame().handle.empty());
}

TEST(CompositeTexts, Parts) {
    struct Case {
        const char* text;
        const char* first;
        const char* second;
        bool hasSecond;
    } cases[] = {
        {"12", "12", "", false},
        {"12+-*/", "12", "", true},
        {"12+-*/S1", "12", "S1", true},
        {"12+-*/S1+-*/x", "12", "S1", true},
        {"", "", "", false},
        {"+-*/S", "", "S", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextCodec::firstPart(c.text), c.first);
        EXPECT_EQ(secondPart(c.text), c.second);
        EXPECT_EQ(hasSecondPart(c.text), c.hasSecond);
    }
}

}  // namespace
}  // namespace qm
