#pragma once

// What an address's host may hold, in one place (ports: support/number_text.h, parsePort).

#include <string_view>

namespace qm {

// A host name or IPv4 address: ASCII letters, digits, "-" and "." (and "_" when
// `allowUnderscore`, as some proxies' names have); not empty.
[[nodiscard]] constexpr bool isHostName(std::string_view host, bool allowUnderscore = false) {
    if (host.empty()) return false;
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                             (allowUnderscore && c == '_');
        if (!allowed) return false;
    }
    return true;
}

// The inside of a bracketed IPv6 address: hex digits, ":" and "." (an IPv4 tail).
[[nodiscard]] constexpr bool isIpv6Text(std::string_view text) {
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                             (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace qm
