/*
 * Checks the ASCII text helpers: case-insensitive equality, search, prefix and suffix tests, case
 * conversion, trimming of blanks, and membership in comma lists. Each test feeds literal inputs
 * and compares against fixed expected results, and the equality table runs every row under a trace
 * so a failure names its pair.
 */
#include "support/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace qm {
namespace {

// Letter case is ASCII only: bytes of UTF-8 text never fold into letters, whatever the
// locale says (0xC3 0x84 is "Ä", 0xE4 0xB8 0xAD is "中").
TEST(Ascii, CaseFoldsAsciiLettersOnly) {
    // Each row gives two texts and whether equalsNoCase should call them equal.
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Set-Cookie", "set-cookie", true},
        {"", "", true},
        {"a", "", false},
        {"Ä", "ä", false},
        {"中", "中", true},
        {"@[`{", "@[`{", true},
        {"@", "`", false},
        {"[", "{", false},
        {"Z", "z", true},
    };
    for (const auto& c : cases) {
        // The trace labels any failing expectation with the pair, such as "@ / `".
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal);
    }
    // Only ASCII letters change; the bytes of "中" and "Ä" pass through unchanged.
    EXPECT_EQ(toLowerAscii("Content-TYPE: 中Ä"), "content-type: 中Ä");
    EXPECT_EQ(toUpperAscii("post 中ä"), "POST 中ä");
}

TEST(Ascii, FindsIgnoringCaseFromAPosition) {
    constexpr std::string_view text = "Accept: x\r\naccept-language: y";
    EXPECT_EQ(findNoCase(text, "ACCEPT"), 0u);
    // From position 1 the "Accept" at 0 is skipped, so the match is "accept" after "Accept:
    // x\r\n", which is 9 + 2 = 11 bytes in.
    EXPECT_EQ(findNoCase(text, "ACCEPT", 1), 11u);
    EXPECT_EQ(findNoCase(text, "referer"), std::string_view::npos);
    // An empty needle matches at the start position itself, even at the end, but a start past the
    // end gives npos.
    EXPECT_EQ(findNoCase(text, "", 4), 4u);
    EXPECT_EQ(findNoCase(text, "", text.size()), text.size());
    EXPECT_EQ(findNoCase(text, "x", text.size() + 1), std::string_view::npos);
    EXPECT_EQ(findNoCase("ab", "abc"), std::string_view::npos);
    EXPECT_TRUE(containsNoCase("--Proxy-Server=x", "--proxy-server="));
    EXPECT_FALSE(containsNoCase("--proxy", "--proxy-server="));
}

TEST(Ascii, StartsAndEndsIgnoringCase) {
    EXPECT_TRUE(startsWithNoCase("HTTPS://x", "https://"));
    EXPECT_FALSE(startsWithNoCase("http", "https"));
    EXPECT_TRUE(startsWithNoCase("x", ""));
    EXPECT_TRUE(endsWithNoCase("shot.JPEG", ".jpeg"));
    // A suffix longer than the text never matches.
    EXPECT_FALSE(endsWithNoCase("jpg", ".jpg"));
    EXPECT_FALSE(endsWithNoCase("a.png", ".jpg"));
}

TEST(Ascii, TrimsSpacesAndTabsOnly) {
    EXPECT_EQ(trimSpaces(" \t a b \t "), "a b");
    EXPECT_EQ(trimSpaces(" \t "), "");
    EXPECT_EQ(trimSpaces(""), "");
    // Line breaks and other white space are content to a header parser, not blanks.
    EXPECT_EQ(trimSpaces("\r\na\n"), "\r\na\n");
    // U+3000 is kept because only space and tab count as blanks.
    EXPECT_EQ(trimSpaces("\u3000a"), "\u3000a");
}

TEST(Ascii, FindsItemsOfACommaList) {
    EXPECT_TRUE(commaListHasNoCase("keep-alive, Upgrade", "upgrade"));
    EXPECT_TRUE(commaListHasNoCase("gzip,\tchunked ", "CHUNKED"));
    EXPECT_TRUE(commaListHasNoCase("close", "close"));
    // Items are matched whole after trimming, so "upgrades" does not contain "upgrade".
    EXPECT_FALSE(commaListHasNoCase("upgrades, x", "upgrade"));
    EXPECT_FALSE(commaListHasNoCase("", "close"));
    // The empty item between the two commas matches an empty needle.
    EXPECT_TRUE(commaListHasNoCase("a,,b", ""));
}

}  // namespace
}  // namespace qm
