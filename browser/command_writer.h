#pragma once

// Writes one DevTools command as compact JSON, members in the order they are added. The root
// object is open from the start; `text()` closes it.
//
//   CommandWriter w;
//   w.member("method", "Page.navigate").beginObject("params").member("url", url).endObject();
//   std::string command = w.text();

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace qm {

class CommandWriter {
  public:
    CommandWriter();

    CommandWriter& member(std::string_view name, std::string_view text);
    CommandWriter& member(std::string_view name, const char* text) {
        return member(name, std::string_view(text));
    }
    CommandWriter& member(std::string_view name, const std::string& text) {
        return member(name, std::string_view(text));
    }
    CommandWriter& memberBool(std::string_view name, bool value);
    CommandWriter& memberInt(std::string_view name, int64_t value);
    CommandWriter& memberDouble(std::string_view name, double value);
    // A member whose value is a value of a document, written without a detour through text.
    CommandWriter& memberValue(std::string_view name, JsonValue value);
    // A member whose value is ready JSON text (an object or array); skipped when invalid.
    CommandWriter& memberRaw(std::string_view name, std::string_view json);
    // "sessionId" when the session is not empty.
    CommandWriter& session(std::string_view sessionId);

    CommandWriter& beginObject(std::string_view name);
    CommandWriter& beginObject();  // as an array element
    CommandWriter& endObject();
    CommandWriter& beginArray(std::string_view name);
    CommandWriter& endArray();
    CommandWriter& element(std::string_view text);  // a string array element

    // The command text; the writer is finished afterwards.
    [[nodiscard]] std::string text();
    // The command text ending with one more string member in the object the writer is in,
    // written straight into the result, and every open level closed: a large value (a body)
    // is copied once, and the writer's buffer stays small. The writer is finished afterwards.
    [[nodiscard]] std::string textEndingWith(std::string_view name, std::string_view text);
    // The same with the member's value the base64 of `bytes`, encoded straight into the result.
    [[nodiscard]] std::string textEndingWithBase64(std::string_view name, std::string_view bytes);

  private:
    // The text so far with room for `valueLength` more bytes and the levels' ends, and the
    // member's name with its colon.
    std::string textBeforeValue(std::string_view name, size_t valueLength);
    void closeLevels(std::string& text) const;

    std::string closers_;  // the ends of the levels opened and not yet closed, in order
    JsonStringBuffer buffer_;
    JsonWriter writer_;
};

// The shortest command: {"method":method} with "sessionId" when given.
[[nodiscard]] std::string simpleCommand(std::string_view method, std::string_view sessionId = {});

// A JavaScript string literal holding `text` exactly (JSON strings are JavaScript strings),
// for values that go into page scripts.
[[nodiscard]] std::string jsStringLiteral(std::string_view text);

}  // namespace qm
