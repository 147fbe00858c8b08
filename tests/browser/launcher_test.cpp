// The browser launcher: the command line it builds, the profile folder it prepares, and real
// launches of Debian's Chromium -- attaching, replacing an earlier browser, loading our proxy
// and canvas extensions. Every browser a test starts is killed (with its process group) at
// the end of the test.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "browser/browser_launcher.h"
#include "browser/command_writer.h"
#include "browser/devtools_endpoint.h"
#include "json/json.h"
#include "support/process.h"
#include "support/program_paths.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kHeadless =
    "--headless=new --disable-background-networking --disable-component-update";

std::vector<std::string> commandLineOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// The main processes of browsers debugging on `port` (helper processes carry --type=).
std::vector<int> browserProcesses(int port) {
    const std::string portSwitch = "--remote-debugging-port=" + std::to_string(port);
    std::vector<int> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto args = commandLineOf(std::stoi(name));
        bool debugging = false;
        bool helper = false;
        for (const auto& arg : args) {
            debugging = debugging || arg == portSwitch;
            helper = helper || arg.rfind("--type=", 0) == 0;
        }
        if (debugging && !helper) pids.push_back(std::stoi(name));
    }
    return pids;
}

// The session id of a process (field 6 of its stat line; its name may hold blanks).
int sessionOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    int parent = 0, group = 0, session = -1;
    fields >> state >> parent >> group >> session;
    return session;
}

// Descriptor number to what it refers to, of a process.
std::map<int, std::string> openFiles(int pid) {
    std::map<int, std::string> files;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        files[std::stoi(entry.path().filename())] = fs::read_symlink(entry.path(), gone);
    }
    return files;
}

// Kills a browser's whole process group (it leads its own session) and waits until it is gone.
void killBrowser(int pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(pid)); ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, command, state;
        status >> pidText >> command >> state;
        if (state == "Z") break;
        std::this_thread::sleep_for(50ms);
    }
}

std::string listText(int port) {
    return test::httpGet(port, "/json/list");
}

// A page of a launched browser, driven over its own connection.
class Tab {
  public:
    Tab(int port, const std::string& targetId) {
        page_.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" +
                              targetId);
    }
    ~Tab() { page_.disconnect(); }
    Tab(const Tab&) = delete;
    Tab& operator=(const Tab&) = delete;

    bool connect() { return page_.ensureConnected(); }

    std::string evaluate(const std::string& expression) {
        CommandWriter w;
        w.member("method", "Runtime.evaluate")
            .beginObject("params")
            .member("expression", expression)
            .memberBool("returnByValue", true)
            .memberBool("awaitPromise", true)
            .endObject();
        std::string response;
        if (page_.sendCommand(w.text(), response) != kCommandAnswered) return "";
        JsonDocument doc;
        if (!doc.parse(response)) return "";
        return doc.getByPointer("/result/result/value").toString();
    }

    bool navigate(const std::string& url) {
        CommandWriter w;
        w.member("method", "Page.navigate").beginObject("params").member("url", url).endObject();
        std::string response;
        if (page_.sendCommand(w.text(), response) != kCommandAnswered) return false;
        // A page that cannot be reached fails at once: no need to wait for it.
        JsonDocument answer;
        if (!answer.parse(response) ||
            !answer.getByPointer("/result/errorText").getString().empty()) {
            return false;
        }
        return test::eventually(
            [&] {
                return evaluate("document.readyState + ' ' + location.href") ==
                       "\"complete " + url + "\"";
            },
            10s);
    }

  private:
    DevToolsConnection page_;
};

