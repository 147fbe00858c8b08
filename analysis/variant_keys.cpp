/*
 * Computes a comparison key for each word and uses it to spot rows that are one word written
 * another way. The key path is: repair the UTF-8, normalize to NFKC, fold case, then drop white
 * space and punctuation. VariantIndex keeps, per key, the first word added with it, so the order
 * of `add` calls decides which row the later ones point back to.
 */
#include "analysis/variant_keys.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "support/text_codec.h"

namespace qm {

std::string variantKey(std::string_view word) {
    const std::string repaired = TextCodec::repairUtf8(word);
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(error);
    // Without the NFKC normalizer the repaired word itself is the key, so only byte-identical
    // words would match.
    if (U_FAILURE(error) || nfkc == nullptr) return repaired;
    icu::UnicodeString text = nfkc->normalize(icu::UnicodeString::fromUTF8(repaired), error);
    if (U_FAILURE(error)) return repaired;
    text.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // Steps by the code point's UTF-16 length, so a surrogate pair is read as one character.
        i += U16_LENGTH(c);
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0) {
            continue;
        }
        kept.append(c);
    }
    std::string key;
    kept.toUTF8String(key);
    return key;
}

std::string VariantIndex::add(const std::string& word) {
    std::string key = variantKey(word);
    if (key.empty()) return {};
    // try_emplace stores only the first word per key. For example, add("iPhone 15") returns empty,
    // and a later add("iphone15") returns "iPhone 15". Adding the same word twice returns the word
    // itself the second time.
    const auto [first, added] = firstWordByKey_.try_emplace(std::move(key), word);
    return added ? std::string() : first->second;
}

}  // namespace qm
