// The scroll bar's numbers (track, thumb, positions), its auto-repeat driven by injected
// timer ticks, thumb dragging and its two looks, on a real X server.

#include "ui/scroll_bar.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/control_fixture.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// A bar at (100, 0) on the window, 10 x 200 when vertical, 200 x 10 when horizontal.
struct Bar {
    explicit Bar(HostedWindow& w, ScrollBarOptions options = {}) : window(w) {
        const bool vertical = options.orientation == kScrollVertical;
        EXPECT_TRUE(bar.create(w.window, 100, 20, vertical ? 10.0f : 200.0f,
                               vertical ? 200.0f : 10.0f, options));
        bar.setHandler([this](UiControl* parent, int position) {
            EXPECT_EQ(parent, nullptr);
            notified.push_back(position);
        });
        settle();
    }
    // A window point at an offset along the bar's axis (and the middle across it).
    Point at(float offset) const {
        const RectF r = bar.rect();
        return bar.trackRect().width > bar.trackRect().height
                   ? Point{static_cast<int>(r.x + offset), static_cast<int>(r.y + 5)}
                   : Point{static_cast<int>(r.x + 5), static_cast<int>(r.y + offset)};
    }
    // An arrow pressed (one step), held for `ticks` repeat steps and released.
    void hold(Point arrow, int ticks) {
        window.mouse(kMsgLButtonDown, arrow);
        for (int i = 0; i < ticks; ++i) window.tick(bar);
        window.mouse(kMsgLButtonUp, arrow);
    }

    HostedWindow& window;
    UiScrollBar bar;
    std::vector<int> notified;
};

TEST(ScrollBarTest, TrackAndThumbLengths) {
    HostedWindow w;
    const struct {
        int orientation;
        int maximum;
        int thumb;
    } cases[] = {
        {kScrollVertical, 500, 47},   // 180 x 180 / 680 = 47.6
        {kScrollVertical, 5000, 30},  // 6.3: the lower limit
        {kScrollVertical, 100, 115},  // 180 x 180 / 280 = 115.7, truncated
        {kScrollVertical, 0, 0},      // nothing to scroll: no thumb
        {kScrollHorizontal, 500, 47}, {kScrollHorizontal, -3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << " max " << c.maximum);
        Bar b(w, {.maximum = c.maximum, .orientation = c.orientation});
        const RectF track = b.bar.trackRect();
        EXPECT_EQ(c.orientation == kScrollVertical
                      ? track
                      : RectF(track.y, track.x, track.height, track.width),
                  (RectF{1, 10, 8, 180}));
        EXPECT_EQ(b.bar.thumbLength(), c.thumb);
    }
    // Changing the maximum recomputes the thumb.
    Bar b(w, {.maximum = 500, .orientation = kScrollVertical});
    b.bar.setMaximum(5000);
    EXPECT_EQ(b.bar.thumbLength(), 30);
    b.bar.setMaximum(0);
    EXPECT_EQ(b.bar.thumbLength(), 0);
    EXPECT_EQ(b.bar.position(), 0);
}

TEST(ScrollBarTest, PositionsAndPixelsMapBothWays) {
    HostedWindow w;
    Bar b(w, {.maximum = 500, .orientation = kScrollVertical});
    // Track from 10, 180 long; thumb 47: it moves over 133 pixels.
    const struct {
        float pixel;
        int position;
    } cases[] = {{-40, 0}, {10, 0}, {11, 3}, {76.5f, 250}, {142.9f, 499}, {143, 500}, {400, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel);
        EXPECT_EQ(b.bar.positionFromPixel(c.pixel), c.position);
    }
    EXPECT_EQ(b.bar.thumbStart(), 10);
    b.bar.setPosition(500);
    EXPECT_EQ(b.bar.thumbStart(), 143);
    b.bar.setPosition(250);
    EXPECT_FLOAT_EQ(b.bar.thumbStart(), 10 + 133 / 2.0f);
    b.bar.setPosition(9999);  // clamped
    EXPECT_EQ(b.bar.position(), 500);
    b.bar.setMinimum(600);  // a raised minimum lifts the position
    EXPECT_EQ(b.bar.position(), 600);
    EXPECT_TRUE(b.notified.empty()) << "set positions do not run the handler";
}

