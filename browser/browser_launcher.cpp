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

namespace qm {
namespace fs = std::filesystem;
namespace {

constexpr int kWindowOrigin = 99999;  // stands for a window coordinate of 0
constexpr int kAttachPolls = 10;
constexpr std::chrono::milliseconds kAttachPollInterval(1000);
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
    bool hasValue = false;
    bool quoted = false;
};

Switch flag(std::string name) {
    return {std::move(name), {}, false, false};
}
Switch valued(std::string name, std::string value, bool quoted) {
    return {std::move(name), std::move(value), true, quoted};
}

std::vector<Switch> switchList(const BrowserSwitches& in) {
    const LaunchOptions& o = in.options;
    std::vector<Switch> list;
    if (!in.extensionFolders.empty()) {
        std::string folders;
        for (const auto& folder : in.extensionFolders) {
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
    if (o.windowX != 0 && o.windowY != 0) {
        const auto coordinate = [](int32_t v) {
            return std::to_string(v == kWindowOrigin ? 0 : v);
        };
        list.push_back(valued("--window-position",
                              coordinate(o.windowX) + "," + coordinate(o.windowY), false));
    }
    if (o.windowWidth > 0 && o.windowHeight > 0) {
        list.push_back(valued("--window-size",
                              std::to_string(o.windowWidth) + "," + std::to_string(o.windowHeight),
                              true));
    }
    // Chromium refuses to start as root with its sandbox on.
    if (in.runningAsRoot) list.push_back(flag("--no-sandbox"));
    return list;
}

void letMessagesRun() {
    pumpMessages(std::chrono::milliseconds(0));
}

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
    std::error_code error;
    if (fresh) {
        fs::remove_all(folder, error);
        letMessagesRun();
    }
    fs::create_directories(folder, error);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (fresh) letMessagesRun();
    if (!fresh || !templateFolder || templateFolder->empty()) return;
    copyPlainFiles(*templateFolder, folder);
    fs::create_directories(folder / "Default", error);
    copyPlainFiles(fs::path(*templateFolder) / "Default", folder / "Default");
}

std::vector<std::string> extensionFolders(const std::string& profileFolder,
                                          ProxyExtensionSettings proxy, bool canvas,
                                          const std::vector<ExtensionFolder>& folders) {
    std::vector<std::string> loaded;
    if (proxy.mode != ProxyMode::Off) {
        const std::string folder =
            unpackExtensionPack(extensionPack(kProxyPackName), profileFolder);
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

std::mutex currentPageMutex;
std::optional<DevToolsConnection> currentPageValue;

void keepCurrentPage(const DevToolsConnection& page) {
    std::lock_guard lock(currentPageMutex);
    currentPageValue = page;
}

bool waitForTargets(DevToolsEndpoint& endpoint) {
    int count = 0;
    for (int poll = 0; poll < kAttachPolls && count < 1; ++poll) {
        waitPumping([] { return false; }, kAttachPollInterval);
        count = endpoint.countTargets();
    }
    return count > 0;
}

}  // namespace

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
        if (switches.extraSwitches.front() != ' ') line += ' ';
        line += switches.extraSwitches;
    }
    return line;
}

std::vector<std::string> buildBrowserArguments(const std::string& commandText,
                                               const BrowserSwitches& switches) {
    std::vector<std::string> args = splitCommandLine(commandText);
    for (const auto& s : switchList(switches)) {
        args.push_back(s.hasValue ? s.name + "=" + s.value : s.name);
    }
    for (auto& extra : splitCommandLine(switches.extraSwitches)) args.push_back(std::move(extra));
    return args;
}

bool launchBrowser(const std::string& commandText, int port, const std::string& profileFolder,
                   bool freshProfile, const std::optional<std::string>& templateFolder,
                   const LaunchOptions& options, const std::string& extraSwitches, int* processId,
                   const ProxyExtensionSettings& proxy, bool canvasExtension,
                   const std::vector<ExtensionFolder>& folders) {
    if (processId != nullptr) *processId = 0;
    // Deleting the profile must never reach beyond the folder meant.
    if (commandText.empty() || profileFolder.empty() ||
        fs::path(profileFolder).lexically_normal() == fs::path("/")) {
        return false;
    }
    prepareProfile(profileFolder, freshProfile, templateFolder);

    ProxyExtensionSettings proxySettings = proxy;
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

    if (processId == nullptr)
        return spawnDetached(buildBrowserArguments(commandText, switches)) > 0;

    // Started by process creation the command text is the browser's path as a whole, and the
    // browser runs in its own folder.
    std::vector<std::string> args = buildBrowserArguments({}, switches);
    args.insert(args.begin(), commandText);
    const size_t lastSlash = commandText.rfind('/');
    const std::string browserFolder =
        lastSlash == std::string::npos ? std::string() : commandText.substr(0, lastSlash + 1);
    const int pid = spawnDetached(args, browserFolder);
    *processId = pid > 0 ? pid : 0;
    return pid > 0;
}

bool launchAndAttach(DevToolsEndpoint& endpoint, const std::string& commandText, int port,
                     const std::string& moreSwitches, const ProxyExtensionSettings& proxy) {
    endpoint.setPort(port);
    endpoint.listTargets(endpoint.targets());
    const std::string profileFolder = dataFolder() + "/" + std::to_string(port);
    if (!endpoint.targets().empty()) {
        endpoint.closeAllTargets();
        closeBrowser(endpoint);
    }

    std::string extraSwitches = kProgramExtraSwitches;
    if (!moreSwitches.empty()) extraSwitches += " " + moreSwitches;
    launchBrowser(commandText, port, profileFolder, true, std::nullopt, programLaunchOptions(),
                  extraSwitches, nullptr, proxy);

    endpoint.setPort(port);
    if (!waitForTargets(endpoint)) return false;
    endpoint.listTargets(endpoint.targets());
    for (const auto& target : endpoint.targets()) {
        letMessagesRun();
        if (target->targetType() == "page") {
            keepCurrentPage(*target);
            return true;
        }
    }
    return false;
}

std::optional<DevToolsConnection> currentPage() {
    std::lock_guard lock(currentPageMutex);
    return currentPageValue;
}

bool closeBrowser(const DevToolsEndpoint& endpoint) {
    const std::string versionUrl = endpoint.baseUrl() + "/json/version";
    JsonDocument version;
    if (!version.parse(endpointRequest(versionUrl))) return true;
    const std::string url = version.findMember("webSocketDebuggerUrl").getString();
    if (url.empty()) return false;
    DevToolsConnection browser;
    browser.setWebSocketUrl(url);
    if (browser.ensureConnected()) {
        (void)DevToolsConnection::exchange(R"({"method":"Browser.close"})", browser.client());
    }
    browser.disconnect();
    return waitPumping([&] { return endpointRequest(versionUrl).empty(); }, kBrowserCloseWait,
                       kBrowserClosePoll);
}

}  // namespace qm
