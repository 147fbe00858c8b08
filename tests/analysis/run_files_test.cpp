// A run's files read for analysis: rows with their parents, each word's first page, whether the
// files hold a whole run, and the analysis columns computed from them.

#include "analysis/run_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/run_analysis.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The tests append .tsv and .state to this base; QM_TEST_DATA_DIR comes from the build.
const std::string kFixture = std::string(QM_TEST_DATA_DIR) + "/analysis/week1";

// The whole file is read in binary so tests can compare exact bytes.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunFiles, RowsWithParentsAndEachWordsFirstPage) {
    // readRunFiles takes the .tsv path and also reads the .state file with the same base beside
    // it.
    StatusOr<RunFiles> files = readRunFiles(kFixture + ".tsv");
    ASSERT_TRUE(files) << files.status().text();
    EXPECT_TRUE(files->complete());
    EXPECT_EQ(files->outcome, "complete");
    // Parents are filled in a separate step, which must succeed before the parent fields below are
    // checked. Layer 1 rows get their seed as parent, layer 2 rows get a layer 1 word, and 平板's
    // own row gets an empty parent.
    ASSERT_TRUE(fillRowParents(*files).ok());
    const struct {
        std::size_t number;
        const char* word;
        const char* seed;
        int layer;
        const char* parent;
    } rows[] = {
        {1, "手机价格", "手机", 1, "手机"},
        {2, "手机排行榜", "手机", 1, "手机"},
        {3, "苹果手机", "手机", 1, "手机"},
        {4, "手机价格表", "手机", 2, "手机价格"},
        {5, "手机排行榜前十名", "手机", 2, "手机排行榜"},
        {6, "苹果手机价格", "手机", 2, "苹果手机"},
        {7, "苹果 手机", "手机", 2, "苹果手机"},
        {8, "平板", "平板", 1, ""},  // a seed whose page gave nothing: its own row
    };
    ASSERT_EQ(files->rows.size(), std::size(rows));
    for (std::size_t i = 0; i < files->rows.size(); ++i) {
        SCOPED_TRACE(rows[i].word);
        const RunRow& row = files->rows[i];
        EXPECT_EQ(row.number, rows[i].number);
        EXPECT_EQ(row.word, rows[i].word);
        EXPECT_EQ(row.seed, rows[i].seed);
        EXPECT_EQ(row.layer, rows[i].layer);
        EXPECT_EQ(row.parent, rows[i].parent);
    }
    // 手机价格 was fetched twice: its first copy is the one kept.
    ASSERT_EQ(files->pages.size(), 5U);
    // Pages keep their related lists as fetched, including the page's own word, here 手机价格 at third
    // place.
    EXPECT_EQ(files->pages[1].word, "手机价格");
    EXPECT_EQ(files->pages[1].related,
              (std::vector<std::string>{"手机价格表", "苹果手机", "手机价格"}));
}

TEST(RunFiles, TheAnalysisColumnsOfTheHandMadeRun) {
    StatusOr<RunFiles> files = readRunFiles(kFixture + ".tsv");
    ASSERT_TRUE(files);
    // The analysis is built from every page and row using the built-in labels. For example, 手机价格's
    // count of 3 comes from three distinct pages, and its best position is the smallest place
    // among them, 1.
    const RunAnalyzer analyzer = analyzeRunFiles(*files, IntentLabels::defaults());
    const struct {
        const char* word;
        std::size_t mentions;
        std::size_t bestPosition;
        const char* label;
        const char* variantOf;
    } expected[] = {
        {"手机价格", 3, 1, "价格", ""},  // 手机 1st, its own page 3rd, 手机排行榜 2nd
        {"手机排行榜", 1, 2, "对比", ""},
        {"苹果手机", 3, 2, "", ""},
        {"手机价格表", 2, 1, "价格", ""},
        {"手机排行榜前十名", 1, 1, "对比", ""},  // not 2: 手机价格's second copy is not counted
        {"苹果手机价格", 1, 1, "价格", ""},      // twice in one list: once
        {"苹果 手机", 1, 4, "", "苹果手机"},
        {"平板", 0, 0, "", ""},
    };
    ASSERT_EQ(analyzer.rows().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].word);
        // analysisOf takes a row index in file order.
        const RowAnalysis analysis = analyzer.analysisOf(i);
        EXPECT_EQ(analysis.mentions, expected[i].mentions);
        EXPECT_EQ(analysis.bestPosition, expected[i].bestPosition);
        EXPECT_EQ(analysis.label, expected[i].label);
        EXPECT_EQ(analysis.variantOf, expected[i].variantOf);
    }
    // For 平板 the mention count is written as 0, while the three columns after it are empty.
    EXPECT_EQ(analysisCells(analyzer.rows()[7], analyzer.analysisOf(7)),
              (std::vector<std::string>{"8", "平板", "平板", "1", "", "0", "", "", ""}));
}

