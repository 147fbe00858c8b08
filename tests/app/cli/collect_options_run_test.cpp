// `quillmoor collect` with its fetching and printing options, as a process against the demo
// search service and the cookies of a real headless Chromium: parallel and sequential runs
// alike, pacing measured by the server, a run killed and resumed, proxies, settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/devtools_endpoint.h"
#include "collect/browser_backend.h"
#include "collect/keyword_tree.h"
#include "collect/search_extraction.h"
#include "demo/demo_search_service.h"
#include "support/message_pump.h"
#include "tests/app/cli/demo_cookies.h"
#include "tests/app/cli/socks5_server.h"
#include "tests/browser/chromium_fixture.h"
#include "tests/common/child_process.h"
#include "tests/common/programs.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `quillmoor` as a process without a display; standard output and error go to files.
class Quillmoor {
  public:
    explicit Quillmoor(std::vector<std::string> args, std::vector<std::string> environment = {}) {
        static int count = 0;
        const std::string stem = ::testing::TempDir() + "quillmoor_" + std::to_string(::getpid()) +
                                 "_" + std::to_string(++count);
        outPath_ = stem + ".out";
        errPath_ = stem + ".err";
        const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        args.insert(args.begin(), std::string(QM_BINARY_DIR) + "/app/quillmoor");
        // Without a display, as a command line run on a server.
        environment.emplace_back("DISPLAY");
        if (out >= 0 && err >= 0) {
            pid_ = test::startProgram(
                args, {.output = out, .errors = err, .environment = std::move(environment)});
        }
        for (const int fd : {out, err}) {
            if (fd >= 0) ::close(fd);
        }
    }
    ~Quillmoor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)finish();
        }
        std::remove(outPath_.c_str());
        std::remove(errPath_.c_str());
    }
    Quillmoor(const Quillmoor&) = delete;
    Quillmoor& operator=(const Quillmoor&) = delete;

    // The exit status (-1 when killed), after waiting up to two minutes.
    int finish() {
        if (pid_ <= 0) return -2;  // never started (the test has failed already)
        int status = 0;
        for (auto end = Clock::now() + 120s; Clock::now() < end;) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        return -2;
    }
    void kill() const {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    [[nodiscard]] std::string out() const { return readText(outPath_); }
    [[nodiscard]] std::string err() const { return readText(errPath_); }
    // The run's autosave file, from its "rows saved to PATH" line.
    [[nodiscard]] std::string rowsFile() const {
        const std::string text = err();
        const std::string marker = "rows saved to ";
        const std::size_t at = text.find(marker);
        if (at == std::string::npos) return {};
        const std::size_t end = text.find('\n', at);
        return text.substr(at + marker.size(), end - at - marker.size());
    }

  private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
};

void removeRun(const std::string& rowsFile) {
    if (rowsFile.empty()) return;
    std::remove(rowsFile.c_str());
    std::remove((rowsFile.substr(0, rowsFile.size() - 4) + ".state").c_str());
}

// A demo service whose home page the shared browser has visited, so the browser holds its
// cookies; every search request is recorded with its arrival time.
class DemoRun : public ::testing::Test {
  protected:
    // Failed fetches are tried again at once: the runs here test what is fetched, not when.
    static void SetUpTestSuite() { ::setenv("QM_FETCH_RETRY_PAUSES", "10,10", 1); }
    static void TearDownTestSuite() { ::unsetenv("QM_FETCH_RETRY_PAUSES"); }

    struct Request {
        std::string keyword;
        Clock::time_point at;
        bool carriedCookies;
        bool verification;  // sent to the verification page
    };

    void startDemo(DemoSearchOptions options = {}) {
        demo.reset();
        {
            std::lock_guard lock(mutex);
            requests.clear();
        }
        demo = std::make_unique<DemoSearchService>(options);
        demo->setCookieCheckListener([this](const DemoCookieCheck& check) {
            std::lock_guard lock(mutex);
            requests.push_back({check.keyword, Clock::now(), check.carriedCookies,
                                check.failure == DemoFailure::verification});
        });
        ASSERT_TRUE(demo->start());
        ASSERT_TRUE(test::browserTookDemoCookies(*demo));
    }

