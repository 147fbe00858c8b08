// JSON documents, values and streaming writing over RapidJSON.
//
// Every operation is null-safe: an object without a library object (a default-constructed
// value, a failed lookup, a document never created) returns the neutral result -- false,
// 0, -1 for type(), 1 for parseError(), -1 for errorOffset(), the empty text, or an empty
// JsonValue -- and touches nothing. Wrong-kind access (getInt on a string, at() past the
// end) is neutral as well, never an assertion.
//
// Text is UTF-8 in both directions. The trailing `utf8` flags are kept for callers that
// state their text is already UTF-8; program text is UTF-8 too, so both settings pass the
// text through. Invalid UTF-8 is repaired (each bad byte becomes U+FFFD) wherever text goes
// in or comes out, so nothing malformed reaches a caller or the wire.
//
// Validity: a JsonValue points into its document. It is valid until the document is
// destroyed or parsed again, or until the object or array that holds it gains or loses
// members or elements. Read a value right after the query that returned it.
//
// None of these objects may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Opaque library objects; handles are typed pointers to them, never plain integers.
struct JsonValueData;
struct JsonAllocatorData;
struct JsonBufferData;
struct JsonWriterData;
struct JsonDocumentData;

using JsonValueHandle = JsonValueData*;
using JsonAllocator = JsonAllocatorData*;
using JsonBufferHandle = JsonBufferData*;
using JsonWriterHandle = JsonWriterData*;

// The library's own type numbering; Invalid is the neutral result of type().
enum class JsonType : int {
    Invalid = -1,
    Null = 0,
    False = 1,
    True = 2,
    Object = 3,
    Array = 4,
    String = 5,
    Number = 6,
};

class JsonWriter;

// A non-owning view of one value inside a document (or of a free-standing value made by
// createValue). Copies are shallow.
class JsonValue {
  public:
    JsonValue() = default;
    explicit JsonValue(JsonValueHandle handle) : handle_(handle) {}

    // Handle management.
    [[nodiscard]] JsonValueHandle handle() const { return handle_; }
    void setHandle(JsonValueHandle handle) { handle_ = handle; }
    explicit operator bool() const { return handle_ != nullptr; }
    // A new free-standing value of that kind (String gives ""). The held handle is replaced,
    // not freed. Free it with destroyValue once its content has been moved or is not needed.
    bool createValue(JsonType kind);
    // Frees a value made by createValue; handle becomes empty. Returns false for no handle.
    bool destroyValue();

    // Type tests.
    [[nodiscard]] JsonType type() const;
    [[nodiscard]] bool isNull() const;
    [[nodiscard]] bool isFalse() const;
    [[nodiscard]] bool isTrue() const;
    [[nodiscard]] bool isBool() const;
    [[nodiscard]] bool isObject() const;
    [[nodiscard]] bool isArray() const;
    [[nodiscard]] bool isNumber() const;
    [[nodiscard]] bool isInt() const;
    [[nodiscard]] bool isUint() const;
    [[nodiscard]] bool isInt64() const;
    [[nodiscard]] bool isUint64() const;
    [[nodiscard]] bool isDouble() const;
    [[nodiscard]] bool isString() const;
    [[nodiscard]] bool isLosslessDouble() const;
    [[nodiscard]] bool isFloat() const;
    [[nodiscard]] bool isLosslessFloat() const;

    // Scalars. Getters return 0/false/"" when the value is not of a fitting kind: getInt
    // needs isInt, getInt64 needs isInt64, getDouble and getFloat take any number.
    [[nodiscard]] bool getBool() const;
    [[nodiscard]] std::int32_t getInt() const;
    [[nodiscard]] std::int64_t getInt64() const;
    [[nodiscard]] double getDouble() const;
    [[nodiscard]] float getFloat() const;
    [[nodiscard]] std::string getString(bool utf8 = false) const;
    // The string's bytes without a copy, valid as long as the value (and, for a document
    // parsed in place, its buffer); empty when not a string. Large strings are read this way.
    [[nodiscard]] std::string_view getStringView() const;

