#pragma once

// What an address's host may hold and where its port starts, in one place (ports:
// support/number_text.h, parsePort).

#include <optional>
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

// An authority ("host", "host:port", "[v6]", "[v6]:port") cut at its port's colon. A bracketed
// host keeps its brackets; an unbracketed one ends at the first ":", for no host name holds one.
struct HostAndPort {
    std::string_view host;
    std::string_view port;  // the text after the colon (maybe empty); empty without one
    bool hasPort = false;
};

// Nothing for an unclosed bracket, or for anything but ":port" after the closing one. Neither
// part is checked: that is isHostName / isIpv6Text and parsePort.
[[nodiscard]] constexpr std::optional<HostAndPort> splitHostPort(std::string_view authority) {
    std::size_t hostEnd = authority.find(':');
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hostEnd = close + 1;
        if (hostEnd < authority.size() && authority[hostEnd] != ':') return std::nullopt;
    }
    if (hostEnd >= authority.size()) return HostAndPort{authority, {}, false};
    return HostAndPort{authority.substr(0, hostEnd), authority.substr(hostEnd + 1), true};
}

}  // namespace qm
