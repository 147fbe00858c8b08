/*
 * Implements JsonWriter on a CheckedWriter kept in JsonWriterData, which writes into the shared
 * buffer of a JsonStringBuffer. create must succeed before any write, and while no writer is held
 * every method returns false or does nothing. Each value write first asks beginValue whether a
 * value may come next. Keys go through keyDue, and the end calls check the open container, so
 * calls out of order are refused. Raw text is checked before it is written: rawNumber against the
 * JSON number grammar, and rawValue by parsing it and comparing its kind with the kind the caller
 * names.
 */
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "json/json.h"
#include "json/json_internal.h"

namespace qm {

using json_detail::CheckedWriter;
using json_detail::LibraryText;

namespace {

constexpr std::size_t kMaxLevelDepth = 4096;  // only the first reservation; nesting still grows
constexpr int kMaxDecimalPlacesLimit = 324;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    // A leading 0 must stand alone. For "01" the scan stops after the 0, and the final length
    // check fails.
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    // Anything left over, such as spaces or a second number, makes the text invalid.
    return i == text.size();
}

// The kind of the one JSON value in `json`, or Invalid when it is not exactly one value.
JsonType rawKind(std::string_view json) {
    rapidjson::MemoryStream stream(json.data(), json.size());
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    // Parsing with a handler that ignores every event confirms the whole text is exactly one
    // well-formed value.
    if (reader.Parse<rapidjson::kParseIterativeFlag>(stream, ignore).IsError())
        return JsonType::Invalid;
    // A NUL inside would end the text early for the reader; the writer would copy it all.
    if (json.find('\0') != std::string_view::npos) return JsonType::Invalid;
    // The parse succeeded, so the text holds at least one non-space byte and first is not end.
    // That byte decides the kind, and anything other than the listed bytes is a number.
    const auto first = std::find_if_not(json.begin(), json.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
    switch (*first) {
        case '{':
            return JsonType::Object;
        case '[':
            return JsonType::Array;
        case '"':
            return JsonType::String;
        case 'n':
            return JsonType::Null;
        case 't':
            return JsonType::True;
        case 'f':
            return JsonType::False;
        default:
            return JsonType::Number;
    }
}

bool sameKind(JsonType a, JsonType b) {
    const auto isBool = [](JsonType t) { return t == JsonType::True || t == JsonType::False; };
    // True and False count as one kind, so a caller naming either accepts both.
    return a == b || (isBool(a) && isBool(b));
}

}  // namespace

// Out of line: the writer's data type is complete only here.
JsonWriter::JsonWriter() = default;
JsonWriter::JsonWriter(JsonWriter&&) noexcept = default;
JsonWriter& JsonWriter::operator=(JsonWriter&&) noexcept = default;
JsonWriter::~JsonWriter() = default;

// Any previous writer is dropped first, so a failed create leaves none behind.
bool JsonWriter::create(JsonStringBuffer& buffer, std::size_t levelDepth) {
    writer_.reset();
    if (!buffer.buffer_) return false;
    const std::size_t depth =
        levelDepth == 0 ? CheckedWriter::kLibraryLevelDepth : std::min(levelDepth, kMaxLevelDepth);
    writer_ = std::make_unique<JsonWriterData>(buffer.buffer_, depth);
    return true;
}

bool JsonWriter::destroy() {
    const bool held = writer_ != nullptr;
    writer_.reset();
    return held;
}

JsonWriterHandle JsonWriter::handle() const {
    return writer_.get();
}

void JsonWriter::reset(JsonStringBuffer& buffer) {
    if (!writer_ || !buffer.buffer_) return;
    // The data takes a share of the new buffer, and the writer is pointed at it.
    writer_->buffer = buffer.buffer_;
    writer_->writer.rebind(writer_->buffer->buffer);
}

bool JsonWriter::isComplete() const {
    return writer_ && writer_->writer.IsComplete();
}

int JsonWriter::maxDecimalPlaces() const {
    return writer_ ? writer_->writer.GetMaxDecimalPlaces() : 0;
}

// For example, 0 becomes 1 and 1000 becomes 324.
void JsonWriter::setMaxDecimalPlaces(int places) {
    // The library's digit formatting indexes by this value; keep it in its range.
    if (writer_) writer_->writer.SetMaxDecimalPlaces(std::clamp(places, 1, kMaxDecimalPlacesLimit));
}

bool JsonWriter::rawValue(std::string_view json, JsonType kind, bool /*utf8*/) {
    if (!writer_) return false;
    const LibraryText text(json);
    const JsonType actual = rawKind(text.view());
    if (actual == JsonType::Invalid || !sameKind(actual, kind)) return false;
    CheckedWriter& out = writer_->writer;
    if (!out.beginValue(actual == JsonType::String)) return false;
    // Writes the caller's text unchanged once it has passed the checks. The kind passed on is the
    // parsed one, not the one the caller named.
    return out.RawValue(text.data(), text.view().size(), static_cast<rapidjson::Type>(actual));
}

void JsonWriter::flush() {
    if (writer_) writer_->writer.flush();
}

bool JsonWriter::writeNull() {
    return writer_ && writer_->writer.beginValue(false) && writer_->writer.Null();
}

bool JsonWriter::writeBool(bool value) {
    return writer_ && writer_->writer.beginValue(false) && writer_->writer.Bool(value);
}

bool JsonWriter::writeInt(std::int32_t value) {
    return writer_ && writer_->writer.beginValue(false) && writer_->writer.Int(value);
}

bool JsonWriter::writeInt64(std::int64_t value) {
    return writer_ && writer_->writer.beginValue(false) && writer_->writer.Int64(value);
}

bool JsonWriter::writeDouble(double value) {
    // JSON has no NaN or infinity; refusing before the event keeps the output well-formed.
    if (!writer_ || !std::isfinite(value)) return false;
    return writer_->writer.beginValue(false) && writer_->writer.Double(value);
}

bool JsonWriter::rawNumber(std::string_view number) {
    if (!writer_ || !isJsonNumber(number)) return false;
    CheckedWriter& out = writer_->writer;
    // Written as raw text: the library's own raw-number event would quote it.
    return out.beginValue(false) &&
           out.RawValue(number.data(), number.size(), rapidjson::kNumberType);
}

bool JsonWriter::writeString(std::string_view text, bool /*utf8*/) {
    if (!writer_) return false;
    const LibraryText utf8(text);
    if (utf8.tooLong()) return false;
    CheckedWriter& out = writer_->writer;
    return out.beginValue(true) && out.String(utf8.data(), utf8.size(), true);
}

bool JsonWriter::key(std::string_view name, bool /*utf8*/) {
    // A key is accepted only where keyDue says the open object expects one.
    if (!writer_ || !writer_->writer.keyDue()) return false;
    const LibraryText utf8(name);
    if (utf8.tooLong()) return false;
    return writer_->writer.Key(utf8.data(), utf8.size(), true);
}

bool JsonWriter::startObject() {
    return writer_ && writer_->writer.beginValue(false) && writer_->writer.StartObject();
}

bool JsonWriter::endObject(std::size_t /*memberCount*/) {
    // An object may only end after a value, never between a key and its value.
    if (!writer_ || !writer_->writer.inObject() || !writer_->writer.keyDue()) return false;
    return writer_->writer.EndObject();
}

bool JsonWriter::startArray() {
    return writer_ && writer_->writer.beginValue(false) && writer_->writer.StartArray();
}

bool JsonWriter::endArray(std::size_t /*elementCount*/) {
    // Refused unless the innermost open container is an array.
    if (!writer_ || !writer_->writer.inArray()) return false;
    return writer_->writer.EndArray();
}

}  // namespace qm
