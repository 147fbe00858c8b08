/*
 * Reads a file's bytes, in binary mode, into one string.
 */
#include "support/file_text.h"

#include <fstream>
#include <sstream>

namespace qm {

std::optional<std::string> readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    // C++20's rvalue str() moves the buffer out rather than copying it.
    return std::move(text).str();
}

}  // namespace qm