    // The arguments that point a run at this demo service and the shared browser.
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all = {"collect", "--port",
                                        std::to_string(test::sharedChromium().port()),
                                        "--search-base", demo->baseUrl()};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    // Passes the demo service's check in the shared browser, as a user does, and waits until
    // the browser holds the new check cookie (one of an earlier service has the same name).
    void passCheckInBrowser() {
        const auto cookies = [] {
            BrowserCollectorBackend probe(test::sharedChromium().port());
            return probe.refreshPageTargets() ? probe.cookieHeader() : std::string();
        };
        const std::string before = cookies();
        DevToolsEndpoint endpoint;
        endpoint.setPort(test::sharedChromium().port());
        ASSERT_FALSE(endpoint.newTarget(demo->baseUrl() + "/verify").empty());
        ASSERT_TRUE(waitPumping([&] { return cookies() != before; }, 15s, 100ms));
    }

    std::vector<Request> takeRequests() {
        std::lock_guard lock(mutex);
        return std::exchange(requests, {});
    }

    std::unique_ptr<DemoSearchService> demo;
    std::mutex mutex;
    std::vector<Request> requests;
};

TEST_F(DemoRun, ParallelAndSequentialRunsPrintTheSameBytes) {
    DemoSearchOptions options;
    options.failRate = 0.15;  // 500s, dropped connections, pages without the heading
    // Overlapping seeds, a seed whose page lists itself and one with no words.
    const std::vector<std::string> seeds = {"手机", "手机推荐", "手机回环", "手机冷门"};
    std::map<std::string, std::string> outputs;
    for (const char* parallel : {"1", "8"}) {
        for (const char* format : {"tsv", "csv"}) {
            SCOPED_TRACE(std::string(parallel) + " " + format);
            startDemo(options);  // the same failures again: they follow each word's requests
            std::vector<std::string> more = {"--layers", "3",    "--parallel",   parallel,
                                             "--format", format, "--with-parent"};
            more.insert(more.end(), seeds.begin(), seeds.end());
            Quillmoor run(args(more));
            EXPECT_EQ(run.finish(), 0) << run.err();
            outputs[std::string(parallel) + format] = run.out();
            removeRun(run.rowsFile());
            for (const Request& request : takeRequests()) EXPECT_TRUE(request.carriedCookies);
        }
    }
    EXPECT_GT(std::ranges::count(outputs["1tsv"], '\n'), 100);
    EXPECT_EQ(outputs["8tsv"], outputs["1tsv"]);
    EXPECT_EQ(outputs["8csv"], outputs["1csv"]);
}

TEST_F(DemoRun, DelayBoundsHoldBetweenRequestsOnTheServer) {
    startDemo();
    Quillmoor run(args({"--layers", "2", "--delay", "60-90", "手机"}));
    EXPECT_EQ(run.finish(), 0) << run.err();
    removeRun(run.rowsFile());
    const std::vector<Request> seen = takeRequests();
    ASSERT_GE(seen.size(), 5u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto gap = seen[i].at - seen[i - 1].at;
        EXPECT_GE(gap, 60ms) << i;
        EXPECT_LE(gap, 90ms + 150ms) << i;  // the pause, then one loopback page at most
    }
}

// The state's page lines, as "word" each.
std::vector<std::string> statePages(const std::string& rowsFile) {
    std::vector<std::string> words;
    std::istringstream lines(readText(rowsFile.substr(0, rowsFile.size() - 4) + ".state"));
    for (std::string line; std::getline(lines, line);) {
        const auto cells = parseTsvLine(line);
        if (cells && cells->size() >= 3 && (*cells)[0] == "page") words.push_back((*cells)[2]);
    }
    return words;
}

std::string lastStateLine(const std::string& rowsFile) {
    const std::string state = readText(rowsFile.substr(0, rowsFile.size() - 4) + ".state");
    const std::size_t start = state.rfind('\n', state.size() - 2);
    return state.substr(start == std::string::npos ? 0 : start + 1);
}

