/*
 * Converts text between UTF-8, UTF-16 and two Chinese code pages, and also handles base64, HTTP
 * reason phrases and composite keys. decodeUtf8 is the one UTF-8 reader that isValidUtf8,
 * repairUtf8, utf8ToUtf16 and utf8CharacterCount build on, and forEachCodePoint is the one UTF-16
 * reader for the way back. Code-page work goes through iconv. Decoding resumes one byte after each
 * bad sequence. Encoding converts one code point at a time, so each character the page cannot hold
 * becomes a single "?". The non-Unicode pages are reached through UTF-16, while program text and
 * UTF-8 never touch iconv.
 */
#include "support/text_codec.h"

#include <cstring>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace qm {
namespace {

// This is written for every undecodable byte and every lone surrogate, and encodeCodePage turns it
// into "?".
constexpr char32_t kReplacement = 0xFFFD;

// Continuation bytes have the form 10xxxxxx, so 0xA9 passes and 0xC3 does not.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence at `pos`. Returns its length (1-4) and stores the
// code point, or returns 0 when the byte at `pos` does not start a well-formed sequence.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    // The first continuation byte's range excludes overlong forms, surrogates and values
    // beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads of 0xF5 and above
    // would pass U+10FFFF, so both fall to the failing branch with bare continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        // After 0xE0 the second byte must be at least 0xA0, or the value would fit in two bytes.
        // After 0xED it must be at most 0x9F, which keeps out U+D800 to U+DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        // The same holds for four bytes: 0xF0 needs 0x90 or more to reach U+10000, and 0xF4 allows
        // at most 0x8F to stay within U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected, which also keeps every read below in
    // bounds.
    if (pos + length > text.size()) return 0;
    const unsigned char second = byteAt(pos + 1);
    // Only the second byte has the narrowed range; the later bytes need just the continuation
    // form.
    if (second < low || second > high) return 0;
    // Worked example for E4 B8 AD: the lead gives 0x4, then (0x4 << 6) | 0x38 = 0x138, then (0x138
    // << 6) | 0x2D = 0x4E2D.
    codePoint = (codePoint << 6) | (second & 0x3Fu);
    for (std::size_t i = 2; i < length; ++i) {
        const unsigned char next = byteAt(pos + i);
        if (!isContinuation(next)) return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    return length;
}

void appendUtf8(std::string& out, char32_t codePoint) {
    const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | (codePoint >> 6));
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // Example: U+4E2D gives 0xE0 | 0x4 = 0xE4, then 0x80 | 0x38 = 0xB8, then 0x80 | 0x2D =
        // 0xAD.
        put(0xE0 | (codePoint >> 12));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | (codePoint >> 18));
        put(0x80 | ((codePoint >> 12) & 0x3F));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // Subtracting 0x10000 leaves 20 bits, which are split into two halves of ten. U+1F600 becomes
    // 0xF600, which gives 0xD83D and 0xDE00.
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Calls `sink` with each code point of `utf16`; lone surrogates come out as U+FFFD.
template <typename Sink>
void forEachCodePoint(std::u16string_view utf16, Sink&& sink) {
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        // A high surrogate followed by a low one forms one code point and consumes both units. The
        // reverse order gives two lone surrogates.
        if (isHighSurrogate(unit) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
            sink(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            sink(kReplacement);
        } else {
            sink(char32_t{unit});
        }
    }
}

// Gives the iconv names of the two Chinese pages. Any other value yields nullptr, which callers
// turn into an empty result.
const char* iconvName(CodePage codePage) {
    switch (codePage) {
        case CodePage::gbk:
            return "CP936";
        case CodePage::big5:
            return "CP950";
        default:
            return nullptr;
    }
}

bool isUnicodePage(CodePage codePage) {
    return codePage == CodePage::program || codePage == CodePage::utf8;
}

