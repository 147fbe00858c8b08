/*
 * Parses a DevTools answer once and reads typed values from it by JSON pointer. Every reader goes
 * through at(), so a missing path yields the neutral value of its type.
 */
#include "browser/command_answer.h"

namespace qm {

StatusOr<CommandAnswer> CommandAnswer::parse(std::string text) {
    CommandAnswer answer;
    answer.text_ = std::make_unique<std::string>(std::move(text));
    // An array or a scalar is refused, as well as malformed text.
    if (!answer.doc_.parseInPlace(answer.text_->data()) || !answer.doc_.isObject()) {
        return Status(StatusCode::BadAnswer, "the answer is not a JSON object");
    }
    return answer;
}

JsonValue CommandAnswer::at(std::string_view pointer) const {
    return doc_.getByPointer(pointer);
}

std::string CommandAnswer::text(std::string_view pointer) const {
    return at(pointer).getString();
}

int64_t CommandAnswer::integer(std::string_view pointer) const {
    return at(pointer).getInt64();
}

bool CommandAnswer::flag(std::string_view pointer) const {
    return at(pointer).getBool();
}

bool CommandAnswer::isError() const {
    return doc_.hasMember("error");
}

int64_t CommandAnswer::errorCode() const {
    return integer("/error/code");
}

std::string CommandAnswer::errorText() const {
    if (!isError()) return {};
    // For example, code -32601 with message x gives "-32601: x".
    return std::to_string(errorCode()) + ": " + text("/error/message");
}

}  // namespace qm
