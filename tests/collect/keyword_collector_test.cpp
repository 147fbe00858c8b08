// The traversal rules of the collection run over a small in-memory word graph; the run against
// a real browser and the demo search service is in collect_cli_test.cpp.
#include "collect/keyword_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "collect/fetch_slots.h"
#include "collect/ordered_text_set.h"

namespace qm {
namespace {

// Every event of a run, in order; the end's status text joins the statuses.
class RecordingView : public RunEvents {
  public:
    std::string keywords;
    std::string layers = "1";
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> statuses;
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<std::string> journalErrors;
    std::vector<RunSummary> finished;
    int started = 0;

    // The run's plan from the keyword and layer texts, as the window's boxes hold them.
    [[nodiscard]] RunPlan plan() const { return runPlanOf(keywords, layers); }

    void runStarted(const std::string&) override {
        ++started;
        rows.clear();
    }
    void rowListed(const std::vector<std::string>& cells) override { rows.push_back(cells); }
    void statusChanged(const std::string& text) override { statuses.push_back(text); }
    void pageFailed(const std::string& word, const std::string& reason) override {
        failures.emplace_back(word, reason);
    }
    void journalFailed(const std::string& reason) override { journalErrors.push_back(reason); }
    void runFinished(const RunSummary& summary) override {
        finished.push_back(summary);
        if (std::string text = finishedStatusText(summary); !text.empty()) {
            statuses.push_back(std::move(text));
        }
    }
};

class GraphBackend : public CollectorBackend {
  public:
    std::map<std::string, std::vector<std::string>> graph;
    // How many more fetches of a word fail (a large number: every one).
    std::map<std::string, int> failing;
    std::vector<std::string> fetched;
    bool hasTargets = true;
    std::function<void()> onFetch;

