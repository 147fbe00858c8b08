#pragma once

// Rows that are the same word written another way (full-width or half-width, spaces,
// punctuation, case): each word's key, and which earlier row a row is a variant of.

#include <string>
#include <string_view>
#include <unordered_map>

namespace qm {

// The word's NFKC form, fully case-folded, without White_Space and punctuation (general
// category P*), computed with ICU. "ｉＰｈｏｎｅ １５", "iPhone 15" and "iphone15" share the key
// "iphone15". Invalid UTF-8 is repaired first.
[[nodiscard]] std::string variantKey(std::string_view word);

// The rows' keys in row order.
class VariantIndex {
  public:
    // The word of the earliest row added before with the same key as `word`, which `word` is
    // a variant of; empty when there is none. A word whose key is empty (nothing but spaces
    // and punctuation) is no variant of anything: there is nothing left to compare.
    std::string add(const std::string& word);

  private:
    std::unordered_map<std::string, std::string> firstWordByKey_;
};

}  // namespace qm
