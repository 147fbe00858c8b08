#pragma once

// Records of the element operations. The operations themselves are members of
// DevToolsConnection (browser/devtools_connection.h), defined in browser/elements.cpp.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Whole numbers; -1, -1 when the element could not be measured.
struct ElementPoint {
    double x = -1.0;
    double y = -1.0;
};

struct ElementSize {
    int32_t width = -1;
    int32_t height = -1;
};

// A selector, or a value put into a snippet, as the body of a single-quoted JavaScript string
// literal.
[[nodiscard]] std::string escapeSelector(std::string_view selector);

}  // namespace qm
