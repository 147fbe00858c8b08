#pragma once

#include <string>
#include <string_view>

namespace qm {

// Code pages that callers name explicitly. The numbers are the usual code page ids so that
// values read from elsewhere map one to one.
enum class CodePage : int {
    // The program's own text. It is UTF-8 on this platform, so converting between program text
    // and UTF-8 only repairs invalid sequences.
    program = 0,
    gbk = 936,   // simplified Chinese (Microsoft's GBK variant)
    big5 = 950,  // traditional Chinese (Microsoft's BIG5 variant)
    utf8 = 65001,
};

// Text conversions between program text (UTF-8), UTF-16, the Chinese code pages, DevTools
// command text and base64, plus HTTP reason phrases and composite keys.
//
// Every function is safe on any thread, never throws and never reads out of bounds: invalid
// input is repaired (U+FFFD for undecodable bytes or lone surrogates, "?" for characters a
// target code page cannot hold) or, for base64, gives an empty result.
class TextCodec {
  public:
    TextCodec() = delete;

    // The separator of composite keys (a frame or context id joined with a session id).
    static constexpr std::string_view kCompositeSeparator = "+-*/";

    // --- UTF-8 and UTF-16 ---

    // The byte order mark some editors put at the start of a UTF-8 file; no part of its text.
    static constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

    // True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
    [[nodiscard]] static bool isValidUtf8(std::string_view bytes);
    // `bytes` with every byte that is not part of a well-formed UTF-8 sequence replaced by
    // U+FFFD. Valid text comes back unchanged.
    [[nodiscard]] static std::string repairUtf8(std::string_view bytes);
    // UTF-8 to UTF-16; invalid bytes become U+FFFD as in repairUtf8.
    [[nodiscard]] static std::u16string utf8ToUtf16(std::string_view utf8);
    // UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
    [[nodiscard]] static std::string utf16ToUtf8(std::u16string_view utf16);
    // The characters (code points) of `utf8`, each byte that is not part of a well-formed
    // sequence counted as one, as repairUtf8 would replace it.
    [[nodiscard]] static std::size_t utf8CharacterCount(std::string_view utf8);

    // --- Program text and code pages ---

    // Program text to UTF-8 and back: the identity on valid text, invalid sequences repaired.
    [[nodiscard]] static std::string ansiToUtf8(std::string_view text);
    [[nodiscard]] static std::string utf8ToAnsi(std::string_view utf8);

    // Bytes in `codePage` to UTF-16 / UTF-8. Undecodable bytes become U+FFFD. A value that is
    // not one of the CodePage enumerators gives an empty result, here and below.
    [[nodiscard]] static std::u16string ansiToWide(std::string_view text,
                                                   CodePage codePage = CodePage::program);
    [[nodiscard]] static std::string toUtf8(std::string_view text, CodePage codePage);
    // UTF-16 / UTF-8 to bytes in `codePage`. Characters the code page cannot hold become "?"
    // (as lone surrogates do); for program text and UTF-8 nothing is lost.
    [[nodiscard]] static std::string wideToMultiByte(std::u16string_view wide,
                                                     CodePage codePage = CodePage::program);
    [[nodiscard]] static std::string fromUtf8(std::string_view utf8, CodePage codePage);

    // --- DevTools command text ---

    // Program text to pure ASCII: each UTF-16 code unit up to 0x7F is written as its byte,
    // every other unit as `prefix`, four lowercase hex digits and `suffix`. With the defaults
    // "中" becomes "\u4e2d"; a character outside the BMP becomes two escapes (its surrogates).
    [[nodiscard]] static std::string ansiToCommandText(std::string_view text,
                                                       std::string_view prefix = "\\u",
                                                       std::string_view suffix = "");

    // --- base64 ---

    // Standard alphabet, "=" padding, one line without any line break.
    [[nodiscard]] static std::string base64Encode(std::string_view bytes);
    // Appends the base64 of `bytes` to `out`, reserving the room once.
    static void appendBase64(std::string& out, std::string_view bytes);
    // The length of the base64 of `count` bytes (padded).
    [[nodiscard]] static constexpr std::size_t base64Length(std::size_t count) {
        return (count + 2) / 3 * 4;
    }
    // Decodes standard base64. White space and line breaks anywhere are ignored and missing
    // padding is accepted; anything else that is not base64 (a stray character, data after the
    // padding, a lone trailing character) gives an empty result.
    [[nodiscard]] static std::string base64Decode(std::string_view text);

    // --- Misc ---

    // The reason phrase of an HTTP status code from a fixed table ("Move Temporarily" for 302),
    // so messages read the same whatever the server sent; empty text for a code not in it.
    [[nodiscard]] static std::string httpStatusText(int statusCode);

    // The text before the first "+-*/"; the whole text when there is none.
    [[nodiscard]] static std::string firstPart(std::string_view composite);
    // `first` + "+-*/" + `second`.
    [[nodiscard]] static std::string compositeKey(std::string_view first, std::string_view second);
};

}  // namespace qm
