#pragma once

// Starting other programs without a shell: every text reaches the program as one argument.

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Opens a web address or file with the desktop's handler (xdg-open). Refuses an empty text
// and one that starts with "-" (it would be read as an option). True when xdg-open started.
bool openWithShell(const std::string& target);

// Splits a command line into arguments: blanks separate, double quotes group blanks into one
// argument and are themselves removed ("" gives an empty argument).
[[nodiscard]] std::vector<std::string> splitCommandLine(std::string_view text);

// Starts argv[0] (searched in PATH when it has no "/") with the arguments in a new session,
// so it outlives this process; stdin, stdout and stderr on /dev/null, no other descriptor
// of ours, in `workingFolder` when one is given (ours otherwise). Returns the pid, or -1 when
// it could not start (a working folder that does not exist included). The child is reaped in
// the background.
int spawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder = {});

}  // namespace qm