// The counts of a run in progress grow as its pages come, and equal the finished run's.
TEST(RunFiles, AnAnalysisBuiltAsTheRunGoesEndsAsTheWholeOne) {
    StatusOr<RunFiles> files = readRunFiles(kFixture + ".tsv");
    ASSERT_TRUE(files);
    RunAnalyzer live(IntentLabels::defaults());
    // Pages and rows are fed one at a time. After only 手机's page, 手机价格 already has 1 mention, and
    // later pages raise it.
    live.addPage(files->pages[0]);
    live.addRow(files->rows[0]);
    EXPECT_EQ(live.analysisOf(0).mentions, 1U);
    for (std::size_t i = 1; i < files->pages.size(); ++i) live.addPage(files->pages[i]);
    // A repeated page word returns false, and its list is not counted, so the final cells still
    // match the whole analysis.
    EXPECT_FALSE(live.addPage({9, "手机价格", {"x"}}));  // a later copy
    for (std::size_t i = 1; i < files->rows.size(); ++i) live.addRow(files->rows[i]);
    const RunAnalyzer whole = analyzeRunFiles(*files, IntentLabels::defaults());
    for (std::size_t i = 0; i < whole.rows().size(); ++i) {
        EXPECT_EQ(analysisCells(live.rows()[i], live.analysisOf(i)),
                  analysisCells(whole.rows()[i], whole.analysisOf(i)));
    }
    EXPECT_EQ(live.pages().size(), whole.pages().size());
}

TEST(RunFiles, IncompleteFilesAreNamedAndTheirWholeLinesRead) {
    const std::string state = readText(kFixture + ".state");
    const std::string rows = readText(kFixture + ".tsv");
    // Cutting the state before its outcome line leaves a run that has not ended.
    const std::string withoutOutcome = state.substr(0, state.find("outcome\t"));
    // Reading stops at the first bad line: rows or pages before it are kept and none after. The
    // damaged row case keeps 8 rows although row 10 is well formed, and a partial last line adds
    // nothing.
    const struct {
        const char* name;
        std::string state;
        std::string rows;
        std::size_t rowCount;
        std::size_t pageCount;
        const char* problem;  // the start of the first problem
    } cases[] = {
        {"interrupted", withoutOutcome, rows, 8, 5, "the run has not ended: "},
        {"state cut short", withoutOutcome + "page\t6\t手机报价\t手", rows, 8, 5, "line 12 of "},
        {"rows cut short", state, rows.substr(0, rows.size() - 5), 7, 5, "line 8 of "},
        {"a damaged row", state, rows + "9\tx\t平板\tlayer\n10\ty\t平板\t2\n", 8, 5, "line 9 of "},
        {"a damaged page", state.substr(0, state.find("page\t1")) + "page\tx\t手机价格\n", rows, 8,
         1, "line 7 of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const std::string base = folder.path() + "/run";
        std::ofstream(base + ".state", std::ios::binary) << c.state;
        std::ofstream(base + ".tsv", std::ios::binary) << c.rows;
        const StatusOr<RunFiles> files = readRunFiles(base + ".tsv");
        ASSERT_TRUE(files) << files.status().text();
        EXPECT_FALSE(files->complete());
        ASSERT_FALSE(files->problems.empty());
        // Only the start of the first problem is checked; the rest of the message is not.
        EXPECT_TRUE(files->problems.front().starts_with(c.problem)) << files->problems.front();
        EXPECT_EQ(files->rows.size(), c.rowCount);
        EXPECT_EQ(files->pages.size(), c.pageCount);
        // Read, never changed: a run may still be writing them.
        EXPECT_EQ(readText(base + ".state"), c.state);
        EXPECT_EQ(readText(base + ".tsv"), c.rows);
    }
}

TEST(RunFiles, FilesThatAreNoRunsAreRefused) {
    test::TempDir folder;
    const std::string base = folder.path() + "/run";
    std::ofstream(base + ".tsv", std::ios::binary) << "1\ta\ts\t1\n";
    // Three files are refused: a path not ending in .tsv, a .tsv with no state beside it, and,
    // further down, a state whose text is not a run's.
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {base + ".csv", "is not a run's .tsv file"},
        {base + ".tsv", "cannot read"},  // no state beside it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const StatusOr<RunFiles> files = readRunFiles(c.path);
        ASSERT_FALSE(files);
        EXPECT_NE(files.status().text().find(c.error), std::string::npos) << files.status().text();
    }
    std::ofstream(base + ".state", std::ios::binary) << "something else\n";
    EXPECT_NE(readRunFiles(base + ".tsv").status().text().find("is not the state of a run"),
              std::string::npos);
}

}  // namespace
}  // namespace qm
