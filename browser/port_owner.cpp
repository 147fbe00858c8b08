/*
 * Decides whether a loopback DevTools endpoint is served by this process's effective user, by
 * reading the kernel's TCP socket tables. listeningUids splits each line into whitespace-separated
 * fields. It keeps the rows in the listen state whose local port, the hex after the last colon,
 * matches, and returns their uid column. checkPortIsOurs runs this over the IPv4 and IPv6 tables
 * and fails on the first uid that is not ours. The endpoint checks first cut a URL down to host
 * and port, and then apply the port check only to loopback hosts.
 */
#include "browser/port_owner.h"

#include <unistd.h>

#include <charconv>
#include <optional>

#include "support/file_text.h"

namespace qm {

namespace {

// The st column value that marks a listening socket.
constexpr std::string_view kListenState = "0A";

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole field must parse. For example, "1F90" in base 16 gives 8080, but "1F90x" gives
    // nullopt rather than a partial number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<uid_t> listeningUids(std::string_view table, int port) {
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...", the address as
    // HEXADDR:HEXPORT.
    constexpr size_t kLocal = 1;
    constexpr size_t kState = 3;
    constexpr size_t kUid = 7;
    std::vector<uid_t> uids;
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string_view::npos) end = table.size();
        const std::vector<std::string_view> fields = fieldsOf(table.substr(at, end - at));
        at = end + 1;
        // The column header row has "st" in the state field, so it is skipped. Short or blank
        // lines, including the one after a trailing newline, fail the size test.
        if (fields.size() <= kUid || fields[kState] != kListenState) continue;
        // The port follows the last colon. For "0100007F:1F90" it is "1F90", which is port 8080.
        const size_t colon = fields[kLocal].rfind(':');
        if (colon == std::string_view::npos) continue;
        const std::optional<int> localPort = parseNumber<int>(fields[kLocal].substr(colon + 1), 16);
        const std::optional<uid_t> uid = parseNumber<uid_t>(fields[kUid], 10);
        if (localPort && uid && *localPort == port) uids.push_back(*uid);
    }
    return uids;
}

Status checkPortIsOurs(int port) {
    const uid_t ours = ::geteuid();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::optional<std::string> text = readFileText(table);
        if (!text) continue;  // a kernel without IPv6 has no tcp6
        // A port with no listeners yields no uids, so the result is Ok and the connection attempt
        // reports its own failure.
        for (const uid_t uid : listeningUids(*text, port)) {
            if (uid == ours) continue;
            return Status(StatusCode::NotConnected,
                          "DevTools port " + std::to_string(port) +
                              " belongs to another user (uid " + std::to_string(uid) +
                              "): Quillmoor attaches only to a browser its own user runs");
        }
    }
    return {};
}

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

Status checkEndpointIsOurs(std::string_view host, int port) {
    return isLoopbackHost(host) ? checkPortIsOurs(port) : Status();
}

Status checkEndpointUrlIsOurs(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    // In "[::1]" the last colon lies before the closing bracket, so no port is read. In
    // "[::1]:9222" it lies after, giving the host "[::1]" and port 9222.
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
        // No port given: the scheme's own, which a DevTools endpoint does not use here.
        return {};
    }
    const std::optional<int> port = parseNumber<int>(authority.substr(colon + 1), 10);
    // A port that is not a decimal number is not checked, and the result is Ok.
    if (!port) return {};
    return checkEndpointIsOurs(authority.substr(0, colon), *port);
}

}  // namespace qm
