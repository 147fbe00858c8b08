// Presenting a window's back buffer: the whole 518 x 356 main window and one button-sized
// rectangle. Uses $DISPLAY when set, otherwise starts its own Xvfb.
// Counters: median_us and p99_us per frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/surface.h"
#include "platform/window.h"
#include "tests/platform/xvfb_fixture.h"

namespace qm {
namespace {

constexpr int kWidth = 518;
constexpr int kHeight = 356;

struct BenchWindow {
    WindowHandle window;
    Surface surface{kWidth, kHeight};

    BenchWindow() {
        WindowOptions options;
        options.x = 50;
        options.y = 50;
        options.width = kWidth;
        options.height = kHeight;
        window = createWindow(options);
        showWindow(window, ShowCommand::show);
        surface.fill(0xFF3060A0);
        // Let the map and the first expose go through before timing.
        waitPumping([] { return false; }, std::chrono::milliseconds(200));
    }
};

BenchWindow& benchWindow() {
    static BenchWindow instance;
    return instance;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void present(benchmark::State& state, Rect rect) {
    auto& w = benchWindow();
    if (!isWindow(w.window)) {
        state.SkipWithError("no window");
        return;
    }
    std::vector<double> micros;
    std::uint32_t shade = 0;
    for (auto _ : state) {
        // A changing colour so every frame carries new pixels.
        w.surface.fillRect(rect, 0xFF000000 | (shade++ & 0xFFFFFF));
        const auto start = std::chrono::steady_clock::now();
        const bool ok = presentSurface(w.window, w.surface, rect);
        const auto took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(ok);
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    state.counters["shared_memory"] = sharedMemoryPresent() ? 1 : 0;
    reportPercentiles(state, micros);
}

void BM_PresentFullWindow(benchmark::State& state) {
    present(state, {0, 0, kWidth, kHeight});
}
void BM_PresentButtonRect(benchmark::State& state) {
    present(state, {200, 150, 130, 44});
}

BENCHMARK(BM_PresentFullWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentButtonRect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm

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
    qm::installMessagePump();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qm::closeThreadDisplay();
    return 0;
}