// A page that keeps failing: named, left out of the rows and the state, exit status 6; the
// resume after the service healed fetches just that page and ends with the rows of a run in
// which it never failed, in its output and in its rows file.
TEST_F(DemoRun, AFailedPageIsFetchedAgainByResumeToTheRowsOfACleanRun) {
    const std::vector<std::string> more = {"--layers", "2", "手机"};
    startDemo();
    Quillmoor clean(args(more));
    ASSERT_EQ(clean.finish(), 0) << clean.err();
    removeRun(clean.rowsFile());

    DemoSearchOptions options;
    // Three tries fail; the fourth, the resume's, is answered.
    options.plannedFailures = {
        {.keyword = "手机最新视频", .kind = DemoFailure::serverError, .times = 3}};
    startDemo(options);
    Quillmoor failing(args(more));
    EXPECT_EQ(failing.finish(), 6) << failing.err();
    const std::string rowsFile = failing.rowsFile();
    ASSERT_FALSE(rowsFile.empty()) << failing.err();
    EXPECT_NE(failing.err().find("the page of '手机最新视频' failed: HTTP 500\n"),
              std::string::npos)
        << failing.err();
    EXPECT_NE(failing.err().find("运行状态：任务完成（1个页面失败）\n"), std::string::npos);
    EXPECT_NE(failing.err().find("quillmoor collect --resume " + rowsFile), std::string::npos);
    EXPECT_LT(failing.out().size(), clean.out().size());
    EXPECT_EQ(readText(rowsFile), failing.out());
    const std::vector<std::string> saved = statePages(rowsFile);
    EXPECT_EQ(std::ranges::count(saved, "手机最新视频"), 0);
    EXPECT_EQ(lastStateLine(rowsFile), "outcome\tfailed-pages\t1\n");
    takeRequests();

    Quillmoor resumed(
        {"collect", "--resume", rowsFile, "--port", std::to_string(test::sharedChromium().port())});
    EXPECT_EQ(resumed.finish(), 0) << resumed.err();
    EXPECT_EQ(resumed.out(), clean.out());
    EXPECT_EQ(readText(rowsFile), clean.out());
    EXPECT_EQ(lastStateLine(rowsFile), "outcome\tcomplete\n");
    const std::vector<Request> fetched = takeRequests();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].keyword, "手机最新视频");
    removeRun(rowsFile);
}

// Killed in the middle of a parallel run that has met a failing page; the resume ends with
// the rows of a run never interrupted, fetching only what the state lacks.
TEST_F(DemoRun, AKilledRunResumesToTheFullRowsWithoutFetchingAgain) {
    DemoSearchOptions options;
    options.delay = 15ms;
    startDemo(options);
    const std::vector<std::string> more = {"--layers", "3", "--parallel", "2", "手机", "电脑"};
    Quillmoor full(args(more));
    ASSERT_EQ(full.finish(), 0) << full.err();
    removeRun(full.rowsFile());
    const std::size_t pages = takeRequests().size();

    // An early page fails its three tries in the killed run and heals for the resume.
    options.plannedFailures = {
        {.keyword = "手机女生技巧", .kind = DemoFailure::closedBeforeHead, .times = 3}};
    startDemo(options);
    Quillmoor killed(args(more));
    ASSERT_TRUE(waitPumping([&] { return demo->searchCount() >= pages / 2; }, 60s, 5ms));
    killed.kill();
    EXPECT_EQ(killed.finish(), -1);
    const std::string rowsFile = killed.rowsFile();
    ASSERT_FALSE(rowsFile.empty()) << killed.err();
    EXPECT_NE(killed.err().find("the page of '手机女生技巧' failed"), std::string::npos)
        << killed.err();
    EXPECT_EQ(std::ranges::count(statePages(rowsFile), "手机女生技巧"), 0);
    const std::size_t before = takeRequests().size();
    EXPECT_LT(before, pages);

    // Options given again must match the run's.
    Quillmoor mismatch({"collect", "--resume", rowsFile, "--layers", "2"});
    EXPECT_EQ(mismatch.finish(), 2);
    EXPECT_NE(mismatch.err().find("--layers differs"), std::string::npos) << mismatch.err();

    Quillmoor resumed({"collect", "--resume", rowsFile, "--parallel", "2", "--port",
                       std::to_string(test::sharedChromium().port())});
    EXPECT_EQ(resumed.finish(), 0) << resumed.err();
    EXPECT_EQ(resumed.out(), full.out());
    EXPECT_EQ(readText(rowsFile), full.out());
    const std::size_t after = takeRequests().size();
    // The three failed tries, and at most the pages under way when it was killed, come twice.
    EXPECT_LE(before + after, pages + 3 + 2);
    removeRun(rowsFile);
}

TEST_F(DemoRun, AVerificationPagePausesTheRunUntilTheBrowserPassesTheCheck) {
    startDemo();
    Quillmoor plain(args({"--layers", "2", "手机"}));
    ASSERT_EQ(plain.finish(), 0) << plain.err();
    removeRun(plain.rowsFile());

    DemoSearchOptions options;
    options.seed = 21;  // a check cookie of its own, which the browser does not hold yet
    options.verifyAfter = 3;
    startDemo(options);
    Quillmoor run(args({"--layers", "2", "手机"}));
    ASSERT_TRUE(waitPumping(
        [&] {
            return run.err().find("运行状态：检测到验证页面，请在浏览器中完成验证") !=
                   std::string::npos;
        },
        30s, 20ms))
        << run.err();
    EXPECT_NE(run.err().find(demo->baseUrl() + "/verify?from=search"), std::string::npos);
    // The user passes the check in the browser; the run's next try reads the new cookie.
    ASSERT_NO_FATAL_FAILURE(passCheckInBrowser());
    EXPECT_EQ(run.finish(), 0) << run.err();
    EXPECT_EQ(run.out(), plain.out());
    EXPECT_TRUE(run.err().ends_with("运行状态：任务完成\n"));
    removeRun(run.rowsFile());
}

