#pragma once

// The settings file's lines as Quillmoor reads them. Its own small reader, not libinih: inih's
// line buffer is fixed when the library is built (200 bytes in Debian's), so a longer line (an
// include pattern of sixty Chinese characters) came in pieces, and inih neither skips a byte
// order mark nor tells its handler line numbers. The rules are inih's otherwise.

#include <string>
#include <string_view>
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

}  // namespace qm