// Tracks the ports and folders a test uses and cleans them up, browsers first.
class LauncherTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const int port : ports_) {
            for (const int pid : browserProcesses(port)) killBrowser(pid);
        }
        for (const int pid : pids_) killBrowser(pid);
        for (const auto& folder : folders_) fs::remove_all(folder);
    }

    int newPort() {
        const int port = test::freeLoopbackPort();
        ports_.insert(port);
        folders_.push_back(dataFolder() + "/" + std::to_string(port));
        return port;
    }
    fs::path newFolder() {
        // Removed after TearDown, once the browsers that used it are gone.
        tempFolders_.push_back(std::make_unique<test::TempDir>());
        return tempFolders_.back()->path();
    }
    void own(int pid) { pids_.push_back(pid); }

    // Starts our Chromium headless with extensions and waits for its endpoint.
    int launchWithExtensions(const fs::path& profile, int port, const ProxyExtensionSettings& proxy,
                             bool canvas) {
        int pid = 0;
        LaunchOptions options;
        options.keepDefaultBrowserCheck = 0;
        EXPECT_TRUE(launchBrowser(kChromium, port, profile.string(), true, std::nullopt, options,
                                  std::string(kHeadless) + " about:blank", &pid, proxy, canvas));
        if (pid > 0) own(pid);
        EXPECT_TRUE(test::eventually([&] { return !listText(port).empty(); }, 30s));
        return pid;
    }

    std::string firstPageId(int port) {
        DevToolsEndpoint endpoint;
        endpoint.setPort(port);
        TargetList targets;
        if (endpoint.listTargets(targets) < 1) return {};
        return targets.front()->targetId();
    }

  private:
    std::set<int> ports_;
    std::vector<int> pids_;
    std::vector<std::string> folders_;
    std::vector<std::unique_ptr<test::TempDir>> tempFolders_;
};

