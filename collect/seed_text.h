#pragma once

// The keyword box's text, one seed a line: how a run splits it, and how the command line and
// the window's --demo seeds make it.

#include <string>
#include <vector>

namespace qm {

// Splits the keyword box's text at "\r\n": empty pieces in the middle count, a separator at
// the very end adds none, an empty text gives no piece.
std::vector<std::string> splitSeedText(const std::string& text);

// The keyword box's text: the seeds joined with "\r\n". A file's "\n" or "\r\n" line ends both
// count; a final line end adds no seed; an empty line in the middle is an empty seed.
[[nodiscard]] std::string seedTextFromLines(const std::string& fileText);
[[nodiscard]] std::string seedTextFromArguments(const std::vector<std::string>& seeds);

}  // namespace qm
