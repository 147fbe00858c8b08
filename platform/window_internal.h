#pragma once

// Shared between the queue (X-free) and the X side of the window layer. Not for other modules.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"

namespace qm::detail {

class ThreadQueue;
struct XThreadDisplay;  // x_display.h

// Runs a function on the window's thread; the procedure never sees it.
inline constexpr MessageId kMsgRunTask = 0x7FF0;

using Clock = std::chrono::steady_clock;

struct PendingSend {
    WindowHandle window;
    MessageId msg = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    LResult result = 0;
    std::atomic<bool> done{false};
    std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
    WindowHandle window;
    std::uintptr_t id = 0;
    std::chrono::milliseconds interval{0};
    Clock::time_point due;
};

// One per thread that uses the queue. Fields under `mutex` may be touched from any thread;
// the rest only from the owning thread.
class ThreadQueue {
  public:
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    void wake();
    void drainWake();
    [[nodiscard]] int wakeFd() const { return wakeFd_; }

    std::mutex mutex;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<PendingSend>> sends;
    std::deque<std::uint64_t> dirtyWindows;  // windows with a pending paint
    bool alive = true;

    // owner thread only
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    std::unique_ptr<XThreadDisplay, void (*)(XThreadDisplay*)> display{nullptr, nullptr};

  private:
    int wakeFd_ = -1;
};

struct WindowRecord {
    explicit WindowRecord(std::uint64_t windowId) : id(windowId) {}
    const std::uint64_t id;
    std::shared_ptr<ThreadQueue> queue;  // the owner's

    std::mutex mutex;  // guards everything below
    WindowProc proc;
    std::map<std::string, std::intptr_t, std::less<>> properties;
    std::string text;
    std::string imeResult;
    std::map<std::uint64_t, std::string> selectionTexts;  // by request, until taken
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    WindowHandle owner;
    std::optional<Rect> dirty;
    bool destroyed = false;
};

std::shared_ptr<ThreadQueue> currentQueue();
std::shared_ptr<WindowRecord> findWindow(WindowHandle window);
std::shared_ptr<WindowRecord> registerWindow(std::uint32_t style, std::uint32_t exStyle,
                                             WindowHandle owner, WindowProc proc);
void unregisterWindow(std::uint64_t id);
std::vector<std::shared_ptr<WindowRecord>> windowsOfQueue(const ThreadQueue* queue);

// Runs `task` on the window's thread (directly when that is this thread). False when the
// window is gone.
bool runOnOwner(WindowHandle window, const std::function<void()>& task);

// Keeps a read selection text for takeSelectionText and posts kMsgSelectionText (any thread).
bool postSelectionText(WindowHandle window, std::uint64_t request, std::string text);

// Posts into the calling thread's own queue (X events turned into messages).
void postToSelf(const Message& m);
// Delivers to the procedure of a window of this thread.
LResult deliver(WindowHandle window, MessageId msg, WParam w, LParam l);
std::uint32_t messageTime();

// X side hooks (x_window.cpp); all are no-ops on a thread without a display.
void xDrainEvents(ThreadQueue& queue);
int xConnectionFd(ThreadQueue& queue);
void xFlush(ThreadQueue& queue);
bool xCreateWindow(WindowRecord& record, const WindowOptions& options);
void xDestroyWindow(ThreadQueue& queue, std::uint64_t id);
void xCloseDisplay(XThreadDisplay* display);
void xSetTitle(WindowHandle window, const std::string& text);

}  // namespace qm::detail
