#pragma once

// A real X server for tests: Xvfb on a free display number (chosen by the server itself via
// -displayfd), optionally with openbox, and a helper that runs X tools (xdotool, xclip, xwd)
// against it with a time-out while the calling thread keeps handling its messages.
//
// Use once per test binary, before the window layer opens its display:
//   static XvfbServer server;  ASSERT_TRUE(server.start());  (sets DISPLAY)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/message_pump.h"

namespace qm::test {

struct ToolResult {
    int exitCode = -1;  // -1: could not start or timed out
    std::string output;
};

// Starts argv with stdout captured (and `input` as its standard input when given), waits at
// most `timeout`, pumping the calling thread's messages meanwhile (a selection request from
// xclip must be answered while it runs).
ToolResult runTool(const std::vector<std::string>& argv,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                   const std::string& input = {});

// Starts a server process (Xvfb, openbox) with stdout and stderr on /dev/null and `fd3`, when
// given, as its descriptor 3. It inherits no other descriptor (a death test's pipe kept open by
// a server would hang the test) and gets SIGTERM when the starting thread ends, so a crashed or
// killed test leaves no server behind (so start it from a thread that lives as long as it).
// -1 when it cannot start.
pid_t startServerProcess(const std::vector<std::string>& argv, int fd3 = -1);

class XvfbServer {
  public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { stop(); }

    // Starts the server and points DISPLAY at it. A set QM_TEST_DISPLAY reuses that display.
    bool start();

    // openbox for what needs a window manager (stacking, activation, placement).
    bool startWindowManager();

    void stopWindowManager() { stopChild(manager_); }

    void stop() {
        stopWindowManager();
        stopChild(server_);
    }

    [[nodiscard]] const std::string& display() const { return display_; }

  private:
    static void stopChild(pid_t& pid);

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
};

// The root window as the server shows it, read through xwd (0xRRGGBB per pixel).
class Screenshot {
  public:
    // The whole screen, or one window given by its X id (then with its alpha byte).
    bool grab(const std::string& windowId = {});
    [[nodiscard]] std::uint32_t pixel(int x, int y) const;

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
