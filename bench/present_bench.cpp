// The way to the screen for the 518 x 356 main window (bench/main_window_scene.h):
//   BM_PresentFullWindow / BM_PresentButtonRect   presenting alone: the whole back buffer, and
//                                                 one 130 x 44 button rectangle
//   BM_FrameFullRepaint   a full frame at its worst: everything drawn from scratch, presented
//   BM_FrameKitCompose    a full frame as the kit makes it: controls composed, presented
//   BM_FrameButtonUpdate  one button changes state: repainted, composed, its rectangle presented
// Each reports median_ms and p99_ms per frame, and shared_memory (1 when MIT-SHM was used).
// Uses $DISPLAY when set, otherwise starts its own Xvfb.

#include <cstdio>
#include <cstdlib>

#include "bench/main_window_scene.h"
#include "platform/window.h"
#include "tests/common/xvfb_fixture.h"

namespace qm::bench {
namespace {

struct BenchWindow {
    WindowHandle window;
    Surface back{kWidth, kHeight};

    BenchWindow() {
        WindowOptions options;
        options.x = 50;
        options.y = 50;
        options.width = kWidth;
        options.height = kHeight;
        window = createWindow(options);
        showWindow(window, ShowCommand::show);
        back.fill(0xFF3060A0);
        // Let the map and the first expose go through before timing.
        waitPumping([] { return false; }, std::chrono::milliseconds(200));
    }
};

BenchWindow& benchWindow() {
    static BenchWindow instance;
    return instance;
}

// Times `frame` (which draws into the back buffer and returns the rectangle to present)
// together with presenting that rectangle.
template <typename Frame>
void measure(benchmark::State& state, Frame frame) {
    auto& w = benchWindow();
    if (!isWindow(w.window)) {
        state.SkipWithError("no window");
        return;
    }
    FrameTimes times;
    int step = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Rect dirty = frame(w.back, step++);
        const bool ok = presentSurface(w.window, w.back, dirty);
        times.add(std::chrono::steady_clock::now() - start);
        if (!ok) {
            state.SkipWithError("present failed");
            return;
        }
    }
    state.counters["shared_memory"] = sharedMemoryPresent() ? 1 : 0;
    times.report(state);
}

void presentOnly(benchmark::State& state, Rect rect) {
    // A new colour each frame (a fill of a few microseconds, inside the timing).
    measure(state, [rect](Surface& back, int step) {
        back.fillRect(rect, 0xFF000000 | (static_cast<std::uint32_t>(step) & 0xFFFFFF));
        return rect;
    });
}

void BM_PresentFullWindow(benchmark::State& state) {
    presentOnly(state, {0, 0, kWidth, kHeight});
}
void BM_PresentButtonRect(benchmark::State& state) {
    presentOnly(state, {200, 150, 130, 44});
}

void BM_FrameFullRepaint(benchmark::State& state) {
    measure(state, [](Surface& back, int) {
        scene().fullRepaint(back);
        return back.bounds();
    });
}

void BM_FrameKitCompose(benchmark::State& state) {
    const KitFrame frame;
    measure(state, [&frame](Surface& back, int) {
        frame.compose(back);
        return back.bounds();
    });
}

void BM_FrameButtonUpdate(benchmark::State& state) {
    ButtonUpdate update;
    update.prepare(benchWindow().back);
    measure(state, [&update](Surface& back, int step) {
        update.run(back, step & 1);
        return update.dirty();
    });
}

BENCHMARK(BM_PresentFullWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentButtonRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameFullRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameKitCompose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameButtonUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    qm::test::XvfbServer server;
    if (!std::getenv("DISPLAY") && !server.start()) {
        std::fputs("present_bench: no X display and Xvfb did not start\n", stderr);
        return 1;
    }
    if (!qm::initPlatform()) {
        std::fputs("present_bench: cannot open the X display\n", stderr);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qm::closeThreadDisplay();
    return 0;
}