    bool refreshPageTargets() override { return hasTargets; }
    std::string cookieHeader() override { return "a=1;"; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        fetched.push_back(word);
        if (onFetch) onFetch();
        RelatedPage page;
        if (auto failure = failing.find(word); failure != failing.end() && failure->second > 0) {
            --failure->second;
            page.failure = "HTTP 500";
            return page;
        }
        auto it = graph.find(word);
        if (it != graph.end()) page.words = it->second;
        return page;
    }
};

using Rows = std::vector<std::vector<std::string>>;

// Keeps pages and rows in memory, as the run's files do; writes fail once `failWrites` is set.
class MemoryJournal : public CollectorJournal {
  public:
    Status begin(const CollectOptions&) override {
        ++begun;
        if (failBegin) return Status(StatusCode::NotSent, "read-only folder");
        return {};
    }
    std::string location() const override { return "memory"; }
    std::optional<std::vector<std::string>> savedPage(const std::string& word) override {
        auto it = pages.find(word);
        if (it == pages.end()) return std::nullopt;
        return it->second;
    }
    Status pageFetched(std::size_t, const std::string& word,
                       const std::vector<std::string>& words) override {
        if (failWrites) return Status(StatusCode::TransferFailed, "disk full");
        pages[word] = words;
        recorded.push_back(word);
        return {};
    }
    Status slowedDown(int parallel, DelayRange delay) override {
        slowed.emplace_back(parallel, delay);
        return {};
    }
    std::vector<std::string> recorded;  // words of the page records, in order
    std::vector<std::pair<int, DelayRange>> slowed;
    Status rowListed(const std::vector<std::string>& cells) override {
        if (failWrites) return Status(StatusCode::TransferFailed, "disk full");
        rows.push_back(cells);
        return {};
    }
    Status finish(const RunSummary& summary) override {
        outcomes.push_back(summary.outcome);
        return {};
    }
    std::map<std::string, std::vector<std::string>> pages;
    Rows rows;
    std::vector<RunOutcome> outcomes;
    int begun = 0;
    bool failWrites = false;
    bool failBegin = false;
};

TEST(OrderedTextSet, KeepsInsertionOrderAcrossRemovals) {
    OrderedTextSet set;
    EXPECT_TRUE(set.add("b"));
    EXPECT_TRUE(set.add("a"));
    EXPECT_FALSE(set.add("b"));
    EXPECT_TRUE(set.add("B"));  // case-sensitive
    set.remove("a");
    set.remove("missing");
    EXPECT_TRUE(set.add("a"));
    EXPECT_EQ(set.keys(), (std::vector<std::string>{"b", "B", "a"}));
    for (int i = 0; i < 100; ++i) set.add(std::to_string(i));
    for (int i = 0; i < 99; ++i) set.remove(std::to_string(i));
    EXPECT_EQ(set.keys(), (std::vector<std::string>{"b", "B", "a", "99"}));
}

TEST(SeedText, SplitsAtCrLf) {
    struct Case {
        std::string text;
        std::vector<std::string> seeds;
    };
    const Case cases[] = {
        {"", {}},           {"a", {"a"}},
        {"a\r\n", {"a"}},   {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},     {"手机\r\n电脑", {"手机", "电脑"}},
        {"a\nb", {"a\nb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitSeedText(c.text), c.seeds);
    }
}

TEST(CollectSeeds, LinesBecomeTheKeywordBoxText) {
    const struct {
        const char* file;
        const char* text;
    } cases[] = {
        {"", ""},
        {"手机\n", "手机"},
        {"手机\r\n电脑\r\n", "手机\r\n电脑"},
        {"手机\n\n电脑", "手机\r\n\r\n电脑"},  // an empty middle line is an empty seed
        {"a\r\nb\nc", "a\r\nb\r\nc"},
        {"\xEF\xBB\xBF手机\r\n电脑\r\n", "手机\r\n电脑"},        // an editor's byte order mark
        {"手机\n\xEF\xBB\xBF电脑", "手机\r\n\xEF\xBB\xBF电脑"},  // only at the start
    };
    for (const auto& c : cases) EXPECT_EQ(seedTextFromLines(c.file), c.text) << c.file;
    EXPECT_EQ(seedTextFromArguments({"手机", "电脑"}), "手机\r\n电脑");
    EXPECT_EQ(seedTextFromArguments({}), "");
}

TEST(LayerText, TakesTheIntegerPart) {
    const std::pair<std::string, int> cases[] = {{"1", 1},   {"3", 3},  {"2.7", 2}, {"", 0},
                                                 {"abc", 0}, {"-1", 0}, {" 2", 2}};
    for (const auto& [text, layers] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseLayerCount(text), layers);
    }
}

TEST(StatusText, MatchesTheDocumentedExample) {
    EXPECT_EQ(collectStatusText(3, 1, "手机", 2, 4, 10),
              "运行状态：共3个关键词，正在采集第1个关键词手机第2层（4/10），请稍后...");
}

struct RunResult {
    KeywordCollector::Outcome outcome;
    Rows rows;
    std::vector<std::string> fetched;
    RecordingView view;
};

RunResult collect(const std::map<std::string, std::vector<std::string>>& graph,
                  const std::string& keywords, const std::string& layers,
                  const CollectOptions& options = {}) {
    RunResult result;
    GraphBackend backend;
    backend.graph = graph;
    result.view.keywords = keywords;
    result.view.layers = layers;
    KeywordCollector collector(result.view, backend, result.view.plan(), options);
    result.outcome = collector.run();
    result.rows = result.view.rows;
    result.fetched = backend.fetched;
    return result;
}

TEST(KeywordCollector, OneLayerListsTheSeedsRelatedWords) {
    auto r = collect({{"s", {"a", "b", "a"}}, {"a", {"x"}}}, "s", "1");
    EXPECT_EQ(r.outcome, KeywordCollector::Outcome::Completed);
    EXPECT_EQ(r.rows, (Rows{{"1", "a", "s", "1"}, {"2", "b", "s", "1"}}));
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"s"}));
    EXPECT_EQ(r.view.statuses.front(),
              "运行状态：共1个关键词，正在采集第1个关键词s第1层（1/1），请稍后...");
    EXPECT_EQ(r.view.statuses.back(), KeywordCollector::kDoneStatus);
    ASSERT_EQ(r.view.finished.size(), 1u);
    EXPECT_EQ(r.view.finished[0].rowsListed, 2u);
    EXPECT_EQ(r.view.finished[0].pagesFetched, 1u);
}

TEST(KeywordCollector, LayersFollowTheDocumentedQuirks) {
    // Layer 2 fetches a and b; listed words stay in the found set and are fetched again.
    auto r = collect({{"s", {"a", "b"}}, {"a", {"c", "s"}}, {"b", {"c", "d"}}}, "s", "2");
    EXPECT_EQ(r.rows, (Rows{{"1", "a", "s", "1"},
                            {"2", "b", "s", "1"},
                            {"3", "c", "s", "2"},
                            {"4", "d", "s", "2"}}));
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"s", "a", "b"}));

    // A layer that finds nothing makes the next layer fetch the same words again.
    r = collect({{"s", {"a"}}}, "s", "3");
    EXPECT_EQ(r.rows, (Rows{{"1", "a", "s", "1"}}));
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"s", "a", "a"}));
}

