#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/status.h"

namespace qm {

// Writes keys of the [collect] section of the INI file at `path`: a key with a text gets the
// line "key = text" in place of its old line, a key with an empty text loses its line (the
// default applies again). Every other line (keys it does not set, other sections, comments)
// stays as it was; a missing file or section is made. The new text goes to a temporary file
// in the same folder that is renamed over the old one, so a reader never sees half a file;
// the file is the user's alone (mode 0600), for a proxy may carry a password.
// InvalidInput for a text with a line break; NotSent when the file cannot be written.
[[nodiscard]] Status saveCollectSettings(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace qm
