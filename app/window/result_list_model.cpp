/*
 * Serves the result list's row count and cells straight from the shared result store.
 */
#include "app/window/result_list_model.h"

#include <limits>

namespace qm {

int ResultListModel::rowCount() const {
    const std::size_t rows = results_->size();
    // Clamped so that a store with more rows than int can hold reports INT_MAX.
    return rows > static_cast<std::size_t>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(rows);
}

std::vector<std::vector<std::string>> ResultListModel::rowCells(int first, int count) const {
    // first is one-based: first 1 reads from store offset 0.
    if (first < 1 || count < 1) return {};
    std::vector<std::vector<std::string>> cells;
    for (const ResultRow& row :
         results_->rows(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count))) {
        cells.push_back(resultCells(row, results_->withParent()));
    }
    return cells;
}

}  // namespace qm
