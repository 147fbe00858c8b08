// The real program driven from outside with xdotool under Xvfb and openbox: the browser
// opened with the button, a run started and the window closed in the middle of it; and the
// program without a display.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collect/browser_backend.h"
#include "tests/common/child_process.h"
#include "tests/common/programs.h"
#include "tests/common/waiting.h"
#include "tests/common/xvfb_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::runTool;
namespace fs = std::filesystem;

const std::string kProgram = std::string(QM_BINARY_DIR) + "/app/quillmoor";

bool browserAnswers() {
    return runTool({"curl", "-sf", "--max-time", "2", "http://127.0.0.1:9999/json/version"})
               .exitCode == 0;
}

void clickAt(int x, int y) {
    runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    runTool({"xdotool", "click", "1"});
}

// The program's run files (its data folder is its own build folder).
std::set<std::string> runFiles() {
    std::set<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(QM_BINARY_DIR "/app/runs", error)) {
        if (entry.path().extension() == ".tsv") files.insert(entry.path().string());
    }
    return files;
}

// The X id of the program's visible window; empty when there is none.
std::string windowId() {
    const auto found = runTool({"xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$"});
    if (found.exitCode != 0) return {};
    return found.output.substr(0, found.output.find('\n'));
}

// Closes the window as a user does (Alt+F4 to the active window) and waits for the process to
// end; under load the keys may come before the window takes them, so they are sent again.
bool closeAndWait(const std::string& id, pid_t pid, int& status) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        runTool({"xdotool", "windowactivate", "--sync", id});
        runTool({"xdotool", "key", "--window", id, "alt+F4"});
        if (eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) return true;
    }
    return false;
}

// The program with our standard output and error, so its trace shows in a failing test's log.
pid_t spawnProgram(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    return test::startProgram(args,
                              {.output = test::kInheritStream, .errors = test::kInheritStream});
}

TEST(MainWindowProcessTest, ClosingMidRunExitsZeroAndLeavesTheBrowser) {
    test::XvfbServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.startWindowManager());
    // A browser a test before closed may take a moment to go.
    ASSERT_TRUE(eventually([] { return !browserAnswers(); }, 30s))
        << "something already listens on port 9999";

    const pid_t pid = spawnProgram({"--demo", "手机"});
    ASSERT_GT(pid, 0);
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = windowId()).empty(); }, 30s));
    std::this_thread::sleep_for(300ms);  // the show animation, so the place is final
    const auto geometry = runTool({"xdotool", "getwindowgeometry", "--shell", id});
    int left = 0;
    int top = 0;
    const auto at = geometry.output.find("X=");
    ASSERT_NE(at, std::string::npos) << geometry.output;
    ASSERT_EQ(std::sscanf(geometry.output.c_str() + at, "X=%d\nY=%d", &left, &top), 2);
    EXPECT_EQ(left, 50);
    EXPECT_EQ(top, 50);

    clickAt(left + 467, top + 45);  // 打开浏览器
    ASSERT_TRUE(eventually(browserAnswers, 90s));
    // The browser's window opened over ours.
    runTool({"xdotool", "windowactivate", "--sync", id});
    const std::set<std::string> before = runFiles();
    clickAt(left + 441, top + 246);  // 开始采集
    // Mid-run: the run's file has rows.
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& file : runFiles()) {
                if (before.contains(file)) continue;
                std::ifstream in(file);
                std::string line;
                if (std::getline(in, line)) return true;
            }
            return false;
        },
        60s));

    int status = -1;
    ASSERT_TRUE(closeAndWait(id, pid, status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(browserAnswers());

    BrowserCollectorBackend browser(9999);
    browser.closeBrowser();
    EXPECT_TRUE(eventually([] { return !browserAnswers(); }, 20s));
    for (const std::string& file : runFiles()) {
        if (before.contains(file)) continue;
        std::error_code error;
        fs::remove(file, error);
        fs::remove(fs::path(file).replace_extension(".state"), error);
    }
}

// One window per user: a second start brings the open window forward and ends; the lock
// ends with its process however that ends; the command line is not held back.
TEST(MainWindowProcessTest, ASecondStartBringsTheOpenWindowForward) {
    test::XvfbServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.startWindowManager());

    const pid_t first = spawnProgram({});
    ASSERT_GT(first, 0);
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = windowId()).empty(); }, 30s));
    runTool({"xdotool", "windowminimize", "--sync", id});
    ASSERT_TRUE(eventually([&] { return windowId().empty(); }, 10s));

    const auto second = runTool({kProgram}, 30s);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(eventually(
        [&] {
            const auto active = runTool({"xdotool", "getactivewindow"});
            return windowId() == id && active.output == id + "\n";
        },
        10s));
    const auto visible = runTool({"xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$"});
    EXPECT_EQ(visible.output, id + "\n");
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first window ended";

    const auto cli = runTool({kProgram, "collect", "--help"});
    EXPECT_EQ(cli.exitCode, 0);
    EXPECT_NE(cli.output.find("quillmoor collect"), std::string::npos) << cli.output;

    // Killed, the first leaves no lock behind: the next start opens a window of its own.
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ASSERT_TRUE(eventually([&] { return windowId().empty(); }, 10s));
    const pid_t third = spawnProgram({});
    ASSERT_GT(third, 0);
    ASSERT_TRUE(eventually([&] { return !(id = windowId()).empty(); }, 30s));
    int status = -1;
    ASSERT_TRUE(closeAndWait(id, third, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(MainWindowProcessTest, WithoutADisplayTheWindowPointsToTheCommandLine) {
    // Standard error only.
    test::ChildProcess program({kProgram},
                               {.capture = test::Capture::Errors, .environment = {"DISPLAY"}});
    const std::string out = program.readAll();
    EXPECT_EQ(program.wait(30s), 1) << out;
    const auto firstEnd = out.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << out;
    EXPECT_NE(out.substr(0, firstEnd).find("quillmoor collect"), std::string::npos) << out;
    EXPECT_EQ(out.substr(firstEnd + 1), "") << "one line";
}

}  // namespace
}  // namespace qm
