#pragma once

// What changed between two runs: every word with whether it is new, gone or still there, and
// its layer in each run.

#include <optional>
#include <string>
#include <vector>

#include "analysis/run_files.h"
#include "collect/row_writer.h"

namespace qm {

enum class WordChange {
    Added,    // 新增: only in the newer run
    Removed,  // 消失: only in the older run
    Kept,     // 保留: in both
};

struct ComparedWord {
    std::string word;
    WordChange change = WordChange::Kept;
    std::optional<int> oldLayer;  // none when the older run does not list the word
    std::optional<int> newLayer;
};

// The words of both runs: the newer run's in its order (新增 and 保留), then the words only the
// older run lists, in its order. Words are compared exactly, as the rows hold them.
[[nodiscard]] std::vector<ComparedWord> compareRuns(const std::vector<RunRow>& older,
                                                    const std::vector<RunRow>& newer);

// 新增, 消失 or 保留; and added, removed or kept for JSON.
[[nodiscard]] std::string changeText(WordChange change);
[[nodiscard]] std::string changeJsonText(WordChange change);

// The columns of a comparison for the row writers: word, status, old layer, new layer (a layer
// a run does not have is empty, null in JSON).
[[nodiscard]] std::vector<std::string> comparisonHeader();
[[nodiscard]] std::vector<std::string> comparisonCells(const ComparedWord& word, bool json);
[[nodiscard]] std::vector<JsonColumn> comparisonJsonColumns();
[[nodiscard]] std::vector<std::size_t> comparisonNumberColumns();

}  // namespace qm
