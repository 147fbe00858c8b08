#pragma once

#include <string>
#include <vector>

namespace qm {

extern const char* const kCompareUsage;

// `quillmoor compare OLD.tsv NEW.tsv`: what changed between two runs.
int runCompareCli(const std::vector<std::string>& args);

}  // namespace qm
