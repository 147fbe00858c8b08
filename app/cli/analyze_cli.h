#pragma once

#include <string>
#include <vector>

namespace qm {

extern const char* const kAnalyzeUsage;

// `quillmoor analyze RUN.tsv`: the run's rows with their parent and analysis columns.
int runAnalyzeCli(const std::vector<std::string>& args);

}  // namespace qm
