// Whole collection runs of `quillmoor collect` against the demo search service, through a real
// headless Chromium's cookies (best of --repeat runs each):
//   - no delay, one page at a time, beside its floor: the page fetches, each as long as a
//     sequential fetch of a search page takes here;
//   - 20 ms per page (--page-ms), --parallel 1 against --parallel 8, same rows;
//   - the 20 ms run killed half-way and resumed: pages fetched by both against one run.
//
//   collect_bench [--browser PATH] [--port P] [--seeds N] [--layers N] [--words N]
//                 [--page-ms MS] [--repeat N]
//
// Prints one JSON object per measurement. `--words 50` makes a run of more than 10,000 rows.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collect/browser_backend.h"
#include "collect/search_extraction.h"
#include "demo/demo_search_service.h"
#include "net/web_request.h"
#include "support/program_paths.h"
#include "tests/common/programs.h"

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

const std::string kErrorsFile = "/tmp/collect_bench_errors.txt";

// The run's own files (rows and state in the data folder's runs/), named on its standard error.
void removeRunFiles() {
    std::ifstream errors(kErrorsFile);
    const std::string marker = "rows saved to ";
    for (std::string line; std::getline(errors, line);) {
        if (!line.starts_with(marker)) continue;
        const std::string rows = line.substr(marker.size());
        std::remove(rows.c_str());
        std::remove((rows.substr(0, rows.size() - 4) + ".state").c_str());
    }
}

std::string runRowsFile() {
    std::ifstream errors(kErrorsFile);
    const std::string marker = "rows saved to ";
    for (std::string line; std::getline(errors, line);) {
        if (line.starts_with(marker)) return line.substr(marker.size());
    }
    return {};
}

