#pragma once

#include <optional>
#include <string>

#include "support/status.h"

namespace qm {

// What the window remembers between starts: the browser's path, the layer count and the seed
// text. Kept in <data folder>/window.state, one "key<TAB>value" line each, values escaped as
// TSV cells (the seed text holds line ends).
struct WindowState {
    std::string browserPath;
    std::string layers;
    std::string seedText;
};

[[nodiscard]] std::string windowStatePath();
// Nothing when the file is missing or unreadable; unknown keys and bad lines are skipped.
[[nodiscard]] std::optional<WindowState> loadWindowState(const std::string& path);
// Written to a temporary file and renamed over the old one; TransferFailed when that failed.
[[nodiscard]] Status saveWindowState(const std::string& path, const WindowState& state);

}  // namespace qm
