#pragma once

#include <memory>
#include <string>
#include <vector>

#include "collect/result_store.h"
#include "ui/list_view.h"

namespace qm {

// A run's result store as the result list's model: the list asks it for the rows it draws.
class ResultListModel final : public ListModel {
  public:
    explicit ResultListModel(std::shared_ptr<const ResultStore> results)
        : results_(std::move(results)) {}

    [[nodiscard]] int rowCount() const override;
    [[nodiscard]] std::vector<std::vector<std::string>> rowCells(int first,
                                                                 int count) const override;
    [[nodiscard]] const std::shared_ptr<const ResultStore>& results() const { return results_; }

  private:
    std::shared_ptr<const ResultStore> results_;
};

}  // namespace qm
