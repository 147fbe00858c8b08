/*
 * Turns launch settings into a Chromium command line and starts the browser. startBrowser prepares
 * the profile folder, unpacks the wanted extensions, builds the switches with switchList and
 * starts the process from an argument vector; launchBrowser only reports whether it started.
 * attachLaunchedBrowser first closes any browser already on the port, then starts a fresh one and
 * polls the DevTools endpoint through waitForTargets. It keeps the first page target in a
 * mutex-guarded global that currentPage copies out. closeBrowser asks the browser to end over its
 * browser-level WebSocket and waits until the port goes quiet.
 */
#include "browser/browser_launcher.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "browser/devtools_endpoint.h"
#include "browser/extension_pack.h"
#include "json/json.h"
#include "support/ascii.h"
#include "support/message_pump.h"
#include "support/process.h"
#include "support/program_paths.h"
#include "support/status.h"
#include "support/trace.h"

namespace qm {
namespace fs = std::filesystem;
namespace {

constexpr int kWindowOrigin = 99999;  // stands for a window coordinate of 0
// Ten polls one second apart, so attaching waits at most about 10 s.
constexpr int kAttachPolls = 10;
constexpr std::chrono::milliseconds kAttachPollInterval(1000);
// How often the browser's exit is checked inside each one-second poll.
constexpr std::chrono::milliseconds kExitPollInterval(50);
// closeBrowser waits up to 10 s, asking the port every 250 ms.
constexpr std::chrono::milliseconds kBrowserCloseWait(10000);
constexpr std::chrono::milliseconds kBrowserClosePoll(250);
// Branded Chrome builds stopped honouring --load-extension unless this feature is off;
// Chromium ignores the name. Sent only when extensions are loaded.
constexpr const char* kKeepLoadExtension =
    "--disable-features=DisableLoadExtensionCommandLineSwitch";

// One switch of the command line; `quoted` values appear in double quotes in the text form.
struct Switch {
    std::string name;
    std::string value;
    // False for a bare switch such as --no-first-run. Quoting applies only to the text form, since
    // in the vector each switch is a single argument.
    bool hasValue = false;
    bool quoted = false;
};

Switch flag(std::string name) {
    return {std::move(name), {}, false, false};
}
Switch valued(std::string name, std::string value, bool quoted) {
    return {std::move(name), std::move(value), true, quoted};
}

// Every switch in its fixed order, extensions first. A flag option adds its switch only when it
// holds exactly 1, so any other value leaves it off.
std::vector<Switch> switchList(const BrowserSwitches& in) {
    const LaunchOptions& o = in.options;
    std::vector<Switch> list;
    if (!in.extensionFolders.empty()) {
        std::string folders;
        for (const auto& folder : in.extensionFolders) {
            // Folders are joined with commas and no blank; for example a and b give
            // --load-extension="a,b" in the text form.
            if (!folders.empty()) folders += ',';
            folders += folder;
        }
        list.push_back(valued("--load-extension", folders, true));
        list.push_back(flag(kKeepLoadExtension));
    }
    list.push_back(valued("--remote-debugging-port", std::to_string(in.port), false));
    list.push_back(valued("--user-data-dir", in.profileFolder, true));
    if (!o.proxyServer.empty()) list.push_back(valued("--proxy-server", o.proxyServer, true));
    if (!o.userAgent.empty()) list.push_back(valued("--user-agent", o.userAgent, true));
    // These flags are inverted: the default 0 adds the switch, and only 1 keeps the browser's own
    // check.
    if (o.keepDefaultBrowserCheck != 1) list.push_back(flag("--no-default-browser-check"));
    if (o.keepFirstRun != 1) list.push_back(flag("--no-first-run"));
    if (o.startMaximized == 1) list.push_back(flag("--start-maximized"));
    if (o.ignoreCertificateErrors == 1) list.push_back(flag("--ignore-certificate-errors"));
    if (o.noReferrers == 1) list.push_back(flag("--no-referrers"));
    if (!o.language.empty()) list.push_back(valued("--lang", o.language, true));
    if (o.disableJava == 1) list.push_back(flag("--disable-java"));
    if (o.disableScripts == 1) list.push_back(flag("--disable-javascript"));
    if (o.disableImages == 1) list.push_back(flag("--disable-images"));
    if (o.disablePlugins == 1) list.push_back(flag("--disable-plugins"));
    if (o.singleProcess == 1) list.push_back(flag("--single-process"));
    if (o.disableWebSecurity == 1) list.push_back(flag("--disable-web-security"));
    // Both coordinates must be nonzero, since 0 means unset. For example, windowX 99999 and
    // windowY 10 give --window-position=0,10, while windowX 0 drops the switch.
    if (o.windowX != 0 && o.windowY != 0) {
        const auto coordinate = [](int32_t v) {
            return std::to_string(v == kWindowOrigin ? 0 : v);
        };
        list.push_back(valued("--window-position",
                              coordinate(o.windowX) + "," + coordinate(o.windowY), false));
    }
    // Width and height are quoted in the text form, unlike the position.
    if (o.windowWidth > 0 && o.windowHeight > 0) {
        list.push_back(valued("--window-size",
                              std::to_string(o.windowWidth) + "," + std::to_string(o.windowHeight),
                              true));
    }
    // Chromium refuses to start as root with its sandbox on.
    if (in.runningAsRoot) list.push_back(flag("--no-sandbox"));
    return list;
}

// Handles messages that are already queued without waiting, so slow file work does not hold them
// up.
void letMessagesRun() {
    pumpMessages(std::chrono::milliseconds(0));
}

// Copies only the regular files directly inside `from`, replacing existing ones. Subfolders are
// skipped, a folder that cannot be listed copies nothing, and a file that fails to copy is passed
// over.
void copyPlainFiles(const fs::path& from, const fs::path& to) {
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) {
            fs::copy_file(it->path(), to / it->path().filename(),
                          fs::copy_options::overwrite_existing, ignored);
        }
    }
}

