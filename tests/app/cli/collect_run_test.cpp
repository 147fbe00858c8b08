// The collection run against the demo search service, with the cookies of a real headless
// Chromium, compared with the same run over the demo word graph asked directly.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/stream_collector_view.h"
#include "browser/devtools_endpoint.h"
#include "collect/browser_backend.h"
#include "collect/keyword_collector.h"
#include "collect/search_extraction.h"
#include "demo/demo_search_service.h"
#include "demo/word_graph.h"
#include "support/message_pump.h"
#include "tests/app/cli/demo_cookies.h"
#include "tests/browser/chromium_fixture.h"
#include "tests/common/programs.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr int kWordsPerPage = 8;

// The words a search page of the demo service carries, as the extraction reads them.
class WordGraphBackend final : public CollectorBackend {
  public:
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        ++fetches;
        std::vector<std::string> words = word_graph::relatedWords(word, kWordsPerPage);
        for (std::string& w : words) {
            for (size_t at = w.find(','); at != std::string::npos; at = w.find(',', at)) {
                w.replace(at, 1, "，");
            }
        }
        RelatedPage page;
        page.words = std::move(words);
        return page;
    }
    int fetches = 0;
};

struct CollectOutput {
    KeywordCollector::Outcome outcome = KeywordCollector::Outcome::Stopped;
    std::string rows;
    std::string messages;
};

CollectOutput collect(CollectorBackend& backend, const std::string& keywords,
                      const std::string& layers, const CollectOptions& options = {}) {
    CollectOutput out;
    char* rows = nullptr;
    char* messages = nullptr;
    size_t rowsSize = 0;
    size_t messagesSize = 0;
    std::FILE* rowStream = open_memstream(&rows, &rowsSize);
    std::FILE* messageStream = open_memstream(&messages, &messagesSize);
    {
        StreamCollectorView view(makeStreamRowWriter(RowFormat::Tsv, rowStream, {}), messageStream);
        KeywordCollector collector(view, backend, runPlanOf(keywords, layers), options);
        out.outcome = collector.run();
    }
    std::fclose(rowStream);
    std::fclose(messageStream);
    out.rows.assign(rows, rowsSize);
    out.messages.assign(messages, messagesSize);
    std::free(rows);
    std::free(messages);
    return out;
}

// One demo service per test; the shared browser has visited its home page, so it holds the
// service's cookies (the same values for every service of the same seed).
class CollectRun : public ::testing::Test {
  protected:
    void startDemo(DemoSearchOptions options = {}, int fetchTimeoutSeconds = 60) {
        options.wordsPerPage = kWordsPerPage;
        options.recordCookieChecks = true;
        demo = std::make_unique<DemoSearchService>(options);
        ASSERT_TRUE(demo->start());
        browserBackend = std::make_unique<BrowserCollectorBackend>(
            test::sharedChromium().port(),
            SearchFetchSettings{.searchBase = demo->baseUrl(),
                                .timeoutSeconds = fetchTimeoutSeconds});
        ASSERT_TRUE(test::browserTookDemoCookies(*demo))
            << "the browser did not take the demo home page's cookies";
        demo->clearCookieChecks();
    }

    std::unique_ptr<DemoSearchService> demo;
    std::unique_ptr<BrowserCollectorBackend> browserBackend;
    BrowserCollectorBackend& browser() { return *browserBackend; }
};

TEST_F(CollectRun, CookieHeaderIsTheBrowsersCookiesAsNameValueSemicolon) {
    startDemo();
    ASSERT_TRUE(browser().refreshPageTargets());
    const std::string header = browser().cookieHeader();
    for (const std::string& cookie : demo->cookies()) {
        EXPECT_NE(header.find(cookie + ";"), std::string::npos) << header;
    }
    EXPECT_EQ(header.find(' '), std::string::npos) << header;
    EXPECT_EQ(header.back(), ';');

    EXPECT_EQ(joinCookieHeader({}), "");
    EXPECT_EQ(joinCookieHeader({{.name = "a", .value = "1"}, {.name = "b", .value = "x=y"}}),
              "a=1;b=x=y;");
}