TEST(KeywordCollector, SeedWithoutWordsIsListedAsItsOwnRow) {
    auto r = collect({}, "s", "2");
    EXPECT_EQ(r.rows, (Rows{{"1", "s", "s", "1"}}));
    // The seed stays in the found set and is fetched again in layer 2.
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"s", "s"}));
}

TEST(KeywordCollector, OverlappingSeedsListEachWordOnce) {
    auto r = collect({{"p", {"a", "b"}}, {"q", {"b", "c", "q"}}}, "p\r\nq\r\n", "1");
    EXPECT_EQ(r.rows, (Rows{{"1", "a", "p", "1"}, {"2", "b", "p", "1"}, {"3", "c", "q", "1"}}));
    EXPECT_EQ(r.view.statuses[1],
              "运行状态：共2个关键词，正在采集第2个关键词q第1层（1/1），请稍后...");
}

TEST(KeywordCollector, EmptyMiddleSeedIsFetched) {
    auto r = collect({{"a", {"x"}}, {"", {"y"}}, {"b", {"z"}}}, "a\r\n\r\nb", "1");
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[1], (std::vector<std::string>{"2", "y", "", "1"}));
}

TEST(KeywordCollector, LayerTextThatIsNoNumberFetchesNothing) {
    auto r = collect({{"s", {"a"}}}, "s", "abc");
    EXPECT_TRUE(r.fetched.empty());
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.outcome, KeywordCollector::Outcome::Completed);
}

TEST(KeywordCollector, EmptyKeywordsAndMissingBrowserEndWithTheirOutcomes) {
    auto r = collect({}, "", "1");
    EXPECT_EQ(r.outcome, KeywordCollector::Outcome::NoKeywords);
    EXPECT_EQ(r.view.statuses, (std::vector<std::string>{KeywordCollector::kNoKeywordsStatus}));
    EXPECT_EQ(r.view.finished.size(), 1u);

    RecordingView view;
    view.keywords = "s";
    view.rows = {{"old"}};
    GraphBackend backend;
    backend.hasTargets = false;
    MemoryJournal journal;
    KeywordCollector collector(view, backend, view.plan(), {}, &journal);
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::NoBrowser);
    ASSERT_EQ(view.finished.size(), 1u);
    EXPECT_EQ(view.finished[0].outcome, RunOutcome::NoBrowser);
    EXPECT_EQ(view.started, 0);
    EXPECT_EQ(view.rows, (Rows{{"old"}}));
    EXPECT_TRUE(view.statuses.empty());
    EXPECT_EQ(journal.begun, 0) << "a start without a browser makes no files";
}

TEST(KeywordCollector, NothingIsWrittenAfterAStopRequest) {
    RecordingView view;
    view.keywords = "s";
    view.layers = "3";
    GraphBackend backend;
    for (int i = 0; i < 50; ++i) {
        backend.graph["s"].push_back("w" + std::to_string(i));
    }
    KeywordCollector collector(view, backend, view.plan());
    backend.onFetch = [&] {
        if (backend.fetched.size() == 2) collector.requestStop();
    };
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Stopped);
    EXPECT_EQ(view.rows.size(), 50u);  // layer 1 listed before the stop
    EXPECT_EQ(backend.fetched.size(), 2u);
    EXPECT_NE(view.statuses.back(), KeywordCollector::kDoneStatus);
    EXPECT_TRUE(view.finished.empty());
}

TEST(KeywordCollector, StopFromAnotherThreadEndsTheRun) {
    RecordingView view;
    view.keywords = "s";
    view.layers = "3";
    GraphBackend backend;
    for (int i = 0; i < 2000; ++i) backend.graph["s"].push_back(std::to_string(i));
    KeywordCollector collector(view, backend, view.plan());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        collector.requestStop();
    });
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Stopped);
    stopper.join();
    EXPECT_LT(view.rows.size(), 2000u);
}

using Graph = std::map<std::string, std::vector<std::string>>;

CollectOptions printing(std::string_view key, std::string_view value) {
    CollectOptions options;
    const Status set = setCollectOption(options, key, value);
    EXPECT_TRUE(set.ok()) << set.text();
    options.withParent = true;
    return options;
}

