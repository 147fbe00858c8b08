#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "json/json.h"
#include "json/json_internal.h"

namespace qm {

namespace {

// Reads a text of known length for the library's in-place reader and throws away what that
// reader writes back (the unescaped strings): nothing is copied, nothing is changed. The
// places it hands out point into the text, so the reader's arithmetic on them stays inside
// it; nothing is ever written through them.
class CheckingStream {
  public:
    using Ch = char;
    explicit CheckingStream(std::string_view text) : text_(text) {}

    [[nodiscard]] Ch Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    Ch Take() { return at_ < text_.size() ? text_[at_++] : '\0'; }
    [[nodiscard]] size_t Tell() const { return at_; }
    Ch* PutBegin() {
        written_ = 0;
        return const_cast<Ch*>(text_.data()) + std::min(at_, text_.size());
    }
    void Put(Ch) { ++written_; }
    void Flush() {}
    size_t PutEnd(Ch*) const { return written_; }

  private:
    std::string_view text_;
    size_t at_ = 0;
    size_t written_ = 0;  // what the reader would have written since PutBegin
};

// Takes every event and looks only at the first: the root must be an object.
struct RootIsObject : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RootIsObject> {
    bool first = true;
    bool object = false;
    bool Default() {
        first = false;
        return true;
    }
    bool StartObject() {
        object = object || first;
        first = false;
        return true;
    }
};

// A std::string as the library's output stream.
class AppendingStream {
  public:
    using Ch = char;
    explicit AppendingStream(std::string& out) : out_(out) {}
    void Put(Ch c) { out_.push_back(c); }
    void Flush() {}

  private:
    std::string& out_;
};

}  // namespace

// As the library's writer writes it: quotes, two-byte escapes for the named controls, '"'
// and '\\', six bytes for the other controls, every other byte as it is.
size_t jsonStringLength(std::string_view text) {
    size_t length = 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
            c == '\t') {
            length += 2;
        } else if (byte < 0x20) {
            length += 6;
        } else {
            length += 1;
        }
    }
    return length;
}

bool isJsonObjectText(std::string_view text) {
    // The in-place reader stops at a NUL; one inside the text would hide what follows it.
    if (text.find('\0') != std::string_view::npos) return false;
    CheckingStream stream(text);
    RootIsObject handler;
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                                rapidjson::kParseNumbersAsStringsFlag;
    return !reader.Parse<kFlags>(stream, handler).IsError() && handler.object;
}

bool appendJsonString(std::string& out, std::string_view text) {
    const json_detail::LibraryText utf8(text);
    if (utf8.tooLong()) return false;
    out.reserve(out.size() + jsonStringLength(utf8.view()));
    AppendingStream stream(out);
    rapidjson::Writer<AppendingStream> writer(stream);
    return writer.String(utf8.data(), utf8.size());
}

}  // namespace qm
