/*
 * Splits a WebSocket byte stream into frames over any number of feed calls. The partial header,
 * mask position and remaining payload count are kept between calls. Header bytes are gathered into
 * header_ until headerComplete can decode them. Payload bytes then go to the sink in pieces,
 * unmasked through the reused unmasked_ buffer. A sink callback returning false ends feed with
 * Stopped, and a bad length ends it with Error.
 */
#include "net/ws_frame_parser.h"

#include <algorithm>

namespace qm {

WsFrameParser::Result WsFrameParser::feed(const char* data, size_t length, WsFrameSink& sink) {
    size_t used = 0;
    while (used < length) {
        if (!inPayload_) {
            // One byte at a time, so a header split across calls resumes where it stopped; at most
            // 2 + 8 + 4 = 14 bytes are ever gathered.
            header_[headerSize_++] = static_cast<uint8_t>(data[used++]);
            Result result = Result::NeedMore;
            if (!headerComplete(result, sink)) {
                if (result != Result::NeedMore) return result;
                continue;
            }
            if (result != Result::NeedMore) return result;
            // A zero-length frame has no payload bytes to wait for, so it ends here.
            if (remaining_ == 0) {
                inPayload_ = false;
                if (!sink.onFrameEnd()) return Result::Stopped;
            }
            continue;
        }
        // Example: 10 payload bytes left and 4 input bytes left gives take 4, leaving remaining_
        // at 6 for the next call.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, length - used));
        const char* piece = data + used;
        if (masked_) {
            unmasked_.assign(piece, take);
            for (size_t i = 0; i < take; ++i) {
                // maskOffset_ carries the mask position across pieces: after 6 bytes, the next
                // byte uses mask_[2].
                unmasked_[i] = static_cast<char>(unmasked_[i] ^ mask_[(maskOffset_ + i) % 4]);
            }
            maskOffset_ += take;
            piece = unmasked_.data();
        }
        used += take;
        remaining_ -= take;
        if (!sink.onFramePayload(piece, take)) return Result::Stopped;
        if (remaining_ == 0) {
            inPayload_ = false;
            if (!sink.onFrameEnd()) return Result::Stopped;
        }
    }
    return Result::NeedMore;
}

bool WsFrameParser::headerComplete(Result& result, WsFrameSink& sink) {
    if (headerSize_ < 2) return false;
    const int lengthCode = header_[1] & 0x7F;
    const size_t lengthBytes = lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0;
    const bool masked = (header_[1] & 0x80) != 0;
    // Example: masked with length code 126 needs 2 + 2 + 4 = 8 bytes.
    const size_t needed = 2 + lengthBytes + (masked ? 4 : 0);
    if (headerSize_ < needed) return false;

    uint64_t length = static_cast<uint64_t>(lengthCode);
    if (lengthBytes > 0) {
        length = 0;
        for (size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | header_[2 + i];
        if (lengthBytes == 8 && (length >> 63) != 0) {
            error_ = "frame length has the most significant bit set";
            result = Result::Error;
            return false;
        }
    }
    masked_ = masked;
    if (masked) std::copy_n(header_ + 2 + lengthBytes, 4, mask_);
    maskOffset_ = 0;
    remaining_ = length;
    inPayload_ = true;
    headerSize_ = 0;

    const bool final = (header_[0] & 0x80) != 0;
    const int reserved = (header_[0] >> 4) & 0x07;
    const int opcode = header_[0] & 0x0F;
    result = sink.onFrameHeader(final, reserved, opcode, masked, length) ? Result::NeedMore
                                                                         : Result::Stopped;
    return true;
}

}  // namespace qm
