/*
 * Tests TextCodec: UTF-8 checks and repair, UTF-8/UTF-16 conversion, code page conversion,
 * escaping for command text, base64, the HTTP status text table, and composite keys. Repair is the
 * common rule: every byte that is not part of a valid sequence becomes one U+FFFD. Conversion,
 * counting and escaping are checked against that rule. Conversions into a code page write "?" for
 * each character it cannot hold, and code page conversions are also run from several threads at
 * once.
 */
#include "support/text_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

// The UTF-8 form of U+FFFD, the replacement character.
const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

TEST(TextCodecUtf, ValidTextRoundTripsThroughUtf16) {
    const std::vector<std::string> texts = {
        "",
        "plain ascii",
        "中文关键词",
        std::string("a\0b", 3),
        "😀 outside the BMP 𠀀",
        "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(TextCodec::isValidUtf8(text));
        EXPECT_EQ(TextCodec::repairUtf8(text), text);
        EXPECT_EQ(TextCodec::utf16ToUtf8(TextCodec::utf8ToUtf16(text)), text);
    }
    EXPECT_EQ(TextCodec::utf8ToUtf16("中😀"), u"\u4E2D\U0001F600");
    // The emoji lies outside the BMP and takes a surrogate pair, so two characters give three
    // UTF-16 units.
    EXPECT_EQ(TextCodec::utf8ToUtf16("中😀").size(), 3u);
}

