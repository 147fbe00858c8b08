// Show and close animations, stepped by a test clock instead of the wall clock.

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/kit_fixture.h"
#include "ui/host.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// This holds one animation step: the pause asked for, the window region's rectangle at that moment
// and whether the host was busy.
struct Frame {
    std::chrono::milliseconds pause;
    Rect shown;
    bool busy;
};

class WindowAnimationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KitWindowOptions o;
        o.width = 300;
        o.height = 200;
        o.x = 50;
        o.y = 50;
        window = createKitWindow(o);
        ASSERT_TRUE(host.attach(window, {.captionFlags = 276}));
        kit().animationPause = [this](std::chrono::milliseconds pause) {
            // A window without a region is recorded as an empty Rect.
            const auto region = windowRegion(window);
            frames.push_back({pause, region ? region->rect : Rect{}, host.busy()});
        };
    }
    void TearDown() override {
        // The hook captures this fixture, so it is cleared before the fixture goes away.
        kit().animationPause = nullptr;
        if (isWindow(window)) destroyWindow(window);
    }
    WindowHandle window;
    UiHost host;
    std::vector<Frame> frames;
};

// 200 ms in ten steps gives 20 ms per pause. The region's top stays at 6 while its height grows.
TEST_F(WindowAnimationTest, WipeDownShowsTheWindowFromTheTopInTenSteps) {
    host.show(kAnimateWipeDown, 200);
    ASSERT_EQ(frames.size(), 10u);
    int lastHeight = 0;
    for (const Frame& f : frames) {
        EXPECT_EQ(f.pause, std::chrono::milliseconds(20));
        EXPECT_TRUE(f.busy);
        EXPECT_EQ(f.shown.y, 6) << "the wipe starts at the top";
        EXPECT_GT(f.shown.height, lastHeight);
        lastHeight = f.shown.height;
    }
    // The final height is 189, the 200 of the window less 11, which matches the region set at the
    // end.
    EXPECT_EQ(lastHeight, 200 - 11);
    EXPECT_FALSE(host.busy());
    EXPECT_TRUE(isWindowVisible(window));
    EXPECT_EQ(windowRegion(window), (RoundRegion{{6, 6, 289, 189}, 5, 5}));
}

TEST_F(WindowAnimationTest, ZoomCloseShrinksToTheCentreThenTheWindowGoes) {
    host.show();
    host.setCloseAnimation(kAnimateZoomCentre);
    postMessage(window, kMsgClose, 0, 0);
    ASSERT_TRUE(pumpUntil([this] { return !isWindow(window); }));
    ASSERT_EQ(frames.size(), 15u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const int step = static_cast<int>(i) + 1;
        // The pause is 13 minus the step, never below 1: step 1 waits 12 ms, and steps 12 to 15
        // wait 1 ms each.
        EXPECT_EQ(frames[i].pause, std::chrono::milliseconds(std::max(13 - step, 1)));
        const Rect r = frames[i].shown;
        // Centred on the window's visible middle, a tenth smaller each step.
        if (!r.empty()) {
            // The region's centre must stay within one pixel of 6 + 289 / 2 = 150.5.
            EXPECT_NEAR(r.x + r.width / 2.0, 6 + 289 / 2.0, 1.0);
        }
        // The size comparison is skipped when the previous frame had no region.
        if (i > 0 && !frames[i - 1].shown.empty()) {
            EXPECT_LT(r.width, frames[i - 1].shown.width);
        }
    }
    EXPECT_FALSE(host.attached());
}

TEST_F(WindowAnimationTest, FadeCloseWithoutACompositorOnlyPauses) {
    ASSERT_FALSE(compositorActive());
    host.show();
    host.setCloseAnimation(kAnimateFade);
    postMessage(window, kMsgClose, 0, 0);
    ASSERT_TRUE(pumpUntil([this] { return !isWindow(window); }));
    ASSERT_EQ(frames.size(), 15u);
    for (const Frame& f : frames) {
        // Without a compositor, each of the 15 pauses is 10 ms and the region never changes.
        EXPECT_EQ(f.pause, std::chrono::milliseconds(10));
        EXPECT_EQ(f.shown, (Rect{6, 6, 289, 189})) << "no shape steps, no black frame";
    }
}

}  // namespace
}  // namespace qm
