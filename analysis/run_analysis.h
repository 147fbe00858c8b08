#pragma once

// A run's rows with their analysis: demand signals, intent label and variant. Built row by row
// and page by page, so that a list can show the columns while its run goes on (the counts grow
// as pages come and are exact once the run's last page is in), or all at once from a run's
// files.

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/demand_signals.h"
#include "analysis/intent_labels.h"
#include "analysis/run_files.h"
#include "analysis/variant_keys.h"
#include "collect/row_writer.h"

namespace qm {

// The analysis columns of one row.
struct RowAnalysis {
    std::size_t mentions = 0;      // 出现次数
    std::size_t bestPosition = 0;  // 最佳位置, 1-based; 0 (shown empty) when mentions is 0
    std::string label;             // 意图; empty when no rule matches
    std::string variantOf;         // 变体: the earlier row's word; empty when none
};

class RunAnalyzer {
  public:
    explicit RunAnalyzer(IntentLabels labels);

    // A fetched page: `word`'s related list as the run extracted it. Only a word's first page
    // counts; false when it was added before.
    bool addPage(SavedPage page);
    // The next row of the run; its label and variant are fixed now, its signals grow with the
    // pages.
    void addRow(RunRow row);
    // Room for this many pages and rows, when they are known in advance.
    void reserve(std::size_t pages, std::size_t rows);

    [[nodiscard]] const std::vector<RunRow>& rows() const { return rows_; }
    // The pages counted, in the order they came: each word's first page.
    [[nodiscard]] const std::vector<SavedPage>& pages() const { return pages_; }
    // The analysis of row `index` (0-based) from the pages added so far.
    [[nodiscard]] RowAnalysis analysisOf(std::size_t index) const;

  private:
    IntentLabels labels_;
    DemandSignals signals_;
    VariantIndex variants_;
    std::vector<RunRow> rows_;
    std::vector<SavedPage> pages_;
    // Per row: what does not change once the row is in.
    struct FixedColumns {
        std::string label;
        std::string variantOf;
    };
    std::vector<FixedColumns> fixed_;
};

// Every row and page of `files` (parents filled or not, as the caller chose), taken over.
[[nodiscard]] RunAnalyzer analyzeRunFiles(RunFiles files, IntentLabels labels);

// The columns of an analysed row for the row writers: the header, the cells in its order
// (numbers in decimal, an empty best position when there is none) and the JSON keys.
[[nodiscard]] std::vector<std::string> analysisHeader();
[[nodiscard]] std::vector<std::string> analysisCells(const RunRow& row,
                                                     const RowAnalysis& analysis);
[[nodiscard]] std::vector<JsonColumn> analysisJsonColumns();
// The 0-based columns of the cells that are numbers (ID, layer, mentions, best position).
[[nodiscard]] std::vector<std::size_t> analysisNumberColumns();

}  // namespace qm
