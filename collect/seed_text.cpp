#include "collect/seed_text.h"

#include "support/split_text.h"
#include "support/text_codec.h"

namespace qm {

std::vector<std::string> splitSeedText(const std::string& text) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    for (const std::string_view piece : splitText(text, "\r\n")) pieces.emplace_back(piece);
    // A separator at the very end adds no piece.
    if (text.ends_with("\r\n")) pieces.pop_back();
    return pieces;
}

std::string seedTextFromLines(const std::string& fileText) {
    // A byte order mark that an editor put at the start is no part of the first seed.
    std::string_view lines = fileText;
    if (lines.starts_with(TextCodec::kUtf8ByteOrderMark)) {
        lines.remove_prefix(TextCodec::kUtf8ByteOrderMark.size());
    }
    if (lines.empty()) return {};
    if (lines.ends_with('\n')) lines.remove_suffix(1);  // a final line end adds no seed
    std::string text;
    bool first = true;
    for (std::string_view line : splitText(lines, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!first) text += "\r\n";
        text += line;
        first = false;
    }
    return text;
}

std::string seedTextFromArguments(const std::vector<std::string>& seeds) {
    std::string text;
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += seeds[i];
    }
    return text;
}

}  // namespace qm
