// HTTP response parser and WebSocket frame parser on arbitrary bytes fed in arbitrary pieces:
// neither may crash, read out of bounds or report more payload than a frame declared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_response_parser.h"
#include "net/ws_frame_parser.h"

namespace {

// Accepts status codes 100 to 999 and any header with a non-empty name; every other event is
// accepted.
class HttpSink : public qm::HttpResponseSink {
  public:
    bool onStatus(int code) override { return code >= 100 && code <= 999; }
    bool onHeader(std::string_view name, std::string_view) override { return !name.empty(); }
    bool onHeadersComplete() override { return true; }
    bool onBody(const char* data, size_t length) override {
        // Reading the last byte of each piece lets a memory checker catch a length past the data;
        // volatile keeps the read, and zero length reads nothing.
        volatile char touch = length ? data[length - 1] : 0;
        (void)touch;
        return true;
    }
    bool onMessageComplete() override { return true; }
};

// Aborts unless frame events come in order: a header, then payload pieces adding up to exactly the
// declared length, then the end.
class FrameSink : public qm::WsFrameSink {
  public:
    bool onFrameHeader(bool, int reserved, int opcode, bool, uint64_t length) override {
        // A header arriving inside an open frame aborts, as does a reserved value beyond three
        // bits or an opcode beyond four.
        if (reserved > 7 || opcode > 15 || inFrame_) std::abort();
        left_ = length;
        inFrame_ = true;
        return true;
    }
    bool onFramePayload(const char* data, size_t length) override {
        if (!inFrame_ || length > left_) std::abort();
        volatile char touch = length ? data[length - 1] : 0;
        (void)touch;
        left_ -= length;
        return true;
    }
    bool onFrameEnd() override {
        if (!inFrame_ || left_ != 0) std::abort();
        inFrame_ = false;
        return true;
    }

  private:
    uint64_t left_ = 0;
    bool inFrame_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the piece size 1 to 16, e.g. 37 gives 37 % 16 + 1 = 6.
    const size_t piece = data[0] % 16 + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size -= 1;

    qm::HttpResponseParser http;
    HttpSink httpSink;
    qm::WsFrameParser frames;
    FrameSink frameSink;
    bool upgraded = false;
    for (size_t at = 0; at < size; at += piece) {
        // The last piece may be shorter: 10 bytes in pieces of 4 give 4, 4, 2.
        size_t length = size - at < piece ? size - at : piece;
        const char* chunk = bytes + at;
        if (!upgraded) {
            size_t used = 0;
            const auto result = http.feed(chunk, length, httpSink, used);
            if (used > length) std::abort();
            if (result == qm::HttpResponseParser::Result::Error ||
                result == qm::HttpResponseParser::Result::Stopped) {
                return 0;
            }
            if (result != qm::HttpResponseParser::Result::Upgrade) continue;
            upgraded = true;
            // Bytes after those the HTTP parser used belong to the WebSocket stream.
            chunk += used;
            length -= used;
        }
        if (frames.feed(chunk, length, frameSink) != qm::WsFrameParser::Result::NeedMore) return 0;
    }
    // Only a run still on HTTP tells its parser that input ended.
    if (!upgraded) http.finish(httpSink);
    return 0;
}
