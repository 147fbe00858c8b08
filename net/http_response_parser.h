#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Receives the parts of HTTP responses. A callback returns false to stop parsing.
class HttpResponseSink {
  public:
    virtual ~HttpResponseSink() = default;
    virtual bool onStatus(int code) = 0;
    virtual bool onHeader(std::string_view name, std::string_view value) = 0;
    virtual bool onHeadersComplete() = 0;
    virtual bool onBody(const char* data, size_t length) = 0;
    virtual bool onMessageComplete() = 0;
};

// An incremental HTTP/1.1 response parser: bytes go in as they arrive, in pieces of any size.
// Bodies are framed by Content-Length, chunked transfer coding or the end of the connection.
// A "101 Switching Protocols" head ends HTTP on the connection: `feed` stops right after it.
class HttpResponseParser {
  public:
    enum class Result {
        NeedMore,  // all bytes used; more may follow
        Upgrade,   // a 101 head was parsed; the bytes after it belong to the new protocol
        Stopped,   // a callback returned false
        Error,     // malformed response; `error()` says why
    };

    // The next response answers a HEAD request (it has no body whatever its headers say).
    void expectHeadResponse(bool head) { headRequest_ = head; }

    // Parses `data`; `used` receives how many bytes were consumed.
    Result feed(const char* data, size_t length, HttpResponseSink& sink, size_t& used);
    // The connection ended: completes a body read until the end. False when a response was
    // cut short.
    bool finish(HttpResponseSink& sink);

    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] bool idle() const { return state_ == State::StatusLine && line_.empty(); }

  private:
    enum class State {
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        UntilClose,
        Upgraded,
        Failed,
    };

    Result fail(std::string message);
    Result onLine(std::string_view line, HttpResponseSink& sink);
    Result onStatusLine(std::string_view line, HttpResponseSink& sink);
    Result onHeaderLine(std::string_view line, HttpResponseSink& sink);
    Result startBody(HttpResponseSink& sink);
    Result completeMessage(HttpResponseSink& sink);

    State state_ = State::StatusLine;
    std::string line_;
    std::string error_;
    size_t headerBytes_ = 0;
    int status_ = 0;
    bool headRequest_ = false;
    bool chunked_ = false;
    bool hasLength_ = false;
    uint64_t remaining_ = 0;
};

}  // namespace qm
