// Set-Cookie handling on any text. The first line is the address the answer came from, the
// rest a header block. The cookie output of a request and the process store must never let
// a line break through (it would add a header line to the next request that carries them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/cookie_store.h"
#include "net/web_request.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    const std::string_view url = input.substr(0, newline);
    const std::string_view block = input.substr(newline + 1);

    const std::string cookies = qm::cookiesFromSetCookie(block);
    check(cookies.find("\r\n") == std::string::npos);
    check(cookies.empty() || cookies.back() == ';');

    // Each line of the block offered to the store as one Set-Cookie value.
    qm::clearCookieStore();
    std::size_t start = 0;
    while (start <= block.size()) {
        auto end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        (void)qm::storeSetCookie(url, block.substr(start, end - start));
        start = end + 1;
    }
    const std::string stored = qm::storedCookiesFor(url);
    check(stored.find_first_of("\r\n") == std::string::npos);
    check(stored.find('\0') == std::string::npos);
    return 0;
}