TEST(KeywordCollector, FiltersAndTheParentColumnChangeOnlyWhatIsPrinted) {
    // Layer 1 finds a and bb on s's page; layer 2 finds ccc on a's and dd on bb's.
    const Graph graph = {
        {"s", {"a", "bb", "s"}}, {"a", {"ccc"}}, {"bb", {"a", "dd"}}, {"q", {"a", "e"}}};
    const std::vector<std::string> walk = collect(graph, "s\r\nq", "2").fetched;
    const struct {
        const char* key;
        const char* value;
        Rows rows;
    } cases[] = {
        {"include",
         "",
         {{"1", "a", "s", "1", "s"},
          {"2", "bb", "s", "1", "s"},
          {"3", "ccc", "s", "2", "a"},
          {"4", "dd", "s", "2", "bb"},
          {"5", "e", "q", "1", "q"}}},
        // A word left out under s is not printed under q either.
        {"include",
         "c|d|b",
         {{"1", "bb", "s", "1", "s"}, {"2", "ccc", "s", "2", "a"}, {"3", "dd", "s", "2", "bb"}}},
        {"exclude",
         "^[ad]",
         {{"1", "bb", "s", "1", "s"}, {"2", "ccc", "s", "2", "a"}, {"3", "e", "q", "1", "q"}}},
        {"min-length",
         "2",
         {{"1", "bb", "s", "1", "s"}, {"2", "ccc", "s", "2", "a"}, {"3", "dd", "s", "2", "bb"}}},
        {"max-length", "1", {{"1", "a", "s", "1", "s"}, {"2", "e", "q", "1", "q"}}},
        {"include", "A", {}},  // case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        auto r = collect(graph, "s\r\nq", "2", printing(c.key, c.value));
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.fetched, walk);
    }
    // Characters, not bytes, and the seed listed as its own row has no parent.
    auto r = collect({{"手机", {"手机壳", "ab"}}}, "手机\r\nt", "1", printing("max-length", "2"));
    EXPECT_EQ(r.rows, (Rows{{"1", "ab", "手机", "1", "手机"}, {"2", "t", "t", "1", ""}}));
}

// A word graph served from several threads at once, each page after a short random wait, so
// that parallel fetches finish out of order.
class ConcurrentGraphBackend : public CollectorBackend {
  public:
    explicit ConcurrentGraphBackend(Graph graph) : graph_(std::move(graph)) {}
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return "a=1;"; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        const int running = ++inFlight_;
        int seen = mostInFlight.load();
        while (running > seen && !mostInFlight.compare_exchange_weak(seen, running)) {
        }
        thread_local std::mt19937 random{std::random_device{}()};
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        --inFlight_;
        std::lock_guard lock(mutex_);
        fetched.push_back(word);
        RelatedPage page;
        if (auto it = graph_.find(word); it != graph_.end()) page.words = it->second;
        return page;
    }
    std::vector<std::string> fetched;
    std::atomic<int> mostInFlight{0};

  private:
    const Graph graph_;
    std::mutex mutex_;
    std::atomic<int> inFlight_{0};
};

// Words w0..w39: pages overlap, some list their own word or the seed, some give nothing.
Graph tangledGraph() {
    Graph graph;
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        auto& words = graph["w" + std::to_string(i)];
        if (i % 7 == 3) continue;  // a failing page
        for (int k = 0; k < 6; ++k) words.push_back("w" + std::to_string(random() % 40));
        if (i % 5 == 0) words.push_back("w" + std::to_string(i));
    }
    return graph;
}

TEST(KeywordCollector, ParallelFetchesListTheRowsAndStatusesOfTheSequentialRun) {
    const Graph graph = tangledGraph();
    const std::string seeds = "w0\r\nw1\r\nw3\r\nw9";
    RunResult sequential = collect(graph, seeds, "3");
    ASSERT_GT(sequential.rows.size(), 30u);
    for (int parallel : {1, 4, 16}) {
        SCOPED_TRACE(parallel);
        RecordingView view;
        view.keywords = seeds;
        view.layers = "3";
        ConcurrentGraphBackend backend(graph);
        CollectOptions options;
        options.parallel = parallel;
        KeywordCollector collector(view, backend, view.plan(), options);
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        EXPECT_EQ(view.rows, sequential.rows);
        EXPECT_EQ(view.statuses, sequential.view.statuses);
        std::vector<std::string> fetched = backend.fetched;
        std::vector<std::string> expected = sequential.fetched;
        std::ranges::sort(fetched);
        std::ranges::sort(expected);
        EXPECT_EQ(fetched, expected);
        EXPECT_EQ(collector.pagesFetched(), expected.size());
        EXPECT_LE(backend.mostInFlight.load(), parallel);
        if (parallel > 1) {
            EXPECT_GT(backend.mostInFlight.load(), 1);
        }
    }
}

