/*
 * Builds one DevTools command as JSON text: the constructor opens the outer object, member calls
 * add to it, and text() closes it. closers_ mirrors the objects and arrays opened inside. This
 * lets textEndingWith and textEndingWithBase64 copy the text so far, append one last value and
 * close every open level without a second writer pass over a large value.
 */
#include "browser/command_writer.h"

#include "support/text_codec.h"

namespace qm {

CommandWriter::CommandWriter() {
    buffer_.create();
    writer_.create(buffer_);
    writer_.startObject();
}

CommandWriter& CommandWriter::member(std::string_view name, std::string_view text) {
    writer_.key(name, true);
    writer_.writeString(text, true);
    return *this;
}

CommandWriter& CommandWriter::memberBool(std::string_view name, bool value) {
    writer_.key(name, true);
    writer_.writeBool(value);
    return *this;
}

CommandWriter& CommandWriter::memberInt(std::string_view name, int64_t value) {
    writer_.key(name, true);
    writer_.writeInt64(value);
    return *this;
}

CommandWriter& CommandWriter::memberDouble(std::string_view name, double value) {
    writer_.key(name, true);
    writer_.writeDouble(value);
    return *this;
}

CommandWriter& CommandWriter::memberValue(std::string_view name, JsonValue value) {
    // An empty value writes neither its key nor a value.
    if (!value) return *this;
    writer_.key(name, true);
    value.accept(writer_);
    return *this;
}

CommandWriter& CommandWriter::memberRaw(std::string_view name, std::string_view json) {
    JsonDocument doc;
    // Text that is not JSON is dropped together with its key.
    if (!doc.parse(json)) return *this;
    writer_.key(name, true);
    doc.accept(writer_);
    return *this;
}

CommandWriter& CommandWriter::session(std::string_view sessionId) {
    // An empty id writes nothing, so the command goes to the page's own target.
    if (!sessionId.empty()) member("sessionId", sessionId);
    return *this;
}

CommandWriter& CommandWriter::beginObject(std::string_view name) {
    writer_.key(name, true);
    return beginObject();
}

CommandWriter& CommandWriter::beginObject() {
    // A level is pushed only when the writer accepted the start, so closers_ stays in step with
    // the writer.
    if (writer_.startObject()) closers_.push_back('}');
    return *this;
}

CommandWriter& CommandWriter::endObject() {
    if (writer_.endObject() && !closers_.empty()) closers_.pop_back();
    return *this;
}

CommandWriter& CommandWriter::beginArray(std::string_view name) {
    writer_.key(name, true);
    if (writer_.startArray()) closers_.push_back(']');
    return *this;
}

CommandWriter& CommandWriter::endArray() {
    if (writer_.endArray() && !closers_.empty()) closers_.pop_back();
    return *this;
}

CommandWriter& CommandWriter::element(std::string_view text) {
    writer_.writeString(text, true);
    return *this;
}

std::string CommandWriter::text() {
    writer_.endObject();
    writer_.flush();
    return buffer_.getString();
}

std::string CommandWriter::textBeforeValue(std::string_view name, size_t valueLength) {
    // Flushes and copies the buffer, leaving the writer itself open and unchanged. The comma is
    // skipped right after an opening brace, that is, when the value is the first member.
    writer_.flush();
    std::string text = buffer_.getString();
    // Reserves room for the comma, the quoted name, the colon, the value, one closer per open
    // level and the outer brace.
    text.reserve(text.size() + 1 + jsonStringLength(name) + 1 + valueLength + closers_.size() + 1);
    if (!text.empty() && text.back() != '{') text.push_back(',');
    appendJsonString(text, name);
    text.push_back(':');
    return text;
}

void CommandWriter::closeLevels(std::string& text) const {
    text.append(closers_.rbegin(), closers_.rend());
    text.push_back('}');
}

std::string CommandWriter::textEndingWith(std::string_view name, std::string_view value) {
    std::string text = textBeforeValue(name, jsonStringLength(value));
    appendJsonString(text, value);
    closeLevels(text);
    return text;
}

std::string CommandWriter::textEndingWithBase64(std::string_view name, std::string_view bytes) {
    std::string text = textBeforeValue(name, TextCodec::base64Length(bytes.size()) + 2);
    text.push_back('"');
    TextCodec::appendBase64(text, bytes);
    text.push_back('"');
    closeLevels(text);
    return text;
}

std::string simpleCommand(std::string_view method, std::string_view sessionId) {
    CommandWriter w;
    w.member("method", method).session(sessionId);
    return w.text();
}

std::string jsStringLiteral(std::string_view text) {
    CommandWriter w;
    w.member("s", text);
    const std::string json = w.text();  // {"s":"..."}
    // The prefix {"s": is five characters and the closing brace is one. For ab, {"s":"ab"} has
    // length 10, and substr(5, 4) is "ab" with its quotes.
    return json.substr(5, json.size() - 6);
}

}  // namespace qm