    // Setters change the value in place and return it (empty when there is no handle).
    JsonValue setNull();
    JsonValue setBool(bool value);
    JsonValue setObject();
    JsonValue setArray();
    JsonValue setInt(std::int32_t value);
    JsonValue setInt64(std::int64_t value);
    JsonValue setFloat(float value);
    JsonValue setDouble(double value);
    // The text is copied into the allocator (needed: without one nothing changes).
    JsonValue setString(std::string_view text, JsonAllocator allocator, bool utf8 = false);

    // Objects. memberCount on an array counts its elements, like size().
    [[nodiscard]] std::size_t memberCount() const;
    [[nodiscard]] bool isObjectEmpty() const;
    // Fills the vectors that are given (nullptr: not wanted) with the member names and
    // values in order; returns the member count. Both vectors are replaced.
    std::size_t getMembers(std::vector<std::string>* names, std::vector<JsonValue>* values,
                           bool utf8 = false) const;
    [[nodiscard]] bool hasMember(std::string_view name, bool utf8 = false) const;
    // The member's value, or an empty JsonValue when there is no such member.
    [[nodiscard]] JsonValue findMember(std::string_view name, bool utf8 = false) const;
    // Add-member operations append a member (duplicate names allowed; the name is copied)
    // and return the new member's value. addMember moves v's content in and leaves v null.
    // They do nothing on a value that is not an object, or without an allocator.
    JsonValue addMember(std::string_view name, JsonValue v, JsonAllocator allocator,
                        bool utf8 = false);
    JsonValue addMemberNull(std::string_view name, JsonAllocator allocator, bool utf8 = false);
    JsonValue addMemberBool(std::string_view name, bool value, JsonAllocator allocator,
                            bool utf8 = false);
    JsonValue addMemberInt(std::string_view name, std::int32_t value, JsonAllocator allocator,
                           bool utf8 = false);
    JsonValue addMemberInt64(std::string_view name, std::int64_t value, JsonAllocator allocator,
                             bool utf8 = false);
    JsonValue addMemberFloat(std::string_view name, float value, JsonAllocator allocator,
                             bool utf8 = false);
    JsonValue addMemberDouble(std::string_view name, double value, JsonAllocator allocator,
                              bool utf8 = false);
    JsonValue addMemberString(std::string_view name, std::string_view text, JsonAllocator allocator,
                              bool utf8 = false);
    JsonValue addMemberArray(std::string_view name, JsonAllocator allocator, bool utf8 = false);
    JsonValue addMemberObject(std::string_view name, JsonAllocator allocator, bool utf8 = false);
    void removeAllMembers();
    // Removes the first member of that name; the last member takes its place.
    bool removeMember(std::string_view name, bool utf8 = false);
    // Removes the first member of that name, keeping the order of the others.
    bool eraseMember(std::string_view name, bool utf8 = false);

    // Arrays.
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool isEmpty() const;
    void clear();
    // Element `index`, or an empty JsonValue when index is not below size().
    [[nodiscard]] JsonValue at(std::size_t index) const;
    // Push operations append and return the new element. pushBack moves v's content in.
    JsonValue pushBack(JsonValue v, JsonAllocator allocator);
    JsonValue pushBackNull(JsonAllocator allocator);
    JsonValue pushBackBool(bool value, JsonAllocator allocator);
    JsonValue pushBackInt(std::int32_t value, JsonAllocator allocator);
    JsonValue pushBackInt64(std::int64_t value, JsonAllocator allocator);
    JsonValue pushBackFloat(float value, JsonAllocator allocator);
    JsonValue pushBackDouble(double value, JsonAllocator allocator);
    JsonValue pushBackString(std::string_view text, JsonAllocator allocator, bool utf8 = false);
    JsonValue pushBackObject(JsonAllocator allocator);
    JsonValue pushBackArray(JsonAllocator allocator);
    // Drops the last element (nothing on an empty array); returns the array.
    JsonValue popBack();
    // Removes `count` elements from `index` on (count 0 removes one; clamped to the end);
    // later elements move down. Returns the array, or empty when index is out of range.
    JsonValue erase(std::size_t index, std::size_t count);

