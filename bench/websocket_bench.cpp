// Round trips through the whole WebSocket stack (HttpClient, WebSocketClient, thread pool,
// dispatcher) against the node `ws` echo server: small DevTools-sized messages, and large
// ones as page contents and screenshots come back. Needs node and tests/node/node_modules
// (scripts/setup).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "net/http_client.h"
#include "net/websocket_client.h"
#include "support/thread_pool.h"
#include "tests/common/node_server.h"

namespace {

using namespace std::chrono_literals;

// What the dispatcher received last; the benchmark waits for each echo.
struct Mailbox {
    // The mutex guards received and lastSize, which put updates from the dispatcher and waitFor
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    size_t received = 0;
    size_t lastSize = 0;

    void put(size_t size) {
        std::lock_guard lock(mutex);
        ++received;
        lastSize = size;
        changed.notify_all();
    }
    // received only grows, so count is a running total across all benchmarks; the wait returns
    // false after 60 s without reaching it.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return received >= count; });
    }
};

struct Stack {
    Mailbox mailbox;
    qm::ThreadPool pool;
    qm::HttpClient http;
    qm::WebSocketClient ws{http, pool};
    qm::HttpClientId client = 0;
};

// Global because the dispatcher lambda captures nothing; main points it at its own Stack before
// installing the dispatcher.
Stack* stack = nullptr;

void echo(benchmark::State& state, const std::string& message) {
    // Starts from the echoes already received by earlier benchmarks, read under the lock; each
    // iteration then waits for exactly one more.
    size_t expected = 0;
    {
        std::lock_guard lock(stack->mailbox.mutex);
        expected = stack->mailbox.received;
    }
    for (auto _ : state) {
        if (!stack->ws.sendTextFrame(stack->client, message) ||
            !stack->mailbox.waitFor(++expected)) {
            state.SkipWithError("echo lost");
            return;
        }
    }
    // Only the size of the last echo is checked, once after the loop.
    if (stack->mailbox.lastSize != message.size()) state.SkipWithError("echo changed size");
    // Counts the bytes of one direction for each round trip.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void smallRoundTrip(benchmark::State& state) {
    echo(state,
         R"({"id":123456,"result":{"result":{"type":"number","value":2,"description":"2"}}})");
}
BENCHMARK(smallRoundTrip)->UseRealTime();

// state.range(0): message size in MiB.
void largeRoundTrip(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::string message = R"({"id":1,"result":{"data":")";
    // Filler sized so that the header, the filler and the three closing characters come to exactly
    // size bytes; for 1 MiB that is 1,048,576.
    message.append(size - message.size() - 3, 'x');
    message += "\"}}";
    echo(state, message);
}
BENCHMARK(largeRoundTrip)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qm::test::NodeServer server("echo");
    if (server.port() == 0) {
        std::fprintf(stderr, "node or the ws package missing: run scripts/setup\n");
        return 1;
    }
    Stack local;
    stack = &local;
    if (!local.pool.start(5, 20)) return 1;
    local.ws.setDispatcher(
        [](std::string message, std::string) { stack->mailbox.put(message.size()); });
    std::mutex mutex;
    std::condition_variable changed;
    bool upgraded = false;
    // upgraded follows the latest event, so a later event other than Upgraded sets it false again.
    // It is set under the same mutex that the wait below holds.
    local.ws.setConnectionEventHandler([&](int32_t, qm::WebSocketEvent event) {
        std::lock_guard lock(mutex);
        upgraded = event == qm::WebSocketEvent::Upgraded;
        changed.notify_all();
    });
    local.client = local.http.createClient();
    local.http.setExtra(local.client, 1);
    local.ws.addReceiveBuffer(1);
    local.ws.addUpgradePath(1, "/");
    // The dispatcher and the event handler are installed above, before this call starts the
    // connection.
    if (!local.http.start(local.client, "127.0.0.1", server.port())) return 1;
    {
        std::unique_lock lock(mutex);
        // Benchmarks run only after the upgrade; without one within 15 s the program exits with 1.
        if (!changed.wait_for(lock, 15s, [&] { return upgraded; })) {
            std::fprintf(stderr, "no WebSocket upgrade\n");
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    local.pool.stop(0, 10000);
    return 0;
}
