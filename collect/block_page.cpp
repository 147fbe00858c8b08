#include "collect/block_page.h"

#include <algorithm>
#include <charconv>

#include "collect/search_extraction.h"

namespace qm {

int responseStatus(std::string_view headers) {
    if (!headers.starts_with("HTTP/")) return 0;
    const std::size_t space = headers.find(' ');
    if (space == std::string_view::npos) return 0;
    int status = 0;
    const char* digits = headers.data() + space + 1;
    const auto [end, error] = std::from_chars(digits, headers.data() + headers.size(), status);
    return error == std::errc() && end == digits + 3 ? status : 0;
}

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
    const bool answered = status >= 200 && status < 400;
    if (answered || std::ranges::find(kBlockStatuses, status) != std::end(kBlockStatuses))
        return {};
    return "HTTP " + std::to_string(status);
}

bool isBlockPage(std::string_view headers, std::string_view finalUrl, std::string_view searchPath,
                 std::string_view page) {
    const int status = responseStatus(headers);
    if (std::ranges::find(kBlockStatuses, status) != std::end(kBlockStatuses)) return true;
    if (status == 0) return false;  // no answer at all: a failed fetch, not a block
    if (!finalUrl.empty() && urlPath(finalUrl) != searchPath) return true;
    if (page.find(kRelatedHeadingMarker) != std::string_view::npos) return false;
    return std::ranges::any_of(kVerificationMarkers, [&](std::string_view marker) {
        return page.find(marker) != std::string_view::npos;
    });
}

}  // namespace qm
