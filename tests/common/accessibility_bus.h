#pragma once

// The desktop's accessibility bus for tests, and readers on it. AccessibilityBus starts a
// private session bus (dbus-run-session) whose service files start the accessibility bus
// (at-spi2-core's launcher and registry) the first time it is asked for, as on a desktop; it
// sets DBUS_SESSION_BUS_ADDRESS for the test process. A reader is a python3-pyatspi script run
// against it, with helpers predefined (below), which the calling thread's windows keep
// answering while it runs. Every reader and the bus stop by themselves within their limits.
//
// Use once per test binary (the bridge starts once per process):
//   static AccessibilityBus bus;  ASSERT_TRUE(bus.start());
//
// Predefined for reader scripts:
//   say(*cells)            one line of tab-separated cells on standard output (flushed)
//   application(name)      the application's accessible on the desktop, waiting for it to
//                          appear (default name "Quillmoor"); None after 15 s
//   find(root, name, role) the first accessible below root with that name (and role name)
//   walk(root)             (depth, accessible) of root and everything below it, not below
//                          objects that manage their descendants (lists and tables)
//   states(acc)            the state names of an accessible, sorted, comma-separated
//   wait_until(check, seconds) check()'s first true answer, asked every 50 ms; its last
//                          answer when the time is up (default 10 s)
//   top_level(app, role, seconds) the application's first window of that role name, waiting
//                          for it to appear; None when the time is up
//   listen(events, seconds, until, start) collects events (type, detail1, any_data, source
//                          name) until `until(list)` is true or the time is up; `start`, when
//                          given, runs once the listeners are in place (return False)
//   args                   the script's arguments (sys.argv[1:])

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace qm::test {

class AccessibilityBus {
  public:
    AccessibilityBus() = default;
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Starts the session bus and sets DBUS_SESSION_BUS_ADDRESS; false (and a test failure)
    // when it did not come up. `accessibilityOn` sets the desktop's switch (org.a11y.Status
    // IsEnabled) as a desktop with a screen reader running has it.
    bool start(bool accessibilityOn = false);
    [[nodiscard]] const std::string& address() const { return address_; }
    // The bus's XDG_RUNTIME_DIR (set for the test process too while the bus runs): the
    // accessibility bus and every bridge put their sockets there, and it is removed at the end.
    [[nodiscard]] const std::string& runtimeDir() const { return runtimeDir_->path(); }

  private:
    // The accessibility bus launcher puts its socket in XDG_RUNTIME_DIR (or one fixed folder
    // per user): a folder of its own, so that buses of tests running side by side, or one
    // still ending, never take each other's socket.
    std::unique_ptr<TempDir> runtimeDir_;
    std::optional<std::string> oldRuntimeDir_;
    std::unique_ptr<ChildProcess> session_;
    std::string address_;
};

// A reader script running against the bus. Lines are read while the calling thread's window
// messages are handled, so a reader can read this process's own windows.
class AtSpiReader {
  public:
    AtSpiReader(const std::string& script, const std::vector<std::string>& args,
                std::chrono::seconds limit = std::chrono::seconds(60));
    // The next line, nullopt at the end of the output or after `limit`.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // All lines up to the end of the output (at most `limit`).
    std::vector<std::string> remainingLines(
        std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    ChildProcess process_;
};

// Runs a reader script to its end (at most `limit`) and returns its output lines.
std::vector<std::string> runAtSpiReader(const std::string& script,
                                        const std::vector<std::string>& args = {},
                                        std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace qm::test
