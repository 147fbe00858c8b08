#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/status.h"

namespace qm {

// A proxy given as a URL: "http://", "https://", "socks5://" or "socks5h://" (the proxy
// resolves host names), an optional "user[:password]@" (percent-encoded as in any URL), a
// host and an optional port.
struct ProxyUrl {
    std::string scheme;  // lower case
    std::string user;    // decoded
    std::string password;
    std::string host;
    int port = 0;  // 0: the scheme's usual port

    [[nodiscard]] bool isSocks() const { return scheme.starts_with("socks"); }
    [[nodiscard]] bool hasLogin() const { return !user.empty() || !password.empty(); }
    // The port to connect to: the given one, else 80 (http), 443 (https) or 1080 (socks).
    [[nodiscard]] int effectivePort() const;
};

// InvalidInput with the reason when `text` is not such a URL.
[[nodiscard]] StatusOr<ProxyUrl> parseProxyUrl(std::string_view text);

// The URL of `proxy`'s fields, which parseProxyUrl reads back to the same fields: the login
// percent-encoded; empty when the host is. A host with a ":" (IPv6) goes in brackets.
[[nodiscard]] std::string proxyUrlText(const ProxyUrl& proxy);

// `text` with the password of a proxy URL replaced by "***", for messages and traces; other
// text is returned as it is.
[[nodiscard]] std::string maskProxyPassword(std::string_view text);

}  // namespace qm
