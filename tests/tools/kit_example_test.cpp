// The kit example program on a real X server: it shows its window, counts clicks on its
// button (mouse and Alt+C) and ends on its close box.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/xvfb_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::runTool;

TEST(KitExample, CountsClicksAndClosesFromItsCloseBox) {
    test::XvfbServer server;
    ASSERT_TRUE(server.start());
    // Its standard output on a pipe: a line for each click.
    test::ChildProcess example({QM_BINARY_DIR "/tools/quillmoor-kit-example"},
                               {.capture = test::Capture::Output});
    ASSERT_TRUE(example.running());
    const auto found = runTool(
        {"xdotool", "search", "--sync", "--name", "^Quillmoor kit example$", "getwindowgeometry"});
    ASSERT_EQ(found.exitCode, 0);
    int left = -1;
    int top = -1;
    const auto at = found.output.find("Position: ");
    ASSERT_NE(at, std::string::npos) << found.output;
    ASSERT_EQ(std::sscanf(found.output.c_str() + at, "Position: %d,%d", &left, &top), 2);
    // Centred on the 1280 x 800 screen when no window manager places it.
    EXPECT_EQ(left, (1280 - 360) / 2);
    EXPECT_EQ(top, (800 - 200) / 2);

    const auto point = [&](int x, int y) {
        return std::vector<std::string>{"xdotool", "mousemove", std::to_string(left + x),
                                        std::to_string(top + y)};
    };
    auto click = point(180, 142);  // the button's centre
    click.insert(click.end(), {"click", "1"});
    ASSERT_EQ(runTool(click).exitCode, 0);
    EXPECT_EQ(example.readLine(), "clicked 1");

    // Pressed on the button but released elsewhere: no click.
    auto away = point(180, 142);
    away.insert(away.end(), {"mousedown", "1", "mousemove", std::to_string(left + 20),
                             std::to_string(top + 180), "mouseup", "1"});
    ASSERT_EQ(runTool(away).exitCode, 0);

    // The underlined letter (the pointer rests over the window, which has the keyboard).
    ASSERT_EQ(runTool({"xdotool", "key", "alt+c"}).exitCode, 0);
    EXPECT_EQ(example.readLine(), "clicked 2");

    auto close = point(360 - 22, 16);
    close.insert(close.end(), {"click", "1"});
    ASSERT_EQ(runTool(close).exitCode, 0);
    EXPECT_EQ(example.wait(5s), 0);
    EXPECT_EQ(example.readLine(1s), std::nullopt);  // nothing more was printed
}

}  // namespace
}  // namespace qm
