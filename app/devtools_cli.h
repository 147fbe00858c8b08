#pragma once

// `quillmoor devtools ...`: the browser side from the command line, for users who debug their
// browser and for tests. Every result is printed as one JSON object per line on stdout;
// errors go to stderr.
//
//   list                          page targets
//   new URL                       opens a tab, prints its id
//   activate ID | close ID        brings a tab forward / closes it
//   cookies [URL]                 the browser's cookies (those sent to URL when given)
//   set-cookie NAME VALUE DOMAIN  sets a session cookie
//   clear-cookies                 deletes every cookie
// Each takes --port N (default 9999).

namespace qm {

// Exit statuses.
inline constexpr int kDevtoolsOk = 0;
inline constexpr int kDevtoolsFailed = 1;
inline constexpr int kDevtoolsUsageError = 2;

extern const char* const kDevtoolsUsageText;

// `argc`/`argv` are the words after "devtools" (argv[0] is the subcommand).
int runDevtoolsCli(int argc, char** argv);

}  // namespace qm
