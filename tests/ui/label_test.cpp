// Labels: unchanged texts cost nothing, animated changes, word wrap and single-line centring,
// the halo and auto-contrast.

#include "ui/label.h"

#include <gtest/gtest.h>

#include "tests/platform/ink.h"
#include "tests/ui/control_fixture.h"

namespace qm {
namespace {

using namespace test;

// Registers the shared environment before any test runs, so Xvfb and the kit are up first; gtest
// owns the object, and the pointer is kept only so that the call runs during static
// initialisation.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// w.tick(label, kAnimationSlot) fires this slot once, which steps the animation one frame without
// waiting on a real timer.
constexpr int kAnimationSlot = 7;  // the base's change-animation timer

TEST(LabelTest, TheSameTextAgainNeitherRepaintsNorAnimates) {
    HostedWindow w;
    UiLabel label;
    ASSERT_TRUE(label.create(w.window, 10, 10, 200, 24, "运行状态："));
    settle();
    // The baseline is taken after settle(), so the paint from creation is not counted.
    const int paints = label.paintCount();
    label.setText("运行状态：");
    // Asking for animation does not matter here: text equal to the current text is dropped before
    // any paint or animation starts.
    label.setText("运行状态：", {.animate = true});
    settle();
    EXPECT_EQ(label.paintCount(), paints);
    EXPECT_FALSE(label.animating());

    label.setText("运行状态：任务完成");
    settle();
    // One real change costs exactly one paint once the queue is settled.
    EXPECT_EQ(label.paintCount(), paints + 1);
    EXPECT_FALSE(label.animating()) << "changes are not animated unless asked";
    EXPECT_EQ(label.text(), "运行状态：任务完成");
}

TEST(LabelTest, AnAnimatedChangeRunsItsFramesAndEnds) {
    HostedWindow w;
    UiLabel label;
    ASSERT_TRUE(label.create(w.window, 10, 10, 200, 24, "一"));
    settle();
    // With frames = 3, exactly three ticks end the slide; the type is stored and read back
    // unchanged.
    label.setText("二", {.animate = true, .animationType = 1, .frames = 3});
    settle();
    ASSERT_TRUE(label.animating());
    EXPECT_EQ(label.animationType(), 1);
    EXPECT_FALSE(label.previousSurface().empty()) << "the old look is kept for the slide";
    // Before each of the three ticks the label still animates; after the third it stops and frees
    // the kept old surface.
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_TRUE(label.animating());
        w.tick(label, kAnimationSlot);
    }
    EXPECT_FALSE(label.animating());
    EXPECT_TRUE(label.previousSurface().empty());
    // The next plain change is not animated.
    label.setText("三");
    settle();
    EXPECT_FALSE(label.animating());
}

TEST(LabelTest, SingleLinesCentreAndWrappedTextBreaksIntoLines) {
    HostedWindow w;
    UiLabel single, wrapped;
    ASSERT_TRUE(single.create(w.window, 10, 10, 200, 60, "居中一行"));
    const std::string longText = "设置关键词一行一个，每一行都是一个种子关键词";
    ASSERT_TRUE(wrapped.create(w.window, 10, 80, 100, 100, longText, {.wordWrap = true}));
    settle();
    const Ink line = inkOf(single.surface());
    ASSERT_GT(line.count, 0);
    // The ink's vertical middle must be near half of the 60-pixel height: a box at y 22 and 16
    // high gives 22 + 8 = 30.
    EXPECT_NEAR(line.box.y + line.box.height / 2.0, 30, 3);
    const Ink block = inkOf(wrapped.surface());
    // Text wrapped into 100 pixels must cover more height than three single lines and end at least
    // 2 pixels short of the right edge.
    EXPECT_GT(block.box.height, 3 * line.box.height) << "several lines";
    EXPECT_LE(block.box.right(), 100 - 2);
    EXPECT_LE(block.box.y, 6) << "wrapped text starts at the top by default";
}

TEST(LabelTest, HaloSurroundsTheGlyphs) {
    HostedWindow w;
    UiLabel plain, glowing;
    ASSERT_TRUE(plain.create(w.window, 10, 10, 120, 30, "谷歌浏览器"));
    ASSERT_TRUE(glowing.create(w.window, 10, 50, 120, 30, "谷歌浏览器", {.glow = kGlowHalo}));
    settle();
    const Ink bare = inkOf(plain.surface());
    const Ink halo = inkOf(glowing.surface());
    // The halo adds ink around each glyph; for example, 400 bare pixels require more than 600 with
    // the halo.
    EXPECT_GT(halo.count, bare.count * 3 / 2);
    EXPECT_LT(halo.box.x, bare.box.x);
    EXPECT_GT(halo.box.bottom(), bare.box.bottom());
    // Dark text gets a light halo: a pixel beside a glyph is whitish.
    const std::uint32_t beside =
        glowing.surface().pixel(halo.box.x, halo.box.y + halo.box.height / 2);
    // The sampled pixel is unpremultiplied first; a half-transparent white pixel would otherwise
    // read dark and fail the luminance check.
    const std::uint32_t straight = unpremultiply(beside);
    EXPECT_GT(luminance(straight), 200) << std::hex << beside;
}

TEST(LabelTest, AutoContrastPicksBlackOrWhiteByTheBackground) {
    HostedWindow w;
    UiLabel label;
    // Alpha 180 is 0xB4; auto-contrast swaps in black or white for the colour and keeps this
    // alpha.
    ASSERT_TRUE(label.create(w.window, 10, 10, 120, 30, "对比",
                             {.textColour = colourFromBgr(0x0000FF, 180), .autoContrast = true}));
    settle();
    // Reads the colour the label reports in the host's tree, finding the control by its text.
    const auto drawn = [&] {
        JsonDocument tree = w.tree();
        return static_cast<std::uint32_t>(findControl(tree.findMember("controls"), "text", "对比")
                                              .findMember("textColour")
                                              .getInt64());
    };
    EXPECT_EQ(drawn(), 0xB4FFFFFFu) << "white on the dark blue-grey, alpha kept";
    w.host.setBackground({}, Colour{0xFFF0F0E0u});
    // update() makes the label pick its colour again against the new light background.
    label.update();
    settle();
    EXPECT_EQ(drawn(), 0xB4000000u);
}

}  // namespace
}  // namespace qm
