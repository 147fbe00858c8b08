/*
 * Parses a proxy URL into scheme, decoded login, host and port, writes such fields back as a URL
 * with the login percent-encoded, and masks a password in text meant for messages. Parsing checks
 * the scheme first, then splits any login off before the last '@', then splits the host from the
 * port.
 */
#include "collect/proxy_url.h"

#include "support/ascii.h"
#include "support/host_text.h"
#include "support/number_text.h"
#include "support/percent_encoding.h"

namespace qm {
namespace {

constexpr std::string_view kSchemes[] = {"http", "https", "socks5", "socks5h"};
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kSocksPort = 1080;

std::optional<std::string> percentDecode(std::string_view text) {
    // Strict decoding with '+' kept as a plus; a bad escape yields nullopt, which parseProxyUrl
    // reports as a bad login.
    return decodePercent(text, {.plusIsSpace = false, .strict = true});
}

bool isHostText(std::string_view host) {
    if (host.empty()) return false;
    // A bracketed host needs something between the brackets: "[]" fails, "[::1]" passes, and the
    // content is not checked further.
    if (host.front() == '[') return host.size() > 2 && host.back() == ']';
    return isHostName(host, /*allowUnderscore=*/true);
}

Status invalidProxy(std::string text) {
    return Status(StatusCode::InvalidInput, std::move(text));
}

}  // namespace

int ProxyUrl::effectivePort() const {
    if (port > 0) return port;
    if (isSocks()) return kSocksPort;
    return scheme == "https" ? kHttpsPort : kHttpPort;
}

StatusOr<ProxyUrl> parseProxyUrl(std::string_view text) {
    const std::size_t schemeEnd = text.find("://");
    ProxyUrl url;
    // Without "://" the scheme stays empty and fails the known-scheme check, so the substr at
    // schemeEnd + 3 is never reached with npos.
    if (schemeEnd != std::string_view::npos) url.scheme = toLowerAscii(text.substr(0, schemeEnd));
    bool known = false;
    for (std::string_view scheme : kSchemes) known = known || url.scheme == scheme;
    if (!known) {
        return invalidProxy(
            "a proxy is a URL starting with http://, https://, socks5:// or socks5h://");
    }
    std::string_view rest = text.substr(schemeEnd + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // rfind takes the last '@', so everything before it is login and the host part after it holds
    // no '@'.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view login = rest.substr(0, at);
        const std::size_t colon = login.find(':');
        auto user = percentDecode(login.substr(0, colon));
        // A login without ':' is a user alone, with an empty password.
        auto password = colon == std::string_view::npos ? std::optional<std::string>("")
                                                        : percentDecode(login.substr(colon + 1));
        if (!user || !password) {
            return invalidProxy("the proxy login has a bad %-escape");
        }
        url.user = std::move(*user);
        url.password = std::move(*password);
        rest = rest.substr(at + 1);
    }
    const std::optional<HostAndPort> parts = splitHostPort(rest);
    if (parts && parts->hasPort) {
        const std::optional<int> port = parsePort(parts->port);
        if (!port) {
            return invalidProxy("the proxy's port must be a number from 1 to 65535");
        }
        url.port = *port;
    }
    // The port is checked first so that a bad port gets its own message; a failed split or an
    // empty or malformed host ends here.
    if (!parts || !isHostText(parts->host)) {
        return invalidProxy(
            "the proxy URL needs a host name or address (and nothing after the port)");
    }
    url.host = std::string(parts->host);
    return url;
}

std::string maskProxyPassword(std::string_view text) {
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(text);
    const std::size_t loginStart = schemeEnd + 3;
    const std::size_t at = text.rfind('@');
    // An '@' only before the login start is not a login separator, and the text is returned
    // unchanged.
    if (at == std::string_view::npos || at < loginStart) return std::string(text);
    const std::size_t colon = text.find(':', loginStart);
    if (colon == std::string_view::npos || colon > at) return std::string(text);
    return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

std::string proxyUrlText(const ProxyUrl& proxy) {
    if (proxy.host.empty()) return {};
    // The unreserved characters pass; ":" and "@" of a login are encoded.
    constexpr std::string_view kKeep = "-._~";
    std::string text = (proxy.scheme.empty() ? std::string("http") : proxy.scheme) + "://";
    if (proxy.hasLogin()) {
        text += encodePercent(proxy.user, kKeep);
        if (!proxy.password.empty()) text += ":" + encodePercent(proxy.password, kKeep);
        text += "@";
    }
    // A host that is already bracketed is written as it stands.
    const bool bracket = proxy.host.find(':') != std::string::npos && proxy.host.front() != '[';
    text += bracket ? "[" + proxy.host + "]" : proxy.host;
    if (proxy.port != 0) text += ":" + std::to_string(proxy.port);
    return text;
}

}  // namespace qm
