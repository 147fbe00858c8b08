#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class RegexObject;

// The search service: where a word's result page is fetched and how its related searches are
// read from it. Stateless apart from the process-wide search base.

inline constexpr std::string_view kDefaultSearchBase = "https://so.toutiao.com";
inline constexpr std::string_view kSearchPath = "/search?dvpf=pc&source=input&keyword=";
inline constexpr std::string_view kRelatedHeadingMarker = ">相关搜索<";
// A double quote, the word text, a double quote and a colon, a double quote, 1 to 30
// characters (no line feed) captured, then a double quote, a comma, a double quote and "gid".
inline constexpr std::string_view kRelatedWordPattern = "\"text\":\"(.{1,30})\",\"gid";

// An "http://" or "https://" address with a host (name, IPv4 or bracketed IPv6) and nothing
// after it but an optional ":port" (1 to 65535) and trailing "/".
[[nodiscard]] bool isSearchBase(std::string_view base);
// The scheme and host (and optional port) that every search address of a run starts with, e.g.
// "http://127.0.0.1:8080" for the demo service: `base` without its trailing "/"; nullopt
// unless `isSearchBase` accepts it.
[[nodiscard]] std::optional<std::string> normalizedSearchBase(std::string_view base);

// The word in UTF-8 with every byte other than "-", ".", digits and ASCII letters written as
// "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string percentEncode(std::string_view word);

// `base` + the search path + the encoded word.
[[nodiscard]] std::string searchAddress(std::string_view word, std::string_view base);

// Whether the page has the related-searches heading at all.
[[nodiscard]] bool hasRelatedHeading(std::string_view page);

// The text after the last related-searches heading of a page; empty when it has none.
[[nodiscard]] std::string relatedPartOf(std::string_view page);

// Fetches the word's result page (GET, with `cookies` as the Cookie header, body repaired as
// UTF-8) and returns its related part. A failed or timed-out request has no heading, so its
// part is empty. Blocks for up to the request time-out of 60 s.
[[nodiscard]] std::string fetchRelatedPart(std::string_view word, std::string_view cookies,
                                           std::string_view base);

// The related words of a related part, in page order, duplicates kept, each "," replaced by
// the full-width "，". Words are taken as they stand: no unescaping, no trimming.
[[nodiscard]] std::vector<std::string> extractRelatedWords(std::string_view part,
                                                           RegexObject& regex);

}  // namespace qm