// A fresh profile is deleted and made again; it holds cookies (and perhaps a proxy login),
// so only its owner may read it. A folder that cannot be deleted is used as it is.
void prepareProfile(const fs::path& folder, bool fresh,
                    const std::optional<std::string>& templateFolder) {
    // One error code takes every step's failure and none of them is looked at, so each step runs
    // whatever the one before did.
    std::error_code error;
    if (fresh) {
        fs::remove_all(folder, error);
        letMessagesRun();
    }
    fs::create_directories(folder, error);
    // Replaces the mode with owner read, write and execute only (0700).
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (fresh) letMessagesRun();
    // A template is copied only into a fresh profile, and only when its name is not empty.
    if (!fresh || !templateFolder || templateFolder->empty()) return;
    copyPlainFiles(*templateFolder, folder);
    // Default is copied one level deep too, again without its subfolders.
    fs::create_directories(folder / "Default", error);
    copyPlainFiles(fs::path(*templateFolder) / "Default", folder / "Default");
}

// Folders to load, in order: the proxy extension, the canvas extension, then the given folders.
// Any that fails to unpack or copy (an empty folder name) is left out without an error.
std::vector<std::string> extensionFolders(const std::string& profileFolder,
                                          ProxyExtensionSettings proxy, bool canvas,
                                          const std::vector<ExtensionFolder>& folders) {
    std::vector<std::string> loaded;
    if (proxy.mode != ProxyMode::Off) {
        const std::string folder =
            unpackExtensionPack(extensionPack(kProxyPackName), profileFolder);
        // The proxy extension is loaded only when its settings could be written into it.
        if (!folder.empty() && configureProxyExtension(folder, proxy)) loaded.push_back(folder);
    }
    if (canvas) {
        const std::string folder =
            unpackExtensionPack(extensionPack(kCanvasPackName), profileFolder);
        if (!folder.empty()) loaded.push_back(folder);
    }
    for (const auto& extension : folders) {
        const std::string folder = copyExtensionFolder(extension, profileFolder);
        if (!folder.empty()) loaded.push_back(folder);
    }
    return loaded;
}

// Shared between launchAndAttach, which writes it, and currentPage, which copies it out; both take
// the mutex.
std::mutex currentPageMutex;
std::optional<DevToolsConnection> currentPageValue;

void keepCurrentPage(const DevToolsConnection& page) {
    std::lock_guard lock(currentPageMutex);
    currentPageValue = page;
}

// The browser's program: the first word of a command text.
std::string programOf(const std::string& commandText) {
    std::vector<std::string> words = splitCommandLine(commandText);
    return words.empty() ? std::string() : std::move(words.front());
}