TEST_F(CollectRun, BrowserRunListsWhatTheWordGraphGives) {
    startDemo();
    struct Case {
        const char* keywords;
        const char* layers;
    };
    const Case cases[] = {
        {"手机", "1"},     {"手机", "2"},
        {"手机", "3"},     {"手机\r\n手机推荐", "2"},  // overlapping seeds
        {"手机冷门", "2"},                             // a seed whose page has no words
        {"手机回环", "1"},                             // a page listing the seed itself
        {"手机逗号", "1"},                             // a word with an ASCII comma
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keywords) + " / " + c.layers);
        WordGraphBackend graph;
        const CollectOutput expected = collect(graph, c.keywords, c.layers);
        demo->clearCookieChecks();
        const CollectOutput actual = collect(browser(), c.keywords, c.layers);
        EXPECT_EQ(actual.outcome, KeywordCollector::Outcome::Completed);
        EXPECT_EQ(actual.rows, expected.rows);
        EXPECT_EQ(actual.messages, expected.messages);
        const std::vector<DemoCookieCheck> checks = demo->cookieChecks();
        EXPECT_EQ(static_cast<int>(checks.size()), graph.fetches);
        for (const DemoCookieCheck& check : checks) {
            EXPECT_TRUE(check.carriedCookies) << check.keyword;
        }
    }
}

// Each kind of failure, healed within the tries: the rows of a clean run. One that keeps
// failing: named with its reason, not listed (not even the seed as its own row), counted.
TEST_F(CollectRun, FailedFetchesAreTriedAgainAndReportedWhenTheyKeepFailing) {
    constexpr auto kAlways = DemoPlannedFailure::kAlways;
    DemoSearchOptions options;
    options.plannedFailures = {
        {.keyword = "手机", .kind = DemoFailure::serverError, .times = 2},
        {.keyword = "手机女生技巧", .kind = DemoFailure::closedBeforeHead, .times = 1},
        {.keyword = "手机尺寸", .kind = DemoFailure::heldBack, .times = 1},
        {.keyword = "电脑", .kind = DemoFailure::serverError, .times = kAlways},
        {.keyword = "平板", .kind = DemoFailure::closedBeforeHead, .times = kAlways},
        // A page without the related-searches heading is a page with no words.
        {.keyword = "相机", .kind = DemoFailure::missingHeading, .times = kAlways},
    };
    startDemo(options, 1);  // the held answer gives up after a second
    CollectOptions fast;
    fast.retryPauses = {10ms, 10ms};
    WordGraphBackend graph;
    const CollectOutput clean = collect(graph, "手机", "2");
    const CollectOutput healed = collect(browser(), "手机", "2", fast);
    EXPECT_EQ(healed.outcome, KeywordCollector::Outcome::Completed);
    EXPECT_EQ(healed.rows, clean.rows);
    EXPECT_TRUE(healed.messages.ends_with(std::string(KeywordCollector::kDoneStatus) + "\n"))
        << healed.messages;

    const CollectOutput failing = collect(browser(), "电脑\r\n平板\r\n相机", "2", fast);
    EXPECT_EQ(failing.outcome, KeywordCollector::Outcome::Completed);
    EXPECT_EQ(failing.rows, "1\t相机\t相机\t1\n");
    EXPECT_NE(failing.messages.find("the page of '电脑' failed: HTTP 500\n"), std::string::npos)
        << failing.messages;
    EXPECT_NE(failing.messages.find("the page of '平板' failed: "), std::string::npos);
    EXPECT_TRUE(failing.messages.ends_with("运行状态：任务完成（2个页面失败）\n"))
        << failing.messages;
}

