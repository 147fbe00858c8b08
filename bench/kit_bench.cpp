// The kit's way to the screen on a 518 x 356 host with the main window's set of controls
// (caption, picture background, panels, labels, a list of 15 rows, buttons):
//   BM_KitFullFrame     compose the whole window and present it
//   BM_KitButtonState   one button state change: paint its surface, compose its rectangle,
//                       present it
//   BM_KitIdleCpu       process CPU time while the window sits idle for 10 s
//   BM_WrappedEditPaste a 1 MB paste into a wrapped multi-line edit (the keyword box's kind),
//                       on the UI thread, until it is painted
//   BM_WrappedEditResize a resize of that edit holding the 1 MB text, until it is painted
// Uses $DISPLAY when set, otherwise starts its own Xvfb.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/main_window_scene.h"
#include "support/message_pump.h"
#include "tests/common/xvfb_fixture.h"
#include "ui/artwork.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/host.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/panel.h"

namespace qm::bench {
namespace {

// Builds the whole main-window scene in its constructor and tears it down in its destructor. Each
// benchmark makes one before its timed loop, so setup is never measured.
struct KitWindow {
    KitWindow() {
        KitWindowOptions o;
        o.title = "关键词挖掘";
        o.width = kWidth;
        o.height = kHeight;
        o.show = true;
        // The window must exist before the host attaches and the controls are created, since each
        // of them takes its handle.
        window = createKitWindow(o);
        (void)host.attach(window, {.background = artwork::mainBackground(), .captionFlags = 276});
        const Font font{"微软雅黑", 12};
        (void)panels[0].create(window, 12, 40, 200, 140, "关键词", {.font = font});
        (void)panels[1].create(window, 220, 40, 286, 300, "结果", {.font = font});
        (void)panels[2].create(window, 12, 190, 200, 150, "设置", {.font = font});
        const char* texts[] = {"浏览器路径：", "采集层数：",     "运行状态：等待开始",
                               "共0个关键词",  "每行一个关键词", "提示：先打开浏览器",
                               "版本 1.0",     "已采集：0",      "用时：0秒",
                               "线程：1",      "端口：9999",     "完成"};
        // Lays the labels out in two columns 95 px apart and six rows 20 px apart; for example, i
        // = 5 goes to x = 20 + 95 = 115, y = 200 + 2 × 20 = 240.
        for (int i = 0; i < 12; ++i) {
            // Each label sits behind a unique_ptr, so its address stays fixed while the vector
            // grows.
            labels.push_back(std::make_unique<UiLabel>());
            (void)labels.back()->create(window, 20 + (i % 2) * 95, 200 + (i / 2) * 20, 90, 18,
                                        texts[i], {.font = font});
        }
        (void)list.create(window, 228, 60, 270, 270);
        list.addColumn(0, "ID", 40);
        list.addColumn(0, "关键词", 130);
        list.addColumn(0, "来源", 60);
        list.addColumn(0, "层", 30);
        for (int r = 0; r < 15; ++r) {
            // insertRow returns the index of the new row, and the remaining cells are set through
            // that index.
            const int row = list.insertRow(0, std::to_string(r + 1));
            list.setCellText(row, 2, "手机壳定制" + std::to_string(r));
            list.setCellText(row, 3, "手机");
            list.setCellText(row, 4, "1");
        }
        (void)start.create(window, 20, 140, 90, 30, "开始采集(&S)");
        (void)browser.create(window, 115, 140, 90, 30, "打开浏览器");
        start.setAnimation(0, 0);  // the state change itself, not its cross-fade frames
        // Pumps for 200 ms so the creation messages are handled, then presents once, so every
        // benchmark starts from a composed window.
        pumpMessages(std::chrono::milliseconds(200));
        host.presentRect();
    }
    ~KitWindow() {
        // The host is detached before the window it is attached to is destroyed.
        host.detach();
        destroyWindow(window);
    }
    WindowHandle window;
    UiHost host;
    UiPanel panels[3];
    std::vector<std::unique_ptr<UiLabel>> labels;
    UiListView list;
    UiButton start;
    UiButton browser;
};

// Each presentRect is also timed with steady_clock into FrameTimes, whose figures report adds to
// the benchmark's own results.
void BM_KitFullFrame(benchmark::State& state) {
    KitWindow w;
    FrameTimes times;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        w.host.presentRect();
        times.add(std::chrono::steady_clock::now() - t0);
    }
    times.report(state);
}
BENCHMARK(BM_KitFullFrame)->Unit(benchmark::kMicrosecond);

void BM_KitButtonState(benchmark::State& state) {
    KitWindow w;
    FrameTimes times;
    bool hover = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Flipping hover every iteration makes each pass a real state change: enter, leave, enter,
        // and so on.
        hover = !hover;
        // The event goes straight to the button at (0, 0) instead of passing through the message
        // queue.
        w.start.deliver(hover ? kKitMouseEnter : kKitMouseLeave, 0, 0);
        // Processing the redraw queue inside the timed span counts the paint, the compose and the
        // present of the change.
        w.host.redrawQueue().process();
        times.add(std::chrono::steady_clock::now() - t0);
    }
    times.report(state);
}
BENCHMARK(BM_KitButtonState)->Unit(benchmark::kMicrosecond);

