// Private to json/: the mapping of the public handles onto RapidJSON objects, text
// repair at the library boundary, and the iterative tree walks shared by the classes.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"

namespace qm::json_detail {

using Value = rapidjson::Value;
using Document = rapidjson::Document;
using Allocator = rapidjson::Document::AllocatorType;
using Buffer = rapidjson::StringBuffer;

// The writer with the nesting checks that RapidJSON only asserts: every event is checked
// before it reaches the library, so misuse is refused instead of writing broken JSON.
class CheckedWriter : public rapidjson::Writer<Buffer> {
  public:
    using rapidjson::Writer<Buffer>::Writer;

    // Readies the writer for one value; false when a value may not go here. After a
    // complete top-level value the writer starts over on its buffer.
    bool beginValue(bool isString);
    [[nodiscard]] bool keyDue() const;
    [[nodiscard]] bool inObject() const;
    [[nodiscard]] bool inArray() const;
    void rebind(Buffer& buffer) { Reset(buffer); }
    void flush() { os_->Flush(); }

    static constexpr std::size_t kLibraryLevelDepth = kDefaultLevelDepth;
};

}  // namespace qm::json_detail

namespace qm {

struct JsonBufferData {
    json_detail::Buffer buffer;
};

struct JsonWriterData {
    JsonWriterData(std::shared_ptr<JsonBufferData> target, std::size_t levelDepth)
        : buffer(std::move(target)), writer(buffer->buffer, nullptr, levelDepth) {}
    std::shared_ptr<JsonBufferData> buffer;
    json_detail::CheckedWriter writer;
};

struct JsonDocumentData {
    json_detail::Document document;
    // The outcome of the last parse (the library's own record is bypassed by our parser).
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    std::size_t errorOffset = 0;
};

}  // namespace qm

namespace qm::json_detail {

// Handles are the library objects' addresses under opaque pointer types.
inline Value* toValue(JsonValueHandle handle) {
    return reinterpret_cast<Value*>(handle);
}
inline JsonValueHandle toHandle(Value* value) {
    return reinterpret_cast<JsonValueHandle>(value);
}
inline JsonValue toJson(Value* value) {
    return JsonValue(toHandle(value));
}
inline Allocator* toAllocator(JsonAllocator allocator) {
    return reinterpret_cast<Allocator*>(allocator);
}
inline JsonAllocator toAllocatorHandle(Allocator* allocator) {
    return reinterpret_cast<JsonAllocator>(allocator);
}

// A text argument on its way into the library: the caller's bytes when they are valid
// UTF-8, else a repaired copy.
class LibraryText {
  public:
    explicit LibraryText(std::string_view text);
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;

    [[nodiscard]] const char* data() const { return view_.data(); }
    [[nodiscard]] rapidjson::SizeType size() const {
        return static_cast<rapidjson::SizeType>(view_.size());
    }
    [[nodiscard]] std::string_view view() const { return view_; }
    // A non-copying name for lookups.
    [[nodiscard]] Value ref() const { return Value(rapidjson::StringRef(data(), size())); }
    // Too long for the library's 32-bit lengths: refused rather than truncated.
    [[nodiscard]] bool tooLong() const { return tooLong_; }

  private:
    std::string repaired_;
    std::string_view view_;
    bool tooLong_ = false;
};

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// Every name and string inside a document is valid UTF-8: parsed text is checked (and
// repaired) before it is read, escapes that decode to a lone surrogate are repaired as they
// are read, and text from callers passes LibraryText. So document text goes out as it is.

// Bytes of a string buffer on their way out to a caller, repaired when not valid UTF-8.
std::string callerText(const char* text, std::size_t length);

// True when `inner` lies within `outer`'s tree (or is it); moving `outer` into `inner`
// would make a cycle.
bool contains(const Value& outer, const Value* inner);

// Parse `text` into the document; see json_parse.cpp for how depth and bad UTF-8 are met.
void parseText(JsonDocumentData& data, std::string_view text);
// Parse a writable NUL-terminated buffer in place (it must be valid UTF-8).
void parseInSitu(JsonDocumentData& data, char* buffer);

// Deep copy without recursion, so any nesting depth is safe.
void deepCopy(Value& target, const Value& source, Allocator& allocator);

// Emits the value's events into the writer without recursion.
bool writeValue(const Value& value, CheckedWriter& writer);

}  // namespace qm::json_detail