    // Whole values.
    // Exchanges the contents of the two values; refused (empty result) when one holds the other.
    JsonValue swap(JsonValue other);
    // Replaces this value with a deep copy of source; returns this value.
    JsonValue copyFrom(JsonValue source, JsonAllocator allocator);
    // Writes the value through the writer as one value event sequence.
    bool accept(JsonWriter& writer) const;
    // Compact JSON text of the value; empty when there is no handle.
    [[nodiscard]] std::string toString(bool utf8 = false) const;

  private:
    JsonValueHandle handle_ = nullptr;
};

struct JsonDocumentDeleter {
    void operator()(JsonDocumentData* document) const;
};

// A parsed or built document; as a JsonValue it is its root. Owns its library document,
// so it can be moved but not copied.
class JsonDocument : public JsonValue {
  public:
    JsonDocument() = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    JsonDocument(JsonDocument&& other) noexcept;
    JsonDocument& operator=(JsonDocument&& other) noexcept;
    ~JsonDocument() = default;

    // A new document with a null root; replaces (and frees) any document held.
    bool create();
    void destroy();
    // Parses the text (creating the document when needed); replaces the content. False on
    // invalid JSON; parseError and errorOffset then tell why and where. Nesting depth is
    // unbounded: parsing is iterative.
    bool parse(std::string_view text, bool utf8 = false);
    // Parses a writable NUL-terminated UTF-8 buffer in place; strings point into it, so the
    // buffer must outlive the document.
    bool parseInPlace(char* buffer);
    // RapidJSON's ParseErrorCode numbering: 0 none, 1 (empty document) when never created.
    [[nodiscard]] int parseError() const;
    // Byte offset of the error in the parsed UTF-8 text; -1 when never created.
    [[nodiscard]] std::ptrdiff_t errorOffset() const;
    // A short English description of a parse error code.
    [[nodiscard]] static std::string parseErrorText(int code);
    [[nodiscard]] JsonAllocator allocator() const;

    // JSON Pointer (RFC 6901: "/params/request/url", "/result/nodeIds/0", "~0" for "~",
    // "~1" for "/", "" for the root). An invalid pointer yields an empty JsonValue.
    // The value at the pointer, missing parts created (an array index may extend an array by
    // at most kMaxPointerGrowth elements; larger jumps are refused).
    JsonValue createByPointer(std::string_view pointer, bool utf8 = false);
    // The value, or empty when the path does not resolve; then *unresolvedToken (when given)
    // receives the 0-based index of the first token that did not resolve.
    [[nodiscard]] JsonValue getByPointer(std::string_view pointer, bool utf8 = false,
                                         std::size_t* unresolvedToken = nullptr) const;
    // The value; when missing, the path is created and a deep copy of the default put there.
    // An empty default yields an empty result and creates nothing.
    JsonValue getByPointerWithDefault(std::string_view pointer, JsonValue defaultValue,
                                      bool utf8 = false);

    static constexpr std::size_t kMaxPointerGrowth = 65536;

  private:
    std::unique_ptr<JsonDocumentData, JsonDocumentDeleter> document_;
};

// A growable byte buffer that a JsonWriter writes into. Move-only.
class JsonStringBuffer {
  public:
    JsonStringBuffer() = default;
    JsonStringBuffer(const JsonStringBuffer&) = delete;
    JsonStringBuffer& operator=(const JsonStringBuffer&) = delete;
    JsonStringBuffer(JsonStringBuffer&&) noexcept = default;
    JsonStringBuffer& operator=(JsonStringBuffer&&) noexcept = default;
    ~JsonStringBuffer() = default;