// Polls the endpoint once a second until a target answers. A browser that fails before that
// is not waited for; one that exits with status 0 may have handed its pages to a browser that
// was already running, so the port is still polled.
Status waitForTargets(DevToolsEndpoint& endpoint, WatchedProcess& browser,
                      const std::string& program, int port) {
    // A browser that is still running, or that ended successfully, does not count as failed.
    const auto failed = [&browser] {
        const std::optional<ProcessEnd> end = browser.ended();
        return end && !end->succeeded();
    };
    for (int poll = 0; poll < kAttachPolls; ++poll) {
        // Waits up to one poll interval, checking every 50 ms, and comes back early when the
        // browser has failed.
        waitPumping(failed, kAttachPollInterval, kExitPollInterval);
        if (endpoint.countTargets() > 0) return {};
        if (failed()) {
            return Status(StatusCode::NotStarted, program + " " + browser.ended()->text() +
                                                      " before a page answered on DevTools port " +
                                                      std::to_string(port));
        }
    }
    // 10 × 1000 ms / 1000 gives "within 10 s".
    std::string text = "no page answered on DevTools port " + std::to_string(port) + " within " +
                       std::to_string(kAttachPolls * kAttachPollInterval.count() / 1000) + " s";
    // The browser may have ended successfully; its end is then added as a hint.
    if (const std::optional<ProcessEnd> end = browser.ended()) {
        text += " (" + program + " " + end->text() + ")";
    }
    return Status(StatusCode::NoAnswer, text);
}

}  // namespace

// Window at 10,10, sized 1000 by 650. Both coordinates are nonzero, so --window-position=10,10 is
// written.
LaunchOptions programLaunchOptions() {
    LaunchOptions options;
    options.windowX = 10;
    options.windowY = 10;
    options.windowWidth = 1000;
    options.windowHeight = 650;
    return options;
}

std::string buildBrowserCommandLine(const std::string& commandText,
                                    const BrowserSwitches& switches) {
    std::string line = commandText;
    for (const auto& s : switchList(switches)) {
        line += ' ';
        line += s.name;
        if (!s.hasValue) continue;
        line += '=';
        line += s.quoted ? "\"" + s.value + "\"" : s.value;
    }
    if (!switches.extraSwitches.empty()) {
        // A single blank separates the extra switches unless they already begin with one.
        if (switches.extraSwitches.front() != ' ') line += ' ';
        line += switches.extraSwitches;
    }
    return line;
}

std::vector<std::string> buildBrowserArguments(const std::string& commandText,
                                               const BrowserSwitches& switches) {
    std::vector<std::string> args = splitCommandLine(commandText);
    for (const auto& s : switchList(switches)) {
        // No quotes are added: a profile folder with a blank in it still stays one argument.
        args.push_back(s.hasValue ? s.name + "=" + s.value : s.name);
    }
    for (auto& extra : splitCommandLine(switches.extraSwitches)) args.push_back(std::move(extra));
    return args;
}

namespace {

// Prepares the profile and starts the browser: launchBrowser's work, with the started process
// or the reason none started. With `commandIsPath` the command text is the browser's path as a
// whole, and the browser runs in its own folder.
StatusOr<WatchedProcess> startBrowser(const std::string& commandText, bool commandIsPath, int port,
                                      const std::string& profileFolder, bool freshProfile,
                                      const std::optional<std::string>& templateFolder,
                                      const LaunchOptions& options,
                                      const std::string& extraSwitches,
                                      const ProxyExtensionSettings& proxy, bool canvasExtension,
                                      const std::vector<ExtensionFolder>& folders) {
    // Deleting the profile must never reach beyond the folder meant.
    if (commandText.empty() || profileFolder.empty() ||
        fs::path(profileFolder).lexically_normal() == fs::path("/")) {
        return Status(StatusCode::InvalidInput, "no browser or no profile folder");
    }
    prepareProfile(profileFolder, freshProfile, templateFolder);

    ProxyExtensionSettings proxySettings = proxy;
    // An explicit proxy switch, in the options or anywhere in the extras (case ignored), takes
    // precedence; the proxy extension is then neither unpacked nor loaded.
    if (!options.proxyServer.empty() || containsNoCase(extraSwitches, "--proxy-server=")) {
        proxySettings.mode = ProxyMode::Off;
    }
    BrowserSwitches switches;
    switches.port = port;
    switches.profileFolder = profileFolder;
    switches.options = options;
    switches.extensionFolders =
        extensionFolders(profileFolder, proxySettings, canvasExtension, folders);
    switches.extraSwitches = extraSwitches;
    switches.runningAsRoot = ::geteuid() == 0;

    // A plain command text is split into words, so it can carry the browser's path and its first
    // page.
    if (!commandIsPath) return WatchedProcess::start(buildBrowserArguments(commandText, switches));
    // A path is kept whole as the first argument, so blanks in it split nothing.
    std::vector<std::string> args = buildBrowserArguments({}, switches);
    args.insert(args.begin(), commandText);
    // The working folder is the path up to and including its last slash; for example /opt/b/chrome
    // gives /opt/b/. A path without a slash gives an empty folder name.
    const size_t lastSlash = commandText.rfind('/');
    const std::string browserFolder =
        lastSlash == std::string::npos ? std::string() : commandText.substr(0, lastSlash + 1);
    return WatchedProcess::start(args, browserFolder);
}

// launchAndAttach's work, with the reason when no page was found.
Status attachLaunchedBrowser(DevToolsEndpoint& endpoint, const std::string& commandText, int port,
                             const std::string& moreSwitches, const ProxyExtensionSettings& proxy) {
    endpoint.setPort(port);
    endpoint.listTargets(endpoint.targets());
    // For example, port 9222 gives the profile dataFolder()/9222, which is deleted and made again
    // below.
    const std::string profileFolder = dataFolder() + "/" + std::to_string(port);
    // An earlier browser on the port has its targets closed and is asked to end before the new one
    // starts.
    if (!endpoint.targets().empty()) {
        endpoint.closeAllTargets();
        closeBrowser(endpoint);
    }

    // The program's own switch comes first, then the caller's, one blank apart.
    std::string extraSwitches = kProgramExtraSwitches;
    if (!moreSwitches.empty()) extraSwitches += " " + moreSwitches;
    // Fresh profile, no template, command text split into words, and no canvas or copied
    // extensions.
    StatusOr<WatchedProcess> browser =
        startBrowser(commandText, false, port, profileFolder, true, std::nullopt,
                     programLaunchOptions(), extraSwitches, proxy, false, {});
    const std::string program = programOf(commandText);
    if (!browser) {
        return Status(browser.status().code(), program + ": " + browser.status().text());
    }

    endpoint.setPort(port);
    if (Status found = waitForTargets(endpoint, *browser, program, port); !found.ok()) {
        return found;
    }
    // waitForTargets only counted targets, so the list is read again to find the pages.
    endpoint.listTargets(endpoint.targets());
    for (const auto& target : endpoint.targets()) {
        letMessagesRun();
        // The first target of type page becomes the current page; targets of other types are
        // passed over.
        if (target->targetType() == "page") {
            keepCurrentPage(*target);
            return {};
        }
    }
    return Status(StatusCode::NoAnswer,
                  "the browser on DevTools port " + std::to_string(port) + " shows no page");
}

}  // namespace

