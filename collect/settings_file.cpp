/*
 * Saves collect options into an INI settings file and keeps the rest of the file as the user wrote
 * it. Values are checked first, and the file a write reaches is found through symbolic links. The
 * existing lines are rewritten in place, and the result goes to a temporary file that is renamed
 * over the target. A file that exists but is not regular, is read-only for its owner or cannot be
 * read is left unchanged.
 */
#include "collect/settings_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "collect/collect_options.h"
#include "collect/ini_text.h"
#include "collect/proxy_url.h"
#include "support/file_text.h"
#include "support/text_codec.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSection = "collect";

Status notWritten(const std::string& path, const std::string& reason) {
    return Status(StatusCode::NotSent, "cannot write " + path + ": " + reason);
}

// The file a write through `path` changes: the target of a symbolic link (links followed),
// `path` itself otherwise.
std::string writtenFile(const std::string& path) {
    fs::path file(path);
    std::error_code error;
    // At most 40 links are followed, which ends a loop of links; a relative target is resolved
    // against the link's own folder. Writing to the target keeps the link, which a rename over the
    // link itself would replace.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(file, error)); ++hops) {
        const fs::path target = fs::read_symlink(file, error);
        if (error) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file.string();
}

// Writes `text` to a temporary file beside `path` with `mode`, then renames it over `path`.
Status writeReplacing(const std::string& path, const std::string& text, mode_t mode) {
    const fs::path target(path);
    std::error_code error;
    // A failure here is not reported by itself: mkstemp below then fails and gives the reason.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    std::string pattern = path + ".XXXXXX";
    // The temporary file sits in the same folder as the target, so the rename below stays within
    // one file system.
    const int fd = ::mkstemp(pattern.data());  // mode 0600
    if (fd < 0) return notWritten(path, std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // The mode is set and the data synced before the rename, so after the rename the name points
    // at the whole text with its mode.
    const bool ok = written == text.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close may change errno, so the reason for a failed write, fchmod or fsync is kept here.
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(pattern.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(ok ? errno : savedErrno);
        ::unlink(pattern.c_str());
        return notWritten(path, reason);
    }
    return {};
}

bool holdsProxyPassword(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        if (key != "proxy" && key != "browser-proxy") continue;
        const StatusOr<ProxyUrl> proxy = parseProxyUrl(value);
        if (proxy && !proxy->password.empty()) return true;
    }
    return false;
}

}  // namespace

Status saveCollectSettings(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& values) {
    // Every value is checked before anything is read or written, so one bad value changes nothing.
    for (const auto& [key, value] : values) {
        if (const Status storable = checkSettingValue(value); !storable.ok()) {
            return Status(StatusCode::InvalidInput, key + ": " + storable.text());
        }
    }
    const std::string file = writtenFile(path);
    struct stat info {};
    const bool exists = ::stat(file.c_str(), &info) == 0;
    // Only a missing file may go on to be created; any other stat error refuses the write.
    if (!exists && errno != ENOENT) return notWritten(path, std::strerror(errno));
    if (exists && !S_ISREG(info.st_mode)) {
        return Status(StatusCode::NotSent, path + " is not a regular file; it was not changed");
    }
    // Note: permission bits, not access(2): root may write anything, yet a file the user made
    // read-only is meant to stay as it is.
    if (exists && (info.st_mode & S_IWUSR) == 0) {
        return Status(StatusCode::NotSent, path + " is read-only; it was not changed");
    }
    IniText ini;
    if (exists) {
        const std::optional<std::string> text = readFileText(file);
        if (!text) {
            return Status(StatusCode::NotSent,
                          "cannot read " + path + "; it was not changed: " + std::strerror(errno));
        }
        ini = splitIniText(*text);
    }
    std::vector<bool> done(values.size(), false);
    const auto setting = [&](std::size_t i, const std::string& comment) {
        return values[i].first + " = " + values[i].second + comment;
    };
    std::vector<std::string> out;
    std::string section;
    std::optional<std::size_t> sectionEnd;  // where keys not met go: after its last setting
    for (const std::string& line : ini.lines) {
        const IniLine parsed = parseIniLine(line);
        if (parsed.kind == IniLine::Kind::Section) {
            section = parsed.name;
            out.push_back(line);
            if (section == kSection) sectionEnd = out.size();
            continue;
        }
        if (section == kSection && parsed.kind == IniLine::Kind::Setting) {
            std::size_t i = 0;
            while (i < values.size() && values[i].first != parsed.name) ++i;
            CollectOptions scratch;
            // The old line's value is tried on scratch options to learn whether setCollectOption
            // accepts the file's setting.
            const bool refused = !setCollectOption(scratch, parsed.name, parsed.value).ok();
            // A key that is not being saved is kept. So is an empty new value's old line when that
            // line is refused. Otherwise an empty value deletes the key's lines, so ("delay", "")
            // drops a delay line the options accept.
            if (i == values.size() || (values[i].second.empty() && refused)) {
                out.push_back(line);
            } else if (!done[i] && !values[i].second.empty()) {
                // The first line of the key takes the new value; a repeated one goes.
                out.push_back(setting(i, parsed.comment));
            }
            if (i < values.size()) done[i] = true;
            // Keys not yet in the file are inserted after this section's last setting; with
            // several [collect] sections, the last one seen wins.
            sectionEnd = out.size();
            continue;
        }
        out.push_back(line);
    }
    std::vector<std::string> added;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!done[i] && !values[i].second.empty()) added.push_back(setting(i, {}));
    }
    if (!sectionEnd) {
        // A new section is set off from the text above it by one blank line.
        if (!out.empty() && parseIniLine(out.back()).kind != IniLine::Kind::Blank) {
            out.emplace_back();
        }
        out.push_back("[" + std::string(kSection) + "]");
        sectionEnd = out.size();
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), added.begin(), added.end());
    std::string text =
        ini.byteOrderMark ? std::string(TextCodec::kUtf8ByteOrderMark) : std::string();
    for (const std::string& line : out) text += line + "\n";
    // An existing file keeps its permission bits and a new one gets 0600. A proxy password then
    // clears the group and other bits, so 0644 becomes 0600.
    mode_t mode = exists ? (info.st_mode & 07777) : 0600;
    // A proxy password is for the user's eyes only, whatever the file allowed before.
    if (holdsProxyPassword(values)) mode &= 0700;
    return writeReplacing(file, text, mode);
}

}  // namespace qm
