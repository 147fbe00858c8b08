/*
 * Encodes bytes as "%XX" escapes and decodes them back, with two local helpers for reading hex
 * digits and spotting ASCII letters and digits. Encoding and decoding are independent and keep no
 * state, so a caller picks its own kept bytes and decoding rules per call.
 */
#include "support/percent_encoding.h"

namespace qm {

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 otherwise; decodePercent treats -1 as a
// malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares the unsigned byte against ASCII ranges only, so every byte of 0x80 and above counts as
// not alphanumeric and is escaped unless `keep` lists it.
bool isAlphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string encodePercent(std::string_view bytes, std::string_view keep) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (isAlphanumeric(byte) || keep.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            // The high nibble picks the first digit and the low nibble the second: byte 0xE9 gives
            // 14 and 9, so "%E9".
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        }
    }
    return encoded;
}

std::optional<std::string> decodePercent(std::string_view text, PercentDecoding rules) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && rules.plusIsSpace) {
            decoded += ' ';
            continue;
        }
        if (c != '%') {
            decoded += c;
            continue;
        }
        // Both digits must exist before the end: for "%4" at i = 0 with size 2, 2 < 2 fails, both
        // halves are -1 and the escape is bad; for "%41", 2 < 3 holds and gives 4 and 1.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            if (rules.strict) return std::nullopt;
            decoded += c;
            continue;
        }
        // 4 * 16 + 1 = 65 for "%41"; the extra 2 plus the loop's own increment skips both digits.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

}  // namespace qm