// Note: glibc unloads a converter module when its last descriptor closes, so a descriptor per
// call would load and unload it every time (and race in the loader between threads). One
// descriptor per direction stays open for the life of the process to keep the modules loaded.
void keepConvertersLoaded() {
    // These are opened once, through the thread-safe initialization of a function-local static on
    // the first IconvHandle, and are never closed.
    static const std::array<iconv_t, 4> kKeepers = {
        iconv_open("UTF-16LE", "CP936"),
        iconv_open("CP936", "UTF-16LE"),
        iconv_open("UTF-16LE", "CP950"),
        iconv_open("CP950", "UTF-16LE"),
    };
    (void)kKeepers;
}

// An iconv descriptor that closes itself.
class IconvHandle {
  public:
    IconvHandle(const char* to, const char* from) {
        // The long-lived descriptors exist before this short-lived one opens, so closing it does
        // not unload the module.
        keepConvertersLoaded();
        handle_ = iconv_open(to, from);
    }
    ~IconvHandle() {
        if (valid()) iconv_close(handle_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    // iconv_open reports failure as (iconv_t)-1, which is also the default value, so a failed open
    // is never closed.
    [[nodiscard]] bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of [in, in + inLeft) as possible into `out`, appending. Returns the
    // errno of the stop (0 when all input was consumed) and advances `in` / `inLeft`.
    int convert(const char*& in, std::size_t& inLeft, std::string& out) {
        // Output goes through a fixed buffer. E2BIG only means the buffer filled, so the loop
        // flushes it and calls iconv again.
        std::array<char, 4096> buffer{};
        while (inLeft > 0) {
            char* outPtr = buffer.data();
            std::size_t outLeft = buffer.size();
            // Note: iconv's input argument is not const-qualified but is only read.
            auto* inPtr = const_cast<char*>(in);
            const std::size_t rc = iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft);
            // errno is read right after the failing call, before append can disturb it.
            const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
            // Output made before an error is kept, and `in` moves past what was consumed, so the
            // caller can resume at the bad byte.
            out.append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
            in = inPtr;
            if (error != 0 && error != E2BIG) return error;
        }
        return 0;
    }

    // Passing all-null arguments returns the descriptor to its initial shift state, so a failed
    // sequence leaves nothing behind for the next one.
    void reset() { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t handle_ = reinterpret_cast<iconv_t>(-1);
};

// A trailing odd byte is dropped. Pairs are read low byte first, so bytes 0x2D 0x4E give U+4E2D.
std::u16string fromLittleEndianBytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    return out;
}

// Decodes `text` in a Chinese code page to UTF-16; each byte that does not start a valid
// character becomes U+FFFD.
std::u16string decodeCodePage(std::string_view text, const char* name) {
    IconvHandle decoder("UTF-16LE", name);
    // When the converter cannot be opened, the result is empty.
    if (!decoder.valid()) return {};
    std::string bytes;
    const char* in = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // Zero means all input was consumed. Any other stop is at an invalid or truncated sequence
        // that starts at `in`.
        if (decoder.convert(in, left, bytes) == 0) break;
        // An invalid or truncated sequence: replace its first byte and go on after it.
        bytes.append("\xFD\xFF", 2);
        ++in;
        --left;
        decoder.reset();
    }
    return fromLittleEndianBytes(bytes);
}

// Encodes UTF-16 in a Chinese code page, character by character so that each one the page
// cannot hold becomes a single "?".
std::string encodeCodePage(std::u16string_view wide, const char* name) {
    // One descriptor serves the whole text, and it is reset after each failure.
    IconvHandle encoder(name, "UTF-16LE");
    if (!encoder.valid()) return {};
    std::string out;
    out.reserve(wide.size() * 2);
    std::string unitBytes;
    forEachCodePoint(wide, [&](char32_t codePoint) {
        // ASCII is copied without iconv, since both pages keep ASCII bytes as they are.
        if (codePoint < 0x80) {
            out.push_back(static_cast<char>(codePoint));
            return;
        }
        std::u16string units;
        appendUtf16(units, codePoint);
        unitBytes.clear();
        // Each code point is fed as its own UTF-16LE units, so a supplementary character goes in
        // as one four-byte surrogate pair.
        for (const char16_t unit : units) {
            unitBytes.push_back(static_cast<char>(unit & 0xFF));
            unitBytes.push_back(static_cast<char>(unit >> 8));
        }
        const char* in = unitBytes.data();
        std::size_t left = unitBytes.size();
        const std::size_t before = out.size();
        // On failure the partial output is cut back to `before`, so an unencodable character
        // leaves exactly one "?". U+FFFD, including each lone surrogate, becomes "?" without
        // trying iconv.
        if (codePoint == kReplacement || encoder.convert(in, left, out) != 0) {
            out.resize(before);
            out.push_back('?');
            encoder.reset();
        }
    });
    return out;
}

}  // namespace

