#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qm {

// SHA-1 of `data`. Only the WebSocket handshake uses it, where RFC 6455 fixes the algorithm;
// it is not meant for anything that needs a secure hash.
[[nodiscard]] std::array<uint8_t, 20> sha1(std::string_view data);

}  // namespace qm