// `kill` (when set) is polled while the program runs; true kills it.
ChildRun runProgram(const std::vector<std::string>& args, const std::function<bool()>& kill = {}) {
    const std::string program = std::string(QM_BINARY_DIR) + "/app/quillmoor";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const int errors = ::open(kErrorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto start = Clock::now();
    const pid_t pid =
        qm::test::startProgram(argv, {.output = qm::test::kInheritStream, .errors = errors});
    if (errors >= 0) ::close(errors);
    ChildRun run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    if (kill) {
        while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
            if (kill()) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else {
        ::wait4(pid, &status, 0, &usage);
    }
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The best of `repeat` runs of the same arguments; false when their rows differ.
struct BestRun {
    ChildRun run;
    std::string rows;
    uint64_t fetches = 0;
    bool sameRows = true;
};

BestRun bestOf(int repeat, const std::vector<std::string>& args, const std::string& rowsFile,
               const qm::DemoSearchService& demo) {
    BestRun best;
    for (int i = 0; i < repeat; ++i) {
        const uint64_t before = demo.searchCount();
        const ChildRun run = runProgram(args);
        removeRunFiles();
        const std::string rows = readText(rowsFile);
        if (i == 0 || run.wallMs < best.run.wallMs) best.run = run;
        if (i > 0 && rows != best.rows) best.sameRows = false;
        best.rows = rows;
        best.fetches = demo.searchCount() - before;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string browser = qm::findInstalledBrowser();
    int port = 9555;
    int seeds = 20;
    int layers = 3;
    int words = 8;
    int pageMs = 20;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--browser") browser = argv[i + 1];
        if (name == "--port") port = std::atoi(argv[i + 1]);
        if (name == "--seeds") seeds = std::clamp(std::atoi(argv[i + 1]), 1, 20);
        if (name == "--layers") layers = std::atoi(argv[i + 1]);
        if (name == "--words") words = std::atoi(argv[i + 1]);
        if (name == "--page-ms") pageMs = std::atoi(argv[i + 1]);
        if (name == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    if (browser.empty()) {
        std::fputs("collect_bench: no Chromium found (--browser PATH)\n", stderr);
        return 1;
    }

    qm::DemoSearchOptions options;
    options.wordsPerPage = words;
    qm::DemoSearchService demo(options);
    options.delay = std::chrono::milliseconds(pageMs);
    qm::DemoSearchService slowDemo(options);  // same seed: the browser's cookies fit both
    if (!demo.start() || !slowDemo.start()) return 1;
    const std::string base = demo.baseUrl();

    // The browser is started once, before the measured runs, with the demo home page.
    const std::string portText = std::to_string(port);
    runProgram(
        {"collect", "--launch", browser, "--headless", "--search-base", base, "--port", portText});
    removeRunFiles();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The fetch part of the floor: sequential fetches of one search page, as the run makes them.
    qm::WebRequestOptions fetch;
    fetch.conversion = qm::WebConversion::Utf8;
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
    auto arguments = [&](const std::string& searchBase, const std::string& parallel) {
        return std::vector<std::string>{
            "collect",  "--search-base",        searchBase,     "--port",  portText,
            "--layers", std::to_string(layers), "--seeds-file", seedsFile, "--output",
            rowsFile,   "--parallel",           parallel};
    };

    const BestRun fast = bestOf(repeat, arguments(base, "1"), rowsFile, demo);
    const long rows = std::ranges::count(fast.rows, '\n');
    const double floorMs = static_cast<double>(fast.fetches) * fetchMs;
    std::printf(
        "{\"run\":\"no delay\",\"status\":%d,\"seeds\":%d,\"layers\":%d,\"words_per_page\":%d,"
        "\"rows\":%ld,\"fetches\":%llu,\"fetch_ms\":%.3f,\"wall_ms\":%.1f,\"floor_ms\":%.1f,"
        "\"ratio\":%.3f,\"same_rows\":%s,\"max_rss_mb\":%.1f}\n",
        fast.run.status, seeds, layers, words, rows, static_cast<unsigned long long>(fast.fetches),
        fetchMs, fast.run.wallMs, floorMs, fast.run.wallMs / floorMs,
        fast.sameRows ? "true" : "false", static_cast<double>(fast.run.maxRssKb) / 1024.0);

    const std::string slowBase = slowDemo.baseUrl();
    const BestRun one = bestOf(repeat, arguments(slowBase, "1"), rowsFile, slowDemo);
    const BestRun eight = bestOf(repeat, arguments(slowBase, "8"), rowsFile, slowDemo);
    std::printf(
        "{\"run\":\"%d ms per page\",\"parallel_1_ms\":%.1f,\"parallel_8_ms\":%.1f,"
        "\"speed_up\":%.2f,\"fetches\":%llu,\"same_rows\":%s}\n",
        pageMs, one.run.wallMs, eight.run.wallMs, one.run.wallMs / eight.run.wallMs,
        static_cast<unsigned long long>(eight.fetches),
        one.rows == eight.rows && one.rows == fast.rows ? "true" : "false");

    // Killed once half of one run's pages were fetched, then resumed.
    const uint64_t killAt = slowDemo.searchCount() + one.fetches / 2;
    const ChildRun killed =
        runProgram(arguments(slowBase, "1"), [&] { return slowDemo.searchCount() >= killAt; });
    const std::string runFile = runRowsFile();
    const uint64_t beforeResume = slowDemo.searchCount();
    const ChildRun resumed =
        runProgram({"collect", "--resume", runFile, "--port", portText, "--output", rowsFile});
    const uint64_t total = slowDemo.searchCount() - (killAt - one.fetches / 2);
    const bool resumedRows = readText(rowsFile) == one.rows;
    removeRunFiles();
    std::printf(
        "{\"run\":\"killed at half and resumed\",\"killed_status\":%d,\"resumed_status\":%d,"
        "\"pages_before_kill\":%llu,\"pages_after_resume\":%llu,\"pages_one_run\":%llu,"
        "\"ratio\":%.3f,\"same_rows\":%s}\n",
        killed.status, resumed.status,
        static_cast<unsigned long long>(beforeResume - (killAt - one.fetches / 2)),
        static_cast<unsigned long long>(slowDemo.searchCount() - beforeResume),
        static_cast<unsigned long long>(one.fetches),
        static_cast<double>(total) / static_cast<double>(one.fetches),
        resumedRows ? "true" : "false");

    // The browser started for the measurement goes with it.
    qm::BrowserCollectorBackend(port).closeBrowser();
    std::remove(seedsFile.c_str());
    std::remove(rowsFile.c_str());
    std::remove(kErrorsFile.c_str());
    return fast.run.status == 0 && resumed.status == 0 ? 0 : 1;
}
