#pragma once

#include <string>
#include <string_view>

namespace qm {

// The process-wide cookie store: what `webRequest` reads and writes when it is given no
// cookie text, and what an `HttpRequest` in cookie mode 2 uses. Thread-safe.

// Stores one cookie for the host of `url` (path "/", session cookie). False on a bad name
// or an address without host.
bool storeCookie(std::string_view url, std::string_view name, std::string_view value);

// Stores the cookie of one Set-Cookie value ("a=1; Path=/; Domain=x") received from `url`.
bool storeSetCookie(std::string_view url, std::string_view setCookieValue);

// The cookies that a request to `url` would carry, as "a=1; b=2" (empty when none).
[[nodiscard]] std::string storedCookiesFor(std::string_view url);

// Forgets every stored cookie.
void clearCookieStore();

}  // namespace qm
