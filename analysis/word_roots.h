#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Splits words into roots: the word-like pieces that ICU's dictionary word breaker finds
// (Chinese locale, so runs of Han characters are split by its dictionary: "手机学生推荐" gives
// 手机, 学生, 推荐), case-folded, each once, in the order met. Pieces of one character are left
// out ("的", "吗" and the single characters the dictionary leaves over carry little of a topic),
// and so are numbers, spaces and punctuation.
//
// One splitter is used by one thread at a time.
class WordRootSplitter {
  public:
    WordRootSplitter();
    ~WordRootSplitter();
    WordRootSplitter(const WordRootSplitter&) = delete;
    WordRootSplitter& operator=(const WordRootSplitter&) = delete;

    // False when ICU could not make its word breaker (its data missing); `roots` is then empty.
    [[nodiscard]] bool ok() const;
    // The roots of `word` (UTF-8; invalid bytes count as U+FFFD).
    [[nodiscard]] std::vector<std::string> roots(std::string_view word);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
