/*
 * Parses HTTP/1.1 responses from bytes fed in pieces of any size, reporting each part to a sink as
 * it is recognised. `feed` collects head lines, chunk-size lines and the CRLF after each chunk in
 * `line_`, hands each complete line to `onLine`, and passes body bytes straight to the sink.
 * `onLine` dispatches on `state_` to the status-line and header handlers. `startBody` then chooses
 * the body framing, and `completeMessage` returns to `StatusLine` so the next response on the
 * connection can follow. `remaining_` holds the Content-Length or the current chunk's size. Call
 * `expectHeadResponse` before the bytes of a response to a HEAD request, `feed` as data arrives,
 * and `finish` when the connection ends.
 */
#include "net/http_response_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "support/ascii.h"

namespace qm {
namespace {

// Bounds on the response head only; bodies are limited by memory alone.
constexpr size_t kMaxLineLength = 64 * 1024;
// Counts status-line, header and trailer bytes, but not chunk-size lines or chunk CRLFs; the count
// restarts at each body start and each message end.
constexpr size_t kMaxHeadBytes = 1024 * 1024;

}  // namespace

// Failed is sticky: every later `feed` returns Error at once and consumes nothing.
HttpResponseParser::Result HttpResponseParser::fail(std::string message) {
    state_ = State::Failed;
    error_ = std::move(message);
    return Result::Error;
}

// `used` counts the bytes consumed, including those passed to `onBody` before a Stopped result. On
// Upgrade, bytes from `used` on belong to the new protocol: for "HTTP/1.1 101 X\r\n\r\nabc",
// `used` is the length minus 3.
HttpResponseParser::Result HttpResponseParser::feed(const char* data, size_t length,
                                                    HttpResponseSink& sink, size_t& used) {
    used = 0;
    if (state_ == State::Failed) return Result::Error;
    if (state_ == State::Upgraded) return Result::Upgrade;
    while (used < length) {
        const char* at = data + used;
        const size_t left = length - used;
        switch (state_) {
            case State::Body:
            case State::ChunkData:
            case State::UntilClose: {
                size_t take = left;
                if (state_ != State::UntilClose) {
                    // Body bytes beyond the current length or chunk are left for the next loop
                    // pass. For example, with `remaining_` 10 and 4 bytes left, take is 4 and
                    // `remaining_` becomes 6.
                    take = static_cast<size_t>(std::min<uint64_t>(remaining_, left));
                    remaining_ -= take;
                }
                used += take;
                if (take > 0 && !sink.onBody(at, take)) return Result::Stopped;
                // When a Content-Length body ends, the loop goes on, so bytes of a following
                // response in the same buffer are parsed too.
                if (state_ == State::Body && remaining_ == 0) {
                    Result result = completeMessage(sink);
                    if (result != Result::NeedMore) return result;
                } else if (state_ == State::ChunkData && remaining_ == 0) {
                    state_ = State::ChunkDataEnd;
                }
                break;
            }
            default: {
                const char* newline = static_cast<const char*>(std::memchr(at, '\n', left));
                // Without a newline, the whole rest is kept in `line_` and completed by a later
                // `feed`.
                const size_t take = newline ? size_t(newline - at) + 1 : left;
                // The limit is checked before appending, so `line_` never grows past 64 KiB.
                if (line_.size() + take > kMaxLineLength) return fail("header line too long");
                if (state_ != State::ChunkSize && state_ != State::ChunkDataEnd) {
                    headerBytes_ += take;
                    if (headerBytes_ > kMaxHeadBytes) return fail("response head too large");
                }
                line_.append(at, take);
                used += take;
                if (!newline) break;
                std::string_view line(line_);
                // Drops the '\n', then an optional '\r', so lines ending in a bare LF are accepted
                // too.
                line.remove_suffix(1);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                Result result = onLine(line, sink);
                // Cleared only after `onLine`, because `line` views the buffer.
                line_.clear();
                if (result != Result::NeedMore) return result;
                break;
            }
        }
        // Stops right after a 101 head so that later bytes are not parsed as HTTP.
        if (state_ == State::Upgraded) return Result::Upgrade;
    }
    return Result::NeedMore;
}

// A close is a clean end only for a body read until close, or between messages with no partial
// line. Mid-head, mid-body, mid-chunk, Failed and Upgraded all give false.
bool HttpResponseParser::finish(HttpResponseSink& sink) {
    if (state_ == State::UntilClose) {
        completeMessage(sink);
        return true;
    }
    return state_ == State::StatusLine && line_.empty();
}

HttpResponseParser::Result HttpResponseParser::onLine(std::string_view line,
                                                      HttpResponseSink& sink) {
    switch (state_) {
        case State::StatusLine:
            // Tolerate blank lines between responses (RFC 9112, 2.2).
            if (line.empty()) return Result::NeedMore;
            return onStatusLine(line, sink);
        case State::Headers:
        case State::Trailers:
            return onHeaderLine(line, sink);
        case State::ChunkSize: {
            // Chunk extensions after ';' are ignored, so "1a;x=y" gives 26.
            std::string_view digits = trimSpaces(line.substr(0, line.find(';')));
            uint64_t size = 0;
            auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            // The whole trimmed text must be hex digits; `from_chars` reports a value too big for
            // 64 bits as an error.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
                return fail("bad chunk size");
            }
            remaining_ = size;
            // A zero size is the last chunk; trailers and then a blank line end the message.
            state_ = size == 0 ? State::Trailers : State::ChunkData;
            return Result::NeedMore;
        }
        case State::ChunkDataEnd:
            if (!line.empty()) return fail("chunk not followed by CRLF");
            state_ = State::ChunkSize;
            return Result::NeedMore;
        // Body, UntilClose and the terminal states never collect lines.
        default:
            return fail("unexpected state");
    }
}

