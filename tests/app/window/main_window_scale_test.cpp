// The main window on a 2x desktop (QM_SCALE=2): the same layout in units, twice the pixels on
// the screen, and real input at twice the positions reaching the same controls.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "app/window/main_window.h"
#include "tests/ui/kit_fixture.h"

namespace qm {
namespace {

using namespace test;

class ScaledEnvironment : public KitEnvironment {
  public:
    void SetUp() override {
        // Before the platform starts: the scale is decided once per process.
        ::setenv("QM_SCALE", "2", 1);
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

TEST(MainWindowScaleTest, TwiceTheSizeWithControlsAtTwiceThePositions) {
    ASSERT_EQ(displayScale(), 2.0f);
    MainWindow window;
    window.setOpener([](const std::string&) { return true; });
    ASSERT_TRUE(window.open("手机").ok());
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window.window()); }));
    pumpFor(500ms);

    // The layout code sees the window's own size in units, as at 1x.
    EXPECT_EQ(clientRect(window.window()), (Rect{0, 0, 518, 356}));
    const Geometry g = screenGeometry(window.window());
    EXPECT_EQ(g.width, 2 * 518);
    EXPECT_EQ(g.height, 2 * 356);

    // A click at twice the keyword box's position (in the window's pixels) reaches it.
    JsonDocument doc = describeHost(window.host());
    JsonValue keywords = findControl(doc.findMember("controls"), "text", "手机");
    ASSERT_TRUE(keywords);
    JsonValue r = keywords.findMember("rect");
    EXPECT_EQ(r.at(0).getDouble(), 376);  // the 1x layout
    const int x = 2 * static_cast<int>(r.at(0).getDouble() + r.at(2).getDouble() / 2);
    const int y = 2 * static_cast<int>(r.at(1).getDouble() + r.at(3).getDouble() / 2);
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
    // Pixels come out at twice the size: the back buffer is painted at 2x, not stretched.
    EXPECT_EQ(window.host().backgroundBuffer().pixelWidth(), 2 * 518);
    destroyWindow(window.window());
}

}  // namespace
}  // namespace qm
