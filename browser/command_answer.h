#pragma once

// The parsed answer to one DevTools command. An error answer ({"id":..,"error":{..}}) is still
// an answer: most operations count "the browser answered" as success, and those that need the
// result read it (an error answer has none) or check isError().

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "support/status.h"

namespace qm {

class CommandAnswer {
  public:
    // BadAnswer when the text is not a JSON object. The answer keeps the text and reads it in
    // place, so a large answer (a response body) is not copied.
    [[nodiscard]] static StatusOr<CommandAnswer> parse(std::string text);

    // The value at a JSON pointer of the whole message ("/result/data"); empty when missing.
    [[nodiscard]] JsonValue at(std::string_view pointer) const;
    // Neutral ("", 0, false, 0.0) when missing or of another kind.
    [[nodiscard]] std::string text(std::string_view pointer) const;
    [[nodiscard]] int64_t integer(std::string_view pointer) const;
    [[nodiscard]] bool flag(std::string_view pointer) const;

    [[nodiscard]] bool isError() const;
    // The browser's error code (JSON-RPC numbering); 0 when the answer is no error.
    [[nodiscard]] int64_t errorCode() const;
    // "code: message" of an error answer, for traces and reasons; empty when no error.
    [[nodiscard]] std::string errorText() const;

    [[nodiscard]] const JsonDocument& document() const { return doc_; }

  private:
    // On the heap, so that the document's strings stay where they are when the answer moves;
    // declared first, so that it goes after the document.
    std::unique_ptr<std::string> text_;
    JsonDocument doc_;
};

// JSON-RPC's "method not found": what a browser answers for a command it has dropped.
inline constexpr int64_t kMethodNotFound = -32601;

}  // namespace qm
