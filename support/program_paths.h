#pragma once

#include <string>

#include "support/status.h"

namespace qm {

// The folder the executable lies in (from /proc/self/exe), without a trailing "/".
[[nodiscard]] std::string programFolder();

// Where the program keeps its files (browser profiles, runs): the program's folder when it is
// ours, writable and not under /usr (a build tree or an unpacked copy), else
// $XDG_DATA_HOME/quillmoor, ~/.local/share/quillmoor, or, without HOME,
// $XDG_RUNTIME_DIR/quillmoor; created on demand for our user alone. Never a shared folder
// such as /tmp: without any of those variables, or when the folder is another user's (or a
// link), the reason why not.
[[nodiscard]] StatusOr<std::string> findDataFolder();
// The folder of the environment's choice that findDataFolder falls back on.
[[nodiscard]] StatusOr<std::string> userDataFolder();
// findDataFolder's folder; empty when there is none (callers check findDataFolder first).
[[nodiscard]] std::string dataFolder();

// The first installed Chromium or Chrome of the usual paths; empty when there is none.
[[nodiscard]] std::string findInstalledBrowser();

}  // namespace qm
