#pragma once

// The topic groups of an analysed run as its exports show them: the grouping's input taken
// from the run's rows and pages, one summary line per group, and the grouped keyword tree.

#include <string>
#include <vector>

#include "analysis/run_analysis.h"
#include "analysis/topic_groups.h"
#include "collect/keyword_tree.h"
#include "support/status.h"

namespace qm {

// The grouping's input: the analyser's rows with their mentions, its counted pages, and the
// run's seeds (the distinct seeds of its rows, in row order).
[[nodiscard]] TopicGroupInput topicGroupInputOf(const RunAnalyzer& analyzer);

// The groups of the analyser's rows at `resolution`; InvalidInput out of its range.
[[nodiscard]] StatusOr<TopicGroups> groupRun(const RunAnalyzer& analyzer, double resolution);

// The summary of the groups, one row per group in the groups' order: its name, its size, the
// mentions of its words added up, and its words in row order joined by "、" (cut to what one
// spreadsheet cell holds, ending "…（另 N 个）" with the number left out).
[[nodiscard]] std::vector<std::string> groupSummaryHeader();
[[nodiscard]] std::vector<std::vector<std::string>> groupSummaryRows(const RunAnalyzer& analyzer,
                                                                     const TopicGroups& groups);
// The 0-based columns of the summary that are numbers (size, total mentions).
[[nodiscard]] std::vector<std::size_t> groupSummaryNumberColumns();

// The grouped keyword tree: one top node named `runName`, the groups under it in their order,
// and each group's words under it in row order.
[[nodiscard]] std::vector<KeywordTreeNode> groupTree(const RunAnalyzer& analyzer,
                                                     const TopicGroups& groups,
                                                     const std::string& runName);

}  // namespace qm
