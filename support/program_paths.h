#pragma once

#include <string>

namespace qm {

// The folder the executable lies in (from /proc/self/exe), without a trailing "/".
[[nodiscard]] std::string programFolder();

// Where the program keeps its files (browser profiles, runs): the program's folder when it is
// writable and not under /usr (a build tree or an unpacked copy), else $XDG_DATA_HOME/quillmoor
// (default ~/.local/share/quillmoor), created on demand.
[[nodiscard]] std::string dataFolder();

// The first installed Chromium or Chrome of the usual paths; empty when there is none.
[[nodiscard]] std::string findInstalledBrowser();

}  // namespace qm
