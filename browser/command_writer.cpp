#include "browser/command_writer.h"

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

CommandWriter& CommandWriter::memberRaw(std::string_view name, std::string_view json) {
    JsonDocument doc;
    if (!doc.parse(json)) return *this;
    writer_.key(name, true);
    doc.accept(writer_);
    return *this;
}

CommandWriter& CommandWriter::session(std::string_view sessionId) {
    if (!sessionId.empty()) member("sessionId", sessionId);
    return *this;
}

CommandWriter& CommandWriter::beginObject(std::string_view name) {
    writer_.key(name, true);
    writer_.startObject();
    return *this;
}

CommandWriter& CommandWriter::beginObject() {
    writer_.startObject();
    return *this;
}

CommandWriter& CommandWriter::endObject() {
    writer_.endObject();
    return *this;
}

CommandWriter& CommandWriter::beginArray(std::string_view name) {
    writer_.key(name, true);
    writer_.startArray();
    return *this;
}

CommandWriter& CommandWriter::endArray() {
    writer_.endArray();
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

std::string simpleCommand(std::string_view method, std::string_view sessionId) {
    CommandWriter w;
    w.member("method", method).session(sessionId);
    return w.text();
}

std::string jsStringLiteral(std::string_view text) {
    CommandWriter w;
    w.member("s", text);
    const std::string json = w.text();  // {"s":"..."}
    return json.substr(5, json.size() - 6);
}

}  // namespace qm