bool TextCodec::isValidUtf8(std::string_view bytes) {
    char32_t codePoint = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Pages are mostly ASCII markup: skip it eight bytes at a time.
        while (pos + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            pos += 8;
        }
        if (pos >= bytes.size()) break;
        // Once the fast path stops, the ASCII bytes ahead of the first non-ASCII byte are stepped
        // over one at a time.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t length = decodeUtf8(bytes, pos, codePoint);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::size_t TextCodec::utf8CharacterCount(std::string_view utf8) {
    std::size_t count = 0;
    char32_t codePoint = 0;
    for (std::size_t pos = 0; pos < utf8.size(); ++count) {
        // An invalid byte counts as one character and the scan moves one byte on, matching
        // repairUtf8. For example, C3 28 counts as 2.
        pos += std::max<std::size_t>(1, decodeUtf8(utf8, pos, codePoint));
    }
    return count;
}

std::string TextCodec::repairUtf8(std::string_view bytes) {
    // Well-formed text is returned as a plain copy with no per-sequence work.
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char32_t codePoint = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = decodeUtf8(bytes, pos, codePoint);
        if (length == 0) {
            // Only the first byte of a bad sequence is replaced, and the scan restarts at the next
            // byte. So E4 B8 41 gives U+FFFD, U+FFFD, "A".
            appendUtf8(out, kReplacement);
            ++pos;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::u16string TextCodec::utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    char32_t codePoint = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t length = decodeUtf8(utf8, pos, codePoint);
        // This follows the same rule as repairUtf8: one U+FFFD for each rejected byte.
        appendUtf16(out, length == 0 ? kReplacement : codePoint);
        pos += length == 0 ? 1 : length;
    }
    return out;
}

std::string TextCodec::utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Three bytes per unit is an upper bound, because a surrogate pair takes four bytes for its
    // two units.
    out.reserve(utf16.size() * 3);
    forEachCodePoint(utf16, [&](char32_t codePoint) { appendUtf8(out, codePoint); });
    return out;
}

std::string TextCodec::ansiToUtf8(std::string_view text) {
    return repairUtf8(text);
}

std::string TextCodec::utf8ToAnsi(std::string_view utf8) {
    return repairUtf8(utf8);
}

std::u16string TextCodec::ansiToWide(std::string_view text, CodePage codePage) {
    // Program text and UTF-8 are decoded directly; only the Chinese pages need iconv.
    if (isUnicodePage(codePage)) return utf8ToUtf16(text);
    const char* name = iconvName(codePage);
    return name == nullptr ? std::u16string() : decodeCodePage(text, name);
}

std::string TextCodec::toUtf8(std::string_view text, CodePage codePage) {
    // Repair alone gives the same bytes as a round trip through UTF-16, because both replace each
    // rejected byte with one U+FFFD.
    if (isUnicodePage(codePage)) return repairUtf8(text);
    return utf16ToUtf8(ansiToWide(text, codePage));
}

std::string TextCodec::wideToMultiByte(std::u16string_view wide, CodePage codePage) {
    if (isUnicodePage(codePage)) return utf16ToUtf8(wide);
    const char* name = iconvName(codePage);
    return name == nullptr ? std::string() : encodeCodePage(wide, name);
}

