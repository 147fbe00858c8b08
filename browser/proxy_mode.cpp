/*
 * Maps each proxy mode to its lowercase settings word. Off, and any value outside the enum, falls
 * out of the switch and yields an empty string.
 */
#include "browser/proxy_mode.h"

namespace qm {

std::string proxyModeName(ProxyMode mode) {
    switch (mode) {
        case ProxyMode::Http:
            return "http";
        case ProxyMode::Https:
            return "https";
        case ProxyMode::Socks4:
            return "socks4";
        case ProxyMode::Socks5:
            return "socks5";
        case ProxyMode::Direct:
            return "direct";
        case ProxyMode::System:
            return "system";
        case ProxyMode::Off:
            break;
    }
    return {};
}

}  // namespace qm
