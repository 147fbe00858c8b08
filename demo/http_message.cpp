/*
 * Reads the head of an HTTP/1.x request from one text block and extracts what the demo service
 * uses: the target's path and query, query parameters and cookies. parseRequestHead walks the
 * block with takeLine, checks the request line, then collects header lines in order into a
 * RequestHead, whose lookups ignore the case of names. splitTarget, queryValue and parseCookies
 * work on views into the caller's text and copy only what they return.
 */
#include "demo/http_message.h"

#include <algorithm>

#include "support/ascii.h"
#include "support/percent_encoding.h"

namespace qm::demo {
namespace {

// Token characters exclude control bytes, space, DEL, the listed separators and every byte of 0x80
// or above, whether char is signed or not.
bool isTokenChar(char c) {
    return c > ' ' && c < 127 &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Next line of a head; accepts "\r\n" and bare "\n".
std::string_view takeLine(std::string_view& rest) {
    // With no '\n' left, the whole remainder is the line and rest becomes empty, which ends the
    // header loop.
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// A CR left inside a line is a bare CR: peers may read it as a line end, so the head is
// refused rather than read one way here and another elsewhere (RFC 9112, 2.2).
bool hasBareCr(std::string_view line) {
    return line.find('\r') != std::string_view::npos;
}

}  // namespace

// An absent header and a header with an empty value both give the empty string; hasHeader tells
// them apart.
std::string RequestHead::header(std::string_view name, std::string_view separator) const {
    std::string joined;
    bool first = true;
    for (const auto& [key, value] : headers) {
        if (!equalsNoCase(key, name)) continue;
        if (!first) joined += separator;
        joined += value;
        first = false;
    }
    return joined;
}

bool RequestHead::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsNoCase(h.first, name); });
}

bool RequestHead::keepAlive() const {
    // Repeated Connection headers arrive joined by ", ", so a token in any of them counts.
    std::string connection = header("Connection");
    if (version == "HTTP/1.1") return !commaListHasNoCase(connection, "close");
    return commaListHasNoCase(connection, "keep-alive");
}

std::optional<RequestHead> parseRequestHead(std::string_view block) {
    std::string_view rest = block;
    std::string_view line = takeLine(rest);
    if (hasBareCr(line)) return std::nullopt;
    std::size_t first = line.find(' ');
    std::size_t last = line.rfind(' ');
    // first == last means a single space, so the line lacks one of its three parts.
    if (first == std::string_view::npos || first == last) return std::nullopt;

    RequestHead head;
    head.method = line.substr(0, first);
    head.target = line.substr(first + 1, last - first - 1);
    head.version = line.substr(last + 1);
    if (head.method.empty() || !std::all_of(head.method.begin(), head.method.end(), isTokenChar)) {
        return std::nullopt;
    }
    // Spaces beyond the two outer ones land in the target: "GET /a b HTTP/1.1" gives target "/a b"
    // and is refused here.
    if (head.target.empty() || head.target.find(' ') != std::string::npos) return std::nullopt;
    if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0") return std::nullopt;

    while (!rest.empty()) {
        line = takeLine(rest);
        // The first empty line ends the head, and nothing after it in the block is examined; a
        // block with no empty line still yields a head.
        if (line.empty()) break;
        if (hasBareCr(line)) return std::nullopt;
        std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        std::string_view name = line.substr(0, colon);
        // A space before the colon, or a folded continuation line starting with whitespace, fails
        // the token check and refuses the whole head.
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) return std::nullopt;
        head.headers.emplace_back(name, trimSpaces(line.substr(colon + 1)));
    }
    return head;
}

std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
    std::size_t mark = target.find('?');
    // Only the first '?' splits, so "/s?a=1?b" gives query "a=1?b"; a trailing '?' gives an empty
    // query, just as a missing one does.
    if (mark == std::string_view::npos) return {target, {}};
    return {target.substr(0, mark), target.substr(mark + 1)};
}

std::string percentDecode(std::string_view text) {
    // Lenient, as browsers send forms: a stray "%" stays as it is.
    return decodePercent(text, {.plusIsSpace = true, .strict = false}).value_or(std::string());
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        // Keys compare after decoding, so "a+b=1" matches key "a b". A pair with no '=' matches
        // with an empty value, and the first match wins.
        if (percentDecode(pair.substr(0, eq)) == key) {
            return eq == std::string_view::npos ? std::string()
                                                : percentDecode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parseCookies(std::string_view header) {
    std::vector<std::pair<std::string, std::string>> cookies;
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view item = trimSpaces(header.substr(0, semi));
        std::size_t eq = item.find('=');
        // Items without '=' or with an empty name are dropped: "a=1; b; =2;c=3" gives a and c, in
        // order, with duplicates kept.
        if (eq != std::string_view::npos && eq > 0) {
            cookies.emplace_back(trimSpaces(item.substr(0, eq)), trimSpaces(item.substr(eq + 1)));
        }
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return cookies;
}

}  // namespace qm::demo
