// Starting the bridge: the decision (switches, then the desktop's setting asked on a thread of
// its own), the main thread's task window that carries work over from other threads, the
// AT-SPI bridge's start inside the main thread's loop, and the windows handed over.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/accessibility.h"
#include "platform/accessibility_status.h"
#include "platform/accessible_object.h"
#include "platform/glib_loop.h"
#include "platform/loaded_library.h"
#include "platform/process_lifetime.h"
#include "platform/window.h"
#include "support/trace.h"

namespace qm {
namespace {

// Runs the tasks posted for the main thread.
constexpr MessageId kMsgRunAccessibilityTasks = kMsgUser + 0x0A11;

// The main thread's task list and the message-only window that runs it (the window is made
// once, on the main thread, before anything is posted).
struct MainThread {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    WindowHandle window;
    std::thread::id id;
    std::vector<std::function<void()>> whenStarted;
};

MainThread& mainThread() {
    static detail::ProcessLifetime<MainThread> state;
    return *state;
}

std::atomic<bool> decided{false};
std::atomic<bool> active{false};

bool onMainThread() {
    MainThread& main = mainThread();
    std::lock_guard lock(main.mutex);
    return main.window && main.id == std::this_thread::get_id();
}

void runTasks() {
    MainThread& main = mainThread();
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(main.mutex);
        tasks.swap(main.tasks);
    }
    for (auto& task : tasks) task();
}

LResult taskWindowProc(WindowHandle window, MessageId msg, WParam w, LParam l) {
    if (msg == kMsgRunAccessibilityTasks) {
        runTasks();
        return 0;
    }
    return defWindowProc(window, msg, w, l);
}

bool envIs(const char* name, std::string_view value) {
    const char* set = std::getenv(name);
    return set != nullptr && value == set;
}

// The AT-SPI bridge (with the AT-SPI and D-Bus libraries it brings) is loaded only when the
// bridge starts, so that a program whose bridge stays off neither loads it at start-up nor
// holds it in memory. Kept for the rest of the process once loaded.
using BridgeInit = int(int* argc, char*** argv);

BridgeInit* loadAtSpiBridge() {
    static detail::ProcessLifetime<detail::LoadedLibrary> library("libatk-bridge-2.0.so.0");
    if (!library->loaded()) {
        trace(TraceArea::A11y, "the AT-SPI bridge is not installed: " + library->error());
        return nullptr;
    }
    return library->function<BridgeInit>("atk_bridge_adaptor_init");
}

void startBridge() {
    if (active.load()) return;
    trace(TraceArea::A11y, "starting the AT-SPI bridge");
    BridgeInit* init = loadAtSpiBridge();
    if (init == nullptr) return;
    a11y::installToolkitHooks();
    // The bridge's bus connection is a source of GLib's default main context.
    detail::runGlibFromThisThread();
    const auto begin = std::chrono::steady_clock::now();
    if (init(nullptr, nullptr) != 0) {
        trace(TraceArea::A11y, "the AT-SPI bridge did not start (no accessibility bus)");
        return;
    }
    std::vector<std::function<void()>> callbacks;
    {
        // Under the lock, so that a callback added now is either taken here or run at once.
        MainThread& main = mainThread();
        std::lock_guard lock(main.mutex);
        active.store(true);
        callbacks.swap(main.whenStarted);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    trace(TraceArea::A11y,
          "the AT-SPI bridge runs (its start took " + std::to_string(took.count()) + " ms)");
    for (auto& callback : callbacks) callback();
}

}  // namespace

namespace a11y {

void postToMainThread(std::function<void()> fn) {
    MainThread& main = mainThread();
    WindowHandle window;
    {
        std::lock_guard lock(main.mutex);
        if (!main.window) return;
        main.tasks.push_back(std::move(fn));
        // One message carries all the tasks posted until it is handled.
        if (main.tasks.size() > 1) return;
        window = main.window;
    }
    postMessage(window, kMsgRunAccessibilityTasks, 0, 0);
}

// Runs fn on the main thread while the bridge runs: now when called there, later otherwise.
void onMainThreadWhileActive(std::function<void()> fn) {
    if (!active.load(std::memory_order_acquire)) return;
    if (onMainThread()) {
        fn();
    } else {
        postToMainThread([fn = std::move(fn)] {
            if (active.load()) fn();
        });
    }
}

}  // namespace a11y

void startAccessibilityWhenWanted() {
    if (decided.exchange(true)) return;
    if (envIs("QM_A11Y", "0")) {
        trace(TraceArea::A11y, "off: QM_A11Y=0");
        return;
    }
    // The AT-SPI bridge itself refuses to start under NO_AT_BRIDGE=1, so it wins over QM_A11Y.
    if (envIs("NO_AT_BRIDGE", "1")) {
        trace(TraceArea::A11y, "off: NO_AT_BRIDGE=1");
        return;
    }
    const bool forced = envIs("QM_A11Y", "1");
    if (!forced && envIs("GTK_A11Y", "none")) {
        trace(TraceArea::A11y, "off: GTK_A11Y=none");
        return;
    }
    WindowOptions options;
    options.exStyle = kExMessageOnly;
    options.proc = taskWindowProc;
    const WindowHandle window = createWindow(options);
    if (!window) {
        trace(TraceArea::A11y, "off: no task window");
        return;
    }
    {
        MainThread& main = mainThread();
        std::lock_guard lock(main.mutex);
        main.window = window;
        main.id = std::this_thread::get_id();
    }
    if (forced) {
        trace(TraceArea::A11y, "on: QM_A11Y=1");
        // Started from the loop, so that this call returns at once.
        a11y::postToMainThread(startBridge);
        return;
    }
    detail::watchAccessibilityStatus([](bool on, const std::string& why) {
        if (!on) {
            trace(TraceArea::A11y, "off: " + why);
            return;
        }
        trace(TraceArea::A11y, "on: the desktop's accessibility is on");
        a11y::postToMainThread(startBridge);
    });
}

bool accessibilityActive() {
    return active.load(std::memory_order_acquire);
}

void whenAccessibilityStarts(std::function<void()> fn) {
    {
        MainThread& main = mainThread();
        std::lock_guard lock(main.mutex);
        if (!active.load()) {
            main.whenStarted.push_back(std::move(fn));
            return;
        }
    }
    a11y::onMainThreadWhileActive(std::move(fn));
}

std::size_t liveAccessibleObjects() {
    return a11y::liveObjectCount();
}

void addAccessibleWindow(const AccessibleNodePtr& window) {
    if (!window) return;
    a11y::onMainThreadWhileActive([window] { a11y::addWindowToRoot(window); });
}

void removeAccessibleWindow(const AccessibleNodePtr& window) {
    if (!window) return;
    a11y::onMainThreadWhileActive([window] {
        a11y::removeWindowFromRoot(window);
        a11y::releaseDefunctObjects();
    });
}

}  // namespace qm
