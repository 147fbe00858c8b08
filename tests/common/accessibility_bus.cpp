/*
 * Starts a private session bus through a python keeper run under dbus-run-session, and runs
 * python3-pyatspi reader scripts against the accessibility bus it brings up.
 * AccessibilityBus::start launches the keeper with an in-memory GSettings backend and a fresh
 * runtime folder, waits for its "bus\t" line, then points this process's DBUS_SESSION_BUS_ADDRESS
 * and XDG_RUNTIME_DIR at that session. The destructor closes the keeper's input, waits for the
 * session to end and restores the old runtime folder. AtSpiReader runs the shared prelude followed
 * by a caller's script and hands out its output lines while this thread's messages keep being
 * handled, so a script can read this process's own windows; runAtSpiReader collects one reader's
 * output to its end.
 */
#include "tests/common/accessibility_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/message_pump.h"

namespace qm::test {
namespace {

// The session bus's keeper: sets the desktop's switch ("on" or "off"; its default depends on
// the machine's settings), prints the address, and ends when its input closes (the bus ends
// with it) or after ten minutes.
constexpr const char* kKeeper = R"(
import os, sys, select
import dbus
address = os.environ['DBUS_SESSION_BUS_ADDRESS']
bus = dbus.SessionBus()
proxy = bus.get_object('org.a11y.Bus', '/org/a11y/bus')
proxy.Set('org.a11y.Status', 'IsEnabled', dbus.Boolean(sys.argv[1] == 'on'),
          dbus_interface='org.freedesktop.DBus.Properties')
print('bus\t' + address, flush=True)
select.select([sys.stdin], [], [], 600)
)";

// What every reader script starts with (see accessibility_bus.h).
constexpr const char* kReaderPrelude = R"(
import sys, time, signal
signal.alarm(int(sys.argv[1]))
args = sys.argv[2:]
import pyatspi
from gi.repository import GLib

def say(*cells):
    sys.stdout.buffer.write(('\t'.join(str(c) for c in cells) + '\n').encode())
    sys.stdout.flush()

def application(name='Quillmoor'):
    deadline = time.time() + 15
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    return None

def walk(root, depth=0):
    yield depth, root
    if root.getState().contains(pyatspi.STATE_MANAGES_DESCENDANTS):
        return
    for i in range(root.childCount):
        child = root.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)

def find(root, name, role=None):
    for _, acc in walk(root):
        if acc.name == name and (role is None or acc.getRoleName() == role):
            return acc
    return None

def states(acc):
    return ','.join(sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()))

def wait_until(check, seconds=10):
    deadline = time.time() + seconds
    while True:
        value = check()
        if value or time.time() >= deadline:
            return value
        time.sleep(0.05)

def top_level(app, role, seconds=10):
    return wait_until(
        lambda: next((c for c in app if c is not None and c.getRoleName() == role), None), seconds)

def listen(events, seconds, until=lambda seen: False, start=None):
    seen = []
    loop = GLib.MainLoop()
    if start is not None:
        GLib.idle_add(start)
    def on_event(event):
        name = event.source.name if event.source is not None else ''
        seen.append((event.type, event.detail1, event.any_data, name))
        if until(seen):
            loop.quit()
    for kind in events:
        pyatspi.Registry.registerEventListener(on_event, kind)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()
    for kind in events:
        pyatspi.Registry.deregisterEventListener(on_event, kind)
    return seen
)";

// The system python3 (python3-pyatspi) with the prelude and the script; its first argument is its
// time limit (an alarm ends it). No X display is needed: the accessibility bus is found through the
// session bus.
std::vector<std::string> readerArgv(const std::string& script, const std::vector<std::string>& args,
                                    std::chrono::seconds limit) {
    // After "-c" and the script comes the limit in whole seconds, which the prelude reads as
    // sys.argv[1] for signal.alarm; the caller's arguments follow and become the prelude's `args`
    // (sys.argv[2:]). E.g. a limit of 60 s with args {"Save"} gives [..., "60", "Save"].
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", std::string(kReaderPrelude) + script,
                                     std::to_string(limit.count())};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

