// Pictures: still and animated GIFs (the frame timer runs only for several frames and only
// while shown), and bytes that are no picture.

#include "ui/picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/ui/control_fixture.h"
#include "ui/artwork.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

std::vector<std::uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/images/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PictureTest, AnAnimatedGifStepsOnItsTimerAndASingleFrameStartsNone) {
    HostedWindow w;
    UiPicture animated, still;
    ASSERT_TRUE(animated.create(w.window, 10, 10, 40, 40, fixture("three_frames.gif")));
    ASSERT_TRUE(still.create(w.window, 60, 10, 40, 40, fixture("one_frame.gif")));
    settle();
    EXPECT_EQ(animated.frameCount(), 3);
    EXPECT_TRUE(animated.playing());
    EXPECT_EQ(still.frameCount(), 1);
    EXPECT_FALSE(still.playing());

    // Frames: red, red with a blue corner, green; then red again.
    const struct {
        int frame;
        std::uint32_t topLeft;
        std::uint32_t bottomRight;
    } frames[] = {{1, 0xFFFF0000u, 0xFF0000FFu},
                  {2, 0xFF00FF00u, 0xFF00FF00u},
                  {0, 0xFFFF0000u, 0xFFFF0000u}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.frame);
        w.tick(animated);
        settle();
        EXPECT_EQ(animated.currentFrame(), f.frame);
        EXPECT_TRUE(nearColour(animated.surface().pixel(2, 2), f.topLeft, 8));
        EXPECT_TRUE(nearColour(animated.surface().pixel(37, 37), f.bottomRight, 8));
    }
    // A tick for the still picture finds no timer.
    const int paints = still.paintCount();
    w.tick(still);
    settle();
    EXPECT_EQ(still.paintCount(), paints);

    // Hidden, the timer stops; shown again, it runs on.
    animated.setVisible(false);
    settle();
    EXPECT_FALSE(animated.playing());
    w.tick(animated);
    EXPECT_EQ(animated.currentFrame(), 0);
    animated.setVisible(true);
    settle();
    EXPECT_TRUE(animated.playing());
    // Destroyed, too.
    animated.destroy();
    EXPECT_FALSE(animated.playing());
}

TEST(PictureTest, StillPicturesFitAndBadBytesLeaveItEmpty) {
    HostedWindow w;
    UiPicture icon, broken;
    ASSERT_TRUE(icon.create(w.window, 10, 10, 20, 20, artwork::appIcon(16)));
    const std::vector<std::uint8_t> junk{'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
    ASSERT_TRUE(broken.create(w.window, 40, 10, 20, 20, junk));
    settle();
    EXPECT_FALSE(icon.empty());
    EXPECT_EQ(icon.frameCount(), 1);
    // Stretched over the whole control: the tile reaches near every corner.
    EXPECT_NE(icon.surface().pixel(3, 3) >> 24, 0u);
    EXPECT_NE(icon.surface().pixel(16, 16) >> 24, 0u);
    icon.setFit(PictureFit::natural);
    settle();
    EXPECT_EQ(icon.surface().pixel(18, 18), 0u) << "natural size: 16 x 16 in the corner";
    EXPECT_TRUE(broken.empty());
    EXPECT_EQ(broken.surface().pixel(10, 10), 0u);
}

}  // namespace
}  // namespace qm
