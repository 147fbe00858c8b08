// The one percent-encoding: the kept bytes and the decoding rules are the callers' choice.
#include "support/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

// Letters and digits are kept. Every other byte becomes %XX in upper-case hex unless it is named
// in the second argument, and this includes each byte of a multi-byte character. That is why "_"
// and "~" are encoded in the first case.
TEST(PercentEncoding, EncodesAllButLettersDigitsAndTheKeptBytes) {
    EXPECT_EQ(encodePercent("手机 a-b.c_d~e:f", "-."), "%E6%89%8B%E6%9C%BA%20a-b.c%5Fd%7Ee%3Af");
    EXPECT_EQ(encodePercent("a&b#c:d~", "-._~:"), "a%26b%23c:d~");
    EXPECT_EQ(encodePercent(std::string("\0\xff", 2), ""), "%00%FF");
}

TEST(PercentEncoding, DecodesStrictlyOrLeniently) {
    // strict fails on a '%' that is not followed by two hex digits. form keeps such text as it
    // stands and also reads '+' as a space. Hex digits may be either case.
    const PercentDecoding strict{.plusIsSpace = false, .strict = true};
    const PercentDecoding form{.plusIsSpace = true, .strict = false};
    const struct {
        const char* text;
        std::optional<std::string> strict;
        std::string form;
    } cases[] = {
        {"a%40b+c", "a@b+c", "a@b c"},  {"%e6%89%8B", "\xe6\x89\x8b", "\xe6\x89\x8b"},
        {"100%", std::nullopt, "100%"}, {"%4", std::nullopt, "%4"},
        {"%zz1", std::nullopt, "%zz1"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodePercent(c.text, strict), c.strict);
        EXPECT_EQ(decodePercent(c.text, form), c.form);
    }
    // Encoding with no kept bytes and then strict decoding gives the text back.
    EXPECT_EQ(decodePercent(encodePercent("a b/ü", ""), strict), "a b/ü");
}

}  // namespace
}  // namespace qm
