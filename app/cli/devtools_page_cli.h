#pragma once

// The `quillmoor devtools` commands that evaluate, navigate and list frames on one page
// (app/cli/devtools_cli.h dispatches to them). Each prints one JSON object per line on stdout and
// its errors on stderr, and returns an exit status of app/cli/devtools_output.h.

#include <string>

#include "browser/devtools_connection.h"

namespace qm {

inline constexpr int kDefaultNavigateTimeoutSeconds = 30;

// The value of EXPR in the page's main context: its type, subtype, class, description and,
// for strings, numbers and booleans, the value. A script that throws prints its result and
// fails.
int devtoolsEval(DevToolsConnection& page, const std::string& expression);
// Navigates, then checks every 100 ms until the page and all of its frames have loaded;
// fails when that takes longer than `timeoutSeconds` or the browser shows its error page.
int devtoolsNavigate(DevToolsConnection& page, const std::string& url, int timeoutSeconds);
// Every frame, top frame first, with the session it lives in and its execution context.
int devtoolsFrames(DevToolsConnection& page);

}  // namespace qm
