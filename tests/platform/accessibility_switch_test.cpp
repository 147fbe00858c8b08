// When the bridge starts: each case runs this binary again as a probe (the decision is made
// once per process) with the switches of the case, on a private session bus whose desktop
// accessibility switch is off or on.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/accessibility.h"
#include "platform/window.h"
#include "tests/common/accessibility_bus.h"
#include "tests/common/waiting.h"
#include "tests/common/xvfb_fixture.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

int bridgeLibrariesLoaded();

// What a desktop does when its screen reader starts.
constexpr const char* kTurnScreenReaderOn = R"(
import dbus
proxy = dbus.SessionBus().get_object('org.a11y.Bus', '/org/a11y/bus')
proxy.Set('org.a11y.Status', 'ScreenReaderEnabled', dbus.Boolean(True),
          dbus_interface='org.freedesktop.DBus.Properties')
)";

// The probe: decides, waits a while for the bridge, and prints what became of it, with what
// the decision added to the process once it is made (descriptors, threads).
TEST(AccessibilityProbe, Run) {
    if (std::getenv("QM_ACCESSIBILITY_PROBE") == nullptr) GTEST_SKIP() << "run by the cases";
    installMessagePump();
    pumpFor(10ms);  // the thread's queue (its wake descriptor) exists before the count
    // So does a sanitizer's own background thread, which it starts with the first thread.
    std::thread([] {}).join();
    const std::size_t fds = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");
    const auto before = std::chrono::steady_clock::now();
    startAccessibilityWhenWanted();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - before);
    const bool active = pumpUntil([] { return accessibilityActive(); }, 3s);
    const auto untilActive = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - before);
    // Reported, not checked: how long the decision holds up the caller, and the start.
    std::printf("start_us=%lld\n", static_cast<long long>(took.count()));
    if (active) std::printf("active_after_ms=%lld\n", static_cast<long long>(untilActive.count()));
    std::printf("active=%d\n", active ? 1 : 0);
    if (!active && std::string_view(std::getenv("QM_ACCESSIBILITY_PROBE")) == "later") {
        // A screen reader started after the program: the desktop turns its switch on.
        const auto turnedOn = std::chrono::steady_clock::now();
        (void)runTool({"/usr/bin/python3", "-c", kTurnScreenReaderOn});
        const bool late = pumpUntil([] { return accessibilityActive(); }, 5s);
        const auto lines = runAtSpiReader("say(application() is not None)", {}, 10s);
        const auto found = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - turnedOn);
        std::printf("later_active=%d\n", late ? 1 : 0);
        std::printf("later_found=%s\n", lines.empty() ? "none" : lines.front().c_str());
        std::printf("later_found_ms=%lld\n", static_cast<long long>(found.count()));
    } else if (!active) {
        std::printf("added_fds=%zu\n", entriesIn("/proc/self/fd") - fds);
        std::printf("added_threads=%zu\n", entriesIn("/proc/self/task") - threads);
        std::printf("bridge_libraries=%d\n", bridgeLibrariesLoaded());
    }
    std::fflush(stdout);
}

// How many of the bridge's run-time libraries are mapped into this process.
int bridgeLibrariesLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        for (const char* name : {"libatk-bridge-2.0", "libatspi", "libdbus-1"}) {
            if (line.find(name) != std::string::npos) found.insert(name);
        }
    }
    return static_cast<int>(found.size());
}

std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

struct SwitchCase {
    const char* what;
    std::vector<std::string> environment;
    bool active;
    const char* traced;  // the reason the trace gives (a11y area)
    // Off because the desktop's switches are off: the status is watched (a thread, its bus
    // connection and libdbus stay), so that a screen reader started later is heard.
    bool watching = false;
};

