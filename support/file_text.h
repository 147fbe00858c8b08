#pragma once

// A whole file read into memory, for the small text files the program keeps (seeds, a run's
// rows and state).

#include <optional>
#include <string>

namespace qm {

// The bytes of the file at `path`; nothing when it cannot be opened or read.
[[nodiscard]] std::optional<std::string> readFileText(const std::string& path);

}  // namespace qm
