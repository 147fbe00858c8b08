/*
 * Keeps a run's rows and counted pages together so that each row's analysis can be read at any
 * time. addPage feeds the demand counts, addRow fixes the row's label and variant at once, and
 * analysisOf joins those with the current signals. The remaining functions give the analysis
 * table's header, cells and column types.
 */
#include "analysis/run_analysis.h"

#include <utility>

namespace qm {

RunAnalyzer::RunAnalyzer(IntentLabels labels) : labels_(std::move(labels)) {}

bool RunAnalyzer::addPage(SavedPage page) {
    // A repeated page word is dropped here, so pages_ holds only the pages that signals_ counted.
    if (!signals_.addPage(page.word, page.related)) return false;
    pages_.push_back(std::move(page));
    return true;
}

void RunAnalyzer::addRow(RunRow row) {
    // The variant is taken when the row arrives, so only rows added earlier can be its variant;
    // fixed_ and rows_ grow together and share indexes.
    fixed_.push_back({labels_.labelOf(row.word), variants_.add(row.word)});
    rows_.push_back(std::move(row));
}

void RunAnalyzer::reserve(std::size_t pages, std::size_t rows) {
    pages_.reserve(pages);
    rows_.reserve(rows);
    fixed_.reserve(rows);
}

RowAnalysis RunAnalyzer::analysisOf(std::size_t index) const {
    // An index past the rows gives an all-empty analysis rather than failing.
    if (index >= rows_.size()) return {};
    const DemandSignal signal = signals_.signalOf(rows_[index].word);
    return {signal.mentions, signal.bestPosition, fixed_[index].label, fixed_[index].variantOf};
}

RunAnalyzer analyzeRunFiles(RunFiles files, IntentLabels labels) {
    RunAnalyzer analyzer(std::move(labels));
    analyzer.reserve(files.pages.size(), files.rows.size());
    for (SavedPage& page : files.pages) analyzer.addPage(std::move(page));
    for (RunRow& row : files.rows) analyzer.addRow(std::move(row));
    return analyzer;
}

std::vector<std::string> analysisHeader() {
    return {"ID",       "今日头条相关词", "关键词", "层数", "上级词",
            "出现次数", "最佳位置",       "意图",   "变体"};
}

std::vector<std::string> analysisCells(const RunRow& row, const RowAnalysis& analysis) {
    return {std::to_string(row.number),
            row.word,
            row.seed,
            std::to_string(row.layer),
            row.parent,
            std::to_string(analysis.mentions),
            analysis.bestPosition == 0 ? std::string() : std::to_string(analysis.bestPosition),
            analysis.label,
            analysis.variantOf};
}

std::vector<JsonColumn> analysisJsonColumns() {
    return {{"id", JsonCell::Number},
            {"word", JsonCell::Text},
            {"seed", JsonCell::Text},
            {"layer", JsonCell::Number},
            {"parent", JsonCell::Text},
            {"mentions", JsonCell::Number},
            {"position", JsonCell::NumberOrNull},
            {"label", JsonCell::TextOrNull},
            {"variant_of", JsonCell::TextOrNull}};
}

std::vector<std::size_t> analysisNumberColumns() {
    // ID, layer, mentions and best position, matching the cell order of analysisCells.
    return {0, 3, 5, 6};
}

}  // namespace qm
