#include "support/number_text.h"

#include <charconv>

namespace qm {

std::optional<long long> parseWholeNumber(std::string_view text, long long low, long long high) {
    long long value = 0;
    const char* const end = text.data() + text.size();
    // from_chars takes no "+" and no spaces, so only plain digits (and "-") get this far.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace qm
