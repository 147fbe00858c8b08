// The endpoint's target list against a real headless Chromium.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "browser/devtools_endpoint.h"
#include "json/json.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::sharedChromium;
using test::sharedPageServer;

class EndpointTest : public ::testing::Test {
  protected:
    void SetUp() override { endpoint.setPort(sharedChromium().port()); }

    // The ids of the listed connections, in list order.
    static std::vector<std::string> ids(const TargetList& targets) {
        std::vector<std::string> out;
        for (const auto& t : targets) out.push_back(t->targetId());
        return out;
    }

    DevToolsEndpoint endpoint;
};

TEST_F(EndpointTest, ListKeepsUnchangedPagesDropsGoneOnesAndAppendsNewOnes) {
    const std::string first = endpoint.newTarget();
    const std::string second = endpoint.newTarget();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    TargetList targets;
    const int listed = endpoint.listTargets(targets);
    ASSERT_GE(listed, 2);
    std::vector<const DevToolsConnection*> objects;
    for (const auto& t : targets) objects.push_back(t.get());
    std::vector<int32_t> keys;
    for (const auto& t : targets) keys.push_back(t->connectionKey());

    // Unchanged browser: the same objects, with their keys.
    ASSERT_EQ(endpoint.listTargets(targets), listed);
    for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(targets[i].get(), objects[i]);
        EXPECT_EQ(targets[i]->connectionKey(), keys[i]);
    }

    endpoint.closeTarget(first);
    const std::string third = endpoint.newTarget();
    ASSERT_FALSE(third.empty());
    // Closing takes effect asynchronously in the browser.
    for (int i = 0; i < 50; ++i) {
        endpoint.listTargets(targets);
        std::vector<std::string> now = ids(targets);
        if (std::find(now.begin(), now.end(), first) == now.end() &&
            std::find(now.begin(), now.end(), third) != now.end()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> now = ids(targets);
    EXPECT_EQ(std::find(now.begin(), now.end(), first), now.end());
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now.back(), third);
    // The page that stayed is still the object it was.
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i]->targetId() == second) {
            EXPECT_NE(std::find(objects.begin(), objects.end(), targets[i].get()), objects.end());
        }
    }
    // Every entry of the list counts (pages and any other target). Tabs of earlier tests may
    // still be closing: take a count from between two equal readings of the list.
    const std::string listPath = "/json/list";
    auto listSize = [&] {
        JsonDocument doc;
        const std::string text = test::httpGet(sharedChromium().port(), listPath);
        return doc.parse(text) && doc.isArray() ? static_cast<int>(doc.size()) : -1;
    };
    bool compared = false;
    for (int i = 0; i < 50 && !compared; ++i) {
        const int before = listSize();
        const int counted = endpoint.countTargets();
        if (before >= 0 && listSize() == before) {
            EXPECT_EQ(counted, before);
            compared = true;
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(compared);

    endpoint.closeTarget(second);
    endpoint.closeTarget(third);
}

TEST_F(EndpointTest, TargetInfoFollowsThePage) {
    sharedPageServer().setPage("/titled", "<title>标题 page</title><p>x</p>");
    const std::string id = endpoint.newTarget(sharedPageServer().url("/titled"));
    ASSERT_FALSE(id.empty());
    DevToolsConnection target;
    target.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(sharedChromium().port()) +
                           "/devtools/page/" + id);
    std::string title;
    for (int i = 0; i < 50 && title != "标题 page"; ++i) {
        title = target.targetTitle();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(title, "标题 page");
    EXPECT_EQ(target.targetType(), "page");
    EXPECT_EQ(target.targetUrl(), sharedPageServer().url("/titled"));

    endpoint.activateTarget(id);
    endpoint.closeTarget(id);
    // A target that is gone leaves the fields as they were.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(target.targetTitle(), "标题 page");
}

TEST_F(EndpointTest, BrowserNotRunningGivesEmptyResults) {
    DevToolsEndpoint dead;
    dead.setPort(1);
    TargetList targets;
    targets.push_back(std::make_unique<DevToolsConnection>());
    EXPECT_EQ(dead.listTargets(targets), 0);
    EXPECT_TRUE(targets.empty());
    EXPECT_EQ(dead.countTargets(), 0);
    EXPECT_EQ(dead.newTarget(), "");
    EXPECT_FALSE(dead.applyProxy(ProxyMode::Http, "127.0.0.1", 8080, "", ""));
}

TEST_F(EndpointTest, CloseAllTargetsEmptiesTheBrowserWhichStaysUsable) {
    ASSERT_FALSE(endpoint.newTarget().empty());
    ASSERT_FALSE(endpoint.newTarget().empty());
    EXPECT_TRUE(endpoint.closeAllTargets());
    TargetList targets;
    EXPECT_EQ(endpoint.listTargets(targets), 0);
    // Tests after this one (in any order) open their own tabs in the same browser.
    const std::string reopened = endpoint.newTarget();
    ASSERT_FALSE(reopened.empty());
    EXPECT_EQ(endpoint.listTargets(targets), 1);
    endpoint.closeTarget(reopened);
}

}  // namespace
}  // namespace qm
