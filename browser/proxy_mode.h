#pragma once

// How a launched browser reaches the network: the modes of the proxy extension's settings and
// of DevToolsEndpoint::applyProxy.

#include <cstdint>
#include <string>

namespace qm {

enum class ProxyMode : int32_t {
    Off = 0,  // the extension is not loaded
    Http = 1,
    Https = 2,
    Socks4 = 3,
    Socks5 = 4,
    Direct = 5,
    System = 6
};

// The mode's word in the extension's settings and its popup page ("http", "socks5"...);
// empty for Off.
[[nodiscard]] std::string proxyModeName(ProxyMode mode);

}  // namespace qm
