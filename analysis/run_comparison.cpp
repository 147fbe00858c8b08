/*
 * Compares the words of two runs' rows and renders the result as table cells. compareRuns maps
 * each run's words to their first layer. It lists the newer run's words as added or kept, then
 * appends as removed the older run's words that the newer run lacks. The text, header and JSON
 * helpers turn each ComparedWord into a row.
 */
#include "analysis/run_comparison.h"

#include <unordered_map>
#include <unordered_set>

namespace qm {
namespace {

std::string layerCell(const std::optional<int>& layer) {
    return layer ? std::to_string(*layer) : std::string();
}

// Each word's layer; a word the rows list twice keeps its first row.
std::unordered_map<std::string, int> layersByWord(const std::vector<RunRow>& rows) {
    std::unordered_map<std::string, int> layers;
    layers.reserve(rows.size());
    // try_emplace leaves an existing key alone, so a repeated word keeps the layer of its first
    // row.
    for (const RunRow& row : rows) layers.try_emplace(row.word, row.layer);
    return layers;
}

}  // namespace

std::vector<ComparedWord> compareRuns(const std::vector<RunRow>& older,
                                      const std::vector<RunRow>& newer) {
    const std::unordered_map<std::string, int> oldLayers = layersByWord(older);
    const std::unordered_map<std::string, int> newLayers = layersByWord(newer);
    std::vector<ComparedWord> words;
    // There is at most one entry per distinct word of either run, so this bounds the result.
    words.reserve(newLayers.size() + oldLayers.size());
    std::unordered_set<std::string> listed;
    for (const RunRow& row : newer) {
        // listed skips a word the newer rows repeat, and the second loop reuses the same set.
        if (!listed.insert(row.word).second) continue;
        const auto old = oldLayers.find(row.word);
        if (old == oldLayers.end()) {
            words.push_back({row.word, WordChange::Added, std::nullopt, row.layer});
        } else {
            words.push_back({row.word, WordChange::Kept, old->second, row.layer});
        }
    }
    for (const RunRow& row : older) {
        // Words in the newer run are already listed; listed also drops repeats within the older
        // rows, so a word on two older rows is removed once.
        if (newLayers.contains(row.word) || !listed.insert(row.word).second) continue;
        words.push_back({row.word, WordChange::Removed, row.layer, std::nullopt});
    }
    return words;
}

std::string changeText(WordChange change) {
    switch (change) {
        case WordChange::Added:
            return "新增";
        case WordChange::Removed:
            return "消失";
        case WordChange::Kept:
            return "保留";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

std::string changeJsonText(WordChange change) {
    switch (change) {
        case WordChange::Added:
            return "added";
        case WordChange::Removed:
            return "removed";
        case WordChange::Kept:
            return "kept";
    }
    return {};
}

std::vector<std::string> comparisonHeader() {
    return {"今日头条相关词", "状态", "旧层数", "新层数"};
}

std::vector<std::string> comparisonCells(const ComparedWord& word, bool json) {
    return {word.word, json ? changeJsonText(word.change) : changeText(word.change),
            layerCell(word.oldLayer), layerCell(word.newLayer)};
}

std::vector<JsonColumn> comparisonJsonColumns() {
    return {{"word", JsonCell::Text},
            {"status", JsonCell::Text},
            {"old_layer", JsonCell::NumberOrNull},
            {"new_layer", JsonCell::NumberOrNull}};
}

std::vector<std::size_t> comparisonNumberColumns() {
    return {2, 3};
}

}  // namespace qm