TEST_F(DemoRun, OnBlockStopEndsWithStatusFiveAndTheRunGoesOnAfterTheCheck) {
    startDemo();
    Quillmoor plain(args({"--layers", "2", "手机", "电脑"}));
    ASSERT_EQ(plain.finish(), 0) << plain.err();
    removeRun(plain.rowsFile());
    const std::size_t pages = takeRequests().size();

    DemoSearchOptions options;
    options.seed = 22;
    options.verifyAfter = 4;
    startDemo(options);
    Quillmoor stopped(args({"--layers", "2", "--on-block", "stop", "手机", "电脑"}));
    EXPECT_EQ(stopped.finish(), 5) << stopped.err();
    const std::string rowsFile = stopped.rowsFile();
    EXPECT_NE(stopped.err().find("--resume " + rowsFile), std::string::npos) << stopped.err();
    EXPECT_TRUE(plain.out().starts_with(stopped.out()));

    ASSERT_NO_FATAL_FAILURE(passCheckInBrowser());
    Quillmoor resumed(
        {"collect", "--resume", rowsFile, "--port", std::to_string(test::sharedChromium().port())});
    EXPECT_EQ(resumed.finish(), 0) << resumed.err();
    EXPECT_EQ(resumed.out(), plain.out());
    EXPECT_EQ(readText(rowsFile), plain.out());
    std::size_t answered = 0;
    for (const Request& request : takeRequests()) answered += request.verification ? 0 : 1;
    EXPECT_EQ(answered, pages) << "no page fetched twice";
    removeRun(rowsFile);
}

// A forward proxy on a free port, with its log in a temporary file.
class Tinyproxy {
  public:
    Tinyproxy() : port_(test::freeLoopbackPort()) {
        const std::string stem = ::testing::TempDir() + "tinyproxy_" + std::to_string(::getpid());
        config_ = stem + ".conf";
        log_ = stem + ".log";
        std::ofstream(config_) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nLogFile \""
                               << log_ << "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n";
        pid_ = test::startProgram({"tinyproxy", "-d", "-c", config_});
    }
    ~Tinyproxy() {
        // Not with -1, which would reach every process we may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(config_.c_str());
        std::remove(log_.c_str());
    }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string log() const { return readText(log_); }
    [[nodiscard]] bool ready() const {
        return waitPumping([&] { return log().find("Accepting connections") != std::string::npos; },
                           10s, 50ms);
    }

  private:
    int port_;
    pid_t pid_ = -1;
    std::string config_;
    std::string log_;
};

TEST_F(DemoRun, SearchPagesGoThroughAnHttpOrSocks5Proxy) {
    startDemo();
    Quillmoor direct(args({"--layers", "2", "手机"}));
    ASSERT_EQ(direct.finish(), 0) << direct.err();
    removeRun(direct.rowsFile());
    const std::size_t pages = takeRequests().size();

    Tinyproxy http;
    ASSERT_TRUE(http.ready());
    Quillmoor viaHttp(args(
        {"--layers", "2", "--proxy", "http://127.0.0.1:" + std::to_string(http.port()), "手机"}));
    EXPECT_EQ(viaHttp.finish(), 0) << viaHttp.err();
    EXPECT_EQ(viaHttp.out(), direct.out());
    removeRun(viaHttp.rowsFile());
    const std::string log = http.log();
    std::size_t proxied = 0;
    for (std::size_t at = log.find("/search?dvpf=pc"); at != std::string::npos;
         at = log.find("/search?dvpf=pc", at + 1)) {
        ++proxied;
    }
    EXPECT_EQ(proxied, pages) << log;

    test::Socks5Server socks("quill", "p@ss:word");
    takeRequests();
    Quillmoor viaSocks(
        args({"--layers", "2", "--proxy",
              "socks5://quill:p%40ss%3Aword@127.0.0.1:" + std::to_string(socks.port()), "手机"}));
    EXPECT_EQ(viaSocks.finish(), 0) << viaSocks.err();
    EXPECT_EQ(viaSocks.out(), direct.out());
    removeRun(viaSocks.rowsFile());
    EXPECT_GE(socks.connections(), 1);
    EXPECT_EQ(socks.refusedLogins(), 0);
    EXPECT_EQ(takeRequests().size(), pages);

    // A wrong password: the page fails with the proxy's reason, nothing is listed (not even the
    // seed as its own row), the run says so by its status, and no password is shown.
    Quillmoor refused(
        args({"--proxy", "socks5://quill:wrong-secret@127.0.0.1:" + std::to_string(socks.port()),
              "手机"}));
    EXPECT_EQ(refused.finish(), 6) << refused.err();
    EXPECT_EQ(refused.out(), "");
    EXPECT_NE(refused.err().find("the page of '手机' failed: proxy"), std::string::npos)
        << refused.err();
    EXPECT_NE(refused.err().find("运行状态：任务完成（1个页面失败）"), std::string::npos);
    EXPECT_GE(socks.refusedLogins(), 1);
    EXPECT_EQ(refused.err().find("wrong-secret"), std::string::npos);
    removeRun(refused.rowsFile());
}