bool launchBrowser(const std::string& commandText, int port, const std::string& profileFolder,
                   bool freshProfile, const std::optional<std::string>& templateFolder,
                   const LaunchOptions& options, const std::string& extraSwitches, int* processId,
                   const ProxyExtensionSettings& proxy, bool canvasExtension,
                   const std::vector<ExtensionFolder>& folders) {
    // Cleared first, so that every failure leaves 0.
    if (processId != nullptr) *processId = 0;
    const StatusOr<WatchedProcess> browser =
        startBrowser(commandText, processId != nullptr, port, profileFolder, freshProfile,
                     templateFolder, options, extraSwitches, proxy, canvasExtension, folders);
    if (!browser) return false;
    if (processId != nullptr) *processId = browser->pid();
    return true;
}

bool launchAndAttach(DevToolsEndpoint& endpoint, const std::string& commandText, int port,
                     const std::string& moreSwitches, const ProxyExtensionSettings& proxy,
                     Status* failure) {
    Status status = attachLaunchedBrowser(endpoint, commandText, port, moreSwitches, proxy);
    if (!status.ok()) trace(TraceArea::DevTools, "launch: " + status.text());
    const bool attached = status.ok();
    // ok() is read before the status is moved into *failure.
    if (failure != nullptr) *failure = std::move(status);
    return attached;
}

std::optional<DevToolsConnection> currentPage() {
    std::lock_guard lock(currentPageMutex);
    return currentPageValue;
}

bool closeBrowser(const DevToolsEndpoint& endpoint) {
    const std::string versionUrl = endpoint.baseUrl() + "/json/version";
    JsonDocument version;
    // A version answer that cannot be parsed counts as nothing answering, so true is returned at
    // once.
    if (!version.parse(endpointRequest(versionUrl))) return true;
    const std::string url = version.findMember("webSocketDebuggerUrl").getString();
    // An answer without a browser WebSocket URL gives no way to close the browser from here.
    if (url.empty()) return false;
    DevToolsConnection browser;
    browser.setWebSocketUrl(url);
    // The answer to Browser.close is ignored; success is judged only by the port going quiet.
    if (browser.ensureConnected()) {
        (void)DevToolsConnection::exchange(R"({"method":"Browser.close"})", browser.client());
    }
    browser.disconnect();
    // Done when the version request comes back empty, asked every 250 ms for up to 10 s.
    return waitPumping([&] { return endpointRequest(versionUrl).empty(); }, kBrowserCloseWait,
                       kBrowserClosePoll);
}

}  // namespace qm
