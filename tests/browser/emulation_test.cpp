// Emulation against a real headless Chromium: overrides seen by the page and by a cross-site
// frame loaded later, the broadcast to attached sessions, and the stored settings.

#include <gtest/gtest.h>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/emulation.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::eventually;
using test::sentWithMethod;
using test::sharedPageServer;

constexpr const char* kUserAgent = "QuillmoorPhone/1.0";

// What a document sees of its device, as one text.
constexpr const char* kDeviceScript =
    "navigator.userAgent + ' ' + devicePixelRatio + ' ' + screen.width + 'x' + screen.height";

std::string member(const std::string& json, const char* pointer) {
    JsonDocument doc;
    if (!doc.parse(json, true)) return "";
    JsonValue v = doc.getByPointer(pointer, true);
    return !v ? "" : v.isString() ? v.getString(true) : v.toString(true);
}

class EmulationTest : public BrowserTest {
  protected:
    EmulationTest() { useRelay = true; }

    void SetUp() override {
        auto& server = sharedPageServer();
        server.setPage("/e/page.html",
                       "<!DOCTYPE html><title>e</title><script>window.addEventListener("
                       "'message', e => window.fromFrame = e.data);</script>");
        server.setPage("/e/frame.html", std::string("<!DOCTYPE html><script>parent.postMessage(") +
                                            kDeviceScript + ", '*');</script>");
        BrowserTest::SetUp();
        ASSERT_TRUE(navigate(server.url("/e/page.html")));
    }

    // Adds a frame from the other site and returns what it reports of its device.
    std::string crossSiteFrameSees() {
        evaluate("window.fromFrame = ''; var f = document.createElement('iframe'); f.src = " +
                 jsStringLiteral(sharedPageServer().url("/e/frame.html", "localhost")) +
                 "; document.body.appendChild(f);");
        std::string seen;
        eventually([&] {
            seen = evaluate("window.fromFrame");
            return seen != "\"\"";
        });
        return seen;
    }

    std::vector<SessionSetting> stored() {
        return sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
            std::vector<SessionSetting> out;
            for (const auto& s : t.records) {
                if (s.connectionKey == page->connectionKey()) out.push_back(s);
            }
            return out;
        });
    }
};

TEST_F(EmulationTest, OverridesReachThePageAndCrossSiteFramesLoadedLater) {
    DeviceMetricsOverride metrics;
    metrics.width = 400;
    metrics.height = 700;
    metrics.deviceScaleFactor = 2.0;
    metrics.mobile = true;
    metrics.screenWidth = 400;
    metrics.screenHeight = 800;
    relay->clear();
    ASSERT_TRUE(page->setDeviceMetrics(metrics));
    ASSERT_TRUE(page->overrideUserAgent(kUserAgent));
    EXPECT_EQ(evaluate(kDeviceScript), std::string("\"") + kUserAgent + " 2 400x800\"");
    // The frame's session gets both; the browser takes the user agent and refuses device
    // metrics on anything but a top-level target, so the frame keeps its real screen.
    EXPECT_EQ(crossSiteFrameSees(), std::string("\"") + kUserAgent + " 1 800x600\"");

    // The metrics went to the page alone; the frame's session got them from the stored
    // settings.
    const auto metricsSent = sentWithMethod(*relay, "Emulation.setDeviceMetricsOverride");
    ASSERT_EQ(metricsSent.size(), 2u);
    EXPECT_EQ(member(metricsSent[0], "/sessionId"), "");
    EXPECT_NE(member(metricsSent[1], "/sessionId"), "");
    EXPECT_EQ(member(metricsSent[0], "/params"),
              R"({"deviceScaleFactor":2.0,"mobile":true,"width":400,"height":700,)"
              R"("screenHeight":800,"screenWidth":400})");

    // With the frame attached, a broadcast reaches it too, "sessionId" first.
    relay->clear();
    ASSERT_TRUE(page->overrideUserAgent("Second/2.0", "", "Linux"));
    const auto agents = sentWithMethod(*relay, "Network.setUserAgentOverride");
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[1].substr(0, 13), R"({"sessionId":)");
    EXPECT_EQ(member(agents[0], "/params"), R"({"userAgent":"Second/2.0","platform":"Linux"})");

    // Cleared metrics are forgotten, so later frames get only what is still set.
    ASSERT_TRUE(page->clearDeviceMetrics());
    for (const auto& s : stored()) EXPECT_NE(s.kind(), 7);
    EXPECT_EQ(crossSiteFrameSees().substr(0, 12), "\"Second/2.0 ");
}

TEST_F(EmulationTest, StoredSettingsOnePerKind) {
    relay->clear();
    ASSERT_TRUE(page->setCpuThrottlingRate(0.5));
    ASSERT_TRUE(page->setTouchEmulation(true));
    ASSERT_TRUE(page->setGeolocation(10, 1.5, 2.5));
    ASSERT_TRUE(page->setGeolocation(20, 3.5, 4.5));
    ASSERT_TRUE(page->setScreenAndPageSize(0, -5));
    EXPECT_EQ(member(sentWithMethod(*relay, "Emulation.setCPUThrottlingRate").at(0), "/params"),
              R"({"rate":1.0})");
    EXPECT_EQ(member(sentWithMethod(*relay, "Emulation.setTouchEmulationEnabled").at(0), "/params"),
              R"({"enabled":true})");
    EXPECT_EQ(member(sentWithMethod(*relay, "Emulation.setDeviceMetricsOverride").at(0), "/params"),
              R"({"deviceScaleFactor":0.0,"mobile":false,"height":0,"width":0})");

    std::vector<SessionSetting> settings = stored();
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(std::get<CpuThrottlingSetting>(settings[0].value).rate, 0.5);
    EXPECT_EQ(std::get<TouchEmulationSetting>(settings[1].value).maxTouchPoints, kNoMaxTouchPoints);
    EXPECT_EQ(std::get<GeolocationSetting>(settings[2].value).latitude, 3.5);
    EXPECT_EQ(settings[3].kind(), 7);

    ASSERT_TRUE(page->clearGeolocation());
    settings = stored();
    ASSERT_EQ(settings.size(), 3u);
    for (const auto& s : settings) EXPECT_NE(s.kind(), 5);
}

}  // namespace
}  // namespace qm
