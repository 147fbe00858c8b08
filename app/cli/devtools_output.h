#pragma once

// What every `quillmoor devtools` command prints and returns: one JSON object per line on
// stdout, errors on stderr, and the exit statuses. A pair of its own, so that the command
// groups (devtools_page_cli, devtools_input_cli) never include the dispatcher that calls them.

#include <string>

namespace qm {

// Exit statuses.
inline constexpr int kDevtoolsOk = 0;
inline constexpr int kDevtoolsFailed = 1;
inline constexpr int kDevtoolsUsageError = 2;

class CommandWriter;

// Prints "quillmoor devtools: MESSAGE" on stderr and returns kDevtoolsFailed.
int devtoolsFailure(const std::string& message);
// Prints the writer's JSON text as one line on stdout.
void printJsonLine(CommandWriter& w);

}  // namespace qm