TEST_F(DemoRun, SettingsFileOptionsYieldToFlagsAndBadValuesNameTheirLine) {
    startDemo();
    const std::string config = ::testing::TempDir() + "config_" + std::to_string(::getpid());
    std::filesystem::create_directories(config + "/quillmoor");
    std::ofstream(config + "/quillmoor/settings.ini")
        << "[collect]\nwith-parent = true\nformat = tsv\nmax-length = 5\n";
    Quillmoor run(args({"--format", "csv", "--max-length", "6", "手机"}),
                  {"XDG_CONFIG_HOME=" + config});
    EXPECT_EQ(run.finish(), 0) << run.err();
    removeRun(run.rowsFile());
    const std::string out = run.out();
    EXPECT_TRUE(out.starts_with("ID,今日头条相关词,关键词,层数,上级词\r\n")) << out;
    EXPECT_NE(out.find(",手机,1,手机\r\n"), std::string::npos) << out;

    std::ofstream(config + "/quillmoor/settings.ini") << "[collect]\n\ndelay = fast\n";
    Quillmoor bad(args({"手机"}), {"XDG_CONFIG_HOME=" + config});
    EXPECT_EQ(bad.finish(), 2);
    EXPECT_NE(bad.err().find("settings.ini line 3: delay: 'fast' is not milliseconds"),
              std::string::npos)
        << bad.err();
    std::filesystem::remove_all(config);
}

