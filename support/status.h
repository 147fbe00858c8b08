#pragma once

// Why something failed, kept inside a module: a code a caller can act on and a short text a
// person can read ("connect to 127.0.0.1:9222 refused"). Public operations turn it into their
// documented result (false, -1, an empty text) at their edge; the trace prints the text.

#include <optional>
#include <string>
#include <utility>

namespace qm {

enum class StatusCode {
    Ok,
    InvalidInput,  // the caller's input cannot be used (a bad address, a command that is not JSON)
    NotConnected,  // no connection could be opened
    NotSent,       // the request could not be handed to the transport
    NoAnswer,      // nothing came back in time, or the connection closed first
    BadAnswer,     // what came back could not be read
    TransferFailed,  // the transfer failed on the way (libcurl's reason in the text)
    TooLarge,        // a body went past its cap
    NotStarted,      // a program could not be started, or ended before it did its part
};

class Status {
  public:
    Status() = default;
    Status(StatusCode code, std::string text) : code_(code), text_(std::move(text)) {}

    [[nodiscard]] bool ok() const { return code_ == StatusCode::Ok; }
    [[nodiscard]] StatusCode code() const { return code_; }
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    StatusCode code_ = StatusCode::Ok;
    std::string text_;
};

// A value, or the reason there is none.
template <typename T>
class StatusOr {
  public:
    StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
    // A failure; an OK status here (a caller's slip) becomes one too, so that a StatusOr
    // without a value never claims to be OK.
    StatusOr(Status failure)  // NOLINT: implicit by design
        : status_(failure.ok() ? Status(StatusCode::InvalidInput, "no value and no reason")
                               : std::move(failure)) {}

    [[nodiscard]] bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Ok when there is a value.
    [[nodiscard]] const Status& status() const { return status_; }

    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
    Status status_;
};

}  // namespace qm