// Runs the probe with the case's environment on the bus (DBUS_SESSION_BUS_ADDRESS and
// XDG_RUNTIME_DIR, set by AccessibilityBus); checks its outcome.
void runCase(const SwitchCase& c) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> environment = {"QM_ACCESSIBILITY_PROBE=1", "QM_TRACE=a11y", "QM_A11Y",
                                            "NO_AT_BRIDGE", "GTK_A11Y"};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    ChildProcess probe({selfPath(), "--gtest_filter=AccessibilityProbe.Run"},
                       {.capture = Capture::Both, .environment = environment});
    const std::string output = probe.readAll(60s);
    EXPECT_EQ(probe.wait(10s), 0) << output;
    EXPECT_NE(output.find(c.active ? "active=1" : "active=0"), std::string::npos) << output;
    EXPECT_NE(output.find(c.traced), std::string::npos) << output;
    if (!c.active) {
        // Off: nothing of the bus, of GLib or of the bridge's libraries stays behind, but the
        // watch of the desktop's switches (one thread, one connection, libdbus).
        const char* const left = c.watching ? "1" : "0";
        EXPECT_NE(output.find(std::string("added_fds=") + left), std::string::npos) << output;
        EXPECT_NE(output.find(std::string("added_threads=") + left), std::string::npos) << output;
        EXPECT_NE(output.find(std::string("bridge_libraries=") + left), std::string::npos)
            << output;
    }
}

TEST(AccessibilitySwitch, TheDesktopSwitchOffKeepsTheBridgeOffUnlessForced) {
    AccessibilityBus bus;
    ASSERT_TRUE(bus.start(false));
    const SwitchCase cases[] = {
        {"no switch", {}, false, "off: the desktop's accessibility is off", true},
        {"QM_A11Y=1", {"QM_A11Y=1"}, true, "the AT-SPI bridge runs"},
        {"QM_A11Y=1 over GTK_A11Y=none", {"QM_A11Y=1", "GTK_A11Y=none"}, true, "on: QM_A11Y=1"},
        {"no session bus",
         {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"},
         false,
         "off: no session bus"},
    };
    for (const auto& c : cases) runCase(c);
}

// A screen reader started after the program (the desktop turns ScreenReaderEnabled on) finds
// the application, the bridge started within 5 s without a restart (the time it took is
// printed, not checked).
TEST(AccessibilitySwitch, AScreenReaderStartedLaterFindsTheApplication) {
    AccessibilityBus bus;
    ASSERT_TRUE(bus.start(false));
    ChildProcess probe({selfPath(), "--gtest_filter=AccessibilityProbe.Run"},
                       {.capture = Capture::Both,
                        .environment = {"QM_ACCESSIBILITY_PROBE=later", "QM_TRACE=a11y", "QM_A11Y",
                                        "NO_AT_BRIDGE", "GTK_A11Y"}});
    const std::string output = probe.readAll(60s);
    EXPECT_EQ(probe.wait(10s), 0) << output;
    EXPECT_NE(output.find("active=0"), std::string::npos) << output;
    EXPECT_NE(output.find("later_active=1"), std::string::npos) << output;
    EXPECT_NE(output.find("later_found=True"), std::string::npos) << output;
}

TEST(AccessibilitySwitch, TheDesktopSwitchOnStartsTheBridgeUnlessRefused) {
    AccessibilityBus bus;
    ASSERT_TRUE(bus.start(true));
    const SwitchCase cases[] = {
        {"no switch", {}, true, "on: the desktop's accessibility is on"},
        {"NO_AT_BRIDGE=1", {"NO_AT_BRIDGE=1"}, false, "off: NO_AT_BRIDGE=1"},
        {"NO_AT_BRIDGE=1 over QM_A11Y=1",
         {"NO_AT_BRIDGE=1", "QM_A11Y=1"},
         false,
         "off: NO_AT_BRIDGE=1"},
        {"GTK_A11Y=none", {"GTK_A11Y=none"}, false, "off: GTK_A11Y=none"},
        {"QM_A11Y=0", {"QM_A11Y=0"}, false, "off: QM_A11Y=0"},
    };
    for (const auto& c : cases) runCase(c);
}

}  // namespace
}  // namespace qm::test
