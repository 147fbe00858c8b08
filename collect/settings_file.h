#pragma once

// Writing the settings file (an INI file, collect/ini_text.h has its line rules).

#include <string>
#include <utility>
#include <vector>

#include "collect/ini_text.h"  // the line rules, and checkSettingValue for forms
#include "support/status.h"

namespace qm {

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