std::string TextCodec::fromUtf8(std::string_view utf8, CodePage codePage) {
    if (isUnicodePage(codePage)) return repairUtf8(utf8);
    // As in toUtf8, repair alone gives the same result as going through UTF-16.
    return wideToMultiByte(utf8ToUtf16(utf8), codePage);
}

std::string TextCodec::ansiToCommandText(std::string_view text, std::string_view prefix,
                                         std::string_view suffix) {
    static constexpr std::string_view kHexDigits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char16_t unit : utf8ToUtf16(text)) {
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        out.append(prefix);
        // Four hex digits are written from the top nibble down, so 0x4E2D gives 4, e, 2, d.
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(kHexDigits[(unit >> shift) & 0xF]);
        out.append(suffix);
    }
    return out;
}

std::string TextCodec::base64Encode(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

void TextCodec::appendBase64(std::string& out, std::string_view bytes) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // base64Length gives four characters per started group of three bytes, so five bytes reserve
    // eight characters.
    out.reserve(out.size() + base64Length(bytes.size()));
    std::size_t pos = 0;
    const auto byteAt = [&](std::size_t i) {
        return std::uint32_t{static_cast<unsigned char>(bytes[i])};
    };
    for (; pos + 3 <= bytes.size(); pos += 3) {
        // Three bytes make a 24-bit group, read as four 6-bit indexes. "Man" is 0x4D616E, which
        // gives "TWFu".
        const std::uint32_t group = (byteAt(pos) << 16) | (byteAt(pos + 1) << 8) | byteAt(pos + 2);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(group >> shift) & 0x3F]);
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=". For example, "Ma" becomes "TWE=".
    const std::size_t rest = bytes.size() - pos;
    if (rest > 0) {
        std::uint32_t group = byteAt(pos) << 16;
        if (rest == 2) group |= byteAt(pos + 1) << 8;
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
}

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isBase64Space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::string TextCodec::base64Decode(std::string_view text) {
    std::string out;
    // Four characters give at most three bytes, and the extra three cover a final partial group.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int digits = 0;   // digits in the current group of four
    int padding = 0;  // "=" seen so far; only white space and more "=" may follow
    for (const char c : text) {
        // White space is skipped anywhere, even between padding characters.
        if (isBase64Space(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base64Value(c);
        // A digit after any "=" fails, so padding can only close the text.
        if (value < 0 || padding > 0) return {};
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++digits == 4) {
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            digits = 0;
        }
    }
    // A group of one digit holds no whole byte; padding must fill the group it ends, if given.
    if (digits == 1) return {};
    // Under these checks, "QQ==" and "QQ" both decode to "A", while "QQ=" and "QQQQ=" give an
    // empty result.
    if (padding > 0 && (digits == 0 || digits + padding != 4)) return {};
    if (digits == 2) {
        // Two digits hold 12 bits, and the top 8 of them are the byte. Three digits hold 18 bits,
        // which are two bytes plus two spare bits.
        out.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (digits == 3) {
        out.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    return out;
}

std::string TextCodec::httpStatusText(int statusCode) {
    struct Reason {
        int code;
        std::string_view text;
    };
    // The table is searched linearly, and any code not listed gives empty text.
    static constexpr Reason kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Move Temporarily"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {306, "Switch Proxy"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Too Many Connections"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {449, "Retry With"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {509, "Bandwidth Limit Exceeded"},
        {510, "Not Extended"},
        {600, "Unparseable Response Headers"},
    };
    for (const Reason& reason : kReasons) {
        if (reason.code == statusCode) return std::string(reason.text);
    }
    return {};
}

std::string TextCodec::firstPart(std::string_view composite) {
    return std::string(composite.substr(0, composite.find(kCompositeSeparator)));
}

std::string TextCodec::compositeKey(std::string_view first, std::string_view second) {
    std::string key;
    key.reserve(first.size() + kCompositeSeparator.size() + second.size());
    // firstPart splits at the first separator, so it recovers `first` only when `first` itself
    // holds no separator.
    key.append(first).append(kCompositeSeparator).append(second);
    return key;
}

}  // namespace qm
