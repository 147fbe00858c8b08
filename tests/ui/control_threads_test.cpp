// A worker changes label texts and button states while the window's thread paints: every
// change reaches the host thread in order, the last one wins, and nothing races (run under
// ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/ui/control_fixture.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/scroll_bar.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

TEST(ControlThreadsTest, TenThousandChangesFromAWorkerKeepTheirLastState) {
    HostedWindow w;
    UiLabel status;
    UiButton start;
    UiScrollBar bar;
    ASSERT_TRUE(status.create(w.window, 10, 10, 280, 24, "运行状态："));
    ASSERT_TRUE(start.create(w.window, 10, 50, 130, 44, "开始采集"));
    ASSERT_TRUE(
        bar.create(w.window, 150, 50, 10, 120, {.maximum = 10000, .orientation = kScrollVertical}));
    settle();
    const int paintsBefore = status.paintCount();

    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 10000; ++i) {
            status.setText("运行状态：正在采集第" + std::to_string(i) + "个");
            start.setDisabled(i % 2 == 0);
            if (i % 100 == 0) start.setText(i % 200 == 0 ? "停止采集" : "开始采集");
            bar.setPosition(i);
        }
        status.setText("运行状态：任务完成");
        start.setDisabled(false);
        start.setText("开始采集");
        done = true;
    });
    // The window's thread paints (and describes) all along.
    while (!done) {
        pumpFor(std::chrono::milliseconds(2));
        (void)w.host.describe();
    }
    worker.join();
    // The last changes reach the window's thread behind the backlog of the worker's, which a
    // slow (sanitized, loaded) machine may still be working through.
    EXPECT_TRUE(pumpUntil([&] { return status.text() == "运行状态：任务完成"; }, 30s));
    settle();
    EXPECT_EQ(status.text(), "运行状态：任务完成");
    EXPECT_EQ(start.text(), "开始采集");
    EXPECT_FALSE(start.disabled());
    EXPECT_EQ(start.state(), kButtonNormal);
    EXPECT_EQ(bar.position(), 9999);
    EXPECT_GT(status.paintCount(), paintsBefore);
    JsonDocument tree = w.tree();
    EXPECT_TRUE(findControl(tree.findMember("controls"), "text", "运行状态：任务完成"));
}

}  // namespace
}  // namespace qm
