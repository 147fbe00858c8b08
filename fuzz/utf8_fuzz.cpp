// Fuzzes UTF-8 repair and the conversions built on it: every output is well-formed, repair is
// idempotent, valid input passes unchanged, and command text is pure ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text_codec.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qm::CodePage;
    using qm::TextCodec;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string repaired = TextCodec::repairUtf8(input);
    check(TextCodec::isValidUtf8(repaired));
    check(TextCodec::repairUtf8(repaired) == repaired);
    if (TextCodec::isValidUtf8(input)) check(repaired == input);
    check(TextCodec::utf16ToUtf8(TextCodec::utf8ToUtf16(input)) == repaired);

    // The same bytes read as UTF-16 code units, lone surrogates included.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    check(TextCodec::isValidUtf8(TextCodec::utf16ToUtf8(units)));

    for (const char c : TextCodec::ansiToCommandText(input))
        check(static_cast<unsigned char>(c) < 0x80);

    for (const CodePage page : {CodePage::gbk, CodePage::big5}) {
        check(TextCodec::isValidUtf8(TextCodec::toUtf8(input, page)));
        const std::string encoded = TextCodec::fromUtf8(input, page);
        check(TextCodec::isValidUtf8(TextCodec::toUtf8(encoded, page)));
    }
    return 0;
}
