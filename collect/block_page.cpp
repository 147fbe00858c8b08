/*
 * Classifies a search answer from its status line, final address and page markup. responseStatus
 * and urlPath extract the status code and path, fetchFailure turns a transfer result and status
 * into a failure reason, and isBlockPage applies the block rules in a fixed order.
 * hasVerificationElement scans start-tag attributes for the verification markers in id and class
 * values.
 */
#include "collect/block_page.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "collect/search_extraction.h"
#include "support/ascii.h"

namespace qm {

// Needs the HTTP/ prefix and exactly three digits right after the first space. For "HTTP/1.1 403
// Forbidden" the digits follow index 8 and parse to 403, while a four-digit code such as 2000, or
// no code at all, gives 0.
int responseStatus(std::string_view headers) {
    if (!headers.starts_with("HTTP/")) return 0;
    const std::size_t space = headers.find(' ');
    if (space == std::string_view::npos) return 0;
    int status = 0;
    const char* digits = headers.data() + space + 1;
    const auto [end, error] = std::from_chars(digits, headers.data() + headers.size(), status);
    return error == std::errc() && end == digits + 3 ? status : 0;
}

// For a scheme, a host and then /search?q=1#top, the first slash after the host starts the path
// and the cut at ? leaves /search. An address with no slash after the host, or with no scheme and
// no slash at all, gives /.
std::string_view urlPath(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = url.find('/', from);
    if (slash == std::string_view::npos) return "/";
    std::string_view path = url.substr(slash);
    return path.substr(0, path.find_first_of("?#"));
}

std::string fetchFailure(const Status& transfer, std::string_view headers) {
    if (!transfer.ok()) return transfer.text();
    const int status = responseStatus(headers);
    if (status == 0) return "no HTTP answer";
    // Statuses 200 to 399 and the block statuses count as answers with no failure, so 404 gives
    // "HTTP 404" and 429 gives an empty string.
    const bool answered = status >= 200 && status < 400;
    if (answered || std::ranges::find(kBlockStatuses, status) != std::end(kBlockStatuses))
        return {};
    return "HTTP " + std::to_string(status);
}

bool isBlockPage(std::string_view headers, std::string_view finalUrl, std::string_view searchPath,
                 std::string_view page) {
    // The checks run in order and the first that decides wins: a block status returns true before
    // the missing-status test, and a redirect to another path wins over anything in the page.
    const int status = responseStatus(headers);
    if (std::ranges::find(kBlockStatuses, status) != std::end(kBlockStatuses)) return true;
    if (status == 0) return false;  // no answer at all: a failed fetch, not a block
    if (!finalUrl.empty() && urlPath(finalUrl) != searchPath) return true;
    // A related-searches heading marks a real result page, so the verification scan is skipped
    // entirely.
    if (page.find(kRelatedHeadingMarker) != std::string_view::npos) return false;
    return hasVerificationElement(page);
}

bool hasVerificationElement(std::string_view page) {
    // Each start tag's attributes, read as an HTML tokenizer reads them: name, optional "=",
    // then a quoted or bare value. Comments, end tags and text between tags are passed over.
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    const auto isNameEnd = [&](char c) { return isSpace(c) || c == '=' || c == '>' || c == '/'; };
    std::size_t at = 0;
    while ((at = page.find('<', at)) != std::string_view::npos) {
        ++at;
        // Only a letter after < starts a start tag. Comments, doctypes, end tags and a lone < are
        // passed over, and the search resumes just after the <.
        if (at >= page.size() || !std::isalpha(static_cast<unsigned char>(page[at]))) continue;
        while (at < page.size() && !isNameEnd(page[at])) ++at;  // the tag name
        while (at < page.size() && page[at] != '>') {
            if (isSpace(page[at]) || page[at] == '/') {
                ++at;
                continue;
            }
            const std::size_t nameStart = at;
            while (at < page.size() && !isNameEnd(page[at])) ++at;
            const std::string_view name = page.substr(nameStart, at - nameStart);
            while (at < page.size() && isSpace(page[at])) ++at;
            // An attribute without = has no value to check, so the loop moves on to the next
            // attribute.
            if (at >= page.size() || page[at] != '=') continue;
            ++at;
            while (at < page.size() && isSpace(page[at])) ++at;
            std::string_view value;
            if (at < page.size() && (page[at] == '"' || page[at] == '\'')) {
                // A quoted value runs to the matching quote. Without one it runs to the end of the
                // page, and the scan ends there.
                const std::size_t close = page.find(page[at], at + 1);
                const std::size_t end = close == std::string_view::npos ? page.size() : close;
                value = page.substr(at + 1, end - at - 1);
                at = end == page.size() ? end : end + 1;
            } else {
                const std::size_t valueStart = at;
                while (at < page.size() && !isSpace(page[at]) && page[at] != '>') ++at;
                value = page.substr(valueStart, at - valueStart);
            }
            // Attribute names are matched without regard to case, so ID and Class count too. A
            // class value such as g-captcha-box matches the captcha marker.
            if (!equalsNoCase(name, "id") && !equalsNoCase(name, "class")) continue;
            for (std::string_view marker : kVerificationMarkers) {
                if (containsNoCase(value, marker)) return true;
            }
        }
    }
    return false;
}

}  // namespace qm
