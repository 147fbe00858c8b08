#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm {

// Receives the parts of WebSocket frames. A callback returns false to stop parsing.
class WsFrameSink {
  public:
    virtual ~WsFrameSink() = default;
    virtual bool onFrameHeader(bool final, int reserved, int opcode, bool masked,
                               uint64_t length) = 0;
    // Payload bytes, unmasked, in pieces as they arrive.
    virtual bool onFramePayload(const char* data, size_t length) = 0;
    virtual bool onFrameEnd() = 0;
};

// An incremental WebSocket frame parser (RFC 6455, 5.2). It splits frames only; what the
// opcodes and bits mean is the caller's business. Payloads are passed through without being
// collected, so a frame of any size costs no memory here.
class WsFrameParser {
  public:
    enum class Result { NeedMore, Stopped, Error };

    Result feed(const char* data, size_t length, WsFrameSink& sink);
    [[nodiscard]] const std::string& error() const { return error_; }
    // The current frame's payload bytes not parsed yet.
    [[nodiscard]] uint64_t remaining() const { return remaining_; }

  private:
    // Parses the collected header bytes; false when more are needed.
    bool headerComplete(Result& result, WsFrameSink& sink);

    uint8_t header_[14] = {};
    size_t headerSize_ = 0;
    bool inPayload_ = false;
    bool masked_ = false;
    uint8_t mask_[4] = {};
    uint64_t maskOffset_ = 0;
    uint64_t remaining_ = 0;
    std::string unmasked_;
    std::string error_;
};

}  // namespace qm
