// Kit windows at a fractional scale (QM_SCALE=1.25, decided once per process): every size in
// units reads back as it was given, the back buffer covers every pixel of the window, what
// the screen shows at the window's last column and row is what the kit painted, and caption
// buttons keep their distance from the right edge.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/ui/kit_fixture.h"
#include "ui/caption_button.h"

namespace qm {
namespace {

using namespace test;

constexpr float kScale = 1.25f;

class ScaledEnvironment : public KitEnvironment {
  public:
    void SetUp() override {
        // Before the platform starts: the scale is decided once per process.
        ::setenv("QM_SCALE", "1.25", 1);
        KitEnvironment::SetUp();
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScaledEnvironment);

// The window's size in pixels as the server has it.
Point serverSize(WindowHandle window) {
    std::istringstream lines(
        xdotool({"getwindowgeometry", "--shell", std::to_string(displayWindowId(window))}).output);
    Point size;
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (line.starts_with("WIDTH")) size.x = std::atoi(line.c_str() + eq + 1);
        if (line.starts_with("HEIGHT")) size.y = std::atoi(line.c_str() + eq + 1);
    }
    return size;
}

// Sizes of 4k+1 units (which a floor in the pixels-to-units step read one short), 4k+2, 4k+3
// and 4k.
TEST(ScaleTest, EverySizeReadsBackExactlyAndEveryPixelIsPainted) {
    ASSERT_EQ(displayScale(), kScale);
    struct Case {
        int width;
        int height;
    };
    const Case cases[] = {{321, 201}, {322, 203}, {323, 202}, {320, 200}};
    float closeFromRight = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        KitWindowOptions o;
        o.title = "scale test";
        o.x = 100;
        o.y = 100;
        o.width = c.width;
        o.height = c.height;
        o.show = true;
        const WindowHandle window = createKitWindow(o);
        UiHost host;
        ASSERT_TRUE(
            host.attach(window, {.captionFlags = kCaptionClose, .backgroundColour = 0xFF6080A0u}));
        ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window); }));
        pumpFor(300ms);

        EXPECT_EQ(clientRect(window), (Rect{0, 0, c.width, c.height}));
        EXPECT_EQ(windowRect(window).width, c.width);
        EXPECT_EQ(windowRect(window).height, c.height);
        const Point pixels = serverSize(window);
        EXPECT_EQ(pixels.x, static_cast<int>(std::lround(kScale * static_cast<float>(c.width))));
        EXPECT_EQ(pixels.y, static_cast<int>(std::lround(kScale * static_cast<float>(c.height))));
        const Surface& back = host.backBuffer();
        EXPECT_GE(back.pixelWidth(), pixels.x);
        EXPECT_GE(back.pixelHeight(), pixels.y);

        // The last column and row on the screen show what the kit painted there.
        const Point origin = clientToScreen(window, {0, 0});
        const Point originPixels{static_cast<int>(std::lround(kScale * origin.x)),
                                 static_cast<int>(std::lround(kScale * origin.y))};
        const Surface column =
            screenArea({originPixels.x + pixels.x - 1, originPixels.y, 1, pixels.y});
        const Surface row =
            screenArea({originPixels.x, originPixels.y + pixels.y - 1, pixels.x, 1});
        ASSERT_EQ(column.pixelHeight(), pixels.y);
        ASSERT_EQ(row.pixelWidth(), pixels.x);
        int differing = 0;
        for (int y = 0; y < pixels.y; ++y) {
            differing +=
                (column.pixel(0, y) | 0xFF000000u) != (back.pixel(pixels.x - 1, y) | 0xFF000000u);
        }
        for (int x = 0; x < pixels.x; ++x) {
            differing +=
                (row.pixel(x, 0) | 0xFF000000u) != (back.pixel(x, pixels.y - 1) | 0xFF000000u);
        }
        EXPECT_EQ(differing, 0) << "pixels on the edge the kit did not paint";

        // The close button keeps its distance from the right edge at every width.
        ASSERT_FALSE(host.captionButtons().empty());
        const float fromRight =
            static_cast<float>(c.width) - host.captionButtons().front()->rect().right();
        if (closeFromRight < 0) closeFromRight = fromRight;
        EXPECT_EQ(fromRight, closeFromRight);

        host.detach();
        destroyWindow(window);
        settle();
    }
}

}  // namespace
}  // namespace qm
