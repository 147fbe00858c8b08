#pragma once

// One cookie as the browser reports it. The cookie operations themselves are members of
// DevToolsConnection (browser/devtools_connection.h), defined in browser/cookies.cpp.

#include <cstdint>
#include <string>

namespace qm {

// Every member has an initializer, so callers may name only some of them.
struct BrowserCookie {
    std::string name{};
    std::string value{};
    std::string domain{};
    std::string path{};
    // Seconds since 1970 without fraction, cut to a signed 32-bit number; -1 for a session
    // cookie.
    double expires = 0.0;
    int32_t size = 0;  // the low 32 bits of the reported size
    bool httpOnly = false;
    bool secure = false;
    bool session = false;
};

// The stored form of a reported "expires": fraction dropped, whole seconds cut to 32 bits.
[[nodiscard]] double storedCookieExpiry(double reported);

}  // namespace qm