HttpResponseParser::Result HttpResponseParser::onStatusLine(std::string_view line,
                                                            HttpResponseSink& sink) {
    // "HTTP/1.1 200 OK"
    if (line.substr(0, 5) != "HTTP/" || line.size() < 12 || line[8] != ' ') {
        return fail("bad status line");
    }
    int status = 0;
    auto [end, ec] = std::from_chars(line.data() + 9, line.data() + 12, status);
    // Exactly three digits between 100 and 999; "099" is rejected.
    if (ec != std::errc() || end != line.data() + 12 || status < 100 || status > 999 ||
        (line.size() > 12 && line[12] != ' ')) {
        return fail("bad status code");
    }
    status_ = status;
    // Framing fields are reset for each response because one parser serves successive responses.
    chunked_ = false;
    hasLength_ = false;
    remaining_ = 0;
    state_ = State::Headers;
    return sink.onStatus(status) ? Result::NeedMore : Result::Stopped;
}

HttpResponseParser::Result HttpResponseParser::onHeaderLine(std::string_view line,
                                                            HttpResponseSink& sink) {
    if (line.empty()) {
        if (state_ == State::Trailers) return completeMessage(sink);
        return startBody(sink);
    }
    const size_t colon = line.find(':');
    // An empty name and a line starting with a blank (a folded continuation) are rejected.
    if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' ||
        line.front() == '\t') {
        return fail("bad header line");
    }
    const std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return fail("bad header name");
    const std::string_view value = trimSpaces(line.substr(colon + 1));
    // Trailers are checked for syntax but are neither reported nor able to change framing.
    if (state_ == State::Trailers) return Result::NeedMore;  // trailers are not reported

    if (equalsNoCase(name, "Transfer-Encoding")) {
        // The last Transfer-Encoding line decides, so a later line without "chunked" clears the
        // flag.
        chunked_ = commaListHasNoCase(value, "chunked");
    } else if (equalsNoCase(name, "Content-Length")) {
        uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // A repeated Content-Length must equal the earlier one, which `remaining_` still holds at
        // this point.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
            (hasLength_ && length != remaining_)) {
            return fail("bad Content-Length");
        }
        hasLength_ = true;
        remaining_ = length;
    }
    return sink.onHeader(name, value) ? Result::NeedMore : Result::Stopped;
}

HttpResponseParser::Result HttpResponseParser::startBody(HttpResponseSink& sink) {
    // `headerBytes_` is reset so trailers get a fresh head budget.
    if (!sink.onHeadersComplete()) return Result::Stopped;
    headerBytes_ = 0;
    if (status_ == 101) {
        state_ = State::Upgraded;
        return Result::Upgrade;
    }
    // `headRequest_` is cleared in `completeMessage`, so it covers only one response.
    const bool noBody = headRequest_ || status_ < 200 || status_ == 204 || status_ == 304;
    if (noBody) return completeMessage(sink);
    // Chunked framing takes precedence over any Content-Length.
    if (chunked_) {
        state_ = State::ChunkSize;
    } else if (hasLength_) {
        state_ = State::Body;
        // Completes now: with zero bytes to read, the Body case in `feed` would otherwise wait for
        // input that never comes.
        if (remaining_ == 0) return completeMessage(sink);
    } else {
        // With no framing, the body runs until the connection closes, and `finish` completes it.
        state_ = State::UntilClose;
    }
    return Result::NeedMore;
}

HttpResponseParser::Result HttpResponseParser::completeMessage(HttpResponseSink& sink) {
    state_ = State::StatusLine;
    headerBytes_ = 0;
    headRequest_ = false;
    return sink.onMessageComplete() ? Result::NeedMore : Result::Stopped;
}

}  // namespace qm
