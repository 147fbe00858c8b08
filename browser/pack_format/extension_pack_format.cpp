/*
 * Writes and reads extension packs: buildPack puts one index line per file, holding a 1-based
 * start and a length into the joined data, and then appends the separator and the data. parsePack
 * cuts the pack at the first separator, splits the index into lines and fields, and checks each
 * path and range before the pack counts as valid. The result's data view points into the caller's
 * text, so that text must outlive it.
 */
#include "browser/pack_format/extension_pack_format.h"

#include <charconv>

namespace qm {
namespace {

// Always returns at least one part: "" gives {""}, and "a\r\n" gives {"a", ""}.
std::vector<std::string_view> splitText(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Only a whole unsigned decimal passes: "12" does, but "", "12x", "-1" and values beyond size_t do
// not.
bool readNumber(std::string_view text, size_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The pieces of a pack path, or false when the path could name anything outside the folder
// it is unpacked into. Both "\" and "/" separate pieces: on this system either would.
bool splitPackPath(std::string_view path, std::vector<std::string>& pieces) {
    // Needs a leading "\" and at least one more character. A doubled or trailing separator makes
    // an empty piece and fails, and so do "." and ".." pieces and any NUL byte.
    if (path.size() < 2 || path.front() != '\\') return false;
    pieces.clear();
    std::string piece;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (piece.empty() || piece == "." || piece == "..") return false;
            pieces.push_back(std::move(piece));
            piece.clear();
        } else if (path[i] == '\0') {
            return false;
        } else {
            piece.push_back(path[i]);
        }
    }
    return true;
}

}  // namespace

std::string buildPack(const std::vector<PackFile>& files) {
    std::string index;
    std::string data;
    for (const auto& file : files) {
        if (!index.empty()) index += "\r\n";
        index += file.path;
        index += kPackFieldSeparator;
        // After files of 3 and 5 bytes, the next start is 9.
        index += std::to_string(data.size() + 1);
        index += kPackFieldSeparator;
        index += std::to_string(file.data.size());
        data += file.data;
    }
    std::string pack;
    pack.reserve(index.size() + kPackSeparator.size() + data.size());
    pack += index;
    pack += kPackSeparator;
    pack += data;
    return pack;
}

ParsedPack parsePack(std::string_view pack) {
    ParsedPack parsed;
    const size_t cut = pack.find(kPackSeparator);
    if (cut == std::string_view::npos) return parsed;
    const std::string_view index = pack.substr(0, cut);
    parsed.data = pack.substr(cut + kPackSeparator.size());

    for (std::string_view line : splitText(index, "\r\n")) {
        const auto fields = splitText(line, kPackFieldSeparator);
        if (fields.size() != 3) continue;
        PackEntry entry;
        size_t start = 0;
        if (!splitPackPath(fields[0], entry.pieces) || !readNumber(fields[1], start) ||
            !readNumber(fields[2], entry.length) || start < 1 || start - 1 > parsed.data.size() ||
            entry.length > parsed.data.size() - (start - 1)) {
            parsed.entries.clear();
            return parsed;
        }
        entry.offset = start - 1;
        parsed.entries.push_back(std::move(entry));
    }
    parsed.valid = true;
    return parsed;
}

}  // namespace qm
