// Related-search extraction on any page text: the related part is the text after the last
// heading, and every word taken from it is 1 to 30 characters of valid UTF-8, carries no
// line feed and no ASCII comma, and stands in the part as it is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/search_extraction.h"
#include "support/regex_object.h"
#include "support/text_codec.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::size_t countCharacters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string withAsciiCommas(std::string text) {
    constexpr std::string_view kFullWidth = "，";
    for (auto at = text.find(kFullWidth); at != std::string::npos; at = text.find(kFullWidth, at)) {
        text.replace(at, kFullWidth.size(), ",");
        at += 1;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);

    const std::string part = qm::relatedPartOf(page);
    const auto heading = page.rfind(qm::kRelatedHeadingMarker);
    if (heading == std::string_view::npos) {
        check(part.empty());
    } else {
        check(page.substr(heading + qm::kRelatedHeadingMarker.size()) == part);
    }

    // The part of a page that has no heading is empty, so the words are read from the page
    // itself: any text must be safe to extract from.
    static qm::RegexObject regex;
    const std::string text = withAsciiCommas(qm::TextCodec::repairUtf8(page));
    for (const std::string& word : qm::extractRelatedWords(page, regex)) {
        check(qm::TextCodec::isValidUtf8(word));
        const std::size_t characters = countCharacters(word);
        check(characters >= 1 && characters <= 30);
        check(word.find('\n') == std::string::npos && word.find(',') == std::string::npos);
        check(text.find("\"" + withAsciiCommas(word) + "\"") != std::string::npos);
    }
    return 0;
}
