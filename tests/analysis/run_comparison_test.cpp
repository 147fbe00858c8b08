// What changed between two runs' rows.

#include "analysis/run_comparison.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(RunComparison, NewerOrderFirstThenTheWordsThatWent) {
    // Rows are number, word, seed and layer, with the last field left empty; the layer is what the
    // comparison reports.
    const std::vector<RunRow> older = {{1, "a", "s", 1, {}},
                                       {2, "gone1", "s", 1, {}},
                                       {3, "b", "s", 2, {}},
                                       {4, "gone2", "s", 2, {}}};
    const std::vector<RunRow> newer = {
        {1, "b", "s", 1, {}}, {2, "new", "s", 1, {}}, {3, "a", "s", 2, {}}};
    const struct {
        const char* word;
        WordChange change;
        std::optional<int> oldLayer;
        std::optional<int> newLayer;
    } expected[] = {
        {"b", WordChange::Kept, 2, 1},
        {"new", WordChange::Added, std::nullopt, 1},
        {"a", WordChange::Kept, 1, 2},
        {"gone1", WordChange::Removed, 1, std::nullopt},
        {"gone2", WordChange::Removed, 2, std::nullopt},
    };
    // Words come in the newer run's order (b, new, a), followed by the removed words in the older
    // run's order (gone1, gone2). Kept words carry both layers, for example b moves from 2 to 1.
    const std::vector<ComparedWord> words = compareRuns(older, newer);
    ASSERT_EQ(words.size(), std::size(expected));
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(expected[i].word);
        EXPECT_EQ(words[i].word, expected[i].word);
        EXPECT_EQ(words[i].change, expected[i].change);
        EXPECT_EQ(words[i].oldLayer, expected[i].oldLayer);
        EXPECT_EQ(words[i].newLayer, expected[i].newLayer);
    }
    // The cells are word, change, old layer and new layer, with an empty cell for an absent layer.
    // With false the change is written in Chinese (新增); with true it is written in English
    // (removed), as on the next line.
    EXPECT_EQ(comparisonCells(words[1], false), (std::vector<std::string>{"new", "新增", "", "1"}));
    EXPECT_EQ(comparisonCells(words[3], true),
              (std::vector<std::string>{"gone1", "removed", "1", ""}));
}

TEST(RunComparison, WordsAreComparedExactly) {
    // A variant is another word here: the rows never change.
    const std::vector<ComparedWord> words =
        compareRuns({{1, "iPhone 15", "s", 1, {}}}, {{1, "iphone15", "s", 1, {}}});
    ASSERT_EQ(words.size(), 2U);
    EXPECT_EQ(words[0].change, WordChange::Added);
    EXPECT_EQ(words[1].change, WordChange::Removed);
}

}  // namespace
}  // namespace qm