// Counts rows as they are listed, for a stop request from another thread.
class CountingView final : public RunEvents {
  public:
    void rowListed(const std::vector<std::string>&) override {
        std::lock_guard lock(mutex_);
        ++rows_;
    }
    void statusChanged(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lastStatus_ = text;
    }
    void runFinished(const RunSummary& summary) override {
        std::lock_guard lock(mutex_);
        lastStatus_ = finishedStatusText(summary);
    }
    int rows() {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    std::string lastStatus() {
        std::lock_guard lock(mutex_);
        return lastStatus_;
    }

  private:
    std::mutex mutex_;
    int rows_ = 0;
    std::string lastStatus_;
};

TEST_F(CollectRun, StopMidRunListsNothingMore) {
    DemoSearchOptions options;
    options.delay = 300ms;  // a fetch is under way when the stop comes
    startDemo(options);
    CountingView view;
    KeywordCollector collector(view, browser(), runPlanOf("手机", "3"));
    int rowsAtStop = -1;
    std::thread stopper([&] {
        while (view.rows() < 3) std::this_thread::sleep_for(5ms);
        collector.requestStop();
        rowsAtStop = view.rows();
    });
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Stopped);
    stopper.join();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(view.rows(), rowsAtStop);
    EXPECT_NE(view.lastStatus(), KeywordCollector::kDoneStatus);
}

// --- `quillmoor collect` as a process ---

// The program with its standard output on a pipe, without a display (so headless).
class CollectProcess {
  public:
    explicit CollectProcess(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const int errors =
            ::open(errorsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{std::string(QM_BINARY_DIR) + "/app/quillmoor"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = test::startProgram(argv, {.output = fds[1],
                                         .errors = errors >= 0 ? errors : test::kNullStream,
                                         .environment = {"DISPLAY"}});
        if (errors >= 0) ::close(errors);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~CollectProcess() {
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)finish();
        }
        std::remove(errorsPath_.c_str());
    }
    CollectProcess(const CollectProcess&) = delete;
    CollectProcess& operator=(const CollectProcess&) = delete;

    // Reads standard output until `until` holds for it, or to its end.
    template <typename Until>
    void read(Until until) {
        char buffer[4096];
        while (!until(output)) {
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return;
            output.append(buffer, static_cast<size_t>(n));
        }
    }
    void interrupt() const {
        if (pid_ > 0) ::kill(pid_, SIGINT);
    }
    // What the program wrote to standard error, for failure messages.
    [[nodiscard]] std::string errors() const {
        std::ifstream in(errorsPath_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int finish() {
        read([](const std::string&) { return false; });
        if (pid_ <= 0) return -2;  // never started (the test has failed already)
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output;

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string errorsPath_ =
        ::testing::TempDir() + "collect_run_test_" + std::to_string(::getpid()) + ".err";
};

bool endpointAnswers(int port) {
    return !test::httpGet(port, "/json/version").empty();
}

TEST(CollectCommand, DemoRunsEndToEndAndClosesItsBrowser) {
    const int port = test::freeLoopbackPort();
    CollectProcess run(
        {"collect", "--demo", "--layers", "2", "--port", std::to_string(port), "手机"});
    EXPECT_EQ(run.finish(), 0) << run.errors();
    WordGraphBackend graph;
    EXPECT_EQ(run.output, collect(graph, "手机", "2").rows);
    EXPECT_TRUE(waitPumping([&] { return !endpointAnswers(port); }, 15s, 100ms));
}

TEST(CollectCommand, InterruptKeepsTheRowsListedSoFar) {
    const int port = test::freeLoopbackPort();
    // Paced, so that the run is still under way when the interrupt comes.
    CollectProcess run({"collect", "--demo", "--layers", "3", "--format", "csv", "--delay", "20",
                        "--port", std::to_string(port), "手机"});
    // The header and one row, then Ctrl+C.
    run.read([](const std::string& out) { return std::ranges::count(out, '\n') >= 2; });
    run.interrupt();
    EXPECT_EQ(run.finish(), 130) << run.errors();
    ASSERT_TRUE(run.output.starts_with("ID,今日头条相关词,关键词,层数\r\n1,")) << run.output;
    EXPECT_TRUE(run.output.ends_with("\n"));
    WordGraphBackend graph;
    const std::string full = collect(graph, "手机", "3").rows;
    EXPECT_LT(std::ranges::count(run.output, '\n'), std::ranges::count(full, '\n'));
    EXPECT_TRUE(waitPumping([&] { return !endpointAnswers(port); }, 15s, 100ms));
}

}  // namespace
}  // namespace qm
