// The main window on a scaled desktop (QM_SCALE=QM_TEST_SCALE; the build makes one binary at 2
// and one at 1.5, as the scale is decided once per process): the same layout in units, the
// scale's pixels on the screen, real input at the scaled positions reaching the same controls,
// and at 2 the background picture from the 2x sheet.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/window/main_window.h"
#include "tests/ui/kit_fixture.h"
#include "ui/artwork.h"

namespace qm {
namespace {

using namespace test;

#define QM_TEXT(value) QM_TEXT_OF(value)
#define QM_TEXT_OF(value) #value
constexpr float kScale = QM_TEST_SCALE;

class ScaledEnvironment : public KitEnvironment {
  public:
    void SetUp() override {
        // Before the platform starts: the scale is decided once per process.
        ::setenv("QM_SCALE", QM_TEXT(QM_TEST_SCALE), 1);
        KitEnvironment::SetUp();
        ASSERT_TRUE(xServer().startWindowManager());
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScaledEnvironment);

// Width, height, x and y of a window on the screen in pixels, as xdotool reads them.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
Geometry screenGeometry(WindowHandle window) {
    const ToolResult r =
        xdotool({"getwindowgeometry", "--shell", std::to_string(displayWindowId(window))});
    Geometry g;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// The window's size in pixels at the kit's scale.
int scaled(int units) {
    return static_cast<int>(std::ceil(kScale * static_cast<float>(units)));
}

TEST(MainWindowScaleTest, ScaledSizeWithControlsAtScaledPositions) {
    ASSERT_EQ(displayScale(), kScale);
    MainWindow window;
    window.setOpener([](const std::string&) { return true; });
    ASSERT_TRUE(window.open("手机").ok());
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window.window()); }));
    pumpFor(500ms);

    // The layout code sees the window's own size in units, as at 1x.
    EXPECT_EQ(clientRect(window.window()), (Rect{0, 0, 518, 356}));
    const Geometry g = screenGeometry(window.window());
    EXPECT_EQ(g.width, scaled(518));
    EXPECT_EQ(g.height, scaled(356));

    // A click at the scaled keyword box's position (in the window's pixels) reaches it.
    JsonDocument doc = describeHost(window.host());
    JsonValue keywords = findControl(doc.findMember("controls"), "text", "手机");
    ASSERT_TRUE(keywords);
    JsonValue r = keywords.findMember("rect");
    EXPECT_EQ(r.at(0).getDouble(), 376);  // the 1x layout
    const int x = scaled(static_cast<int>(r.at(0).getDouble() + r.at(2).getDouble() / 2));
    const int y = scaled(static_cast<int>(r.at(1).getDouble() + r.at(3).getDouble() / 2));
    ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(displayWindowId(window.window())),
                       std::to_string(x), std::to_string(y), "click", "1"})
                  .exitCode,
              0);
    EXPECT_TRUE(pumpUntil([&] {
        JsonDocument now = describeHost(window.host());
        return findControl(now.findMember("controls"), "text", "手机")
            .findMember("focused")
            .isTrue();
    }));
    // Pixels come out at the scale's size: the back buffer is painted scaled, not stretched.
    EXPECT_EQ(window.host().backgroundBuffer().pixelWidth(), scaled(518));
    window.setCloseAction([] {});  // by default a closed main window ends the program
    destroyWindow(window.window());
}

// At 2 the background is the 2x sheet pixel for pixel: at points where the 2x sheet differs
// from the 1x sheet enlarged, the window shows the 2x sheet's pixels.
TEST(MainWindowScaleTest, BackgroundFromThe2xSheet) {
    if (kScale != 2) GTEST_SKIP() << "the 2x sheet is drawn smaller at other scales";
    const Image sheet1x = Image::fromBytes(artwork::mainBackground(1));
    const Image sheet2x = Image::fromBytes(artwork::mainBackground(2));
    ASSERT_FALSE(sheet1x.empty());
    ASSERT_EQ(sheet2x.width(), 2 * sheet1x.width());
    // Two sample points well inside the window's frame (the picture starts at (5, 5) units)
    // where a 2x pixel is far from the 1x pixel it would be enlarged from: the edges of the
    // waves, where the 2x sheet is sharper.
    const auto far = [&](int x, int y) {
        const std::uint32_t fine = sheet2x.frame().pixel(x, y);
        const std::uint32_t coarse = sheet1x.frame().pixel(x / 2, y / 2);
        for (const int shift : {0, 8, 16}) {
            const int a = static_cast<int>((fine >> shift) & 0xFF);
            if (std::abs(a - static_cast<int>((coarse >> shift) & 0xFF)) >= 8) return true;
        }
        return false;
    };
    std::vector<Point> samples;
    for (int y = 40; y < 640 && samples.size() < 2; ++y) {  // inside the 2x window's frame
        for (int x = 40; x < 960 && samples.size() < 2; ++x) {
            if (far(x, y) && (samples.empty() || std::abs(samples.front().x - x) > 200)) {
                samples.push_back({x, y});
            }
        }
    }
    ASSERT_EQ(samples.size(), 2u) << "the sheets do not differ anywhere";

    MainWindow window;
    ASSERT_TRUE(window.open("手机").ok());
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window.window()); }));
    const Surface& background = window.host().backgroundBuffer();
    for (const Point& at : samples) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        EXPECT_EQ(background.pixel(10 + at.x, 10 + at.y), sheet2x.frame().pixel(at.x, at.y));
    }
    window.setCloseAction([] {});  // by default a closed main window ends the program
    destroyWindow(window.window());
}

}  // namespace
}  // namespace qm
