// Fuzzes base64: encoding round-trips any bytes; decoding any text never crashes, and what it
// accepts re-encodes to text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = qm::TextCodec::base64Encode(input);
    if (encoded.size() != (size + 2) / 3 * 4) std::abort();
    if (encoded.find_first_of("\r\n") != std::string::npos) std::abort();
    if (qm::TextCodec::base64Decode(encoded) != input) std::abort();

    const std::string decoded = qm::TextCodec::base64Decode(input);
    if (!decoded.empty() &&
        qm::TextCodec::base64Decode(qm::TextCodec::base64Encode(decoded)) != decoded)
        std::abort();
    return 0;
}
