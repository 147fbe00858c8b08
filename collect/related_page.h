#pragma once

#include <string>
#include <vector>

namespace qm {

// One page of the search service as the run needs it: related words (possibly none), a block
// page, or a failure with its reason.
struct RelatedPage {
    std::vector<std::string> words{};  // in page order, duplicates kept
    bool blocked = false;              // a verification or refusal page (no words then)
    std::string url{};                 // where the answer came from, for the block notice
    std::string failure{};             // why the fetch failed; empty when an answer was read
    // An answer that is neither a failure nor a block page and has no related-searches heading
    // at all (a page with the heading and no words is not one): many in a row mean the search
    // page changed or asks for a login.
    bool withoutHeading = false;

    [[nodiscard]] bool failed() const { return !failure.empty(); }
};

}  // namespace qm
