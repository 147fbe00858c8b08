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
//   eval EXPR                     the value of EXPR in the page
//   navigate URL                  opens URL, waits until it has loaded (--timeout S)
//   frames                        the frames with their sessions and contexts
//   html [SELECTOR]               the page's HTML, or an element's outer HTML
//   text SELECTOR | click SELECTOR an element's text / a click on it
//   screenshot FILE               the page as PNG, or JPEG for a .jpg/.jpeg name
// Each takes --port N (default 9999); the element commands take --xpath and --index N.

#include <string>

#include "app/cli/devtools_output.h"

namespace qm {

extern const char* const kDevtoolsUsageText;

// `argc`/`argv` are the words after "devtools" (argv[0] is the subcommand).
int runDevtoolsCli(int argc, char** argv);

}  // namespace qm