// Pages that come without the related-searches heading, ten in a row, stop the run with its
// own exit status and say why, instead of listing every seed as its own row.
// The run's files fail in the middle of the run (a file-size limit stands in for a full
// disk): the rows are printed, but a keyword tree of files that miss pages is not written as
// if it were whole.
TEST_F(DemoRun, ATreeOfARunWhoseFilesFailedIsRefused) {
    DemoSearchOptions options;
    options.wordsPerPage = 100;  // page lines of the state grow fast; printed rows stay few
    startDemo(options);
    const std::vector<std::string> arguments =
        args({"--layers", "2", "--max-length", "1", "--format", "mm", "手机"});
    std::unique_ptr<Quillmoor> run;
    {
        // The child inherits the limit and the ignored SIGXFSZ: a write past it fails.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        run = std::make_unique<Quillmoor>(arguments);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    EXPECT_EQ(run->finish(), 1) << run->err();
    EXPECT_NE(run->err().find("the run goes on without saving its rows"), std::string::npos)
        << run->err();
    EXPECT_NE(run->err().find("its keyword tree would miss words"), std::string::npos)
        << run->err();
    EXPECT_EQ(run->out(), "");
    removeRun(run->rowsFile());
}

TEST_F(DemoRun, TenPagesWithoutTheHeadingStopWithTheirOwnStatus) {
    DemoSearchOptions options;
    std::vector<std::string> seeds;
    for (int i = 0; i < 12; ++i) {
        seeds.push_back("种子" + std::to_string(i));
        options.plannedFailures.push_back(
            {.keyword = seeds.back(), .kind = DemoFailure::missingHeading, .times = 1});
    }
    startDemo(options);
    Quillmoor run(args(seeds));
    EXPECT_EQ(run.finish(), 7) << run.err();
    EXPECT_NE(run.err().find("the search page may have changed, or it needs a login"),
              std::string::npos)
        << run.err();
    EXPECT_EQ(takeRequests().size(), 10u);
    removeRun(run.rowsFile());
}

TEST_F(DemoRun, AResumeTakesTheProxiesAndTheFormatFromTheSettingsFile) {
    startDemo();
    std::map<std::string, std::string> plain;
    for (const char* format : {"tsv", "csv"}) {
        Quillmoor run(args({"--layers", "2", "--format", format, "手机", "电脑"}));
        ASSERT_EQ(run.finish(), 0) << run.err();
        plain[format] = run.out();
        removeRun(run.rowsFile());
    }
    const std::size_t pages = takeRequests().size() / 2;

    // A run stopped on a verification page, started without the settings file.
    DemoSearchOptions options;
    options.seed = 23;
    options.verifyAfter = 4;
    startDemo(options);
    Quillmoor stopped(args({"--layers", "2", "--on-block", "stop", "手机", "电脑"}));
    ASSERT_EQ(stopped.finish(), 5) << stopped.err();
    const std::string rowsFile = stopped.rowsFile();
    std::size_t fetchedBefore = 0;
    for (const Request& request : takeRequests()) fetchedBefore += request.verification ? 0 : 1;
    ASSERT_NO_FATAL_FAILURE(passCheckInBrowser());

    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready());
    const std::string config = ::testing::TempDir() + "resume_config_" + std::to_string(::getpid());
    const std::string settings = config + "/quillmoor/settings.ini";
    std::filesystem::create_directories(config + "/quillmoor");
    std::ofstream(settings) << "[collect]\nformat = csv\nparallel = 3\nproxy = http://127.0.0.1:"
                            << proxy.port() << "\n";
    const std::vector<std::string> resume = {"collect", "--resume", rowsFile, "--port",
                                             std::to_string(test::sharedChromium().port())};
    Quillmoor resumed(resume, {"XDG_CONFIG_HOME=" + config});
    EXPECT_EQ(resumed.finish(), 0) << resumed.err();
    EXPECT_EQ(resumed.out(), plain["csv"]);
    EXPECT_EQ(readText(rowsFile), plain["tsv"]);  // the run's own file stays TSV
    const std::size_t fetchedAfter = takeRequests().size();
    EXPECT_EQ(fetchedBefore + fetchedAfter, pages);
    std::size_t proxied = 0;
    const std::string log = proxy.log();
    for (std::size_t at = log.find("/search?dvpf=pc"); at != std::string::npos;
         at = log.find("/search?dvpf=pc", at + 1)) {
        ++proxied;
    }
    EXPECT_EQ(proxied, fetchedAfter) << log;
    // The resume went on with the pacing in force, and its record says what changed.
    const std::string state = readText(rowsFile.substr(0, rowsFile.size() - 4) + ".state");
    EXPECT_NE(state.find("resumed\noption\tparallel\t3\n"), std::string::npos) << state;

    // The run is complete now: a resume lists its rows again without a fetch.
    // A bad settings file refuses the resume as it refuses a start (exit status 2).
    const struct {
        std::string settings;
        std::vector<std::string> flags;
        int status;
        std::string out;
        std::string warning;
    } cases[] = {
        {"[collect]\nformat = csv\n",
         {"--format", "tsv", "--on-block", "wait"},
         0,
         plain["tsv"],
         ""},
        {"[collect]\nformat = csv\nnot a setting\n",
         {},
         2,
         "",
         "quillmoor collect: " + settings + " line 3: not an INI line\n"},
        {"[collect]\nformat = xlsx\n",
         {},
         0,
         plain["tsv"],
         "quillmoor collect: warning: the settings file's format xlsx needs --output"},
        {"", {"--include", "手机"}, 2, "", "--include differs from the resumed run's setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        std::ofstream(settings) << c.settings;
        std::vector<std::string> more = resume;
        more.insert(more.end(), c.flags.begin(), c.flags.end());
        Quillmoor again(more, {"XDG_CONFIG_HOME=" + config});
        EXPECT_EQ(again.finish(), c.status) << again.err();
        EXPECT_EQ(again.out(), c.out);
        EXPECT_NE(again.err().find(c.warning), std::string::npos) << again.err();
    }
    EXPECT_TRUE(takeRequests().empty());
    std::filesystem::remove_all(config);
    removeRun(rowsFile);
}

TEST(CollectCommand, NoBrowserSaysWhichPortAndHowToStartOne) {
    const int port = test::freeLoopbackPort();
    Quillmoor run({"collect", "--port", std::to_string(port), "手机"});
    EXPECT_EQ(run.finish(), 3);
    const std::string err = run.err();
    EXPECT_NE(err.find("请点击打开浏览器按钮，再重试！"), std::string::npos) << err;
    EXPECT_NE(err.find("port " + std::to_string(port)), std::string::npos) << err;
    EXPECT_NE(err.find("--remote-debugging-port=" + std::to_string(port)), std::string::npos);
    EXPECT_NE(err.find("--launch"), std::string::npos);
    EXPECT_NE(err.find("--demo"), std::string::npos);
    EXPECT_EQ(run.rowsFile(), "") << "a start without a browser leaves no files";
}

TEST(CollectCommand, XlsxOutputReadsBackAsTheTsvRows) {
    const int port = test::freeLoopbackPort();
    const std::string path = ::testing::TempDir() + "run_" + std::to_string(::getpid()) + ".xlsx";
    Quillmoor run({"collect", "--demo", "--port", std::to_string(port), "--format", "xlsx", "-o",
                   path, "手机"});
    ASSERT_EQ(run.finish(), 0) << run.err();
    const std::string tsv = readText(run.rowsFile());
    removeRun(run.rowsFile());
    // Debian's python3-openpyxl belongs to the system Python.
    test::ChildProcess reader(
        {"/usr/bin/python3", "-c",
         "import openpyxl,sys\n"
         "rows = list(openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True))\n"
         "assert rows[0] == ('ID', '今日头条相关词', '关键词', '层数'), rows[0]\n"
         "for r in rows[1:]: print('\\t'.join(str(c) for c in r))\n",
         path},
        {.capture = test::Capture::Output});
    const std::string out = reader.readAll();
    EXPECT_EQ(reader.wait(30s), 0);
    EXPECT_EQ(out, tsv);
    EXPECT_GT(std::ranges::count(out, '\n'), 3);
    std::remove(path.c_str());

    Quillmoor noFile({"collect", "--format", "xlsx", "手机"});
    EXPECT_EQ(noFile.finish(), 2);
}

// A FreeMind map or an OPML outline read back by python3's XML parser: "depth<TAB>text" per
// node, in document order (the FreeMind root at depth 0, OPML's top outlines at depth 0).
std::string treeLines(const std::string& path) {
    test::ChildProcess reader({"/usr/bin/python3", "-c",
                               "import sys, xml.etree.ElementTree as ET\n"
                               "root = ET.parse(sys.argv[1]).getroot()\n"
                               "def walk(node, depth):\n"
                               "    for child in node:\n"
                               "        if child.tag in ('node', 'outline'):\n"
                               "            text = child.get('TEXT', child.get('text'))\n"
                               "            sys.stdout.buffer.write(f'{depth}\\t{text}\\n'"
                               ".encode())\n"
                               "            walk(child, depth + 1)\n"
                               "walk(root if root.tag == 'map' else root.find('body'), 0)\n",
                               path},
                              {.capture = test::Capture::Output});
    std::string out = reader.readAll();
    EXPECT_EQ(reader.wait(30s), 0) << path;
    return out;
}

// The rows of a run's .tsv (or a --with-parent output) as their cells.
std::vector<std::vector<std::string>> tsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (auto cells = parseTsvLine(line)) rows.push_back(std::move(*cells));
    }
    return rows;
}

