// Throughput of the demo search service: search pages answered per second over keep-alive
// connections, one connection per client thread. The service must reach 5,000 pages/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "demo/demo_search_service.h"
#include "tests/common/raw_http_connection.h"

namespace {

// Each benchmark thread opens its own keep-alive connection to a demo search service and requests
// search pages in a loop, reporting pages and body bytes per second in real time. Two services
// live for the whole process, one with default options and one with pages of at least 300 KB. Both
// start on the first call to serviceFor.
constexpr int kKeywords = 64;

// One service per page size for the whole run; started on first use.
qm::DemoSearchService& serviceFor(std::size_t pageBytes) {
    static qm::DemoSearchService small(qm::DemoSearchOptions{});
    static qm::DemoSearchService large(qm::DemoSearchOptions{.minPageBytes = 300 * 1024});
    qm::DemoSearchService& service = pageBytes == 0 ? small : large;
    // A function-local static is initialised only once, even when several benchmark threads call
    // in together, so both services are started a single time; the start result is ignored here.
    static const bool started = small.start() && large.start();
    (void)started;
    return service;
}

std::vector<std::string> searchTargets() {
    std::vector<std::string> targets;
    for (int i = 0; i < kKeywords; ++i) {
        targets.push_back(qm::test::searchTarget("%E6%89%8B%E6%9C%BA" + std::to_string(i)));
    }
    return targets;
}

void fetchPages(benchmark::State& state, std::size_t pageBytes) {
    qm::DemoSearchService& service = serviceFor(pageBytes);
    qm::test::RawHttpConnection client(service.port());
    std::vector<std::string> targets = searchTargets();
    // Starting at the thread index puts threads on different targets: with 4 threads, thread 2
    // asks for targets 2, 3, 4 and so on, wrapping after 63.
    std::size_t next = static_cast<std::size_t>(state.thread_index());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto response = client.get(targets[next++ % targets.size()]);
        // A missing or non-200 response ends this thread's loop with an error instead of counting
        // a page.
        if (!response || response->status != 200) {
            state.SkipWithError("search request failed");
            break;
        }
        bytes += static_cast<std::int64_t>(response->body.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void BM_SearchPages(benchmark::State& state) {
    fetchPages(state, 0);
}
void BM_SearchPages300KB(benchmark::State& state) {
    fetchPages(state, 300 * 1024);
}

BENCHMARK(BM_SearchPages)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(BM_SearchPages300KB)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
