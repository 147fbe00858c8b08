#pragma once

#include <string_view>

namespace qm {

// True when the text can go into one HTTP header line (or request line) as it is: no CR or LF
// that would end the line and start another the caller did not write, and no NUL that would
// cut it short.
[[nodiscard]] inline bool fitsOneHeaderLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace qm
