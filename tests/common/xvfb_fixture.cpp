/*
 * Starts external X programs as child processes for tests and reads what they produce. runTool
 * captures a tool's standard output through a non-blocking pipe, optionally gives it a short input
 * written before the start, and polls for its exit while pumping the calling thread's messages
 * until a deadline. XvfbServer either reuses a display named in the environment or starts Xvfb,
 * learns its display number from descriptor 3 and sets DISPLAY. startWindowManager adds openbox
 * and waits until a probe window really becomes active. stopChild ends a child with SIGTERM, then
 * SIGKILL after about two seconds; Screenshot runs xwd through runTool and reads pixels from the
 * stored dump using the big-endian words of its header.
 */
#include "tests/common/xvfb_fixture.h"

#include <fcntl.h>
#include <poll.h>

#include <cstdlib>

#include "tests/common/programs.h"

namespace qm::test {

ToolResult runTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                   const std::string& input) {
    // exitCode stays -1 on every early return, so a failed pipe, write or start reads the same as
    // a timeout.
    ToolResult result;
    int output[2];
    // O_CLOEXEC keeps both ends out of any program started later, where a stray copy of the write
    // end would hold the pipe open.
    if (::pipe2(output, O_CLOEXEC) != 0) return result;
    // Stays {-1, -1} when there is no input: the child then gets kNullStream, and the cleanup
    // steps skip both ends.
    int in[2] = {-1, -1};
    // Written whole before the start: an input is a few words, well inside a pipe's buffer.
    if (!input.empty() &&
        (input.size() > 16384 || ::pipe2(in, O_CLOEXEC) != 0 ||
         ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))) {
        // Input over 16384 bytes, a failed pipe or a short write all end here; only the
        // descriptors actually opened are closed.
        for (const int fd : {output[0], output[1], in[0], in[1]}) {
            if (fd >= 0) ::close(fd);
        }
        return result;
    }
    // Closing the write end now lets the child see end of file right after the input.
    if (in[1] >= 0) ::close(in[1]);
    const pid_t pid = startProgram(
        argv,
        {.input = in[0] >= 0 ? in[0] : kNullStream, .output = output[1], .errors = kInheritStream});
    ::close(output[1]);
    // Afterwards the parent holds only the read end of the output pipe.
    if (in[0] >= 0) ::close(in[0]);
    if (pid < 0) {
        ::close(output[0]);
        return result;
    }
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool exited = false;
    // Each pass drains what is readable and then checks for exit; after the exit, one more pass
    // drains the rest before the break.
    for (;;) {
        char buffer[4096];
        ssize_t n;
        // With O_NONBLOCK an empty pipe makes read return -1 at once instead of blocking the loop.
        while ((n = ::read(output[0], buffer, sizeof buffer)) > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        if (exited) break;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            continue;  // read what is left
        }
        // On timeout the child is killed and reaped; output read so far is kept, but exitCode
        // stays -1.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(output[0]);
            return result;
        }
        // Pumping messages instead of sleeping lets this thread answer requests the tool waits on,
        // such as an xclip selection request, while pacing the loop.
        pumpMessages(std::chrono::milliseconds(5));
    }
    ::close(output[0]);
    // Death by a signal also gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

pid_t startServerProcess(const std::vector<std::string>& argv, int fd3) {
    return startProgram(argv, {.fd3 = fd3, .parentDeathSignal = SIGTERM});
}

bool XvfbServer::start() {
    // With a given display no process starts and server_ stays -1, so stop() leaves that server
    // alone.
    if (const char* given = std::getenv("QM_TEST_DISPLAY")) {
        display_ = given;
        ::setenv("DISPLAY", given, 1);
        return true;
    }
    int fds[2];
    // fds[1] becomes Xvfb's descriptor 3, where -displayfd 3 makes the server write its display
    // number.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    server_ = startServerProcess(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        fds[1]);
    ::close(fds[1]);
    // A pid of 0 also counts as failure; server_ is set back to -1 so stopChild skips it.
    if (server_ <= 0) {
        ::close(fds[0]);
        server_ = -1;
        return false;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd fd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until a newline arrives or 20 seconds pass, polling 200 ms at a time; for example
    // "99\n" gives number "99" and display ":99".
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&fd, 1, 200) <= 0) continue;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End of file or a read error means no number will come.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // stop() ends the Xvfb process started above.
        stop();
        return false;
    }
    number.erase(number.find('\n'));
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

