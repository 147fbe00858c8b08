// A browser killed while a command waits: the wait ends at once, the connection fails
// cleanly afterwards and nothing is left waiting. This binary owns its browser.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "browser/cookies.h"
#include "browser/devtools_endpoint.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(KilledBrowser, WaitingCommandEndsAtOnceAndReconnectFails) {
    test::ChromiumProcess browser;
    ASSERT_TRUE(browser.start());
    DevToolsEndpoint endpoint;
    endpoint.setPort(browser.port());
    TargetList targets;
    ASSERT_GE(endpoint.listTargets(targets), 1);
    DevToolsConnection& page = *targets.front();
    ASSERT_TRUE(page.ensureConnected());
    const size_t pendingBefore = pendingCommandCount();

    // A command the browser never answers; the default wait is about 10 s.
    auto waiting = std::async(std::launch::async, [&page] {
        std::string response;
        const auto start = std::chrono::steady_clock::now();
        int result = page.sendCommand(
            R"js({"method":"Runtime.evaluate","params":{"expression":"new Promise(() => {})",)js"
            R"js("awaitPromise":true}})js",
            response);
        return std::make_pair(result, std::chrono::steady_clock::now() - start);
    });
    std::this_thread::sleep_for(300ms);
    const auto killedAt = std::chrono::steady_clock::now();
    browser.kill();

    ASSERT_EQ(waiting.wait_for(8s), std::future_status::ready);
    auto [result, took] = waiting.get();
    EXPECT_EQ(result, kCommandNoResponse);
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 3s) << "the wait did not end early";
    EXPECT_EQ(pendingCommandCount(), pendingBefore);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(page.ensureConnected());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::string response;
    EXPECT_EQ(page.sendCommand(R"({"method":"Page.enable"})", response), kCommandNotSent);
    std::vector<BrowserCookie> cookies;
    EXPECT_EQ(page.getCookies("", cookies), -1);
    page.disconnect();
    EXPECT_EQ(endpoint.listTargets(targets), 0);
    EXPECT_TRUE(targets.empty());
}

}  // namespace
}  // namespace qm
