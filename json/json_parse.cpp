#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "json/json_internal.h"
#include "support/text_codec.h"

namespace qm::json_detail {
namespace {

// The recursive reader is the fast one, but its depth is the call stack's. Messages
// nested deeper than this (only hostile ones in practice) are read again by the
// iterative reader, which keeps its nesting on the heap.
constexpr std::size_t kRecursiveDepthLimit = 256;
constexpr std::size_t kUnlimitedDepth = std::numeric_limits<std::size_t>::max();

constexpr unsigned kFastFlags = rapidjson::kParseDefaultFlags;
constexpr unsigned kDeepFlags = rapidjson::kParseIterativeFlag;
// The in-place reader works on a local copy of its stream, so it cannot show where a number
// ended; it hands numbers over as text instead (pointing into the buffer, no copy).
constexpr unsigned kInSituFlags =
    kDeepFlags | rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
}

// The reader turns an escaped lone surrogate ("\udc00") into the bytes ED B0 80, which are
// not UTF-8; on checked input such bytes can only come from there.
bool hasSurrogate(const char* text, std::size_t length) {
    const void* found = nullptr;
    for (std::size_t from = 0;
         (found = std::memchr(text + from, 0xED, length - from)) != nullptr;) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        if (at + 1 < length && static_cast<unsigned char>(text[at + 1]) >= 0xA0) return true;
        from = at + 1;
    }
    return false;
}

// Hands the reader's events to the document, stopping the reader once it nests too deep.
template <typename Stream>
class DepthLimitedHandler {
  public:
    DepthLimitedHandler(Document& document, std::size_t limit, Stream& stream, const char* text)
        : document_(document), limit_(limit), stream_(stream), text_(text) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(std::int64_t i) { return document_.Int64(i); }
    bool Uint64(std::uint64_t u) { return document_.Uint64(u); }
    // The reader's quick conversion can miss the nearest double, and its exact one misbehaves
    // on extreme exponents; so the number just read is converted again from its text.
    bool Double(double /*approximate*/) {
        const char* end = text_ + stream_.Tell();
        const char* start = end;
        while (start > text_ && isNumberChar(start[-1])) --start;
        return number(std::string_view(start, static_cast<std::size_t>(end - start)));
    }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool /*copy*/) {
        return number(std::string_view(s, n));
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        if (!hasSurrogate(s, n)) return document_.String(s, n, copy);
        const std::string repaired = TextCodec::repairUtf8(std::string_view(s, n));
        return document_.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()),
                                true);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return String(s, n, copy); }
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth_;
        return document_.EndObject(n);
    }
    bool StartArray() { return enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return document_.EndArray(n);
    }

    [[nodiscard]] bool tooDeep() const { return tooDeep_; }
    [[nodiscard]] bool numberTooBig() const { return numberTooBig_; }

  private:
    // Integers keep the library's classification (int, unsigned, 64-bit); the rest, and
    // integers beyond 64 bits, become the nearest double.
    bool number(std::string_view text) {
        const char* first = text.data();
        const char* last = first + text.size();
        const bool integral = std::none_of(text.begin(), text.end(),
                                           [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        if (integral) {
            if (text.front() == '-') {
                std::int64_t value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last) {
                    return value >= std::numeric_limits<std::int32_t>::min()
                               ? document_.Int(static_cast<int>(value))
                               : document_.Int64(value);
                }
            } else {
                std::uint64_t value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last) {
                    return value <= std::numeric_limits<std::uint32_t>::max()
                               ? document_.Uint(static_cast<unsigned>(value))
                               : document_.Uint64(value);
                }
            }
        }
        double value = 0.0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc::result_out_of_range) {
            // Too small reads as zero; too large cannot be held (nor written back).
            if (!belowOne(text)) {
                numberTooBig_ = true;
                return false;
            }
            value = text.front() == '-' ? -0.0 : 0.0;
        } else if (error != std::errc() || end != last) {
            return false;
        }
        return document_.Double(value);
    }

    // Whether a number the reader accepted has magnitude below 1 (its leading digit's
    // power of ten is negative).
    static bool belowOne(std::string_view text) {
        std::size_t i = text.front() == '-' ? 1 : 0;
        long power = 0;
        bool found = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (found) {
                ++power;
            } else if (text[i] != '0') {
                found = true;
            }
        }
        if (i < text.size() && text[i] == '.') {
            long zeros = 0;
            for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                if (found) continue;
                if (text[i] == '0') {
                    ++zeros;
                } else {
                    found = true;
                    power = -(zeros + 1);
                }
            }
        }
        if (!found) return true;  // zero
        long exponent = 0;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            const bool negative = i < text.size() && text[i] == '-';
            if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
            for (; i < text.size(); ++i)
                exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
            if (negative) exponent = -exponent;
        }
        return power + exponent < 0;
    }

    bool enter() {
        if (++depth_ <= limit_) return true;
        tooDeep_ = true;
        return false;
    }

    Document& document_;
    std::size_t limit_;
    Stream& stream_;    // Tell() is not const on every stream
    const char* text_;  // where the stream's offsets count from
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    bool numberTooBig_ = false;
};

struct Outcome {
    rapidjson::ParseResult result;
    bool tooDeep = false;
};

template <unsigned Flags, typename Stream>
Outcome read(Document& document, Stream& stream, const char* text, std::size_t depthLimit) {
    Outcome outcome;
    auto generator = [&](Document& target) {
        rapidjson::Reader reader;
        DepthLimitedHandler<Stream> handler(target, depthLimit, stream, text);
        outcome.result = reader.Parse<Flags>(stream, handler);
        outcome.tooDeep = handler.tooDeep();
        if (handler.numberTooBig())
            outcome.result.Set(rapidjson::kParseErrorNumberTooBig, outcome.result.Offset());
        return !outcome.result.IsError();
    };
    document.Populate(generator);
    if (outcome.result.IsError()) document.SetNull();
    return outcome;
}

template <unsigned Flags>
Outcome readText(Document& document, std::string_view text, std::size_t depthLimit) {
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    return read<Flags>(document, stream, text.data(), depthLimit);
}

Outcome readAnyDepth(Document& document, std::string_view text) {
    const Outcome outcome = readText<kFastFlags>(document, text, kRecursiveDepthLimit);
    if (!outcome.tooDeep) return outcome;
    return readText<kDeepFlags>(document, text, kUnlimitedDepth);
}

void record(JsonDocumentData& data, const Outcome& outcome) {
    data.error = outcome.result.Code();
    data.errorOffset = outcome.result.Offset();
}

}  // namespace

void parseText(JsonDocumentData& data, std::string_view text) {
    const std::string_view source = text.data() == nullptr ? std::string_view("") : text;
    if (isValidUtf8(source)) {
        record(data, readAnyDepth(data.document, source));
        return;
    }
    // Repaired so that names and strings in the document are valid UTF-8 and a member is
    // found by the same (repaired) name it is written with. Offsets then count in the
    // repaired text. (Checking first is cheaper than the reader's own validation.)
    const std::string repaired = TextCodec::repairUtf8(source);
    record(data, readAnyDepth(data.document, repaired));
}

void parseInSitu(JsonDocumentData& data, char* buffer) {
    // In-place reading changes the buffer, so there is no second attempt: read iteratively.
    // The caller has checked the encoding.
    rapidjson::InsituStringStream stream(buffer);
    record(data, read<kInSituFlags>(data.document, stream, buffer, kUnlimitedDepth));
}

}  // namespace qm::json_detail
