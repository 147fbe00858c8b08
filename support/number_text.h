#pragma once

// Numbers read from text (command lines, settings, addresses, the environment) in one place:
// the whole text must be the number, in decimal, within the caller's range.

#include <optional>
#include <string_view>

namespace qm {

// The whole of `text` as a decimal integer from `low` to `high`; nothing otherwise (empty,
// signs or spaces the range does not allow, trailing text, out of range).
[[nodiscard]] std::optional<long long> parseWholeNumber(std::string_view text, long long low,
                                                        long long high);

// A TCP port, 1 to 65535.
[[nodiscard]] inline std::optional<int> parsePort(std::string_view text) {
    const std::optional<long long> port = parseWholeNumber(text, 1, 65535);
    if (!port) return std::nullopt;
    return static_cast<int>(*port);
}

}  // namespace qm
