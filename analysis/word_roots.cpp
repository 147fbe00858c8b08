/*
 * Splits a word into roots with one ICU word break iterator for the Chinese locale, made once when
 * the splitter is built and kept behind a private Impl. `roots` walks the breaks of each word and
 * keeps the letter, kana and ideograph pieces of two or more characters. Each kept piece is
 * case-folded and added once, in the order met.
 */
#include "analysis/word_roots.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace qm {

struct WordRootSplitter::Impl {
    std::unique_ptr<icu::BreakIterator> breaker;
};

WordRootSplitter::WordRootSplitter() : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->breaker.reset(icu::BreakIterator::createWordInstance(icu::Locale("zh"), status));
    // On failure the breaker is dropped, so `ok` reports false and `roots` returns nothing.
    if (U_FAILURE(status)) impl_->breaker.reset();
}

WordRootSplitter::~WordRootSplitter() = default;

bool WordRootSplitter::ok() const {
    return impl_->breaker != nullptr;
}

std::vector<std::string> WordRootSplitter::roots(std::string_view word) {
    std::vector<std::string> found;
    if (!impl_->breaker) return found;
    // All break offsets below are UTF-16 positions in this converted text, not byte offsets in
    // `word`.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    icu::BreakIterator& breaker = *impl_->breaker;
    breaker.setText(text);
    // Each piece is the span from one boundary to the next; `start` then moves to the old `end`.
    int32_t start = breaker.first();
    for (int32_t end = breaker.next(); end != icu::BreakIterator::DONE;
         start = end, end = breaker.next()) {
        // Letters, kana and ideographs; numbers and the pieces between words are not roots.
        int32_t kind = breaker.getRuleStatus();
        if (kind < UBRK_WORD_LETTER || kind >= UBRK_WORD_IDEO_LIMIT) continue;
        // countChar32 counts code points, so a single character outside the BMP, which takes two
        // UTF-16 units, is still one character and left out.
        if (text.countChar32(start, end - start) < 2) continue;
        icu::UnicodeString piece(text, start, end - start);
        piece.foldCase();
        std::string root;
        piece.toUTF8String(root);
        // A linear search keeps the first occurrence and its place. For example, "Phone phone"
        // yields only "phone".
        if (std::find(found.begin(), found.end(), root) == found.end()) {
            found.push_back(std::move(root));
        }
    }
    return found;
}

}  // namespace qm