// The tree the parent column gives: each listed word under its parent, or, when the parent was
// not listed under the same seed, under the nearest ancestor that was; under the seed when the
// chain leaves the seed's walk (a parent listed under an earlier seed).
std::string expectedTreeLines(const std::vector<std::string>& seeds,
                              const std::vector<std::vector<std::string>>& unfilteredRows,
                              const std::vector<std::vector<std::string>>& listedRows,
                              int rootDepth) {
    std::map<std::string, std::map<std::string, std::string>> parents;  // seed -> word -> parent
    for (const auto& row : unfilteredRows) parents[row[2]][row[1]] = row[4];
    std::map<std::string, std::map<std::string, std::vector<std::string>>> children;
    std::map<std::string, std::set<std::string>> listed;
    for (const auto& row : listedRows) {
        const std::string& seed = row[2];
        std::string parent = parents[seed][row[1]];
        while (parent != seed && !listed[seed].contains(parent)) {
            const auto up = parents[seed].find(parent);
            parent = up == parents[seed].end() || up->second.empty() ? seed : up->second;
        }
        children[seed][parent].push_back(row[1]);
        listed[seed].insert(row[1]);
    }
    std::string lines;
    std::function<void(const std::string&, const std::string&, int)> add =
        [&](const std::string& seed, const std::string& word, int depth) {
            lines += std::to_string(depth) + "\t" + word + "\n";
            for (const std::string& child : children[seed][word]) add(seed, child, depth + 1);
        };
    for (const std::string& seed : seeds) add(seed, seed, rootDepth);
    return lines;
}

