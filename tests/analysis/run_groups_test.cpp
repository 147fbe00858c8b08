// The groups as the exports show them: the Excel sheet's rows, cut to what a cell holds, and the
// grouped tree.

#include "analysis/run_groups.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Rows of one seed, and pages that list them: `listings[i]` pages list row i.
RunAnalyzer analyzerOf(const std::vector<std::string>& words,
                       const std::vector<std::size_t>& listings = {}) {
    // Pages are added before rows, and page numbers run on across all rows. Each page lists a
    // single word, so listings[i] becomes row i's mention count. Every row is layer 1 of "seed".
    RunAnalyzer analyzer(IntentLabels::defaults());
    std::size_t page = 0;
    for (std::size_t i = 0; i < listings.size(); ++i) {
        for (std::size_t n = 0; n < listings[i]; ++n, ++page) {
            analyzer.addPage({page, "page" + std::to_string(page), {words[i]}});
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        analyzer.addRow({i + 1, words[i], "seed", 1, "seed"});
    }
    return analyzer;
}

// Appending a multi-byte character builds words of a chosen length in characters.
std::string repeated(const std::string& character, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += character;
    return text;
}

TEST(RunGroups, SummaryRowsAddUpEachGroup) {
    const RunAnalyzer analyzer = analyzerOf({"咖啡机", "帐篷", "咖啡豆", "平板"}, {3, 1, 2, 0});
    // The groups are given as groupOf, names and sizes, so rows 0 and 2 share group 0. Its summary
    // row is name, size, mention total (3 + 2 = 5), and members joined with 、 in row order.
    const TopicGroups groups{{0, 1, 0, 2}, {"咖啡机", "帐篷", "其他"}, {2, 1, 1}};
    EXPECT_EQ(groupSummaryRows(analyzer, groups),
              (std::vector<std::vector<std::string>>{{"咖啡机", "2", "5", "咖啡机、咖啡豆"},
                                                     {"帐篷", "1", "1", "帐篷"},
                                                     {"其他", "1", "0", "平板"}}));
    // The tree has one root named by the third argument, with one child per group in group order,
    // each holding its rows' words.
    const std::vector<KeywordTreeNode> tree = groupTree(analyzer, groups, "run");
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].word, "run");
    ASSERT_EQ(tree[0].children.size(), 3u);
    EXPECT_EQ(tree[0].children[0].word, "咖啡机");
    ASSERT_EQ(tree[0].children[0].children.size(), 2u);
    EXPECT_EQ(tree[0].children[0].children[1].word, "咖啡豆");
    EXPECT_EQ(tree[0].children[2].children[0].word, "平板");
}

TEST(RunGroups, WordsOfALargeGroupStopBeforeTheCellLimit) {
    // A cell holds 32,767 UTF-16 units: a character outside the BMP takes two.
    const struct {
        // 咖 takes one UTF-16 unit, so two words and a separator take 32,001 units and a third
        // cannot fit. 𠀀 takes two units, so one word already takes 22,000.
        const char* name;
        std::string word;
        std::size_t words;
        std::size_t kept;
    } cases[] = {
        {"two of 16,000 fit, the third not", repeated("咖", 16'000), 3, 2},
        {"one of 11,000 supplementary characters fits", repeated("𠀀", 11'000), 2, 1},
        {"many short words", "咖啡机", 20'000, 8'184},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> words(c.words, c.word);
        const RunAnalyzer analyzer = analyzerOf(words);
        // Every row goes into the one group, which is named after the word.
        const TopicGroups groups{std::vector<std::size_t>(c.words, 0), {c.word}, {c.words}};
        const std::vector<std::vector<std::string>> rows = groupSummaryRows(analyzer, groups);
        ASSERT_EQ(rows.size(), 1u);
        std::string expected;
        for (std::size_t i = 0; i < c.kept; ++i) expected += (i > 0 ? "、" : "") + c.word;
        // Words left out are counted in the …（另 N 个） suffix, while the size column below still
        // counts all of them.
        expected += "…（另 " + std::to_string(c.words - c.kept) + " 个）";
        EXPECT_EQ(rows[0][3], expected);
        EXPECT_EQ(rows[0][1], std::to_string(c.words));
    }
}

}  // namespace
}  // namespace qm
