#pragma once

// Shared set-up of the kit's window tests: one Xvfb per test binary (openbox on request), the
// kit started, and helpers that pump messages, read the control tree back through describe()
// and drive real input through xdotool.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/image.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "support/message_pump.h"
#include "tests/common/waiting.h"
#include "tests/common/xvfb_fixture.h"
#include "ui/host.h"
#include "ui/kit.h"

#ifdef QM_SANITIZED
// pango keeps its fontconfig font map for the life of the process; that is not our leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
#if defined(__SANITIZE_THREAD__)
// cairo hands out its pattern objects from a pool kept with atomics the race detector cannot
// see in the uninstrumented library, so two threads painting (a window and a message box of a
// worker) look as if they wrote the same pattern.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcairo.so\n";
}
#endif

namespace qm::test {

using namespace std::chrono_literals;

inline XvfbServer& xServer() {
    static XvfbServer instance;
    return instance;
}

class KitEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(xServer().start()) << "Xvfb did not start";
        ::setenv("XMODIFIERS", "@im=quillmoor-absent", 1);
        ASSERT_TRUE(initKit());
        installMessagePump();
    }
    void TearDown() override {
        closeThreadDisplay();
        xServer().stop();
    }
};

// Handles what is queued now (posted work, redraws) without waiting.
inline void settle() {
    for (int i = 0; i < 20; ++i) pumpMessages(0ms);
}

// The host's control tree, parsed.
inline JsonDocument describeHost(UiHost& host) {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(host.describe()));
    return doc;
}

// The first control (depth first) whose field `key` has the text `value`.
inline JsonValue findControl(JsonValue list, const std::string& key, const std::string& value) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        JsonValue c = list.at(i);
        if (c.findMember(key).getString() == value) return c;
        if (JsonValue inner = findControl(c.findMember("children"), key, value)) return inner;
    }
    return {};
}

inline JsonValue findByTag(JsonDocument& doc, const std::string& tag) {
    return findControl(doc.findMember("controls"), "tag", tag);
}

// A part of the screen as the server shows it (through ImageMagick's import, which copes with
// windows of several depths); 0xAARRGGBB pixels, empty on failure.
inline Surface screenArea(const Rect& r) {
    char path[] = "/tmp/qm-screen-XXXXXX.png";
    const int fd = ::mkstemps(path, 4);
    if (fd < 0) return {};
    ::close(fd);
    const std::string geometry = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                                 std::to_string(r.x) + "+" + std::to_string(r.y);
    const auto result =
        runTool({"import", "-window", "root", "-crop", geometry, path}, std::chrono::seconds(20));
    Surface out;
    if (result.exitCode == 0) {
        Image image = Image::fromFile(path);
        if (!image.empty()) {
            out = Surface(image.width(), image.height());
            out.copyRect(image.frame(), image.frame().bounds());
        }
    }
    ::unlink(path);
    return out;
}

inline ToolResult xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
}

// Types `text` a character at a time where `shown` reads the text, the caret at its end; true
// when all of it arrived. xdotool types a character missing from the key map by binding a spare
// key to it for a moment, and a key read after the binding went back is lost (most often on a
// loaded machine): such a character is typed again.
inline bool typeCharacters(const std::string& text, const std::function<std::string()>& shown) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) {
            ++n;
        }
        const std::string character = text.substr(i, n);
        const std::string expected = shown() + character;
        for (int attempt = 0; attempt < 5 && shown() != expected; ++attempt) {
            xdotool({"type", character});
            pumpUntil([&] { return shown() == expected; }, std::chrono::seconds(2));
        }
        if (shown() != expected) return false;
        i += n;
    }
    return true;
}

// Runs xdotool after moving the pointer to a screen point and waiting until it got there
// (--sync waits for a motion, which never comes when the pointer is there already).
inline ToolResult xdotoolFrom(Point start, const std::vector<std::string>& then) {
    std::vector<std::string> args{"mousemove"};
    if (cursorPosition() != start) args.push_back("--sync");
    args.push_back(std::to_string(start.x));
    args.push_back(std::to_string(start.y));
    args.insert(args.end(), then.begin(), then.end());
    return xdotool(args);
}

// Gives a window of this thread the keyboard on the server and waits until it holds it. Without
// a window manager keys otherwise go to the window under the pointer, and a window the server
// has not mapped yet cannot take the focus, so the request is repeated until it holds.
inline bool giveKeyboardTo(WindowHandle window) {
    return pumpUntil([&] {
        if (activeWindow() == window) return true;
        (void)setForegroundWindow(window);
        return false;
    });
}

// Moves the pointer to a window point (screen coordinates from the window's place).
inline void moveTo(WindowHandle window, Point at) {
    const Point p = clientToScreen(window, at);
    // --sync waits for the pointer to move, which it never does when it is there already.
    if (cursorPosition() == p) return;
    xdotool({"mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)});
}

}  // namespace qm::test
