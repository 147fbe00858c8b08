/*
 * Splits a text into views between separator occurrences, with each find resuming just past the
 * previous match.
 */
#include "support/split_text.h"

namespace qm {

std::vector<std::string_view> splitText(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    if (separator.empty()) return {text};
    std::size_t start = 0;
    for (std::size_t end = text.find(separator); end != std::string_view::npos;
         end = text.find(separator, start)) {
        pieces.push_back(text.substr(start, end - start));
        // "aaa" split at "aa" gives "" and "a", because matches never overlap.
        start = end + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace qm
