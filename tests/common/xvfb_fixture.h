#pragma once

// A real X server for tests: Xvfb on a free display number (chosen by the server itself via
// -displayfd), optionally with openbox, and a helper that runs X tools (xdotool, xclip, xwd)
// against it with a time-out while the calling thread keeps handling its messages.
//
// Use once per test binary, before the window layer opens its display:
//   static XvfbServer server;  ASSERT_TRUE(server.start());  (sets DISPLAY)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/message_pump.h"

extern char** environ;

namespace qm::test {

struct ToolResult {
    int exitCode = -1;  // -1: could not start or timed out
    std::string output;
};

// Starts argv with stdout captured, waits at most `timeout`, pumping the calling thread's
// messages meanwhile (a selection request from xclip must be answered while it runs).
inline ToolResult runTool(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    ToolResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A tool that forks into the background (xclip) must not hold our pipes open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool exited = false;
    for (;;) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        if (exited) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            continue;  // read what is left
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(fds[0]);
            return result;
        }
        pumpMessages(std::chrono::milliseconds(5));
    }
    ::close(fds[0]);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Starts a server process (Xvfb, openbox) with stdout and stderr on /dev/null and `fd3`, when
// given, as its descriptor 3. It inherits no other descriptor (a death test's pipe kept open by
// a server would hang the test) and gets SIGTERM when the starting thread ends, so a crashed or
// killed test leaves no server behind (so start it from a thread that lives as long as it).
// -1 when it cannot start.
inline pid_t startServerProcess(const std::vector<std::string>& argv, int fd3 = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: other threads may hold locks.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // Out of the way of the low numbers first, so no dup2 overwrites a source.
        const int three = fd3 >= 0 ? ::fcntl(fd3, F_DUPFD, 10) : -1;
        const int null = ::fcntl(devNull, F_DUPFD, 10);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (three >= 0) ::dup2(three, 3);
        ::closefrom(three >= 0 ? 4 : 3);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(devNull);
    return pid;
}

class XvfbServer {
  public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { stop(); }

    // Starts the server and points DISPLAY at it. A set QM_TEST_DISPLAY reuses that display.
    bool start() {
        if (const char* given = std::getenv("QM_TEST_DISPLAY")) {
            display_ = given;
            ::setenv("DISPLAY", given, 1);
            return true;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        server_ = startServerProcess({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp", "-noreset"},
                                     fds[1]);
        ::close(fds[1]);
        if (server_ <= 0) {
            ::close(fds[0]);
            server_ = -1;
            return false;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd fd{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            if (::poll(&fd, 1, 200) <= 0) continue;
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            stop();
            return false;
        }
        number.erase(number.find('\n'));
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        return true;
    }

    // openbox for what needs a window manager (stacking, activation, placement).
    bool startWindowManager() {
        if (manager_ > 0) return true;
        manager_ = startServerProcess({"openbox", "--sm-disable"});
        if (manager_ <= 0) {
            manager_ = -1;
            return false;
        }
        // openbox announces itself before it has finished starting, and a window shown
        // meanwhile is never activated: ready once a probe window shown afterwards becomes the
        // active one (a probe that came too early is replaced).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t probe = startServerProcess({"xmessage", "-title", kProbeTitle, "ready?"});
            if (probe <= 0) return false;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            bool ready = false;
            while (!ready && std::chrono::steady_clock::now() < giveUp) {
                const std::string id = runTool({"xdotool", "search", "--name", kProbeTitle}).output;
                ready = !id.empty() && id == runTool({"xdotool", "getactivewindow"}).output;
                if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            stopChild(probe);
            if (ready) return true;
        }
        return false;
    }

    void stopWindowManager() { stopChild(manager_); }

    void stop() {
        stopWindowManager();
        stopChild(server_);
    }

    [[nodiscard]] const std::string& display() const { return display_; }

  private:
    static constexpr const char* kProbeTitle = "quillmoor-test-wm-probe";

    static void stopChild(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
};

}  // namespace qm::test

namespace qm::test {

// The root window as the server shows it, read through xwd (0xRRGGBB per pixel).
class Screenshot {
  public:
    // The whole screen, or one window given by its X id (then with its alpha byte).
    bool grab(const std::string& windowId = {}) {
        keepAlpha_ = !windowId.empty();
        const auto result =
            runTool(keepAlpha_ ? std::vector<std::string>{"xwd", "-id", windowId, "-silent"}
                               : std::vector<std::string>{"xwd", "-root", "-silent"},
                    std::chrono::seconds(20));
        if (result.exitCode != 0 || result.output.size() < 100) return false;
        const std::string& d = result.output;
        const auto field = [&d](std::size_t index) {
            const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + index * 4;
            return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        };
        const std::uint32_t headerSize = field(0);
        width_ = static_cast<int>(field(4));
        height_ = static_cast<int>(field(5));
        msbFirst_ = field(7) == 1;
        bitsPerPixel_ = static_cast<int>(field(11));
        bytesPerLine_ = static_cast<int>(field(12));
        const std::uint32_t colours = field(19);
        offset_ = headerSize + colours * 12;
        // With windows of several depths on screen xwd reports 24 bits in 32-bit cells.
        bytesPerPixel_ = width_ > 0 ? bytesPerLine_ / width_ : 0;
        if ((bitsPerPixel_ != 32 && bitsPerPixel_ != 24) || bytesPerPixel_ < 3 ||
            d.size() < offset_ + static_cast<std::size_t>(bytesPerLine_) * height_) {
            return false;
        }
        data_ = d;
        return true;
    }
    [[nodiscard]] std::uint32_t pixel(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data()) + offset_ +
                        static_cast<std::size_t>(y) * bytesPerLine_ +
                        static_cast<std::size_t>(x) * bytesPerPixel_;
        const std::uint32_t v = msbFirst_
                                    ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                          (std::uint32_t{p[2]} << 8) | p[3]
                                    : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                                          (std::uint32_t{p[1]} << 8) | p[0];
        return keepAlpha_ ? v : (v & 0xFFFFFF);
    }

  private:
    std::string data_;
    std::size_t offset_ = 0;
    int width_ = 0;
    int height_ = 0;
    int bytesPerLine_ = 0;
    int bitsPerPixel_ = 0;
    int bytesPerPixel_ = 4;
    bool msbFirst_ = false;
    bool keepAlpha_ = false;
};

}  // namespace qm::test