TEST(BrowserCommandLine, PiecesInTheirOrder) {
    const std::string base = "/opt/browser https://so.toutiao.com";
    const std::string head = base + " --remote-debugging-port=9999 --user-data-dir=\"/d/9999\"";
    LaunchOptions all;
    all.proxyServer = "http://10.0.0.1:3128";
    all.userAgent = "UA 1";
    all.startMaximized = 1;
    all.ignoreCertificateErrors = 1;
    all.keepDefaultBrowserCheck = 1;
    all.keepFirstRun = 1;
    all.noReferrers = 1;
    all.language = "zh-CN";
    all.disableJava = 1;
    all.disableImages = 1;
    all.disablePlugins = 1;
    all.singleProcess = 1;
    all.disableScripts = 1;
    all.disableWebSecurity = 1;
    all.windowX = 3;
    all.windowY = 4;
    all.windowWidth = 5;
    all.windowHeight = 6;
    LaunchOptions origin = programLaunchOptions();
    origin.windowX = 99999;
    origin.windowY = 5;
    LaunchOptions unplaced = programLaunchOptions();
    unplaced.windowX = 0;
    unplaced.windowHeight = 0;

    const struct {
        const char* name;
        LaunchOptions options;
        std::string extra;
        std::vector<std::string> extensions;
        bool root;
        std::string expected;
    } cases[] = {
        {"program's values",
         programLaunchOptions(),
         kProgramExtraSwitches,
         {},
         false,
         head + " --no-default-browser-check --no-first-run --window-position=10,10"
                " --window-size=\"1000,650\" --test-type"},
        {"99999 stands for 0",
         origin,
         "",
         {},
         false,
         head + " --no-default-browser-check --no-first-run --window-position=0,5"
                " --window-size=\"1000,650\""},
        {"a zero coordinate or size leaves the switch out",
         unplaced,
         "--a",
         {},
         false,
         head + " --no-default-browser-check --no-first-run --a"},
        {"extra switches with a leading space",
         LaunchOptions{},
         "  --a --b",
         {},
         false,
         head + " --no-default-browser-check --no-first-run  --a --b"},
        {"every option",
         all,
         "",
         {},
         false,
         head + " --proxy-server=\"http://10.0.0.1:3128\" --user-agent=\"UA 1\""
                " --start-maximized --ignore-certificate-errors --no-referrers --lang=\"zh-CN\""
                " --disable-java --disable-javascript --disable-images --disable-plugins"
                " --single-process --disable-web-security --window-position=3,4"
                " --window-size=\"5,6\""},
        {"extensions first, as root",
         LaunchOptions{},
         "--x",
         {"/d/9999/a", "/d/9999/b c"},
         true,
         base + " --load-extension=\"/d/9999/a,/d/9999/b c\""
                " --disable-features=DisableLoadExtensionCommandLineSwitch"
                " --remote-debugging-port=9999 --user-data-dir=\"/d/9999\""
                " --no-default-browser-check --no-first-run --no-sandbox --x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BrowserSwitches switches{9999, "/d/9999", c.options, c.extensions, c.extra, c.root};
        const std::string line = buildBrowserCommandLine(base, switches);
        EXPECT_EQ(line, c.expected);
        // The arguments started are the text's arguments.
        EXPECT_EQ(buildBrowserArguments(base, switches), splitCommandLine(line));
    }
}

TEST(BrowserCommandLine, ValuesCannotAddSwitches) {
    LaunchOptions options;
    options.userAgent = R"(x" --renderer-cmd-prefix="touch /tmp/owned)";
    const BrowserSwitches switches{9222, "/p", options, {}, "", false};
    const auto args = buildBrowserArguments("/usr/bin/chromium", switches);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--user-agent=" + options.userAgent), 1);
    for (const auto& arg : args) EXPECT_NE(arg.rfind("--renderer-cmd-prefix", 0), 0u) << arg;
}

TEST_F(LauncherTest, ProfileFolderIsMadeFreshFromTheTemplateAndExtensionsAreUnpackedAsAsked) {
    const fs::path root = newFolder();
    const fs::path templ = root / "template";
    fs::create_directories(templ / "sub");
    fs::create_directories(templ / "Default" / "sub");
    std::ofstream(templ / "Local State") << "state";
    std::ofstream(templ / "sub" / "skip") << "x";
    std::ofstream(templ / "Default" / "Preferences") << "prefs";
    std::ofstream(templ / "Default" / "sub" / "skip") << "x";
    const ProxyExtensionSettings proxy{ProxyMode::Http, "10.0.0.1", 3128, "", ""};
    const std::string nothing = (root / "no-such-browser").string();

    const struct {
        const char* name;
        std::string proxyServer;
        std::string extra;
        bool canvas;
        bool proxyLoaded;
    } cases[] = {
        {"proxy extension", "", "--test-type", false, true},
        {"proxy server option", "http://p:1", "", false, false},
        {"proxy server switch", "", "--test-type --Proxy-Server=http://p:1", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path profile = root / "profile";
        fs::create_directories(profile / "old");
        std::ofstream(profile / "old" / "cookie") << "stale";
        LaunchOptions options;
        options.proxyServer = c.proxyServer;
        int pid = -1;
        // Nothing starts, but the profile is prepared all the same.
        EXPECT_FALSE(launchBrowser(nothing, 9999, profile.string(), true, templ.string(), options,
                                   c.extra, &pid, proxy, c.canvas));
        EXPECT_EQ(pid, 0);
        EXPECT_FALSE(fs::exists(profile / "old"));
        EXPECT_TRUE(fs::exists(profile / "Local State"));
        EXPECT_TRUE(fs::exists(profile / "Default" / "Preferences"));
        EXPECT_FALSE(fs::exists(profile / "sub"));
        EXPECT_FALSE(fs::exists(profile / "Default" / "sub"));
        EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::exists(profile / "代理" / kProxyExtensionId / "1.2.7_0" / "background.js"),
                  c.proxyLoaded);
        EXPECT_EQ(fs::exists(profile / "canvas指纹"), c.canvas);
    }

    // The program's own values unpack nothing; without a fresh profile nothing is deleted.
    const fs::path kept = root / "kept";
    fs::create_directories(kept / "old");
    EXPECT_FALSE(launchBrowser(nothing, 9999, kept.string(), false, templ.string(),
                               programLaunchOptions(), kProgramExtraSwitches));
    EXPECT_TRUE(fs::exists(kept / "old"));
    EXPECT_FALSE(fs::exists(kept / "Local State"));
    EXPECT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);

    for (const char* bad : {"", "/", "//"}) {
        EXPECT_FALSE(launchBrowser(nothing, 9999, bad, true, std::nullopt, LaunchOptions{}, ""));
    }
    EXPECT_TRUE(fs::exists(root));
}

