#include "analysis/run_groups.h"

#include <algorithm>
#include <unordered_set>

namespace qm {

TopicGroupInput topicGroupInputOf(const RunAnalyzer& analyzer) {
    TopicGroupInput input;
    const std::vector<RunRow>& rows = analyzer.rows();
    input.words.reserve(rows.size());
    std::unordered_set<std::string> seeds;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        input.words.push_back({rows[i].word, analyzer.analysisOf(i).mentions});
        if (seeds.insert(rows[i].seed).second) input.seeds.push_back(rows[i].seed);
    }
    input.pages.reserve(analyzer.pages().size());
    for (const SavedPage& page : analyzer.pages()) {
        input.pages.push_back({page.word, page.related});
    }
    return input;
}

StatusOr<TopicGroups> groupRun(const RunAnalyzer& analyzer, double resolution) {
    return findTopicGroups(topicGroupInputOf(analyzer), TopicGroupOptions{resolution});
}

std::vector<std::string> groupSummaryHeader() {
    return {"分组", "词数", "出现次数合计", "关键词"};
}

std::vector<std::vector<std::string>> groupSummaryRows(const RunAnalyzer& analyzer,
                                                       const TopicGroups& groups) {
    std::vector<std::size_t> mentions(groups.names.size(), 0);
    std::vector<std::string> words(groups.names.size());
    const std::size_t rows = std::min(analyzer.rows().size(), groups.groupOf.size());
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t group = groups.groupOf[row];
        mentions[group] += analyzer.analysisOf(row).mentions;
        if (!words[group].empty()) words[group] += "、";
        words[group] += analyzer.rows()[row].word;
    }
    std::vector<std::vector<std::string>> summary;
    summary.reserve(groups.names.size());
    for (std::size_t group = 0; group < groups.names.size(); ++group) {
        summary.push_back({groups.names[group], std::to_string(groups.sizes[group]),
                           std::to_string(mentions[group]), std::move(words[group])});
    }
    return summary;
}

std::vector<std::size_t> groupSummaryNumberColumns() {
    return {1, 2};
}

std::vector<KeywordTreeNode> groupTree(const RunAnalyzer& analyzer, const TopicGroups& groups,
                                       const std::string& runName) {
    KeywordTreeNode run{runName};
    run.children.reserve(groups.names.size());
    for (const std::string& name : groups.names) run.children.push_back({name});
    const std::size_t rows = std::min(analyzer.rows().size(), groups.groupOf.size());
    for (std::size_t row = 0; row < rows; ++row) {
        run.children[groups.groupOf[row]].children.push_back({analyzer.rows()[row].word});
    }
    return {std::move(run)};
}

}  // namespace qm
