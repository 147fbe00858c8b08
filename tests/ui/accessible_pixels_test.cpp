// Boxes on the accessibility bus in the screen's pixels on a scaled desktop: one binary at
// QM_SCALE=2 and one at the X resources' Xft.dpi 120 (1.25), as the scale is decided once per
// process. A python3-pyatspi reader on a private accessibility bus reads every control's
// extents, which must be its box on the screen: the window's X geometry plus the control's
// units times the scale; a point at a button's pixel centre finds the button.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "platform/accessibility.h"
#include "tests/common/accessibility_bus.h"
#include "tests/ui/kit_fixture.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/list_view.h"

namespace qm {
namespace {

using namespace test;

#define QM_TEXT(value) QM_TEXT_OF(value)
#define QM_TEXT_OF(value) #value

class ScaledBusEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(xServer().start()) << "Xvfb did not start";
        // Before the platform starts: the scale is decided once per process.
#ifdef QM_TEST_DPI
        ::unsetenv("QM_SCALE");
        const auto set = runTool({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                  "RESOURCE_MANAGER", "Xft.dpi:\t" QM_TEXT(QM_TEST_DPI) "\n"});
        ASSERT_EQ(set.exitCode, 0) << set.output;
#else
        ::setenv("QM_SCALE", QM_TEXT(QM_TEST_SCALE), 1);
#endif
        ::setenv("XMODIFIERS", "@im=quillmoor-absent", 1);
        ASSERT_TRUE(initKit());
        installMessagePump();
        bus_ = std::make_unique<AccessibilityBus>();
        ASSERT_TRUE(bus_->start());
        ::setenv("QM_A11Y", "1", 1);
        startAccessibilityWhenWanted();
        ASSERT_TRUE(pumpUntil([] { return accessibilityActive(); }, 20s))
            << "the bridge did not start";
    }
    void TearDown() override {
        bus_.reset();
        closeThreadDisplay();
        xServer().stop();
    }

  private:
    std::unique_ptr<AccessibilityBus> bus_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ScaledBusEnvironment);

// The window's client area on the screen, as xdotool reads it from the server.
Rect xGeometry(WindowHandle window) {
    const ToolResult r =
        xdotool({"getwindowgeometry", "--shell", std::to_string(displayWindowId(window))});
    Rect g;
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

// Reader output "name x y w h" as boxes by name.
std::map<std::string, Rect> boxesOf(const std::vector<std::string>& lines) {
    std::map<std::string, Rect> boxes;
    for (const std::string& line : lines) {
        std::istringstream cells(line);
        std::string name;
        Rect box;
        if (std::getline(cells, name, '\t') && cells >> box.x >> box.y >> box.width >> box.height) {
            boxes[name] = box;
        }
    }
    return boxes;
}

TEST(AccessiblePixelsTest, ExtentsAndHitTestsAreInScreenPixels) {
    const float scale = displayScale();
#ifdef QM_TEST_DPI
    ASSERT_EQ(scale, 1.25f);
#else
    ASSERT_EQ(scale, static_cast<float>(QM_TEST_SCALE));
#endif
    KitWindowOptions o;
    o.title = "像素";
    o.x = 33;
    o.y = 21;
    o.width = 421;
    o.height = 263;
    o.show = true;
    const WindowHandle window = createKitWindow(o);
    ASSERT_TRUE(window);
    UiHost host;
    ASSERT_TRUE(host.attach(window, {.captionFlags = 0}));
    // Odd units, so that 1.25 puts edges inside pixels.
    UiLabel label;
    UiEdit edit;
    UiButton button;
    UiListView list;
    ASSERT_TRUE(label.create(window, 11, 41, 77, 21, "路径："));
    ASSERT_TRUE(edit.create(window, 91, 41, 149, 21, "天气"));
    edit.setAccessibleName("路径");
    ASSERT_TRUE(button.create(window, 251, 37, 81, 27, "打开"));
    ASSERT_TRUE(list.create(window, 13, 131, 301, 121));
    list.addColumn(0, "ID", 41);
    list.setAccessibleName("结果");
    list.appendRow({"1"});
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window); }));
    settle();

    const auto lines = runAtSpiReader(R"(
frame = top_level(application(), 'frame')
for depth, acc in walk(frame):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    say(acc.name, x, y, w, h)
row = find(frame, '结果').getChildAtIndex(0)
x, y, w, h = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
say('row', x, y, w, h)
button = find(frame, '打开', 'push button')
x, y, w, h = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
hit = frame.queryComponent().getAccessibleAtPoint(x + w // 2, y + h // 2, pyatspi.DESKTOP_COORDS)
say('hit', hit.name if hit is not None else None)
)");
    std::map<std::string, Rect> boxes = boxesOf(lines);
    const Rect frame = xGeometry(window);
    EXPECT_EQ(boxes["像素"], frame);
    // An edge inside a pixel (1.25) counts that pixel on either side, as the scale's rounding
    // of units decides; a whole edge must match exactly.
    auto near = [&](int got, float edge) {
        const float pixels = edge * scale;
        return std::abs(pixels - std::round(pixels)) < 0.01f ? got == static_cast<int>(pixels)
                                                             : std::abs(got - pixels) <= 1.0f;
    };
    const std::pair<std::string, const UiControl*> controls[] = {
        {"路径：", &label}, {"路径", &edit}, {"打开", &button}, {"结果", &list}};
    for (const auto& [name, control] : controls) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(boxes.contains(name));
        const Rect got = boxes[name];
        const RectF units = control->rect();
        EXPECT_TRUE(near(got.x - frame.x, units.x)) << got.x - frame.x << " for " << units.x;
        EXPECT_TRUE(near(got.y - frame.y, units.y)) << got.y - frame.y << " for " << units.y;
        EXPECT_TRUE(near(got.x - frame.x + got.width, units.right()))
            << got.width << " for " << units.width;
        EXPECT_TRUE(near(got.y - frame.y + got.height, units.bottom()))
            << got.height << " for " << units.height;
    }
    // The list's first row lies inside the list, in pixels too.
    const Rect row = boxes["row"];
    const Rect listBox = boxes["结果"];
    EXPECT_TRUE(row.width > 0 && row.x >= listBox.x && row.right() <= listBox.right() &&
                row.y >= listBox.y && row.bottom() <= listBox.bottom())
        << row.x << "," << row.y << " " << row.width << "x" << row.height;
    EXPECT_EQ(lines.back(), "hit\t打开");
    host.detach();
    destroyWindow(window);
    settle();
}

}  // namespace
}  // namespace qm