TEST_F(LauncherTest, LaunchAndAttachStartsAFreshBrowserAndReplacesAnEarlierOne) {
    const int port = newPort();
    const std::string profile = dataFolder() + "/" + std::to_string(port);
    fs::create_directories(profile);
    std::ofstream(profile + "/stale-marker") << "old profile";
    const std::string commandText = std::string(kChromium) + " about:blank";

    // A listening socket the browser could inherit (as a server of the program's would be).
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    struct stat listenerStat {};
    ASSERT_EQ(::fstat(listener, &listenerStat), 0);

    DevToolsEndpoint endpoint;
    const bool attached = launchAndAttach(endpoint, commandText, port, kHeadless);
    ::close(listener);
    ASSERT_TRUE(attached);
    EXPECT_FALSE(fs::exists(profile + "/stale-marker"));
    const auto first = currentPage();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->targetId().empty());
    EXPECT_EQ(endpoint.baseUrl(), "http://127.0.0.1:" + std::to_string(port));

    // The running process has exactly the arguments built for it (Debian's wrapper script
    // puts its own flags first).
    const auto pids = browserProcesses(port);
    ASSERT_EQ(pids.size(), 1u);
    const BrowserSwitches switches{port,
                                   profile,
                                   programLaunchOptions(),
                                   {},
                                   std::string(kProgramExtraSwitches) + " " + kHeadless,
                                   ::geteuid() == 0};
    const auto expected = buildBrowserArguments(commandText, switches);
    const auto running = commandLineOf(pids.front());
    ASSERT_GE(running.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(running.end() - static_cast<long>(expected.size() - 1),
                                       running.end()),
              std::vector<std::string>(expected.begin() + 1, expected.end()));
    for (const char* left : {"--disable-web-security", "--ignore-certificate-errors"}) {
        EXPECT_EQ(std::find(running.begin(), running.end(), left), running.end()) << left;
    }
    // It leads a session of its own, so it outlives the program that started it, and holds
    // nothing of the program's: no output stream, no socket.
    EXPECT_EQ(sessionOf(pids.front()), pids.front());
    const auto fds = openFiles(pids.front());
    EXPECT_EQ(fds.at(1), "/dev/null");
    EXPECT_EQ(fds.at(2), "/dev/null");
    const std::string inherited = "socket:[" + std::to_string(listenerStat.st_ino) + "]";
    for (const auto& [fd, target] : fds) EXPECT_NE(target, inherited) << fd;

    // A second launch on the port closes the first browser's pages and attaches anew.
    ASSERT_TRUE(launchAndAttach(endpoint, commandText, port, kHeadless));
    const auto second = currentPage();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->targetId(), first->targetId());
    EXPECT_EQ(listText(port).find(first->targetId()), std::string::npos);
    // The first browser ended: a headless one would otherwise keep the port.
    const auto after = browserProcesses(port);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after.front(), pids.front());
}

TEST_F(LauncherTest, APathThatStartsNothingFailsAtOnceWithItsReason) {
    const int port = newPort();
    DevToolsEndpoint endpoint;
    Status failure;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(launchAndAttach(endpoint, "/nonexistent/chromium about:blank", port, kHeadless, {},
                                 &failure));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(failure.text(), "/nonexistent/chromium: no such file");
}

TEST_F(LauncherTest, AProgramThatExitsCleanlyIsGivenThePollsForAPage) {
    // A launcher that hands its pages to a running browser exits with 0 at once.
    const std::string handsOver = (newFolder() / "hands-over").string();
    std::ofstream(handsOver) << "#!/bin/sh\nexit 0\n";
    fs::permissions(handsOver, fs::perms::owner_all);
    const int port = newPort();
    DevToolsEndpoint endpoint;
    Status failure;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(launchAndAttach(endpoint, handsOver, port, kHeadless, {}, &failure));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
    EXPECT_EQ(failure.text(), "no page answered on DevTools port " + std::to_string(port) +
                                  " within 10 s (" + handsOver + " exited with status 0)");
}

