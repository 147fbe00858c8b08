// Drawing figures for the 518 x 356 main window (bench/main_window_scene.h), without X:
//   BM_FullRepaint      every shape and every text drawn from scratch (the worst case)
//   BM_KitCompose       what a full-window update costs in the kit: the pre-rendered
//                       background copied and each control's own surface blended over it
//   BM_ButtonRecompose  one 130 x 44 button repainted (state change) and composed into place
// Each reports median_ms and p99_ms over its iterations. Run with --benchmark_format=json.
// present_bench adds the way to the screen.
#include "bench/main_window_scene.h"

namespace qm::bench {
namespace {

void BM_FullRepaint(benchmark::State& state) {
    Surface target(kWidth, kHeight);
    FrameTimes times;
    scene().fullRepaint(target);  // fonts and glyph caches warm
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene().fullRepaint(target);
        times.add(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(target.pixels());
    }
    times.report(state);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_KitCompose(benchmark::State& state) {
    const KitFrame frame;
    Surface back(kWidth, kHeight);
    FrameTimes times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame.compose(back);
        times.add(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(back.pixels());
    }
    times.report(state);
}
BENCHMARK(BM_KitCompose)->Unit(benchmark::kMillisecond);

void BM_ButtonRecompose(benchmark::State& state) {
    ButtonUpdate update;
    Surface back(kWidth, kHeight);
    update.prepare(back);
    FrameTimes times;
    int hover = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        update.run(back, hover);
        times.add(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(back.pixels());
        hover ^= 1;
    }
    times.report(state);
}
BENCHMARK(BM_ButtonRecompose)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
