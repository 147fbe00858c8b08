// Fuzzes the regular-expression object: the first line is the pattern, the rest the subject.
// Any pattern, valid or not, must compile or fail cleanly and every query must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/regex_object.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view pattern = input.substr(0, split);
    const std::string_view subject =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const bool caseSensitive = size > 0 && (data[0] & 1) != 0;

    qm::RegexObject regex;
    if (!regex.execute(pattern, subject.substr(0, 512), caseSensitive)) return 0;
    const int count = regex.matchCount();
    const int groups = regex.submatchCount();
    for (int match = 0; match <= count + 1; ++match) {
        (void)regex.matchText(match);
        for (int group = 0; group <= groups + 1; ++group) (void)regex.submatchText(match, group);
    }
    (void)regex.replace("[$&|$1|$`|$'|$$|$99]");
    return 0;
}
