#include "collect/settings_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSection = "collect";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The section a "[name]" line opens.
std::optional<std::string> sectionOf(std::string_view line) {
    const std::string_view text = trimmed(line);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    return std::string(trimmed(text.substr(1, text.size() - 2)));
}

// The key of a "key = value" (or "key: value") line; none for comments and other lines.
std::optional<std::string> keyOf(std::string_view line) {
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') return std::nullopt;
    const std::size_t separator = text.find_first_of("=:");
    if (separator == std::string_view::npos) return std::nullopt;
    return std::string(trimmed(text.substr(0, separator)));
}

Status writeReplacing(const std::string& path, const std::string& text) {
    const fs::path target(path);
    std::error_code error;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    std::string pattern = path + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());  // mode 0600
    if (fd < 0) {
        return Status(StatusCode::NotSent, "cannot write " + path + ": " + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(pattern.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(ok ? errno : savedErrno);
        ::unlink(pattern.c_str());
        return Status(StatusCode::NotSent, "cannot write " + path + ": " + reason);
    }
    return {};
}

}  // namespace

Status saveCollectSettings(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        if (value.find_first_of("\r\n") != std::string::npos) {
            return Status(StatusCode::InvalidInput, key + ": a line break cannot be saved");
        }
    }
    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::vector<bool> done(values.size(), false);
    const auto setting = [&](std::size_t i) { return values[i].first + " = " + values[i].second; };
    std::vector<std::string> out;
    std::string section;
    std::optional<std::size_t> sectionEnd;  // where keys not met go: after its last setting
    for (const std::string& line : lines) {
        if (const std::optional<std::string> opened = sectionOf(line)) {
            section = *opened;
            out.push_back(line);
            if (section == kSection) sectionEnd = out.size();
            continue;
        }
        const std::optional<std::string> key = keyOf(line);
        if (section == kSection && key) {
            std::size_t i = 0;
            while (i < values.size() && values[i].first != *key) ++i;
            if (i < values.size()) {
                // The first line of the key takes the new value; a repeated one goes.
                if (!done[i] && !values[i].second.empty()) out.push_back(setting(i));
                done[i] = true;
            } else {
                out.push_back(line);
            }
            sectionEnd = out.size();
            continue;
        }
        out.push_back(line);
    }
    std::vector<std::string> added;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!done[i] && !values[i].second.empty()) added.push_back(setting(i));
    }
    if (!sectionEnd) {
        if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
        out.push_back("[" + std::string(kSection) + "]");
        sectionEnd = out.size();
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), added.begin(), added.end());
    std::string text;
    for (const std::string& line : out) text += line + "\n";
    return writeReplacing(path, text);
}

}  // namespace qm
