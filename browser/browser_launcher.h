#pragma once

// Starting a local Chromium with remote debugging on a port, a fresh profile folder and,
// when asked, our extension packs, and attaching the program to it.
//
// The browser is started from an argument vector in a session of its own (no shell sees any
// text), so it outlives the program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/proxy_mode.h"

#include "browser/devtools_connection.h"
#include "support/status.h"

namespace qm {

class DevToolsEndpoint;

// Command-line options of a launch. A flag switches its option on when it holds 1.
struct LaunchOptions {
    std::string proxyServer;              // --proxy-server="…" when not empty
    std::string userAgent;                // --user-agent="…" when not empty
    int32_t startMaximized = 0;           // --start-maximized
    int32_t ignoreCertificateErrors = 0;  // --ignore-certificate-errors
    int32_t keepDefaultBrowserCheck = 0;  // --no-default-browser-check unless 1
    int32_t keepFirstRun = 0;             // --no-first-run unless 1
    int32_t noReferrers = 0;              // --no-referrers
    std::string language;                 // --lang="…" when not empty
    int32_t disableJava = 0;              // --disable-java
    int32_t disableImages = 0;            // --disable-images
    int32_t disablePlugins = 0;           // --disable-plugins
    int32_t singleProcess = 0;            // --single-process
    int32_t disableScripts = 0;           // --disable-javascript
    int32_t disableWebSecurity = 0;       // --disable-web-security
    // --window-position=x,y when both are not 0; 99999 stands for 0.
    int32_t windowX = 0;
    int32_t windowY = 0;
    // --window-size="w,h" when both are greater than 0.
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
};

// Settings written into the proxy extension when it is unpacked (Off: not loaded).
struct ProxyExtensionSettings {
    ProxyMode mode = ProxyMode::Off;
    std::string host;
    int32_t port = 0;
    std::string user;
    std::string password;
};

// A folder holding an unpacked extension, copied into the profile as `name` and loaded.
struct ExtensionFolder {
    std::string name;
    std::string source;
};

// The options of the program's own launch.
[[nodiscard]] LaunchOptions programLaunchOptions();
// The program's own extra switches.
inline constexpr const char* kProgramExtraSwitches = "--test-type";

// Everything a command line is built from, besides the command text.
struct BrowserSwitches {
    int port = 0;
    std::string profileFolder;
    LaunchOptions options;
    std::vector<std::string> extensionFolders;  // loaded in this order
    std::string extraSwitches;
    bool runningAsRoot = false;
};

// The command line as text: the command text, then the switches in their fixed order, values
// in double quotes where the browser's command-line form has them.
[[nodiscard]] std::string buildBrowserCommandLine(const std::string& commandText,
                                                  const BrowserSwitches& switches);
// The same command line as the argument vector the browser is started with: the command
// text and the extra switches split at blanks (double quotes group), every switch built
// here one argument whatever its value holds.
[[nodiscard]] std::vector<std::string> buildBrowserArguments(const std::string& commandText,
                                                             const BrowserSwitches& switches);

// Prepares the profile folder, unpacks and loads the asked-for extensions and starts the
// browser. With `processId` given the command text is the browser's path (nothing is split
// from it) and the started process's id is stored there (0 on failure). True when a process
// started. An empty profile folder or "/" starts nothing.
bool launchBrowser(const std::string& commandText, int port, const std::string& profileFolder,
                   bool freshProfile, const std::optional<std::string>& templateFolder,
                   const LaunchOptions& options, const std::string& extraSwitches,
                   int* processId = nullptr, const ProxyExtensionSettings& proxy = {},
                   bool canvasExtension = false, const std::vector<ExtensionFolder>& folders = {});

// What "打开浏览器" does: closes the targets of any browser answering on `port`, starts the
// browser of `commandText` (its path and first page) with the program's options, a fresh
// profile in dataFolder() + "/" + port and `moreSwitches` after the program's own, then
// polls the endpoint once a second up to ten times. True when a page target was found; it
// becomes the current page. A `proxy` whose mode is not off loads the proxy extension with it.
// A browser that cannot start or that fails before a page answers is not waited for. On
// failure `*failure` (when given) says why: "PATH: no such file", "PATH: not executable",
// "PATH exited with status 3 before a page answered on DevTools port P", "no page answered on
// DevTools port P within 10 s".
bool launchAndAttach(DevToolsEndpoint& endpoint, const std::string& commandText, int port,
                     const std::string& moreSwitches = {}, const ProxyExtensionSettings& proxy = {},
                     Status* failure = nullptr);

// Asks the browser on the endpoint's port to end ("Browser.close") and waits (up to 10 s)
// until the port no longer answers. A browser whose pages are all closed may go on running --
// a headless one does -- and keep the port from the browser started next. True when nothing
// answers on the port any more.
bool closeBrowser(const DevToolsEndpoint& endpoint);

// The page kept by the last successful launchAndAttach (a copy sharing its connection).
[[nodiscard]] std::optional<DevToolsConnection> currentPage();

}  // namespace qm
