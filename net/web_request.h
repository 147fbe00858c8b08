#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "support/status.h"

namespace qm {

// Bodies and header blocks are carried as byte strings (std::string holding raw bytes).

// What to do with the response body before it is returned.
enum class WebConversion : int {
    None = 0,  // bytes as received
    Utf8 = 1,  // UTF-8 repaired into program text (bad bytes become U+FFFD)
    Big5 = 2,  // BIG5 decoded, then traditional characters mapped to simplified
};

enum class WebMethod : int { Get = 0, Post = 1 };

// The optional arguments of `webRequest`, in their documented order, with their defaults.
struct WebRequestOptions {
    WebMethod method = WebMethod::Get;
    std::string proxy;                          // "host:port"; empty = direct connection
    std::string extraHeaders;                   // header lines, each ending in "\r\n"
    std::string body;                           // request body for POST
    std::string cookies;                        // Cookie header value; empty = process cookie store
    std::optional<int> timeoutSeconds;          // not given = 60 s
    std::string* responseHeadersOut = nullptr;  // raw header block of the final response
    WebConversion conversion = WebConversion::None;
    std::string* cookiesOut = nullptr;  // "name=value;" for each Set-Cookie of the response
    bool noRedirect = false;            // true = redirects are not followed

    // Server certificates are always checked. A caller that must reach a server with a
    // private certificate either names the CA bundle to trust for this one request, or
    // switches the check off for this one request.
    std::string trustedCaFile;
    bool ignoreCertificateErrors = false;

    // Receives the address the body came from: the last one of a redirect chain.
    std::string* finalUrlOut = nullptr;

    // When set, the request is abandoned (empty result) as soon as the flag becomes true, so
    // that a stopped collection run does not wait for a slow server.
    const std::atomic<bool>* cancel = nullptr;

    // Receives why the request failed (not sent, no complete answer in time, cancelled, a
    // transfer error); ok when an answer came, whatever its HTTP status.
    Status* statusOut = nullptr;
};

inline constexpr int kWebRequestDefaultTimeoutSeconds = 60;
inline constexpr std::string_view kWebRequestDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
inline constexpr std::string_view kWebRequestTimeoutMessage =
    "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些"
    "。";

// Fetches one page over HTTP or HTTPS and returns its body (converted as asked).
// Empty when the url is blank or the request cannot be made; the time-out message when the
// server does not finish within the time-out. The transfer runs on a thread of its own while
// the caller handles its thread's window messages (waitPumping); callable from any thread.
[[nodiscard]] std::string webRequest(std::string_view url, const WebRequestOptions& options = {});

// The parts of an address as the request uses them (exposed for tests).
struct WebUrlParts {
    bool secure = false;  // the address starts with "https" (any letter case)
    std::string host;     // lower-cased, without port
    int port = 80;
    std::string path;  // from the first "/" after the host, query included; "/" at least
};

// `url` must already carry its scheme (webRequest puts "http://" in front when needed).
[[nodiscard]] WebUrlParts splitWebUrl(std::string_view url);

// The user agent that a request with these extra headers announces.
[[nodiscard]] std::string userAgentFromHeaders(std::string_view extraHeaders);

// "name=value;" for each Set-Cookie line of a raw response header block.
[[nodiscard]] std::string cookiesFromSetCookie(std::string_view headerBlock);

}  // namespace qm
