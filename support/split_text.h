#pragma once

// Cutting a text at a separator: one rule for every list the program reads (seed lines, state
// lines, comma lists).

#include <string_view>
#include <vector>

namespace qm {

// The pieces of `text` between the occurrences of `separator`, in order: n separators give
// n + 1 pieces, empty ones included (an empty text gives one empty piece). The pieces view
// `text`. An empty separator gives the whole text as one piece.
[[nodiscard]] std::vector<std::string_view> splitText(std::string_view text,
                                                      std::string_view separator);

}  // namespace qm
