// The demo search service's request reading on any bytes: the request head, the target's
// path and query, percent decoding, query values and the Cookie header. None may crash; what
// they give back stays within what they were given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo/http_message.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto head = qm::demo::parseRequestHead(input)) {
        check(!head->method.empty() && !head->target.empty());
        for (const auto& [name, value] : head->headers) {
            check(!name.empty());
            check(name.find_first_of("\r\n:") == std::string::npos);
            check(value.find_first_of("\r\n") == std::string::npos);
        }
        (void)head->keepAlive();
        (void)head->header("Cookie");
    }

    const auto [path, query] = qm::demo::splitTarget(input);
    check(within(path, input) && within(query, input));
    check(qm::demo::percentDecode(input).size() <= input.size());
    if (const auto keyword = qm::demo::queryValue(query, "keyword")) {
        check(keyword->size() <= query.size());
    }
    for (const auto& [name, value] : qm::demo::parseCookies(input)) {
        check(name.size() + value.size() <= input.size());
    }
    return 0;
}