bool XvfbServer::startWindowManager() {
    static constexpr const char* kProbeTitle = "quillmoor-test-wm-probe";
    // A second call while openbox runs starts nothing.
    if (manager_ > 0) return true;
    manager_ = startServerProcess({"openbox", "--sm-disable"});
    if (manager_ <= 0) {
        manager_ = -1;
        return false;
    }
    // openbox announces itself before it has finished starting, and a window shown meanwhile
    // is never activated: ready once a probe window shown afterwards becomes the active one
    // (a probe that came too early is replaced).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t probe = startServerProcess({"xmessage", "-title", kProbeTitle, "ready?"});
        // A probe that cannot start ends the wait with false, with openbox left running.
        if (probe <= 0) return false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < giveUp) {
            const std::string id = runTool({"xdotool", "search", "--name", kProbeTitle}).output;
            // An empty search result never counts as ready, even when getactivewindow also prints
            // nothing.
            ready = !id.empty() && id == runTool({"xdotool", "getactivewindow"}).output;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The probe is stopped whether it passed or not, so each attempt starts a fresh window.
        stopChild(probe);
        if (ready) return true;
    }
    return false;
}

void XvfbServer::stopChild(pid_t& pid) {
    // Non-positive pids are skipped, so repeated calls after a stop do nothing.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Up to 100 checks 20 ms apart, about two seconds, for the child to exit on SIGTERM before
    // SIGKILL.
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

bool Screenshot::grab(const std::string& windowId) {
    keepAlpha_ = !windowId.empty();
    const auto result =
        runTool(keepAlpha_ ? std::vector<std::string>{"xwd", "-id", windowId, "-silent"}
                           : std::vector<std::string>{"xwd", "-root", "-silent"},
                std::chrono::seconds(20));
    // 100 bytes covers every header word read below; the last is field 19, at bytes 76 to 79.
    if (result.exitCode != 0 || result.output.size() < 100) return false;
    const std::string& d = result.output;
    // Reads the 32-bit big-endian word at position index; for example index 4 reads bytes 16 to
    // 19.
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
    // Pixel data starts after the header and the colour map, at 12 bytes per colour entry.
    offset_ = headerSize + colours * 12;
    // With windows of several depths on screen xwd reports 24 bits in 32-bit cells.
    bytesPerPixel_ = width_ > 0 ? bytesPerLine_ / width_ : 0;
    // Also refuses a dump too short for height_ full lines after offset_, so pixel() never indexes
    // past data_.
    if ((bitsPerPixel_ != 32 && bitsPerPixel_ != 24) || bytesPerPixel_ < 3 ||
        d.size() < offset_ + static_cast<std::size_t>(bytesPerLine_) * height_) {
        return false;
    }
    // The whole dump is kept, header included, since offset_ counts from its start.
    data_ = d;
    return true;
}

std::uint32_t Screenshot::pixel(int x, int y) const {
    // Coordinates outside the image give 0.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data()) + offset_ +
                    static_cast<std::size_t>(y) * bytesPerLine_ +
                    static_cast<std::size_t>(x) * bytesPerPixel_;
    // msbFirst_ comes from the dump's byte-order word; four bytes are read per pixel in that
    // order.
    const std::uint32_t v = msbFirst_ ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                            (std::uint32_t{p[2]} << 8) | p[3]
                                      : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                                            (std::uint32_t{p[1]} << 8) | p[0];
    // Full-screen grabs drop the top byte and give 0xRRGGBB; window grabs keep it as alpha.
    return keepAlpha_ ? v : (v & 0xFFFFFF);
}

}  // namespace qm::test
