/*
 * Turns an analysed run into topic groups and their export forms. topicGroupInputOf copies the
 * rows with their mentions, the counted pages and the distinct seeds into the grouping's input,
 * and groupRun passes that to findTopicGroups. groupSummaryRows and groupTree read groups.groupOf
 * by row index, so they expect the analyser the groups were made from.
 */
#include "analysis/run_groups.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace qm {
namespace {

// A spreadsheet cell holds at most 32,767 UTF-16 units. A larger group's words stop before it,
// with room for the note of how many are left out; the rows' sheet still names every word.
constexpr std::size_t kMaxCellUnits = 32'767;
// Units kept free for the "…（另 N 个）" note appended after a cut.
constexpr std::size_t kCutNoteUnits = 32;

std::size_t utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) are skipped; a four-byte lead (0xF0 and up) starts a
        // character outside the BMP, which UTF-16 stores as two units. So "价" counts 1 and an
        // emoji counts 2.
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // a lead byte: one character
    }
    return units;
}

}  // namespace

TopicGroupInput topicGroupInputOf(const RunAnalyzer& analyzer) {
    TopicGroupInput input;
    const std::vector<RunRow>& rows = analyzer.rows();
    input.words.reserve(rows.size());
    std::unordered_set<std::string> seeds;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        input.words.push_back({rows[i].word, analyzer.analysisOf(i).mentions});
        // Each seed is kept once, in the order of its first row.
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
    std::vector<std::vector<std::size_t>> members(groups.names.size());
    // Only rows that both the analyser and the grouping cover are read, so the loop uses only
    // indexes valid in both.
    const std::size_t rows = std::min(analyzer.rows().size(), groups.groupOf.size());
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t group = groups.groupOf[row];
        mentions[group] += analyzer.analysisOf(row).mentions;
        members[group].push_back(row);
    }
    std::vector<std::vector<std::string>> summary;
    summary.reserve(groups.names.size());
    for (std::size_t group = 0; group < groups.names.size(); ++group) {
        std::string words;
        std::size_t units = 0;
        std::size_t joined = 0;
        for (const std::size_t row : members[group]) {
            const std::string& word = analyzer.rows()[row].word;
            // Each word after the first also costs one unit for the "、" separator.
            const std::size_t more = utf16Units(word) + (joined > 0 ? 1 : 0);
            // The first word that would pass the cap stops the list; later, shorter words are not
            // tried, so the words stay in row order.
            if (units + more > kMaxCellUnits - kCutNoteUnits) break;
            if (joined > 0) words += "、";
            words += word;
            units += more;
            ++joined;
        }
        if (joined < members[group].size()) {
            words += "…（另 " + std::to_string(members[group].size() - joined) + " 个）";
        }
        summary.push_back({groups.names[group], std::to_string(groups.sizes[group]),
                           std::to_string(mentions[group]), std::move(words)});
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
        // groupOf values index children, which holds one node per group name in the groups' order.
        run.children[groups.groupOf[row]].children.push_back({analyzer.rows()[row].word});
    }
    return {std::move(run)};
}

}  // namespace qm
