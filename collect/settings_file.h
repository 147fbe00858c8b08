#pragma once

// The settings file (an INI file) as Quillmoor reads and writes it. Its own small reader, not
// libinih: inih's line buffer is fixed when the library is built (200 bytes in Debian's), so a
// longer line (an include pattern of sixty Chinese characters) came in pieces, and inih neither
// skips a byte order mark nor tells its handler line numbers. The rules are inih's otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/status.h"

namespace qm {

// One line of an INI file:
//   - blank, or a comment: ";" or "#" as the first character that is no blank;
//   - a section: "[name]";
//   - a setting: "key = value" or "key: value", key and value trimmed of blanks; a ";" that
//     follows a blank starts an inline comment, which is no part of the value;
//   - anything else is bad ("not an INI line").
// A line of any length; a "\r" before the line end is no part of it.
struct IniLine {
    enum class Kind { Blank, Comment, Section, Setting, Bad };
    Kind kind = Kind::Blank;
    std::string name{};   // the section's or the key's
    std::string value{};  // a setting's
    // A setting's inline comment with the blanks before it ("  ; gentle"); a rewrite keeps it.
    std::string comment{};
};
[[nodiscard]] IniLine parseIniLine(std::string_view line);

// The lines of an INI file's text, split at "\n"; a UTF-8 byte order mark at its start is no
// part of the first line.
struct IniText {
    bool byteOrderMark = false;
    std::vector<std::string> lines{};
};
[[nodiscard]] IniText splitIniText(std::string_view text);

// Why `value` cannot be stored as a setting's value so that the reader gives it back the same:
// a line break, blanks at its start or end (trimmed at read), a ";" after a blank (an inline
// comment at read). OK when it can.
[[nodiscard]] Status checkSettingValue(std::string_view value);

// Writes keys of the [collect] section of the INI file at `path`: a key with a text gets the
// line "key = text" in place of its old line (its inline comment kept), a key with an empty
// text loses its line (the default applies again), unless that line's value is one the reader
// refuses: a form shows such a key at its default, and a line the user never saw is not
// removed by it.
// Every other line (keys it does not set, other sections, comments, a byte order mark) stays as
// it was; a missing file or section is made. The new text goes to a temporary file beside the
// file (beside its target when `path` is a symbolic link, which stays) that is renamed over it,
// so a reader never sees half a file. The file keeps its mode; a new one, or one that now holds
// a proxy password, is the user's alone (mode 0600 at most).
// InvalidInput for a text that `checkSettingValue` refuses; NotSent when the file cannot be read
// (it is not replaced), is read-only (reported, not replaced) or cannot be written.
[[nodiscard]] Status saveCollectSettings(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace qm