TEST(TextCodecUtf, EachBadByteBecomesOneReplacementCharacter) {
    const std::string r = kReplacementUtf8;
    struct Case {
        std::string input;
        std::string repaired;
    };
    // A cut, overlong or out-of-range sequence yields one replacement per byte, not one for the
    // whole sequence.
    const std::vector<Case> cases = {
        {"\xFF", r},
        {"a\x80z", "a" + r + "z"},   // stray continuation byte
        {"a\xE4\xB8", "a" + r + r},  // truncated at the end
        {"\xE4\xB8"
         "a",
         r + r + "a"},                                // truncated before ASCII
        {"\xC0\x80", r + r},                          // overlong NUL
        {"\xE0\x80\xAF", r + r + r},                  // overlong "/"
        {"\xED\xA0\x80", r + r + r},                  // encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},  // five-byte form
        {"中\xFE文", "中" + r + "文"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_FALSE(TextCodec::isValidUtf8(c.input));
        EXPECT_EQ(TextCodec::repairUtf8(c.input), c.repaired);
        EXPECT_EQ(TextCodec::utf16ToUtf8(TextCodec::utf8ToUtf16(c.input)), c.repaired);
        // With no page argument, ansiToUtf8 and utf8ToAnsi must also give the repaired text.
        EXPECT_EQ(TextCodec::ansiToUtf8(c.input), c.repaired);
        EXPECT_EQ(TextCodec::utf8ToAnsi(c.input), c.repaired);
    }
}

// Counting follows repair. Each byte that repair would replace counts as one character, while a
// valid emoji counts as one even though it is four bytes.
TEST(TextCodecUtf, CharactersAreCountedAsRepairWouldReadThem) {
    const struct {
        std::string text;
        std::size_t characters;
    } cases[] = {
        {"", 0},       {"abc", 3},      {"手机", 2},
        {"a😀b", 3},    {"\xE6\x89", 2},  // a cut sequence: each byte one character
        {"\xFF手", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextCodec::utf8CharacterCount(c.text), c.characters);
        EXPECT_EQ(TextCodec::utf8CharacterCount(c.text),
                  TextCodec::utf8CharacterCount(TextCodec::repairUtf8(c.text)));
    }
}

TEST(TextCodecUtf, LoneSurrogatesBecomeReplacementCharacters) {
    const std::string r = kReplacementUtf8;
    EXPECT_EQ(TextCodec::utf16ToUtf8(std::u16string(1, u'\xD800')), r);
    EXPECT_EQ(TextCodec::utf16ToUtf8(u"a\xDC00"
                                     u"b"),
              "a" + r + "b");
    // A low surrogate before a high one is not a pair.
    EXPECT_EQ(TextCodec::utf16ToUtf8(u"\xDC00\xD800"), r + r);
    // A high surrogate followed by a low one forms one code point.
    EXPECT_EQ(TextCodec::utf16ToUtf8(u"\xD83D\xDE00"), "😀");
}

TEST(TextCodecCodePages, ChineseCodePagesConvertBothWays) {
    struct Case {
        CodePage page;
        std::string encoded;
        std::string utf8;
    };
    // Each case is checked four ways: bytes to UTF-8, UTF-8 to bytes, bytes to UTF-16, and UTF-16
    // to bytes. CodePage::program and CodePage::utf8 leave this UTF-8 text unchanged.
    const std::vector<Case> cases = {
        {CodePage::gbk, "\xD6\xD0\xCE\xC4 ok", "中文 ok"},
        {CodePage::gbk, "\x80", "€"},
        {CodePage::big5, "\xA4\xA4\xA4\xE5", "中文"},
        {CodePage::big5, "\xC1\x63\xC5\xE9", "繁體"},
        {CodePage::program, "中文", "中文"},
        {CodePage::utf8, "中文", "中文"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(TextCodec::toUtf8(c.encoded, c.page), c.utf8);
        EXPECT_EQ(TextCodec::fromUtf8(c.utf8, c.page), c.encoded);
        EXPECT_EQ(TextCodec::ansiToWide(c.encoded, c.page), TextCodec::utf8ToUtf16(c.utf8));
        EXPECT_EQ(TextCodec::wideToMultiByte(TextCodec::utf8ToUtf16(c.utf8), c.page), c.encoded);
    }
}

TEST(TextCodecCodePages, BadInputIsRepairedNotDropped) {
    const std::string r = kReplacementUtf8;
    // Undecodable bytes: a lead byte without its trail byte, a byte no character starts with.
    EXPECT_EQ(TextCodec::toUtf8("\xD6\x20"
                                "a",
                                CodePage::gbk),
              r + " a");
    EXPECT_EQ(TextCodec::toUtf8("a\xD6", CodePage::gbk), "a" + r);
    EXPECT_EQ(TextCodec::toUtf8("\xFF"
                                "\xA4\xA4",
                                CodePage::big5),
              r + "中");
    // Characters the page cannot hold become one "?" each, and so does a lone surrogate.
    EXPECT_EQ(TextCodec::fromUtf8("a😀中", CodePage::gbk), "a?\xD6\xD0");
    EXPECT_EQ(TextCodec::fromUtf8("简😀", CodePage::big5), "??");
    EXPECT_EQ(TextCodec::wideToMultiByte(u"\xD800x", CodePage::gbk), "?x");
    EXPECT_EQ(TextCodec::fromUtf8("\xFF", CodePage::gbk), "?");
    EXPECT_EQ(TextCodec::toUtf8("", CodePage::gbk), "");
    EXPECT_EQ(TextCodec::fromUtf8("", CodePage::big5), "");
    // A CodePage value that is not one of the named pages gives empty text both ways. Bad input,
    // by contrast, is repaired.
    const auto unknown = static_cast<CodePage>(1252);
    EXPECT_EQ(TextCodec::toUtf8("abc", unknown), "");
    EXPECT_EQ(TextCodec::wideToMultiByte(u"abc", unknown), "");
}

TEST(TextCodecCodePages, LongTextIsConvertedWhole) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += "中文abc";
    const std::string gbk = TextCodec::fromUtf8(utf8, CodePage::gbk);
    // "中文abc" is two 2-byte characters plus 3 ASCII bytes, 7 bytes in GBK, so 5000 repeats make
    // 35000 bytes. The round trip must give all of it back.
    EXPECT_EQ(gbk.size(), 5000u * 7u);
    EXPECT_EQ(TextCodec::toUtf8(gbk, CodePage::gbk), utf8);
}

TEST(TextCodecCodePages, ConcurrentConversionsAgree) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Four threads repeat the same two conversions 300 times each. Failures go into each
        // thread's own slot.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                if (TextCodec::toUtf8("\xD6\xD0\xCE\xC4", CodePage::gbk) != "中文") ++failures[t];
                if (TextCodec::fromUtf8("繁體", CodePage::big5) != "\xC1\x63\xC5\xE9")
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(TextCodecCommandText, EscapesEveryNonAsciiUnit) {
    struct Case {
        std::string text;
        std::string prefix;
        std::string suffix;
        std::string expected;
    };
    // The text is read as UTF-8. Each UTF-16 unit outside ASCII becomes prefix, four lower-case
    // hex digits, then suffix. 0x7F stays as it is, a non-BMP character becomes its two
    // surrogates, and an invalid byte becomes fffd.
    const std::vector<Case> cases = {
        {"ab", "\\u", "", "ab"},
        {"", "\\u", "", ""},
        {"x中y", "\\u", "", "x\\u4e2dy"},
        {"{\"a\":\"é\"}", "\\u", "", "{\"a\":\"\\u00e9\"}"},
        {"😀", "\\u", "", "\\ud83d\\ude00"},
        {"中", "%u", ";", "%u4e2d;"},
        {"\x7F\xC2\x80", "\\u", "", "\x7F\\u0080"},
        {"a\xFF", "\\u", "", "a\\ufffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextCodec::ansiToCommandText(c.text, c.prefix, c.suffix), c.expected);
    }
    EXPECT_EQ(TextCodec::ansiToCommandText("中"), "\\u4e2d");
}

TEST(TextCodecBase64, EncodesStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE", "//4="},
    };
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TextCodec::base64Encode(bytes), text);
        EXPECT_EQ(TextCodec::base64Decode(text), bytes);
    }
}

