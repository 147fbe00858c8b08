// The traversal rules of the collection run over a small in-memory word graph; the run against
// a real browser and the demo search service is in collect_cli_test.cpp.
#include "app/keyword_collector.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/ordered_text_set.h"

namespace qm {
namespace {

class RecordingView : public CollectorView {
  public:
    std::string keywords;
    std::string layers = "1";
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
    int startEnabled = 0;

    std::string keywordText() override { return keywords; }
    std::string layerText() override { return layers; }
    void clearRows() override { rows.clear(); }
    void appendRow(const std::vector<std::string>& cells) override { rows.push_back(cells); }
    void scrollToEnd() override {}
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void enableStart() override { ++startEnabled; }
    void showError(const std::string& text) override { errors.push_back(text); }
};

class GraphBackend : public CollectorBackend {
  public:
    std::map<std::string, std::vector<std::string>> graph;
    std::vector<std::string> fetched;
    bool hasTargets = true;
    std::function<void()> onFetch;

    bool refreshPageTargets() override { return hasTargets; }
    std::string cookieHeader() override { return "a=1;"; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        fetched.push_back(word);
        if (onFetch) onFetch();
        auto it = graph.find(word);
        RelatedPage page;
        if (it != graph.end()) page.words = it->second;
        return page;
    }
};

using Rows = std::vector<std::vector<std::string>>;

// Re-adding a removed key places it after the keys still present, so "a" moves behind "B";
// removing a key that was never added changes nothing.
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
    // Adding 100 keys and removing all but "99" checks that many removals keep the survivors in
    // their first-insertion order.
    for (int i = 0; i < 100; ++i) set.add(std::to_string(i));
    for (int i = 0; i < 99; ++i) set.remove(std::to_string(i));
    EXPECT_EQ(set.keys(), (std::vector<std::string>{"b", "B", "a", "99"}));
}

TEST(SeedText, SplitsAtCrLf) {
    struct Case {
        std::string text;
        std::vector<std::string> seeds;
    };
    // Only "\r\n" separates seeds. A trailing "\r\n" adds no empty seed, but an empty line between
    // two seeds does, and a lone "\n" stays inside its seed.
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

// Parsing keeps the leading integer, so "2.7" gives 2. A leading space is accepted, while empty,
// non-numeric or negative text gives 0.
TEST(LayerText, TakesTheIntegerPart) {
    const std::pair<std::string, int> cases[] = {{"1", 1},   {"3", 3},  {"2.7", 2}, {"", 0},
                                                 {"abc", 0}, {"-1", 0}, {" 2", 2}};
    for (const auto& [text, layers] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseLayerCount(text), layers);
    }
}

// The expected text shows where each argument lands: 3 is the seed total, 1 is the seed's
// position, "手机" is the seed, 2 is the layer, and 4/10 is the progress pair.
TEST(StatusText, MatchesTheDocumentedExample) {
    EXPECT_EQ(collectStatusText(3, 1, "手机", 2, 4, 10),
              "运行状态：共3个关键词，正在采集第1个关键词手机第2层（4/10），请稍后...");
}

// Holds copies of the run's result, because the backend built inside collect is destroyed when it
// returns.
struct RunResult {
    KeywordCollector::Outcome outcome;
    Rows rows;
    std::vector<std::string> fetched;
    RecordingView view;
};

// Runs the collector synchronously over the given graph, with the keyword and layer texts as the
// view would supply them.
RunResult collect(const std::map<std::string, std::vector<std::string>>& graph,
                  const std::string& keywords, const std::string& layers) {
    RunResult result;
    GraphBackend backend;
    backend.graph = graph;
    result.view.keywords = keywords;
    result.view.layers = layers;
    KeywordCollector collector(result.view, backend);
    result.outcome = collector.run();
    result.rows = result.view.rows;
    result.fetched = backend.fetched;
    return result;
}

TEST(KeywordCollector, OneLayerListsTheSeedsRelatedWords) {
    // Each row holds ID, related word, seed and layer. The duplicate "a" is listed once, and with
    // one layer only the seed itself is fetched, so "x" never appears.
    auto r = collect({{"s", {"a", "b", "a"}}, {"a", {"x"}}}, "s", "1");
    EXPECT_EQ(r.outcome, KeywordCollector::Outcome::Completed);
    EXPECT_EQ(r.rows, (Rows{{"1", "a", "s", "1"}, {"2", "b", "s", "1"}}));
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"s"}));
    EXPECT_EQ(r.view.statuses.front(),
              "运行状态：共1个关键词，正在采集第1个关键词s第1层（1/1），请稍后...");
    EXPECT_EQ(r.view.statuses.back(), KeywordCollector::kDoneStatus);
    EXPECT_EQ(r.view.startEnabled, 1);
}

