#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The demo search service's related-search graph. It is a pure function of the keyword (and the
// page size), so every run of the service answers the same words for the same keyword.
//
// Words are built from three tables of two-character pieces: a topic ("手机"), an optional
// qualifier ("学生") and an aspect ("推荐"), giving words such as "手机推荐" or "手机学生推荐".
// A keyword's related words are mostly of its own topic (the topic it starts with, else one
// picked by its hash), the rest of topics picked by the hash; so the words of one seed overlap
// heavily and de-duplication of a walk over the graph matters. A page never lists the same word
// twice and, unless a rule below says so, never lists the keyword itself.
//
// Rules that tests rely on (keyword suffixes, exact byte comparison):
// - the empty keyword and any keyword ending in "冷门" have no related words;
// - a keyword ending in "回环" lists itself as its first related word;
// - a keyword ending in "逗号" lists, as its last related word, a word holding an ASCII comma
//   (its topic, ",", an aspect: "手机,价格").
namespace word_graph {

inline constexpr std::string_view kNoWordsSuffix = "冷门";
inline constexpr std::string_view kSelfLoopSuffix = "回环";
inline constexpr std::string_view kCommaSuffix = "逗号";

// The related words of `keyword`, at most `count` of them, in page order.
[[nodiscard]] std::vector<std::string> relatedWords(std::string_view keyword, int count);

// The 19-digit "gid" of a word on the page (stable per word).
[[nodiscard]] std::string gidOf(std::string_view word);

// 64-bit FNV-1a: the hash the graph and the failure picks are derived from.
[[nodiscard]] std::uint64_t hashText(std::string_view text, std::uint64_t basis = 0);

// The next value of a splitmix64 sequence kept in `state`.
[[nodiscard]] std::uint64_t nextRandom(std::uint64_t& state);

}  // namespace word_graph
}  // namespace qm