TEST(ScrollBarTest, HeldArrowsRepeatEveryTickAndStopAtTheEnds) {
    HostedWindow w;
    Bar b(w, {.maximum = 500, .orientation = kScrollVertical});
    const Point up = b.at(4);
    const Point down = b.at(196);

    b.hold(down, 2);
    EXPECT_EQ(b.bar.position(), 3);
    EXPECT_EQ(b.notified, (std::vector<int>{1, 2, 3}));
    // A click moves one step.
    b.hold(down, 0);
    EXPECT_EQ(b.bar.position(), 4);
    // After the release a late tick finds no timer.
    w.tick(b.bar);
    EXPECT_EQ(b.bar.position(), 4);

    b.hold(up, 9);  // ten steps up from 4: stops at 0
    EXPECT_EQ(b.bar.position(), 0);
    EXPECT_EQ(b.notified.back(), 0);

    b.bar.setStep(7);
    b.bar.setPosition(495);
    b.notified.clear();
    w.mouse(kMsgLButtonDown, down);
    EXPECT_EQ(b.bar.position(), 500);
    w.tick(b.bar);  // the timer ended at the bound
    EXPECT_EQ(b.bar.position(), 500);
    w.mouse(kMsgLButtonUp, down);
    EXPECT_EQ(b.notified, (std::vector<int>{500}));

    // A press on the track moves nothing.
    b.bar.setPosition(0);
    b.hold(b.at(180), 3);
    EXPECT_EQ(b.bar.position(), 0);
}

TEST(ScrollBarTest, DraggingTheThumbPastEitherEndGivesExactlyTheBounds) {
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live tracking" : "on release");
        HostedWindow w;
        Bar b(w,
              {.minimum = 0, .maximum = 500, .liveTracking = live, .orientation = kScrollVertical});
        // Grab the thumb 20 pixels into it and pull it far beyond the end.
        w.mouse(kMsgLButtonDown, b.at(30));
        EXPECT_EQ(b.bar.pressedPart(), kPartThumb);
        w.mouse(kMsgMouseMove, b.at(120));
        w.mouse(kMsgMouseMove, b.at(600));
        EXPECT_EQ(b.bar.position(), 500);
        EXPECT_EQ(b.notified.empty(), !live);
        w.mouse(kMsgLButtonUp, b.at(600));
        ASSERT_FALSE(b.notified.empty());
        EXPECT_EQ(b.notified.back(), 500);

        b.notified.clear();
        const float grab = b.bar.thumbStart() + 10;
        w.mouse(kMsgLButtonDown, b.at(grab));
        w.mouse(kMsgMouseMove, b.at(-300));
        w.mouse(kMsgLButtonUp, b.at(-300));
        EXPECT_EQ(b.bar.position(), 0);
        ASSERT_FALSE(b.notified.empty());
        EXPECT_EQ(b.notified.back(), 0);
        if (!live) {
            EXPECT_EQ(b.notified.size(), 1u);
        }
    }
}

TEST(ScrollBarTest, AutoHideShowsAFaintThumbUntilTheMouseIsOver) {
    HostedWindow w;
    Bar hiding(w, {.maximum = 500, .orientation = kScrollVertical});
    const RectF r = hiding.bar.rect();
    const Surface& s = hiding.bar.surface();
    // Faint: the thumb alone; the arrows and the track below the thumb are empty.
    EXPECT_FALSE(hiding.bar.fullLook());
    EXPECT_EQ(s.pixel(4, 195), 0u);
    EXPECT_EQ(s.pixel(4, 150), 0u);
    EXPECT_NE(s.pixel(4, 20), 0u);
    // Real pointer moves: onto the bar and away.
    moveTo(w.window, {static_cast<int>(r.x + 5), static_cast<int>(r.y + 150)});
    EXPECT_TRUE(pumpUntil([&] { return hiding.bar.fullLook(); }));
    EXPECT_EQ(hiding.bar.hoverPart(), kPartTrack);
    settle();
    EXPECT_TRUE(pumpUntil([&] { return s.pixel(4, 150) != 0 && s.pixel(4, 195) != 0; }));
    moveTo(w.window, {300, 190});
    EXPECT_TRUE(pumpUntil([&] { return !hiding.bar.fullLook(); }));

    Bar always(w, {.maximum = 500, .orientation = kScrollVertical, .autoHide = false});
    EXPECT_TRUE(always.bar.fullLook());
    EXPECT_NE(always.bar.surface().pixel(4, 150), 0u);
}

}  // namespace
}  // namespace qm
