#pragma once

// Text helpers for protocol text (header names, schemes, switches, file endings): letter case
// here is ASCII only, whatever the locale, and bytes of 0x80 and above are compared as they
// are, so UTF-8 text passes through unchanged.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

[[nodiscard]] constexpr char toLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string toLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = toLowerAscii(c);
    return lower;
}

[[nodiscard]] constexpr char toUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] inline std::string toUpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = toUpperAscii(c);
    return upper;
}

[[nodiscard]] constexpr bool sameLetterNoCase(char a, char b) {
    return toLowerAscii(a) == toLowerAscii(b);
}

[[nodiscard]] constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetterNoCase);
}

// Position of the first `needle` in `text` at or after `from`, or npos. An empty needle is
// found at `from` (when `from` lies within the text).
[[nodiscard]] constexpr std::size_t findNoCase(std::string_view text, std::string_view needle,
                                               std::size_t from = 0) {
    if (from > text.size()) return std::string_view::npos;
    const auto begin = text.begin() + static_cast<std::ptrdiff_t>(from);
    const auto it = std::search(begin, text.end(), needle.begin(), needle.end(), sameLetterNoCase);
    if (it == text.end() && !needle.empty()) return std::string_view::npos;
    return static_cast<std::size_t>(it - text.begin());
}

[[nodiscard]] constexpr bool containsNoCase(std::string_view text, std::string_view needle) {
    return findNoCase(text, needle) != std::string_view::npos;
}

[[nodiscard]] constexpr bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

[[nodiscard]] constexpr bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Spaces and tabs: the blanks HTTP allows around header values and list items.
[[nodiscard]] constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// `text` without the spaces and tabs at either end.
[[nodiscard]] constexpr std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Whether the comma-separated list `list` (as in a "Connection: keep-alive, Upgrade" header)
// holds `item`, ignoring letter case and the blanks around each item.
[[nodiscard]] constexpr bool commaListHasNoCase(std::string_view list, std::string_view item) {
    for (;;) {
        const std::size_t comma = list.find(',');
        if (equalsNoCase(trimSpaces(list.substr(0, comma)), item)) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace qm
