#pragma once

// The byte layout of an extension pack: an index text, the separator "+字节集分割+" and the
// data bytes of all files. Each index line is "\path+-*/start+-*/length" (start 1-based into
// the data); lines are separated by "\r\n". Paths keep "\" in the pack, as packs are written
// for every platform alike; unpacking maps them to "/".
//
// This file depends on the standard library only: the build-time packer uses it too.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::string_view kPackSeparator = "+字节集分割+";
inline constexpr std::string_view kPackFieldSeparator = "+-*/";

struct PackFile {
    std::string path;  // relative, starting with "\", pieces separated by "\"
    std::string data;
};

// The pack of these files, in the given order.
[[nodiscard]] std::string buildPack(const std::vector<PackFile>& files);

// One entry of a pack's index, checked against the data it points into.
struct PackEntry {
    std::vector<std::string> pieces;  // the path's pieces after the leading "\"
    std::size_t offset = 0;           // 0-based into the data
    std::size_t length = 0;
};

struct ParsedPack {
    bool valid = false;
    std::vector<PackEntry> entries;
    std::string_view data;  // points into the pack text given to parsePack
};

// Reads a pack's index. Lines without exactly three fields are skipped. The pack is invalid
// (nothing may be written from it) when the separator is missing, or a line names a path
// that could leave the folder it is unpacked into (absolute, "..", ".", empty pieces), or
// has a start or length that is not a number or lies outside the data.
[[nodiscard]] ParsedPack parsePack(std::string_view pack);

}  // namespace qm