// 1 MB of keyword lines, every tenth one long enough to wrap several times.
std::string megabyteOfKeywords() {
    std::string text;
    // The loop stops once the text reaches 1,048,576 bytes, so it ends a little past 1 MB, on a
    // whole CRLF line.
    for (int i = 0; text.size() < (1u << 20); ++i) {
        text += "手机壳定制关键词" + std::to_string(i);
        if (i % 10 == 0) {
            for (int k = 0; k < 8; ++k) text += " 相关搜索的长句子";
        }
        text += "\r\n";
    }
    return text;
}

struct WrappedEdit {
    // Builds a 260 × 200 window with one 190 px wide multi-line edit that has a vertical scroll
    // bar, then pumps for 100 ms so creation settles before measuring.
    WrappedEdit() {
        KitWindowOptions o;
        o.title = "wrapped edit";
        o.width = 260;
        o.height = 200;
        o.show = true;
        window = createKitWindow(o);
        (void)host.attach(window, {.captionFlags = 0});
        (void)edit.create(window, 10, 10, 190, 150, {},
                          {.multiLine = true, .scrollBars = kEditScrollVertical});
        pumpMessages(std::chrono::milliseconds(100));
    }
    ~WrappedEdit() {
        host.detach();
        destroyWindow(window);
    }
    WindowHandle window;
    UiHost host;
    UiEdit edit;
};

void BM_WrappedEditPaste(benchmark::State& state) {
    WrappedEdit w;
    const std::string text = megabyteOfKeywords();
    FrameTimes times;
    for (auto _ : state) {
        // Clearing the text and repainting happen with timing paused, so the library counts only
        // the paste.
        state.PauseTiming();
        w.edit.setText({});
        w.host.redrawQueue().process();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        // After the text is cleared, replaceSelection inserts the whole megabyte at an empty
        // selection.
        w.edit.replaceSelection(text);
        w.host.redrawQueue().process();
        times.add(std::chrono::steady_clock::now() - t0);
    }
    times.report(state);
}
BENCHMARK(BM_WrappedEditPaste)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WrappedEditResize(benchmark::State& state) {
    WrappedEdit w;
    // The text is set and painted once before the loop, so each iteration measures only rewrapping
    // and repainting.
    w.edit.setText(megabyteOfKeywords());
    w.host.redrawQueue().process();
    FrameTimes times;
    bool wide = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        wide = !wide;
        // Alternating between 230 and the created width of 190 makes every iteration a real change
        // in width.
        w.edit.setWidth(wide ? 230.0f : 190.0f);
        w.host.redrawQueue().process();
        times.add(std::chrono::steady_clock::now() - t0);
    }
    times.report(state);
}
BENCHMARK(BM_WrappedEditResize)->Iterations(6)->Unit(benchmark::kMillisecond);

double cpuMs() {
    // Adds user and system CPU time of the whole process, all threads included, in milliseconds;
    // for example, 1 s user plus 250,000 µs system gives 1250 ms.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_KitIdleCpu(benchmark::State& state) {
    KitWindow w;
    // Pumps for 500 ms first, so the start-up work of the window is not counted as idle.
    pumpMessages(std::chrono::milliseconds(500));
    for (auto _ : state) {
        const double before = cpuMs();
        // Because the predicate always returns false, the call pumps messages for the full 10 s.
        waitPumping([] { return false; }, std::chrono::seconds(10),
                    std::chrono::milliseconds(1000));
        // The counter holds the CPU milliseconds used across those 10 s of idling.
        state.counters["cpu_ms_per_10s"] = cpuMs() - before;
    }
}
BENCHMARK(BM_KitIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    qm::test::XvfbServer server;
    // The Xvfb server is started only when $DISPLAY is unset; otherwise the object is just never
    // started.
    if (!std::getenv("DISPLAY") && !server.start()) {
        std::fputs("kit_bench: no X display and Xvfb did not start\n", stderr);
        return 1;
    }
    if (!qm::initKit()) {
        std::fputs("kit_bench: cannot open the X display\n", stderr);
        return 1;
    }
    // The message pump is installed before any benchmark runs, since every scene pumps messages.
    qm::installMessagePump();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The thread's display closes only after all benchmarks have destroyed their windows.
    qm::closeThreadDisplay();
    return 0;
}
