#pragma once

// The `quillmoor devtools` commands that act on one page as a user would, or change how it
// loads: type, press, mouse-click, emulate and block (app/cli/devtools_cli.h dispatches to
// them). Each prints JSON lines on stdout and its errors on stderr, and returns an exit
// status of app/cli/devtools_output.h.

#include <optional>
#include <string>
#include <vector>

#include "browser/devtools_connection.h"

namespace qm {

// ASCII goes through key events; every other character (Chinese, emoji) is inserted whole.
int devtoolsType(DevToolsConnection& page, const std::string& text);
// KEY is a key name with optional modifiers: "Enter", "a", "shift+Tab", "ctrl+a".
int devtoolsPress(DevToolsConnection& page, const std::string& key);
// button: "left", "right" or "middle".
int devtoolsMouseClick(DevToolsConnection& page, int x, int y, const std::string& button);

struct EmulateOptions {
    std::optional<int> width;
    std::optional<int> height;
    std::optional<double> scale;
    bool mobile = false;
    std::optional<std::string> userAgent;
};
// Applies the overrides, reloads the page and holds the connection (the overrides end with
// it) for `seconds`, or until interrupted when 0.
int devtoolsEmulate(DevToolsConnection& page, const EmulateOptions& options, int seconds);
// Fails every request matching one of the patterns ("*" any run, "?" one character) while it
// runs, printing {"url","resourceType"} per blocked request; `seconds` as above.
int devtoolsBlock(DevToolsConnection& page, const std::vector<std::string>& patterns, int seconds);

// The modifier bits and key description of a KEY text; empty when the key is unknown.
struct KeyChord {
    int32_t modifiers = 0;
    std::string key;
};
[[nodiscard]] std::optional<KeyChord> parseKeyChord(const std::string& text);

}  // namespace qm
