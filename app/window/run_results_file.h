#pragma once

#include <memory>
#include <string>

#include "collect/result_store.h"
#include "support/status.h"

namespace qm {

// The results of an earlier run read back from its rows file into a store of their own, as
// "最近的采集" opens them. A run made with the parent column gets it back: each row's parent
// comes from the run's keyword tree (the rows file has no parent column), the word the tree
// hangs it under, which is its nearest listed ancestor when a filter left the parent itself
// out. A line cut short by a crash is left out. InvalidInput names files that are no run's.
[[nodiscard]] StatusOr<std::shared_ptr<ResultStore>> readRunResults(const std::string& rowsPath);

}  // namespace qm
