#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/status.h"

namespace qm {

// One fetched page of a run: the word whose page it is and its related words in page order.
struct FetchedPage {
    std::string word;
    std::vector<std::string> related;
};

// A listed word of a run (one row) with its mentions: the number of distinct words whose first
// fetched page lists it.
struct ListedWord {
    std::string word;
    std::size_t mentions = 0;
};

// What the grouping reads of a run.
struct TopicGroupInput {
    std::vector<ListedWord> words;   // the rows, in row order
    std::vector<FetchedPage> pages;  // in the order fetched; a word's later copies are ignored
    std::vector<std::string> seeds;  // the seeds of the layer-1 rows
};

// The setting `group-resolution`: larger gives more, smaller groups.
inline constexpr double kDefaultGroupResolution = 1.0;
inline constexpr double kMinGroupResolution = 0.05;
inline constexpr double kMaxGroupResolution = 20.0;

struct TopicGroupOptions {
    double resolution = kDefaultGroupResolution;  // kMinGroupResolution .. kMaxGroupResolution
};

// The name of the group that gathers the words too loosely tied to any topic.
inline constexpr const char* kOtherGroupName = "其他";

// Every word of the input in exactly one group. Groups are numbered in the order of their
// earliest row; the "其他" group, when there is one, comes last.
struct TopicGroups {
    std::vector<std::size_t> groupOf;  // per input word, in row order: an index into `names`
    std::vector<std::string> names;    // per group: its member with the most mentions (ties:
                                       // the earliest row), or kOtherGroupName
    std::vector<std::size_t> sizes;    // per group: its rows
};

// The mentions of each word (see ListedWord): for each word's first page, each distinct related
// word counts once. Words that are not rows still count for the rows they list.
[[nodiscard]] std::vector<std::size_t> countMentions(const std::vector<std::string>& words,
                                                     const std::vector<FetchedPage>& pages);

// Groups the input's words into topics (docs/analysis.md, "Topic groups"). The same input and
// options give the same groups. InvalidInput when the resolution is out of its range; an igraph
// failure (memory) is reported with its reason.
[[nodiscard]] StatusOr<TopicGroups> findTopicGroups(const TopicGroupInput& input,
                                                    const TopicGroupOptions& options = {});

}  // namespace qm
