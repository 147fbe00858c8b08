#pragma once

// Percent-encoding (RFC 3986 "%XX") in one place. Callers differ in which bytes pass as they
// are and in how lenient decoding is, so both are parameters rather than copies of the loop.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Every byte but ASCII letters, digits and those in `keep` becomes "%XX" (upper-case hex).
[[nodiscard]] std::string encodePercent(std::string_view bytes, std::string_view keep);

struct PercentDecoding {
    bool plusIsSpace = false;  // form encoding: "+" stands for a space
    bool strict = true;        // a "%" without two hex digits fails; otherwise it stays as is
};

// The bytes of `text` with each "%XX" decoded; nothing when a strict decoding meets a bad one.
[[nodiscard]] std::optional<std::string> decodePercent(std::string_view text,
                                                       PercentDecoding rules = {});

}  // namespace qm
