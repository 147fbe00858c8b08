// A whole collection run of `quillmoor collect` against the demo search service, through a real
// headless Chromium's cookies, beside the floor the run sets itself: 10 ms per listed row plus
// the page fetches, each as long as a sequential fetch of a search page takes here.
//
//   collect_bench [--browser PATH] [--port P] [--seeds N] [--layers N] [--words N]
//
// Prints one JSON object: rows, fetches, wall and floor in milliseconds, their ratio, and the
// program's peak resident memory. `--words 50` makes a run of more than 10,000 rows.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/browser_backend.h"
#include "app/search_extraction.h"
#include "net/web_request.h"
#include "support/program_paths.h"
#include "tools/demo_search/demo_search_service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSeeds[] = {"手机", "电脑", "耳机", "相机", "汽车", "旅游", "美食",
                                  "健身", "英语", "装修", "宠物", "游戏", "电影", "音乐",
                                  "股票", "基金", "房价", "考研", "减肥", "护肤"};

struct ChildRun {
    int status = -1;
    double wallMs = 0;
    long maxRssKb = 0;
};

ChildRun runProgram(const std::vector<std::string>& args) {
    const std::string program = std::string(QM_BINARY_DIR) + "/app/quillmoor";
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

long countLines(const std::string& path) {
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

}  // namespace

int main(int argc, char** argv) {
    std::string browser = qm::findInstalledBrowser();
    int port = 9555;
    int seeds = 20;
    int layers = 3;
    int words = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--browser") browser = argv[i + 1];
        if (name == "--port") port = std::atoi(argv[i + 1]);
        if (name == "--seeds") seeds = std::clamp(std::atoi(argv[i + 1]), 1, 20);
        if (name == "--layers") layers = std::atoi(argv[i + 1]);
        if (name == "--words") words = std::atoi(argv[i + 1]);
    }
    if (browser.empty()) {
        std::fputs("collect_bench: no Chromium found (--browser PATH)\n", stderr);
        return 1;
    }

    qm::DemoSearchOptions options;
    options.wordsPerPage = words;
    qm::DemoSearchService demo(options);
    if (!demo.start()) return 1;
    const std::string base = demo.baseUrl();

    // The browser is started once, before the measured run, with the demo home page.
    const std::string portText = std::to_string(port);
    runProgram(
        {"collect", "--launch", browser, "--headless", "--search-base", base, "--port", portText});
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The fetch part of the floor: sequential fetches of one search page, as the run makes them.
    qm::WebRequestOptions fetch;
    fetch.conversion = qm::kConversionUtf8;
    const std::string address = qm::searchAddress("手机", base);
    constexpr int kFetches = 300;
    const auto fetchStart = Clock::now();
    for (int i = 0; i < kFetches; ++i) (void)qm::webRequest(address, fetch);
    const double fetchMs =
        std::chrono::duration<double, std::milli>(Clock::now() - fetchStart).count() / kFetches;

    const std::string seedsFile = "/tmp/collect_bench_seeds.txt";
    const std::string rowsFile = "/tmp/collect_bench_rows.tsv";
    {
        std::ofstream out(seedsFile);
        for (int i = 0; i < seeds; ++i) out << kSeeds[i] << "\n";
    }
    const uint64_t searchesBefore = demo.searchCount();
    const ChildRun run =
        runProgram({"collect", "--search-base", base, "--port", portText, "--layers",
                    std::to_string(layers), "--seeds-file", seedsFile, "--output", rowsFile});
    const long rows = countLines(rowsFile);
    const uint64_t fetches = demo.searchCount() - searchesBefore;
    const double floorMs =
        static_cast<double>(rows) * 10.0 + static_cast<double>(fetches) * fetchMs;

    std::printf(
        "{\"status\":%d,\"seeds\":%d,\"layers\":%d,\"words_per_page\":%d,\"rows\":%ld,"
        "\"fetches\":%llu,\"fetch_ms\":%.3f,\"wall_ms\":%.1f,\"floor_ms\":%.1f,\"ratio\":%.3f,"
        "\"max_rss_mb\":%.1f}\n",
        run.status, seeds, layers, words, rows, static_cast<unsigned long long>(fetches), fetchMs,
        run.wallMs, floorMs, run.wallMs / floorMs, static_cast<double>(run.maxRssKb) / 1024.0);

    // The browser started for the measurement goes with it.
    qm::BrowserCollectorBackend(port).closeBrowser();
    std::remove(seedsFile.c_str());
    std::remove(rowsFile.c_str());
    return run.status == 0 ? 0 : 1;
}