// The keyword tree of --format mm and opml against the parent column of the same walk: the
// whole tree, and with a filter that leaves out words with children of their own, whose
// children then hang under the word above.
TEST(CollectCommand, KeywordTreeFilesReadBackAsTheParentColumnsTree) {
    const int port = test::freeLoopbackPort();
    const std::vector<std::string> seeds = {"手机", "相机"};
    const auto collect = [&](std::vector<std::string> more) {
        std::vector<std::string> all = {"collect",  "--demo", "--port", std::to_string(port),
                                        "--layers", "3"};
        all.insert(all.end(), more.begin(), more.end());
        all.insert(all.end(), seeds.begin(), seeds.end());
        return all;
    };
    Quillmoor reference(collect({"--with-parent"}));
    ASSERT_EQ(reference.finish(), 0) << reference.err();
    removeRun(reference.rowsFile());
    const auto unfilteredRows = tsvRows(reference.out());
    ASSERT_GT(unfilteredRows.size(), 20u);

    const std::string path = ::testing::TempDir() + "tree_" + std::to_string(::getpid());
    struct Case {
        const char* format;
        std::vector<std::string> filter;
    };
    for (const Case& c : {Case{"mm", {}}, Case{"opml", {}}, Case{"mm", {"--exclude", "技巧|视频"}},
                          Case{"opml", {"--exclude", "技巧|视频"}}}) {
        SCOPED_TRACE(std::string(c.format) + (c.filter.empty() ? "" : " filtered"));
        std::vector<std::string> more = {"--format", c.format, "-o", path};
        more.insert(more.end(), c.filter.begin(), c.filter.end());
        Quillmoor run(collect(more));
        ASSERT_EQ(run.finish(), 0) << run.err();
        EXPECT_EQ(run.out(), "") << "the tree goes to --output";
        const auto listedRows = tsvRows(readText(run.rowsFile()));
        removeRun(run.rowsFile());
        if (!c.filter.empty()) {
            // The filter left out words whose pages gave listed words.
            ASSERT_LT(listedRows.size(), unfilteredRows.size());
            std::set<std::string> listedWords;
            for (const auto& row : listedRows) listedWords.insert(row[1]);
            EXPECT_TRUE(std::ranges::any_of(listedRows, [&](const auto& row) {
                const auto& full = *std::ranges::find_if(
                    unfilteredRows, [&](const auto& r) { return r[1] == row[1]; });
                return full[4] != full[2] && !listedWords.contains(full[4]);
            }));
        }
        const bool freeMind = std::string(c.format) == "mm";
        std::string expected = expectedTreeLines(seeds, unfilteredRows, listedRows, freeMind);
        if (freeMind) expected = "0\t关键词\n" + expected;  // one root above several seeds
        EXPECT_EQ(treeLines(path), expected);
    }
    std::remove(path.c_str());
}

// Text that XML cannot carry as it is, or that an importer could misread: escaped, and read
// back as written (control characters as \xNN, as in the other formats).
TEST(KeywordTree, TextIsEscapedAndReadsBack) {
    const std::vector<KeywordTreeNode> tree = {
        {"a&b <c> \"d\" 'e'", {{"x\ny\tz\x01", {}}, {"手机 😀", {{"bad\xff", {}}}}}}};
    const std::string path = ::testing::TempDir() + "escape_" + std::to_string(::getpid());
    const std::string expected =
        "0\ta&b <c> \"d\" 'e'\n1\tx\ny\\x09z\\x01\n1\t手机 😀\n2\tbad\xEF\xBF\xBD\n";
    ASSERT_TRUE(writeTextFile(path + ".mm", freeMindMap(tree)).ok());
    EXPECT_EQ(treeLines(path + ".mm"), expected);
    EXPECT_EQ(std::ranges::count_if(freeMindMap(tree), [](char c) { return c & 0x80; }), 0)
        << "the map is ASCII";
    ASSERT_TRUE(writeTextFile(path + ".opml", opmlOutline(tree, "t&t")).ok());
    EXPECT_EQ(treeLines(path + ".opml"), expected);
    std::remove((path + ".mm").c_str());
    std::remove((path + ".opml").c_str());
    EXPECT_FALSE(writeTextFile("/nonexistent/dir/tree.mm", "x").ok());
}

}  // namespace
}  // namespace qm