// Trace of this case: layer 1 fetches s and lists a and b. Layer 2 fetches a (c and s) and then b
// (c and d). Only c and d are new rows, both tagged with seed s and layer 2.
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
    // With an empty graph, the seed's own row stands in for the words it lacks.
    auto r = collect({}, "s", "2");
    EXPECT_EQ(r.rows, (Rows{{"1", "s", "s", "1"}}));
    // The seed stays in the found set and is fetched again in layer 2.
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"s", "s"}));
}

TEST(KeywordCollector, OverlappingSeedsListEachWordOnce) {
    // The trailing "\r\n" still gives exactly two seeds. q's "b" is already listed under p and "q"
    // is a seed, so q adds only c. statuses[1] is the status for the second seed.
    auto r = collect({{"p", {"a", "b"}}, {"q", {"b", "c", "q"}}}, "p\r\nq\r\n", "1");
    EXPECT_EQ(r.rows, (Rows{{"1", "a", "p", "1"}, {"2", "b", "p", "1"}, {"3", "c", "q", "1"}}));
    EXPECT_EQ(r.view.statuses[1],
              "运行状态：共2个关键词，正在采集第2个关键词q第1层（1/1），请稍后...");
}

TEST(KeywordCollector, EmptyMiddleSeedIsFetched) {
    // The empty seed is fetched like any other, and its row shows an empty seed column.
    auto r = collect({{"a", {"x"}}, {"", {"y"}}, {"b", {"z"}}}, "a\r\n\r\nb", "1");
    EXPECT_EQ(r.fetched, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[1], (std::vector<std::string>{"2", "y", "", "1"}));
}

// "abc" parses to 0 layers, so nothing is fetched, yet the run still reports Completed.
TEST(KeywordCollector, LayerTextThatIsNoNumberFetchesNothing) {
    auto r = collect({{"s", {"a"}}}, "s", "abc");
    EXPECT_TRUE(r.fetched.empty());
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.outcome, KeywordCollector::Outcome::Completed);
}

TEST(KeywordCollector, EmptyKeywordsAndMissingBrowserEndWithTheirTexts) {
    auto r = collect({}, "", "1");
    EXPECT_EQ(r.outcome, KeywordCollector::Outcome::NoKeywords);
    EXPECT_EQ(r.view.statuses, (std::vector<std::string>{KeywordCollector::kNoKeywordsStatus}));
    EXPECT_EQ(r.view.startEnabled, 1);

    // With no browser target, the old rows are cleared before the error is shown, no status is
    // written, and Start is enabled exactly once.
    RecordingView view;
    view.keywords = "s";
    view.rows = {{"old"}};
    GraphBackend backend;
    backend.hasTargets = false;
    KeywordCollector collector(view, backend);
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::NoBrowser);
    EXPECT_EQ(view.errors, (std::vector<std::string>{KeywordCollector::kNoBrowserMessage}));
    EXPECT_TRUE(view.rows.empty());
    EXPECT_TRUE(view.statuses.empty());
    EXPECT_EQ(view.startEnabled, 1);
}

TEST(KeywordCollector, NothingIsWrittenAfterAStopRequest) {
    RecordingView view;
    view.keywords = "s";
    view.layers = "3";
    GraphBackend backend;
    // Fifty words for s give layer 1 a known row count to check after the stop.
    for (int i = 0; i < 50; ++i) {
        backend.graph["s"].push_back("w" + std::to_string(i));
    }
    KeywordCollector collector(view, backend);
    // The hook runs after the fetch is recorded, so size 2 means the stop arrives during the first
    // layer-2 fetch. That fetch's words must not become rows.
    backend.onFetch = [&] {
        if (backend.fetched.size() == 2) collector.requestStop();
    };
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Stopped);
    EXPECT_EQ(view.rows.size(), 50u);  // layer 1 listed before the stop
    EXPECT_EQ(backend.fetched.size(), 2u);
    EXPECT_NE(view.statuses.back(), KeywordCollector::kDoneStatus);
    // A stopped run leaves Start disabled, unlike Completed and NoKeywords, which each enable it
    // once.
    EXPECT_EQ(view.startEnabled, 0);
}

TEST(KeywordCollector, StopFromAnotherThreadEndsTheRun) {
    RecordingView view;
    view.keywords = "s";
    view.layers = "3";
    GraphBackend backend;
    for (int i = 0; i < 2000; ++i) backend.graph["s"].push_back(std::to_string(i));
    KeywordCollector collector(view, backend);
    // requestStop is called from a second thread while run() is busy on this one; 2000 words make
    // layer 1 long enough for the stop to land mid-run.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        collector.requestStop();
    });
    EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Stopped);
    stopper.join();
    // Fewer than 2000 rows shows the stop ended the run before layer 1 was fully listed.
    EXPECT_LT(view.rows.size(), 2000u);
}

}  // namespace
}  // namespace qm