    // Replaces any buffer held by a new one (capacity 0: 256 bytes).
    bool create(std::size_t capacity = 0);
    bool destroy();
    [[nodiscard]] JsonBufferHandle handle() const;

    void put(char c);
    // Same as put: the capacity is always checked.
    void putUnsafe(char c);
    void flush();
    // Empties the content, keeps the capacity.
    void clear();
    void shrinkToFit();
    void reserve(std::size_t count);
    // Appends `count` bytes for the caller to fill; nullptr without a buffer or when the
    // request is beyond kMaxBytes.
    char* push(std::size_t count);
    // Same as push: the capacity is always checked.
    char* pushUnsafe(std::size_t count);
    // Drops up to `count` bytes from the end.
    void pop(std::size_t count);
    [[nodiscard]] std::string getString(bool utf8 = false) const;
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t length() const;

    static constexpr std::size_t kMaxBytes = std::size_t{1} << 31;

  private:
    friend class JsonWriter;
    // Shared with the writers bound to it, so a writer never writes into freed memory.
    std::shared_ptr<JsonBufferData> buffer_;
};

// Streams compact JSON into a JsonStringBuffer. Every event returns false, writing nothing,
// when it does not fit where the writer is (a key outside an object, a value where a key is
// due, an unbalanced end, a non-finite double). After one complete top-level value the
// writer accepts the next one, so a buffer cleared between messages gets each message whole.
class JsonWriter {
  public:
    JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    JsonWriter(JsonWriter&&) noexcept;
    JsonWriter& operator=(JsonWriter&&) noexcept;
    ~JsonWriter();

    // Replaces any writer held by a new one on that buffer (levelDepth 0: library default).
    bool create(JsonStringBuffer& buffer, std::size_t levelDepth = 0);
    bool destroy();
    [[nodiscard]] JsonWriterHandle handle() const;
    // Restarts the writer on that buffer.
    void reset(JsonStringBuffer& buffer);
    [[nodiscard]] bool isComplete() const;
    [[nodiscard]] int maxDecimalPlaces() const;
    void setMaxDecimalPlaces(int places);
    // Inserts ready JSON text as one value of that kind; false unless it is one valid value.
    bool rawValue(std::string_view json, JsonType kind, bool utf8 = false);
    void flush();

    bool writeNull();
    bool writeBool(bool value);
    bool writeInt(std::int32_t value);
    bool writeInt64(std::int64_t value);
    bool writeDouble(double value);
    // A number given as text, written unchanged; false unless it is a valid JSON number.
    bool rawNumber(std::string_view number);
    bool writeString(std::string_view text, bool utf8 = false);
    bool key(std::string_view name, bool utf8 = false);
    bool startObject();
    bool endObject(std::size_t memberCount = 0);
    bool startArray();
    bool endArray(std::size_t elementCount = 0);

  private:
    friend class JsonValue;
    std::unique_ptr<JsonWriterData> writer_;
};

// JSON text without a document, for large texts that must not be copied.
//
// Whether `text` is exactly one JSON object (surrounding white space allowed). Checked
// without building a document or copying its strings; the UTF-8 of the text is not checked.
[[nodiscard]] bool isJsonObjectText(std::string_view text);
// The length of `text` written as a JSON string (quotes and escapes included), for callers
// that reserve room for more than one piece.
[[nodiscard]] std::size_t jsonStringLength(std::string_view text);
// Appends `text` as a JSON string (quoted and escaped as JsonWriter writes it), reserving
// the room once. Text that is not valid UTF-8 is repaired first, as everywhere else. False
// (nothing appended) for a text too long for the library's 32-bit lengths.
bool appendJsonString(std::string& out, std::string_view text);

}  // namespace qm