TEST(KeywordCollector, DelayPausesBeforeEachFetch) {
    RecordingView view;
    view.keywords = "s";
    view.layers = "2";
    GraphBackend backend;
    backend.graph = {{"s", {"a", "b", "c"}}};
    CollectOptions options;
    options.delay = {30, 40};
    KeywordCollector collector(view, backend, view.plan(), options);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * 30));
    EXPECT_EQ(backend.fetched.size(), 4u);
}

// Pages after the first `open` fetches are verification pages until the test passes the
// check, which shows as a new cookie.
class BlockingBackend : public GraphBackend {
  public:
    std::string cookieHeader() override { return passed ? "a=1;pass=1;" : "a=1;"; }
    RelatedPage fetchRelated(const std::string& word, const std::string& cookies,
                             RegexObject& regex) override {
        if (++served > open && cookies.find("pass=1;") == std::string::npos) {
            ++blockedAnswers;
            RelatedPage page;
            page.blocked = true;
            page.url = "http://s/verify";
            return page;
        }
        return GraphBackend::fetchRelated(word, cookies, regex);
    }
    int open = 2;
    std::atomic<int> served{0};
    std::atomic<int> blockedAnswers{0};
    std::atomic<bool> passed{false};
};

class BlockView : public RecordingView {
  public:
    void blockPageMet(const std::string& url) override {
        std::lock_guard lock(mutex);
        blockUrls.push_back(url);
    }
    void blockPassed() override { ++passes; }
    void runSlowedDown(int parallel, DelayRange delay) override {
        slowed.emplace_back(parallel, delay);
    }
    std::vector<std::pair<int, DelayRange>> slowed;
    std::mutex mutex;
    std::vector<std::string> blockUrls;
    std::atomic<int> passes{0};
};

