#pragma once

#include <string>
#include <string_view>

#include "support/status.h"

namespace qm {

// When the search service answers with a verification or refusal page instead of results.
// All the rules live here:
//   - the status is 403, 429 or 503;
//   - the address the answer finally came from (after redirects) has another path than the
//     search path;
//   - the page has no related-searches heading and has a verification element: an element
//     whose id or class attribute holds one of the verification markers (ASCII letter case
//     ignored).
// Text of the page never counts: the searched word itself is in the page (its title, its
// search box), and "手机验证码" is a word people search for. A real result page without related
// searches is no block page; neither is a failed request (no status), a server error or a
// time-out: those are failed fetches (fetchFailure).
inline constexpr int kBlockStatuses[] = {403, 429, 503};
inline constexpr std::string_view kVerificationMarkers[] = {"captcha", "verify", "verification"};

// `headers`: the final response's raw header block; `finalUrl`: empty when unknown;
// `searchPath`: the path of the search address ("/search").
[[nodiscard]] bool isBlockPage(std::string_view headers, std::string_view finalUrl,
                               std::string_view searchPath, std::string_view page);

// Why a fetch failed, from its transfer and the final response's header block: the transfer's
// reason, or "HTTP 500" for a status that is neither 2xx, 3xx nor a block status; empty when an
// answer came that is a page (with words or without) or a block page.
[[nodiscard]] std::string fetchFailure(const Status& transfer, std::string_view headers);

// Whether an element of `page` has an id or class attribute that holds a verification marker.
[[nodiscard]] bool hasVerificationElement(std::string_view page);

// The status of a raw header block ("HTTP/1.1 403 Forbidden" gives 403); 0 when it has none.
[[nodiscard]] int responseStatus(std::string_view headers);

// The path of an absolute address: from the first "/" after "scheme://", without query or
// fragment; "/" when it has none.
[[nodiscard]] std::string_view urlPath(std::string_view url);

}  // namespace qm
