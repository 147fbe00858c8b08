#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm::demo {

// The related-searches heading as the page carries it: ">相关搜索<" is what readers cut at.
inline constexpr std::string_view kRelatedHeading = "<div class=\"related-title\">相关搜索</div>";

// Words of the page's "hot" panel, which sits before the heading in the same
// "text":"…","gid":"…" form as the related words; a reader that does not cut at the heading
// picks them up.
[[nodiscard]] const std::vector<std::string>& hotWords();

struct SearchPageContent {
    std::string keyword;             // as the request carried it (any bytes)
    std::vector<std::string> words;  // the related words, in order
    bool withHeading = true;         // false: the related data stays, the heading is left out
    std::size_t minBytes = 0;        // result entries are added until the page is this long
};

// A result page: ordinary HTML, the hot panel's script data, result entries, the heading,
// then the related words as script data "text":"…","gid":"…" in one line.
[[nodiscard]] std::string searchPage(const SearchPageContent& content);

// The home page (the cookies go in the response head, not here).
[[nodiscard]] std::string homePage();

// Text for HTML element content and attribute values (invalid UTF-8 repaired).
[[nodiscard]] std::string escapeHtml(std::string_view text);
// Text for a JSON string inside a <script> element: quotes, backslashes and control characters
// escaped, "<" written as \u003c so the text cannot close the script (invalid UTF-8 repaired).
[[nodiscard]] std::string escapeScriptString(std::string_view text);
// Valid UTF-8 kept, each byte of an invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string repairUtf8(std::string_view text);

}  // namespace qm::demo