TEST_F(LauncherTest, ProxyExtensionAppliesItsLaunchSettingsAndTheProxyPage) {
    // Our page server answers as the proxy for a host that does not exist.
    test::PageServer proxy;
    ASSERT_TRUE(proxy.running());
    const std::string address = "http://quillmoor-proxy-check.test/page";
    proxy.setPage(address, "<title>through the proxy</title>");  // any query

    const int port = newPort();
    const ProxyExtensionSettings settings{ProxyMode::Http, "127.0.0.1", proxy.port(), "", ""};
    ASSERT_GT(launchWithExtensions(newFolder() / "profile", port, settings, false), 0);
    const std::string worker =
        std::string("chrome-extension://") + kProxyExtensionId + "/background.js";
    EXPECT_TRUE(
        test::eventually([&] { return listText(port).find(worker) != std::string::npos; }, 20s));

    // The settings written into the extension at launch take effect as its worker starts.
    Tab tab(port, firstPageId(port));
    ASSERT_TRUE(tab.connect());
    ASSERT_TRUE(test::eventually([&] { return tab.navigate(address); }, 10s));
    EXPECT_EQ(tab.evaluate("document.title"), "\"through the proxy\"");

    // The proxy page switches to a direct connection and back, closing its tab each time.
    DevToolsEndpoint endpoint;
    endpoint.setPort(port);
    EXPECT_TRUE(endpoint.applyProxy(ProxyMode::Direct, "", 0, "", ""));
    EXPECT_FALSE(tab.navigate(address + "?direct"));
    EXPECT_TRUE(endpoint.applyProxy(ProxyMode::Http, "127.0.0.1", proxy.port(), "", ""));
    EXPECT_TRUE(tab.navigate(address + "?again"));
}

// Draws a fixed picture and reads it back three ways.
constexpr const char* kCanvasReads = R"((async () => {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 32;
  const context = canvas.getContext('2d');
  context.fillStyle = 'rgb(51, 102, 153)';
  context.fillRect(0, 0, 64, 32);
  context.fillStyle = 'rgb(200, 40, 10)';
  context.fillRect(8, 8, 24, 12);
  const pixels = context.getImageData(0, 0, 64, 32).data;
  let sum = 0;
  for (const value of pixels) sum += value;
  const blob = await new Promise((done) => canvas.toBlob(done));
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let blobSum = 0;
  for (const value of bytes) blobSum = (blobSum * 31 + value) >>> 0;
  return [canvas.toDataURL(), sum, blobSum].join('|');
})())";

class CanvasExtensionTest : public LauncherTest {};

TEST_F(CanvasExtensionTest, CanvasReadsDifferFromTheUnpatchedBrowser) {
    test::PageServer& pages = test::sharedPageServer();
    pages.setPage("/canvas.html", "<!DOCTYPE html><title>canvas</title>");
    const std::string address = pages.url("/canvas.html");

    // The shared test browser has no extension: its reads are the unpatched values.
    DevToolsEndpoint plainEndpoint;
    plainEndpoint.setPort(test::sharedChromium().port());
    const std::string plainTarget = plainEndpoint.newTarget("about:blank");
    ASSERT_FALSE(plainTarget.empty());
    std::string unpatched;
    {
        Tab plain(test::sharedChromium().port(), plainTarget);
        ASSERT_TRUE(plain.connect());
        ASSERT_TRUE(plain.navigate(address));
        unpatched = plain.evaluate(kCanvasReads);
    }
    plainEndpoint.closeTarget(plainTarget);
    ASSERT_GT(unpatched.size(), 30u);

    const int port = newPort();
    const int pid = launchWithExtensions(newFolder() / "profile", port, {}, true);
    ASSERT_GT(pid, 0);
    // Started by process creation, the browser runs in its own folder.
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error),
              fs::path(kChromium).parent_path());
    Tab tab(port, firstPageId(port));
    ASSERT_TRUE(tab.connect());
    ASSERT_TRUE(tab.navigate(address));
    const std::string first = tab.evaluate(kCanvasReads);
    const std::string second = tab.evaluate(kCanvasReads);
    ASSERT_GT(first.size(), 30u);

    // Each of the three reads differs from the unpatched one; within a page they agree.
    const auto parts = [](const std::string& text) {
        std::vector<std::string> out;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, '|');) out.push_back(part);
        return out;
    };
    const auto plainParts = parts(unpatched);
    const auto firstParts = parts(first);
    ASSERT_EQ(plainParts.size(), 3u);
    ASSERT_EQ(firstParts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(firstParts[i], plainParts[i]) << i;
    EXPECT_EQ(first, second);
    EXPECT_EQ(tab.evaluate("CanvasRenderingContext2D.prototype.getImageData.name"),
              "\"getImageData\"");
}

}  // namespace
}  // namespace qm
