// Address parsing on any text: the parts a web request connects with (host, port, path), the
// request object's open, and the search base check of the collection. None may crash; what
// they accept has the shape they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "collect/search_extraction.h"
#include "net/http_request.h"
#include "net/web_request.h"
#include "support/ascii.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);

    const qm::WebUrlParts parts = qm::splitWebUrl(url);
    // -1 marks a port that is no number up to 65535; the request refuses it.
    check(parts.port == -1 || (parts.port >= 0 && parts.port <= 65535));
    check(!parts.path.empty() && parts.path.front() == '/');
    check(parts.host.find_first_of("/?#") == std::string::npos);
    for (const char c : parts.host) check(!(c >= 'A' && c <= 'Z'));

    qm::HttpRequest request;
    (void)request.open(url);
    (void)request.open("POST", url);

    if (const std::optional<std::string> base = qm::normalizedSearchBase(url)) {
        check(qm::startsWithNoCase(url, "http://") || qm::startsWithNoCase(url, "https://"));
        check(url.find_first_of(" \t\r\n?#@") == std::string_view::npos);
        // An accepted base gives search addresses whose path the request splits back out.
        const std::string address = qm::searchAddress("词", *base);
        check(qm::splitWebUrl(address).path.starts_with(qm::kSearchPath));
    }
    return 0;
}