TEST(TextCodecBase64, LongInputIsOneLineAndRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 256));
    const std::string text = TextCodec::base64Encode(bytes);
    // Four characters are written per started group of 3 bytes: (1000 + 2) / 3 * 4 = 1336, padding
    // included, with no line breaks.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(TextCodec::base64Decode(text), bytes);
}

// Whitespace anywhere, even inside the padding, is skipped. A last group of 2 or 3 characters is
// accepted without "=".
TEST(TextCodecBase64, DecodeToleratesSpacingAndMissingPadding) {
    EXPECT_EQ(TextCodec::base64Decode("Zm9v\r\nYmFy\r\n"), "foobar");
    EXPECT_EQ(TextCodec::base64Decode(" Zm9 vYg= =\t"), "foob");
    EXPECT_EQ(TextCodec::base64Decode("Zm9vYg"), "foob");
    EXPECT_EQ(TextCodec::base64Decode("Zm9vYmE"), "fooba");
}

// Any form error gives empty text rather than the bytes decoded so far. A NUL byte counts as
// outside the alphabet.
TEST(TextCodecBase64, DecodeOfNonBase64IsEmpty) {
    const std::vector<std::string> invalid = {
        "Zm9vY",      // one character cannot hold a byte
        "Zm9v!",      // outside the alphabet
        "Zg==Zg==",   // data after the padding
        "Zg=",        // padding that does not fill its group
        "Zm9vYmFy=",  // padding after a complete group
        "====",
        "Zm9-",  // URL-safe alphabet is not accepted
        std::string("Zm\0v", 4),
    };
    for (const std::string& text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TextCodec::base64Decode(text), "");
    }
}

// Codes missing from the table give empty text, including negative and very large ones. The names
// are the program's own, such as "Move Temporarily" for 302.
TEST(TextCodecMisc, HttpStatusTextUsesTheProgramsTable) {
    const std::vector<std::pair<int, std::string>> cases = {
        {100, "Continue"},
        {200, "OK"},
        {203, "Non-Authoritative Information"},
        {302, "Move Temporarily"},
        {306, "Switch Proxy"},
        {418, "I'm a teapot"},
        {421, "Too Many Connections"},
        {449, "Retry With"},
        {451, "Unavailable For Legal Reasons"},
        {509, "Bandwidth Limit Exceeded"},
        {600, "Unparseable Response Headers"},
        {419, ""},
        {508, ""},
        {0, ""},
        {-1, ""},
        {99999, ""},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TextCodec::httpStatusText(code), text);
    }
}

TEST(TextCodecMisc, FirstPartTakesTheTextBeforeTheSeparator) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A+-*/B", "A"},
        {"frame1+-*/session+-*/x", "frame1"},
        {"no separator", "no separator"},
        {"", ""},
        {"+-*/B", ""},
        {"A+-*", "A+-*"},
    };
    for (const auto& [composite, first] : cases) {
        SCOPED_TRACE(composite);
        EXPECT_EQ(TextCodec::firstPart(composite), first);
    }
    EXPECT_EQ(TextCodec::compositeKey("F1", "S1"), "F1+-*/S1");
    EXPECT_EQ(TextCodec::firstPart(TextCodec::compositeKey("中", "S")), "中");
}

}  // namespace
}  // namespace qm
