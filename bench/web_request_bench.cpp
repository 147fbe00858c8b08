// Sequential fetches of a 300 KB page through webRequest, beside plain libcurl fetching the
// same address the same number of times. The server runs in a child process so that the CPU
// time reported (process CPU) is the client's alone.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/web_request.h"
#include "tests/common/test_http_server.h"

namespace {

constexpr std::size_t kPageSize = 300 * 1024;
std::string pageUrl;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// state.range(0): the body conversion (0 = raw bytes, as curl returns them; 1 = UTF-8
// repaired, as the collection run asks).
void webRequestPages(benchmark::State& state) {
    qm::WebRequestOptions options;
    options.cookies = "sid=bench";
    options.conversion = static_cast<qm::WebConversion>(state.range(0));
    for (auto _ : state) {
        const std::string page = qm::webRequest(pageUrl, options);
        if (page.size() != kPageSize) state.SkipWithError("short page");
        benchmark::DoNotOptimize(page.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void plainCurlPages(benchmark::State& state) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, pageUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_COOKIE, "sid=bench");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    std::string page;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page);
    for (auto _ : state) {
        page.clear();
        if (curl_easy_perform(easy) != CURLE_OK || page.size() != kPageSize) {
            state.SkipWithError("curl failed");
        }
        benchmark::DoNotOptimize(page.data());
    }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations());
}

// Same number of pages for both, so the two lines compare directly.
BENCHMARK(webRequestPages)
    ->Arg(static_cast<int>(qm::WebConversion::None))
    ->Iterations(2000)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(webRequestPages)
    ->Arg(static_cast<int>(qm::WebConversion::Utf8))
    ->Iterations(2000)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(plainCurlPages)->Iterations(2000)->UseRealTime()->MeasureProcessCPUTime();

// Starts the page server in a child process; returns its pid and sets `pageUrl`.
pid_t serveInChild() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        const std::string page(kPageSize, 'q');
        qm::test::TestHttpServer server(
            [&](const qm::test::ReceivedRequest&) { return qm::test::httpReply(200, page); });
        const int port = server.port();
        if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
        close(fds[1]);
        while (true) pause();
    }
    close(fds[1]);
    int port = -1;
    if (read(fds[0], &port, sizeof port) != sizeof port) port = -1;
    close(fds[0]);
    if (child <= 0 || port <= 0) return -1;
    pageUrl = "http://127.0.0.1:" + std::to_string(port) + "/page";
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    // The child is forked before any thread of this process starts.
    const pid_t server = serveInChild();
    if (server <= 0) {
        std::fprintf(stderr, "test server did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    return 0;
}
