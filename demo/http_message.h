#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::demo {

// The head of one HTTP/1.x request as the demo service reads it.
struct RequestHead {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1", "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;

    // Every value of the named header (case-insensitive name), joined with `separator`.
    [[nodiscard]] std::string header(std::string_view name,
                                     std::string_view separator = ", ") const;
    [[nodiscard]] bool hasHeader(std::string_view name) const;
    // HTTP/1.1 keeps the connection unless asked to close; HTTP/1.0 only when asked to keep it.
    [[nodiscard]] bool keepAlive() const;
};

// Parses a request head ending in "\r\n\r\n" (bare "\n" line ends are accepted); nothing on a
// malformed request line or header line.
[[nodiscard]] std::optional<RequestHead> parseRequestHead(std::string_view block);

// Splits a request target into its path and its query (without the "?").
[[nodiscard]] std::pair<std::string_view, std::string_view> splitTarget(std::string_view target);

// Decodes "%XX" sequences and "+" (a space in query strings); a "%" not followed by two
// hexadecimal digits stays as it is.
[[nodiscard]] std::string percentDecode(std::string_view text);

// The decoded value of the first `key` in a query string; nothing when the key is absent.
[[nodiscard]] std::optional<std::string> queryValue(std::string_view query, std::string_view key);

// The name=value pairs of a Cookie header ("a=1; b=2" or "a=1;b=2;").
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parseCookies(
    std::string_view header);

}  // namespace qm::demo