AccessibilityBus::~AccessibilityBus() {
    // Without a started session there is nothing to end, and the environment is left as it is.
    if (!session_) return;
    // The keeper ends, dbus-run-session ends the bus, and the accessibility bus follows it.
    session_->closeInput();
    // At most 5 s for the session to exit by itself; if it is still running, reset's ChildProcess
    // destructor sends SIGTERM, then SIGKILL, and reaps it.
    session_->wait(std::chrono::seconds(5));
    session_.reset();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Gives the test process back the runtime folder it had before start, or none if it had none.
    if (oldRuntimeDir_) {
        ::setenv("XDG_RUNTIME_DIR", oldRuntimeDir_->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    // The folder is removed only after the session has been reaped, so the buses no longer hold
    // sockets in it.
    runtimeDir_.reset();
}

bool AccessibilityBus::start(bool accessibilityOn) {
    const std::vector<std::string> argv = {"dbus-run-session",
                                           "--",
                                           "/usr/bin/python3",
                                           "-c",
                                           kKeeper,
                                           accessibilityOn ? "on" : "off"};
    // The accessibility bus launcher keeps the switch in GSettings: in memory here, so that a
    // test never changes the user's settings.
    runtimeDir_ = std::make_unique<TempDir>();
    // The runtime folder exists before the child starts because its path goes into the child's
    // environment. Output is captured for the address line, and the input pipe's close is what
    // ends the keeper's select.
    session_ = std::make_unique<ChildProcess>(
        argv, ChildOptions{.capture = Capture::Output,
                           .inputPipe = true,
                           .environment = {"GSETTINGS_BACKEND=memory",
                                           "XDG_RUNTIME_DIR=" + runtimeDir_->path()}});
    // Up to 30 s for the keeper's first line, "bus\t" followed by the address.
    const std::optional<std::string> line = session_->readLine(std::chrono::seconds(30));
    if (!line || !line->starts_with("bus\t")) {
        ADD_FAILURE() << "the session bus did not start: " << line.value_or("no output");
        return false;
    }
    // Drops the four characters "bus\t": "bus\tADDR" gives "ADDR".
    address_ = line->substr(4);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The old value is saved before it is overwritten, so the destructor can restore it.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntimeDir_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_->path().c_str(), 1);
    return true;
}

AtSpiReader::AtSpiReader(const std::string& script, const std::vector<std::string>& args,
                         std::chrono::seconds limit)
    : process_(readerArgv(script, args, limit), ChildOptions{.capture = Capture::Both}) {}

// Polls the child for a line in 2 ms slices inside waitPumping, so this thread's window messages
// keep being handled while the script queries them. The predicate is true once a line came or the
// output ended; otherwise `line` stays nullopt when `limit` runs out.
std::optional<std::string> AtSpiReader::nextLine(std::chrono::milliseconds limit) {
    std::optional<std::string> line;
    waitPumping(
        [&] {
            line = process_.readLine(std::chrono::milliseconds(2));
            // A finished script ends the wait at once instead of keeping the caller until `limit`.
            return line.has_value() || process_.outputEnded();
        },
        limit, std::chrono::milliseconds(2));
    return line;
}

std::vector<std::string> AtSpiReader::remainingLines(std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    // One deadline for all lines, so the whole collection takes at most `limit` however many lines
    // come.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        std::optional<std::string> line = nextLine(left);
        // nullopt means the output ended or no line came in the time left; either ends the
        // collection.
        if (!line) break;
        lines.push_back(std::move(*line));
    }
    return lines;
}

std::vector<std::string> runAtSpiReader(const std::string& script,
                                        const std::vector<std::string>& args,
                                        std::chrono::seconds limit) {
    AtSpiReader reader(script, args, limit);
    // The script's own alarm ends it at `limit`; the 5 extra seconds let its last lines and the
    // end of its output arrive before reading gives up.
    return reader.remainingLines(limit + std::chrono::seconds(5));
}

}  // namespace qm::test
