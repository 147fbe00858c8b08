/*
 * Builds the search service's addresses and reads related searches from its pages. A base is
 * checked and trimmed, and a word is percent-encoded onto the search path. The fetched page is cut
 * after its last related-searches heading, and the related words are matched out of that part with
 * a regex. Nothing is kept between calls.
 */
#include "collect/search_extraction.h"

#include "net/web_request.h"
#include "support/ascii.h"
#include "support/host_text.h"
#include "support/number_text.h"
#include "support/percent_encoding.h"
#include "support/regex_object.h"
#include "support/text_codec.h"

namespace qm {
namespace {

constexpr std::string_view kFullWidthComma = "，";

// A host name, an IPv4 address or a bracketed IPv6 address, then an optional ":port" with a
// port from 1 to 65535; no path, query, user info or spaces.
bool isAuthority(std::string_view authority) {
    const std::optional<HostAndPort> parts = splitHostPort(authority);
    if (!parts) return false;
    const std::string_view host = parts->host;
    // A bracketed host is judged by what lies between the brackets, so "[::1]" tests "::1" and
    // "[]" is refused.
    if (host.starts_with('[')) {
        const std::string_view inside = host.substr(1, host.size() - 2);
        if (inside.empty() || !isIpv6Text(inside)) return false;
    } else if (!isHostName(host)) {
        return false;
    }
    // Five characters at most: a port written as "000080" is refused even though its value fits.
    return !parts->hasPort || (parts->port.size() <= 5 && parsePort(parts->port).has_value());
}

}  // namespace

bool isSearchBase(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    std::string_view scheme = base.substr(0, schemeEnd + 3);
    if (!startsWithNoCase(scheme, "http://") && !startsWithNoCase(scheme, "https://")) {
        return false;
    }
    return isAuthority(base.substr(schemeEnd + 3));
}

std::optional<std::string> normalizedSearchBase(std::string_view base) {
    if (!isSearchBase(base)) return std::nullopt;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

std::string percentEncode(std::string_view word) {
    // Unreserved bytes but "_" and "~" pass: the search service reads them either way.
    return encodePercent(TextCodec::ansiToUtf8(word), "-.");
}

std::string searchAddress(std::string_view word, std::string_view base) {
    std::string address(base);
    address += kSearchPath;
    address += percentEncode(word);
    return address;
}

bool hasRelatedHeading(std::string_view page) {
    return page.find(kRelatedHeadingMarker) != std::string_view::npos;
}

std::string relatedPartOf(std::string_view page) {
    // rfind takes the last heading, so heading text earlier in the page does not start the part.
    std::size_t heading = page.rfind(kRelatedHeadingMarker);
    if (heading == std::string_view::npos) return {};
    return std::string(page.substr(heading + kRelatedHeadingMarker.size()));
}

std::string fetchRelatedPart(std::string_view word, std::string_view cookies,
                             std::string_view base) {
    WebRequestOptions options;
    options.cookies = cookies;
    options.conversion = WebConversion::Utf8;
    return relatedPartOf(webRequest(searchAddress(word, base), options));
}

std::vector<std::string> extractRelatedWords(std::string_view part, RegexObject& regex) {
    std::vector<std::string> words;
    if (!regex.execute(kRelatedWordPattern, part)) return words;
    int count = regex.matchCount();
    words.reserve(static_cast<std::size_t>(count));
    for (int match = 1; match <= count; ++match) {
        // Submatch 1 of each match is the captured word text.
        std::string word = regex.submatchText(match, 1);
        // Each ASCII comma becomes the three-byte full-width comma, and the search resumes past
        // the inserted bytes, so "a,b,c" becomes "a，b，c" without rescanning its own replacement.
        for (std::size_t comma = word.find(','); comma != std::string::npos;
             comma = word.find(',', comma + kFullWidthComma.size())) {
            word.replace(comma, 1, kFullWidthComma);
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace qm
