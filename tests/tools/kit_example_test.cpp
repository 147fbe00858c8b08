// The kit example program on a real X server: it shows its window, counts clicks on its
// button (mouse and Alt+C) and ends on its close box.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/xvfb_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::runTool;

// The example with its standard output on a pipe we read line by line.
class ExampleProcess {
  public:
    bool start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::string path = QM_BINARY_DIR "/tools/quillmoor-kit-example";
        char* argv[] = {path.data(), nullptr};
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        out_ = fds[0];
        return true;
    }
    ~ExampleProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ExampleProcess() = default;
    ExampleProcess(const ExampleProcess&) = delete;
    ExampleProcess& operator=(const ExampleProcess&) = delete;

    // The next line of output; empty after the time-out.
    std::string readLine(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit code, or -1 when it has not ended in time.
    int waitExit(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

TEST(KitExample, CountsClicksAndClosesFromItsCloseBox) {
    test::XvfbServer server;
    ASSERT_TRUE(server.start());
    ExampleProcess example;
    ASSERT_TRUE(example.start());
    const auto found = runTool(
        {"xdotool", "search", "--sync", "--name", "^Quillmoor kit example$", "getwindowgeometry"});
    ASSERT_EQ(found.exitCode, 0);
    int left = -1;
    int top = -1;
    const auto at = found.output.find("Position: ");
    ASSERT_NE(at, std::string::npos) << found.output;
    ASSERT_EQ(std::sscanf(found.output.c_str() + at, "Position: %d,%d", &left, &top), 2);
    // Centred on the 1280 x 800 screen when no window manager places it.
    EXPECT_EQ(left, (1280 - 360) / 2);
    EXPECT_EQ(top, (800 - 200) / 2);

    const auto point = [&](int x, int y) {
        return std::vector<std::string>{"xdotool", "mousemove", std::to_string(left + x),
                                        std::to_string(top + y)};
    };
    auto click = point(180, 142);  // the button's centre
    click.insert(click.end(), {"click", "1"});
    ASSERT_EQ(runTool(click).exitCode, 0);
    EXPECT_EQ(example.readLine(), "clicked 1");

    // Pressed on the button but released elsewhere: no click.
    auto away = point(180, 142);
    away.insert(away.end(), {"mousedown", "1", "mousemove", std::to_string(left + 20),
                             std::to_string(top + 180), "mouseup", "1"});
    ASSERT_EQ(runTool(away).exitCode, 0);

    // The underlined letter (the pointer rests over the window, which has the keyboard).
    ASSERT_EQ(runTool({"xdotool", "key", "alt+c"}).exitCode, 0);
    EXPECT_EQ(example.readLine(), "clicked 2");

    auto close = point(360 - 22, 16);
    close.insert(close.end(), {"click", "1"});
    ASSERT_EQ(runTool(close).exitCode, 0);
    EXPECT_EQ(example.waitExit(), 0);
    EXPECT_EQ(example.readLine(1s), "");  // nothing more was printed
}

}  // namespace
}  // namespace qm