TEST(KeywordCollector, ABlockPagePausesTheRunUntilTheCheckIsPassed) {
    const Graph graph = {{"s", {"a", "b", "c"}}, {"a", {"d"}}, {"c", {"e"}}};
    const RunResult full = collect(graph, "s", "2");
    for (int parallel : {1, 3}) {
        SCOPED_TRACE(parallel);
        BlockView view;
        view.keywords = "s";
        view.layers = "2";
        BlockingBackend backend;
        backend.graph = graph;
        CollectOptions options;
        options.parallel = parallel;
        options.slowAfterBlock = false;  // the slow-down has a test of its own
        KeywordCollector collector(view, backend, view.plan(), options);
        std::thread browser([&] {
            while (backend.blockedAnswers == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            backend.passed = true;
            collector.retryNow();  // as Enter does; the poll would come 5 s later
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        browser.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(view.rows, full.rows);
        EXPECT_EQ(view.blockUrls, (std::vector<std::string>{"http://s/verify"}));
        EXPECT_EQ(view.passes, 1);
        EXPECT_NE(std::ranges::find(view.statuses, KeywordCollector::kBlockStatus),
                  view.statuses.end());
        EXPECT_EQ(view.statuses.back(), KeywordCollector::kDoneStatus);
        EXPECT_EQ(collector.pagesFetched(), full.fetched.size());
    }
}

TEST(KeywordCollector, OnBlockStopEndsTheRunAndAStopEndsTheWait) {
    BlockView view;
    view.keywords = "s";
    view.layers = "2";
    BlockingBackend backend;
    backend.graph = {{"s", {"a", "b", "c"}}};
    CollectOptions options;
    options.onBlock = BlockAction::Stop;
    KeywordCollector stopping(view, backend, view.plan(), options);
    EXPECT_EQ(stopping.run(), KeywordCollector::Outcome::Blocked);
    EXPECT_EQ(view.rows.size(), 3u);  // layer 1 was listed before the block
    EXPECT_EQ(view.statuses.back(), KeywordCollector::kBlockStoppedStatus);
    ASSERT_EQ(view.finished.size(), 1u);
    EXPECT_EQ(view.finished[0].outcome, RunOutcome::Blocked);

    BlockView waiting;
    waiting.keywords = "s";
    waiting.layers = "2";
    BlockingBackend never;
    never.graph = backend.graph;
    KeywordCollector collector(waiting, never, waiting.plan());
    std::thread user([&] {
        while (never.blockedAnswers == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        collector.requestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Stopped);
    user.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Once a block page is passed the run fetches more gently for its rest, and says so; with
// after-block = same it goes on as before.
TEST(KeywordCollector, AfterABlockPageThePaceSlowsDown) {
    for (const bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "slow" : "same");
        BlockView view;
        view.keywords = "s\r\nt";
        view.layers = "2";
        BlockingBackend backend;
        backend.graph = {{"s", {"a", "b", "c"}}, {"t", {}}};
        MemoryJournal journal;
        CollectOptions options;
        options.parallel = 4;
        options.delay = {0, 0};
        options.slowAfterBlock = slow;
        KeywordCollector collector(view, backend, view.plan(), options, &journal);
        std::thread browser([&] {
            while (backend.blockedAnswers == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            backend.passed = true;
            collector.retryNow();
        });
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        browser.join();
        const std::vector<std::pair<int, DelayRange>> expected =
            slow ? std::vector<std::pair<int, DelayRange>>{{2, DelayRange{1000, 2000}}}
                 : std::vector<std::pair<int, DelayRange>>{};
        EXPECT_EQ(view.slowed, expected);
        EXPECT_EQ(journal.slowed, expected);
        ASSERT_EQ(view.finished.size(), 1u);
        EXPECT_EQ(view.finished[0].slowedDown, slow);
        // The next seed's status line says the run goes slower.
        const std::string tStatus = collectStatusText(2, 2, "t", 1, 1, 1) +
                                    (slow ? KeywordCollector::kSlowedStatusSuffix : "");
        EXPECT_NE(std::ranges::find(view.statuses, tStatus), view.statuses.end());
    }
}

// With on-block = stop a block page ends the run at once: a fetch waiting to retry gives up
// and a fetch under way is cancelled, instead of being waited for.
class StopAtOnceBackend : public CollectorBackend {
  public:
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        std::unique_lock lock(mutex);
        if (word == "s") return {.words = {"blocked", "hanging", "failing"}};
        if (word == "failing") {
            ++failingTries;
            changed.notify_all();
            return {.failure = "HTTP 500"};
        }
        if (word == "hanging") {
            hangingStarted = true;
            changed.notify_all();
            endedByCancel =
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return cancelled; });
            return {};
        }
        // The other two are under way before the block is seen.
        changed.wait_for(lock, std::chrono::seconds(5),
                         [&] { return hangingStarted && failingTries > 0; });
        return {.blocked = true, .url = "http://s/verify"};
    }
    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int failingTries = 0;
    bool hangingStarted = false;
    bool cancelled = false;
    bool endedByCancel = false;
};

TEST(KeywordCollector, OnBlockStopCancelsRetriesAndFetchesUnderWay) {
    BlockView view;
    view.keywords = "s";
    view.layers = "2";
    StopAtOnceBackend backend;
    CollectOptions options;
    options.onBlock = BlockAction::Stop;
    options.parallel = 3;
    options.retryPauses = {std::chrono::seconds(30)};
    KeywordCollector collector(view, backend, view.plan(), options);
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Blocked);
    std::lock_guard lock(backend.mutex);
    EXPECT_EQ(backend.failingTries, 1) << "the waiting retry was not sent";
    EXPECT_TRUE(backend.endedByCancel) << "the fetch under way was cancelled";
}

// Ten fetched pages in a row without the related-searches heading are no "no related words":
// the run ends with its own outcome, and those pages are not recorded, so a resume fetches
// them again. Fewer in a row are ordinary pages.
class HeadinglessBackend : public GraphBackend {
  public:
    std::set<std::string> withHeading;
    RelatedPage fetchRelated(const std::string& word, const std::string& cookies,
                             RegexObject& regex) override {
        RelatedPage page = GraphBackend::fetchRelated(word, cookies, regex);
        page.withoutHeading = !withHeading.contains(word);
        return page;
    }
};

TEST(KeywordCollector, TenPagesWithoutTheHeadingEndTheRun) {
    std::string seeds;
    for (int i = 0; i < 12; ++i) seeds += "w" + std::to_string(i) + "\r\n";
    const struct {
        const char* name;
        std::set<std::string> withHeading;
        RunOutcome outcome;
        std::size_t fetched;
        std::size_t recorded;
    } cases[] = {
        {"ten in a row", {}, RunOutcome::PageFormatChanged, 10, 0},
        {"nine, then a page with the heading", {"w9"}, RunOutcome::Completed, 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        view.keywords = seeds;
        HeadinglessBackend backend;
        backend.withHeading = c.withHeading;
        MemoryJournal journal;
        KeywordCollector collector(view, backend, view.plan(), {}, &journal);
        EXPECT_EQ(collector.run(), c.outcome);
        EXPECT_EQ(backend.fetched.size(), c.fetched);
        EXPECT_EQ(journal.recorded.size(), c.recorded);
        if (c.outcome == RunOutcome::PageFormatChanged) {
            EXPECT_EQ(view.statuses.back(), KeywordCollector::kFormatChangedStatus);
            EXPECT_EQ(journal.outcomes, std::vector<RunOutcome>{RunOutcome::PageFormatChanged});
        } else {
            EXPECT_EQ(journal.recorded.front(), "w0") << "held-back pages keep their order";
        }
    }
}

TEST(KeywordCollector, AResumedRunFetchesOnlyWhatTheJournalLacks) {
    const Graph graph = tangledGraph();
    const std::string seeds = "w0\r\nw1";
    const RunResult full = collect(graph, seeds, "3");
    const std::set<std::string> pages(full.fetched.begin(), full.fetched.end());
    for (std::size_t stopAt : {1u, 5u, 17u}) {
        SCOPED_TRACE(stopAt);
        MemoryJournal journal;
        RecordingView first;
        first.keywords = seeds;
        first.layers = "3";
        GraphBackend interrupted;
        interrupted.graph = graph;
        KeywordCollector stopped(first, interrupted, first.plan(), {}, &journal);
        interrupted.onFetch = [&] {
            if (interrupted.fetched.size() == stopAt) stopped.requestStop();
        };
        EXPECT_EQ(stopped.run(), KeywordCollector::Outcome::Stopped);
        EXPECT_EQ(journal.outcomes, (std::vector<RunOutcome>{RunOutcome::Stopped}));
        const auto saved = journal.pages;

        RecordingView second;
        second.keywords = seeds;
        second.layers = "3";
        GraphBackend resumed;
        resumed.graph = graph;
        KeywordCollector collector(second, resumed, second.plan(), {}, &journal);
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        EXPECT_EQ(second.rows, full.rows);
        EXPECT_EQ(journal.pages.size(), pages.size());
        for (const std::string& word : resumed.fetched) EXPECT_FALSE(saved.contains(word)) << word;
    }
}

// A resume on a full disk (its files cannot be opened, or a write fails) still replays what it
// saved instead of fetching the whole run again.
TEST(KeywordCollector, AResumeWhoseFilesFailKeepsUsingItsSavedPages) {
    const Graph graph = {{"s", {"a", "b"}}, {"a", {"c"}}, {"b", {"d"}}};
    for (const bool failBegin : {true, false}) {
        SCOPED_TRACE(failBegin ? "files cannot be opened" : "a write fails");
        MemoryJournal journal;
        journal.pages = graph;
        journal.failBegin = failBegin;
        journal.failWrites = !failBegin;
        RecordingView view;
        view.keywords = "s";
        view.layers = "2";
        GraphBackend backend;
        backend.graph = graph;
        KeywordCollector collector(view, backend, view.plan(), {}, &journal);
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        EXPECT_EQ(backend.fetched, std::vector<std::string>{});
        EXPECT_EQ(view.journalErrors.size(), 1u);
        EXPECT_EQ(view.rows.size(), 4u);
    }
}

// A page whose fetch fails is tried again; one that still fails is neither listed nor saved,
// and is reported with its reason.
TEST(KeywordCollector, FailedPagesAreTriedAgainThenReportedAndNeverListed) {
    const Graph graph = {{"s", {"a", "b"}}, {"a", {"c"}}, {"b", {"d"}}, {"t", {"e"}}};
    struct Case {
        const char* name;
        std::map<std::string, int> failing;
        Rows rows;
        std::vector<std::string> failed;
        const char* lastStatus;
    };
    constexpr int kAlways = 1000;
    const Case cases[] = {
        {"healed within the tries",
         {{"s", 2}, {"b", 1}},
         {{"1", "a", "s", "1"},
          {"2", "b", "s", "1"},
          {"3", "c", "s", "2"},
          {"4", "d", "s", "2"},
          {"5", "e", "t", "1"}},
         {},
         KeywordCollector::kDoneStatus},
        {"one page of layer 2 keeps failing",
         {{"a", kAlways}},
         {{"1", "a", "s", "1"}, {"2", "b", "s", "1"}, {"3", "d", "s", "2"}, {"4", "e", "t", "1"}},
         {"a"},
         "运行状态：任务完成（1个页面失败）"},
        // The seed is not listed as its own row for it, and the next seed goes on.
        {"the seed's page keeps failing",
         {{"s", kAlways}},
         {{"1", "e", "t", "1"}},
         {"s"},
         "运行状态：任务完成（1个页面失败）"},
        // Layer 3 would fetch a and b again and list their words a layer late.
        {"every page of layer 2 fails",
         {{"a", kAlways}, {"b", kAlways}},
         {{"1", "a", "s", "1"}, {"2", "b", "s", "1"}, {"3", "e", "t", "1"}},
         {"a", "b"},
         "运行状态：任务完成（2个页面失败）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        view.keywords = "s\r\nt";
        view.layers = "3";
        GraphBackend backend;
        backend.graph = graph;
        backend.failing = c.failing;
        MemoryJournal journal;
        CollectOptions options;
        options.retryPauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
        KeywordCollector collector(view, backend, view.plan(), options, &journal);
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        EXPECT_EQ(view.rows, c.rows);
        EXPECT_EQ(journal.rows, c.rows);
        std::vector<std::string> failed;
        for (const auto& [word, reason] : view.failures) {
            failed.push_back(word);
            EXPECT_EQ(reason, "HTTP 500");
            EXPECT_FALSE(journal.pages.contains(word)) << word;
        }
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(view.statuses.back(), c.lastStatus);
        EXPECT_EQ(collector.failedPages(), c.failed.size());
        ASSERT_EQ(view.finished.size(), 1u);
        EXPECT_EQ(view.finished[0].failedPages, c.failed.size());
        for (const std::string& word : c.failed) {
            EXPECT_EQ(std::ranges::count(backend.fetched, word), 3) << word << ": three tries";
        }
    }
}

TEST(KeywordCollector, AStopEndsTheBackOffAtOnce) {
    RecordingView view;
    view.keywords = "s";
    GraphBackend backend;
    backend.failing = {{"s", 1000}};
    CollectOptions options;
    options.retryPauses = {std::chrono::seconds(30)};
    KeywordCollector collector(view, backend, view.plan(), options);
    backend.onFetch = [&] { collector.requestStop(); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(backend.fetched.size(), 1u);
    EXPECT_TRUE(view.failures.empty()) << "a stopped fetch is no failed page";
}

TEST(KeywordCollector, AJournalThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn) {
    RecordingView view;
    view.keywords = "s";
    view.layers = "2";
    GraphBackend backend;
    backend.graph = {{"s", {"a", "b"}}, {"a", {"c"}}};
    MemoryJournal journal;
    journal.failWrites = true;
    KeywordCollector collector(view, backend, view.plan(), {}, &journal);
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
    EXPECT_EQ(view.journalErrors, (std::vector<std::string>{"disk full"}));
    EXPECT_EQ(view.rows.size(), 3u);
    EXPECT_TRUE(journal.outcomes.empty()) << "a journal that failed is left alone";
}

// After a block with BlockAction::Stop the service refuses already: fetches waiting for a slot
// or in their pause are never sent.
TEST(FetchSlots, DroppedFetchesAreNeverSent) {
    const std::atomic<bool> stop{false};
    InterruptibleWait wait;
    std::atomic<int> sent{0};
    {
        FetchSlots pausing(1, {60'000, 60'000}, stop, wait);
        auto paused = pausing.start([&](RegexObject&) {
            ++sent;
            return RelatedPage{};
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // in its pause
        const auto start = std::chrono::steady_clock::now();
        pausing.dropQueued();
        EXPECT_TRUE(paused.get().words.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(sent, 0);

    std::promise<void> release;
    std::promise<void> begun;
    std::shared_future<void> released = release.get_future().share();
    FetchSlots busy(1, {}, stop, wait);
    auto first = busy.start([&](RegexObject&) {
        begun.set_value();
        released.wait();
        ++sent;
        return RelatedPage{.words = {"a"}};
    });
    auto waiting = busy.start([&](RegexObject&) {
        ++sent;
        return RelatedPage{.words = {"b"}};
    });
    begun.get_future().wait();
    busy.dropQueued();
    EXPECT_TRUE(waiting.get().words.empty());
    release.set_value();
    EXPECT_EQ(first.get().words, (std::vector<std::string>{"a"}));  // already under way
    EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace qm
