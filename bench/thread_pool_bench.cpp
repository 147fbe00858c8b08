// Thread pool figures: how long a submitted task waits before it runs on an idle pool, and
// how many tasks per second the pool gets through. Run with --benchmark_format=json.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "support/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> runAt{0};
std::atomic<std::int64_t> finished{0};

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void recordRunTime(std::intptr_t, std::intptr_t) {
    runAt.store(nowNs());
}
void countTask(std::intptr_t, std::intptr_t) {
    finished.fetch_add(1, std::memory_order_relaxed);
}

void waitForCount(std::int64_t count) {
    while (finished.load() < count) std::this_thread::yield();
}

// Submit-to-run latency on a pool whose workers all wait for work.
void BM_SubmitToRunLatency(benchmark::State& state) {
    qm::ThreadPool pool;
    if (!pool.start(static_cast<int>(state.range(0)))) {
        state.SkipWithError("pool did not start");
        return;
    }
    for (auto _ : state) {
        runAt.store(0);
        const std::int64_t submitted = nowNs();
        if (!pool.submitRoutine(recordRunTime)) {
            state.SkipWithError("submit refused");
            break;
        }
        std::int64_t ran = 0;
        while ((ran = runAt.load()) == 0) {
        }
        state.SetIterationTime(static_cast<double>(ran - submitted) / 1e9);
    }
    (void)pool.stop(0);
}
BENCHMARK(BM_SubmitToRunLatency)->Arg(1)->Arg(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1,000,000 empty tasks from one submitter, timed until the last one has run.
void BM_MillionEmptyTasks(benchmark::State& state) {
    constexpr std::int64_t kTasks = 1'000'000;
    qm::ThreadPool pool;
    const int workers = static_cast<int>(state.range(0));
    if (!pool.start(workers, workers)) {
        state.SkipWithError("pool did not start");
        return;
    }
    for (auto _ : state) {
        finished.store(0);
        for (std::int64_t i = 0; i < kTasks; ++i) {
            if (!pool.submitRoutine(countTask)) {
                state.SkipWithError("submit refused");
                return;
            }
        }
        waitForCount(kTasks);
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    (void)pool.stop(0);
}
BENCHMARK(BM_MillionEmptyTasks)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with std::function tasks, the form the DevTools dispatch submits.
void BM_MillionEmptyFunctionTasks(benchmark::State& state) {
    constexpr std::int64_t kTasks = 1'000'000;
    qm::ThreadPool pool;
    if (!pool.start(4, 4)) {
        state.SkipWithError("pool did not start");
        return;
    }
    for (auto _ : state) {
        finished.store(0);
        for (std::int64_t i = 0; i < kTasks; ++i) {
            if (!pool.submit([] { finished.fetch_add(1, std::memory_order_relaxed); })) {
                state.SkipWithError("submit refused");
                return;
            }
        }
        waitForCount(kTasks);
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
    (void)pool.stop(0);
}
BENCHMARK(BM_MillionEmptyFunctionTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
