// The per-thread message queue, the window registry, procedures, properties and timers.
// Nothing here talks to X; the X side feeds events in through postToSelf.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "platform/glib_loop.h"
#include "platform/window_internal.h"
#include "support/message_pump.h"

namespace qm {
namespace detail {
namespace {

// Windows by id, shared by all threads and guarded by mutex. Ids come from nextId, which starts at
// 1 and only grows, so no two windows get the same id.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<WindowRecord>> windows;
    std::uint64_t nextId = 1;
};

// A function-local static is built on first use, and the language makes that first construction
// thread-safe. Every thread therefore reaches the same registry.
Registry& registry() {
    static Registry instance;
    return instance;
}

// Ends the queue with its thread: pending sends are answered with 0 and the thread's windows
// are destroyed, so no other thread waits for a dead owner.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    // Runs when the thread exits. Windows go first, while holder.queue is still set, so
    // destroyWindow and deliver still treat this thread as their owner. Only then is alive cleared
    // under the queue lock, after which postMessage and sendMessage refuse the queue.
    ~QueueHolder() {
        if (!queue) return;
        for (const auto& record : windowsOfQueue(queue.get())) {
            destroyWindow(WindowHandle{record->id});
        }
        std::deque<std::shared_ptr<PendingSend>> orphans;
        {
            std::lock_guard lock(queue->mutex);
            queue->alive = false;
            orphans.swap(queue->sends);
        }
        // Senders are woken with done set but no result written, so each returns whatever
        // PendingSend holds by default.
        for (const auto& send : orphans) {
            send->done.store(true, std::memory_order_release);
            send->sender->wake();
        }
        queue->timers.clear();
        queue->display.reset();
    }
};
// One holder per thread; currentQueue fills it lazily, and its destructor tears the queue down at
// thread exit.
thread_local QueueHolder holder;

// Milliseconds of Clock's epoch cut to 32 bits. The value wraps about every 49.7 days (2^32 ms),
// so compare message times only as differences.
std::uint32_t nowMs() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

// Answers the sends waiting for this thread. True when one was served.
bool serveSends(ThreadQueue& queue) {
    bool served = false;
    for (;;) {
        std::shared_ptr<PendingSend> send;
        {
            // The lock is held only to pop. deliver runs without it, so a handler may post or send
            // to this queue without deadlocking on queue.mutex.
            std::lock_guard lock(queue.mutex);
            if (queue.sends.empty()) return served;
            send = std::move(queue.sends.front());
            queue.sends.pop_front();
        }
        send->result = deliver(send->window, send->msg, send->wParam, send->lParam);
        // The release store comes after result is written; the sender's acquire load of done then
        // sees that result.
        send->done.store(true, std::memory_order_release);
        send->sender->wake();
        served = true;
    }
}

// The same wait on the thread that runs GLib's main context: its descriptors in the same poll,
// its sources dispatched after it.
void waitForInputAndGlib(ThreadQueue& queue, int timeoutMs) {
    // Reused between calls to spare allocations. Index 0 is the wake descriptor and index 1 is the
    // X connection when there is one; `first` marks where GLib's descriptors begin.
    static std::vector<pollfd> fds;
    fds.clear();
    fds.push_back({queue.wakeFd(), POLLIN, 0});
    if (const int x = xConnectionFd(queue); x >= 0) fds.push_back({x, POLLIN, 0});
    const std::size_t first = fds.size();
    // GLib may shorten the timeout when one of its sources is due sooner.
    const int ms = glibBeforePoll(fds, timeoutMs);
    const int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready > 0 && (fds[0].revents & POLLIN)) queue.drainWake();
    // On a failed poll, every revents is cleared, so glibAfterPoll sees no descriptor as ready.
    if (ready < 0) {
        for (auto& fd : fds) fd.revents = 0;
    }
    glibAfterPoll(fds, first);
}

// Waits for the wake descriptor or the display connection, at most `timeout`.
void waitForInput(ThreadQueue& queue, std::chrono::milliseconds timeout) {
    // Flushed first, so requests still buffered reach the server before the thread blocks.
    xFlush(queue);
    // poll waits forever on a negative timeout. Clamping turns a negative duration into 0 and
    // keeps the int cast from overflowing; for example, -5 ms becomes 0.
    const auto ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 1'000'000));
    if (glibRunsHere()) {
        waitForInputAndGlib(queue, ms);
        return;
    }
    pollfd fds[2] = {{queue.wakeFd(), POLLIN, 0}, {xConnectionFd(queue), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    // Reading the eventfd resets its counter to zero. Wakes that came before this are consumed,
    // and only a later wake makes the descriptor readable again.
    if (::poll(fds, count, ms) > 0 && (fds[0].revents & POLLIN)) queue.drainWake();
}

// The paint of the first window that is still dirty. Entries of windows that are gone or were
// painted meanwhile (updateWindow) are dropped on the way, so they cannot hide the others.
std::optional<Message> takePaint(ThreadQueue& queue, bool remove) {
    for (;;) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.dirtyWindows.empty()) return std::nullopt;
            id = queue.dirtyWindows.front();
            queue.dirtyWindows.pop_front();
        }
        auto record = findWindow(WindowHandle{id});
        // The window is gone; its entry is dropped, and the loop goes on to the next one.
        if (!record) continue;
        Rect area;
        {
            // Taken off the list first: an invalidation from now on unites into this rectangle
            // or, once it is reset, queues the window again.
            std::lock_guard lock(record->mutex);
            if (!record->dirty) continue;
            area = *record->dirty;
            if (remove) record->dirty.reset();
        }
        // When only peeking, the id goes back to the front, so the next look returns the same
        // window. For example, a list of [3,5] gives the paint of 3 and stays [3,5].
        if (!remove) {
            std::lock_guard lock(queue.mutex);
            auto& dirty = queue.dirtyWindows;
            if (std::find(dirty.begin(), dirty.end(), id) == dirty.end()) {
                dirty.push_front(id);
            }
        }
        return Message{WindowHandle{id}, kMsgPaint, 0, packRect(area), nowMs(), {}};
    }
}

std::optional<Message> takeTimer(ThreadQueue& queue, bool remove) {
    const auto now = Clock::now();
    for (auto& timer : queue.timers) {
        // Timers are checked in vector order, and the first due one wins.
        if (timer.due > now) continue;
        Message m{timer.window, kMsgTimer, timer.id, 0, nowMs(), {}};
        // Re-armed from now, not from the old due time, so missed ticks merge into one message.
        // With interval 100, due 1000 and a check at 1350, the next due time is 1450. Peeking
        // leaves due unchanged.
        if (remove) timer.due = now + timer.interval;
        return m;
    }
    return std::nullopt;
}

std::chrono::milliseconds untilNextTimer(const ThreadQueue& queue, std::chrono::milliseconds cap) {
    const auto now = Clock::now();
    auto best = cap;
    for (const auto& timer : queue.timers) {
        // Rounded up, so a wait never ends before the timer is due and then spins. Overdue timers
        // give 0, and the result never exceeds cap.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now);
        best = std::min(best, std::max(left, std::chrono::milliseconds(0)));
    }
    return best;
}

// One look at everything this thread may handle, most urgent first: sends (answered inline,
// since another thread waits on them), posted and input messages, quit, then paint and timers,
// which are merged and can wait until the queue is otherwise empty.
std::optional<Message> nextMessage(ThreadQueue& queue, bool remove) {
    if (glibRunsHere()) glibDispatchReady();
    serveSends(queue);
    // X events become posted messages here, so they are seen by the check of posted messages just
    // below.
    xDrainEvents(queue);
    {
        std::lock_guard lock(queue.mutex);
        if (!queue.posted.empty()) {
            Message m = queue.posted.front();
            if (remove) queue.posted.pop_front();
            return m;
        }
    }
    // Quit is checked after posted messages, so anything posted before postQuitMessage is still
    // handled first. Removing clears the flag, so a later getMessage goes on waiting.
    if (queue.quit) {
        Message m{WindowHandle{}, kMsgQuit, static_cast<WParam>(queue.quitCode), 0, nowMs(), {}};
        if (remove) queue.quit = false;
        return m;
    }
    if (auto paint = takePaint(queue, remove)) return paint;
    return takeTimer(queue, remove);
}

}  // namespace

// Non-blocking, so drainWake returns at once on a zero counter, and wake cannot block when the
// counter is full.
ThreadQueue::ThreadQueue() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadQueue::~ThreadQueue() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ThreadQueue::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "awake"; nothing else can go wrong here.
    [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

void ThreadQueue::drainWake() {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(wakeFd_, &value, sizeof value);
}

std::shared_ptr<ThreadQueue> currentQueue() {
    if (!holder.queue) holder.queue = std::make_shared<ThreadQueue>();
    return holder.queue;
}

// Returns shared ownership, so the record stays valid for the caller even if the window is
// unregistered meanwhile.
std::shared_ptr<WindowRecord> findWindow(WindowHandle window) {
    if (!window) return nullptr;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.windows.find(window.id);
    return it == reg.windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRecord> registerWindow(std::uint32_t style, std::uint32_t exStyle,
                                             WindowHandle owner, WindowProc proc) {
    auto& reg = registry();
    std::shared_ptr<ThreadQueue> queue = currentQueue();
    // The record is complete before the registry publishes it: other threads read its queue
    // under the registry's lock only (windowsOfQueue).
    std::lock_guard lock(reg.mutex);
    // The id is taken under the registry lock, so two threads creating windows never get the same
    // id.
    auto record = std::make_shared<WindowRecord>(reg.nextId++);
    record->queue = std::move(queue);
    record->style = style;
    record->exStyle = exStyle;
    record->owner = owner;
    record->proc = std::move(proc);
    reg.windows.emplace(record->id, record);
    return record;
}

void unregisterWindow(std::uint64_t id) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.windows.erase(id);
}

// Sorting by id gives creation order, where the unordered map alone would give an unspecified one.
std::vector<std::shared_ptr<WindowRecord>> windowsOfQueue(const ThreadQueue* queue) {
    std::vector<std::shared_ptr<WindowRecord>> result;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (const auto& [id, record] : reg.windows) {
        if (record->queue.get() == queue) result.push_back(record);
    }
    std::sort(result.begin(), result.end(),
              [](const auto& a, const auto& b) { return a->id < b->id; });
    return result;
}

// On the owning thread the task runs inline. Otherwise its address travels in lParam. It stays
// valid because sendMessage returns only after the owner ran the task or its queue was gone, and 1
// comes back only from a run.
bool runOnOwner(WindowHandle window, const std::function<void()>& task) {
    auto record = findWindow(window);
    if (!record) return false;
    if (record->queue == holder.queue) {
        task();
        return true;
    }
    const auto* taskPointer = &task;
    return sendMessage(window, kMsgRunTask, 0, reinterpret_cast<LParam>(taskPointer)) == 1;
}

// No wake is needed, because the queue belongs to the calling thread, which reads it next.
void postToSelf(const Message& m) {
    auto queue = currentQueue();
    std::lock_guard lock(queue->mutex);
    queue->posted.push_back(m);
}

LResult deliver(WindowHandle window, MessageId msg, WParam w, LParam l) {
    auto record = findWindow(window);
    // Messages are handled only on the window's own thread; from any other thread, and for an
    // unknown window, the result is 0.
    if (!record || record->queue != holder.queue) return 0;
    if (msg == kMsgRunTask) {
        (*reinterpret_cast<const std::function<void()>*>(l))();
        return 1;
    }
    // The procedure is copied under the lock and called without it. The window's mutex is not
    // recursive, so a procedure calling setWindowProc or windowText on its own window would
    // otherwise deadlock.
    WindowProc proc;
    {
        std::lock_guard lock(record->mutex);
        proc = record->proc;
    }
    return proc ? proc(window, msg, w, l) : defWindowProc(window, msg, w, l);
}

// This is the current time, not the time stamped on the message being handled.
std::uint32_t messageTime() {
    return nowMs();
}

}  // namespace detail

using namespace detail;

WindowHandle createWindow(const WindowOptions& options) {
    // A zero width or height is accepted; only negative sizes are refused.
    if (options.width < 0 || options.height < 0) return {};
    if (options.owner && !isWindow(options.owner)) return {};
    auto record = registerWindow(options.style, options.exStyle, options.owner, options.proc);
    record->text = options.title;
    const WindowHandle handle{record->id};
    // Message-only windows get no X window and never install the pump.
    if (!(options.exStyle & kExMessageOnly) && !xCreateWindow(*record, options)) {
        unregisterWindow(record->id);
        return {};
    }
    // Library waits on a thread with windows must keep them answering.
    if (!(options.exStyle & kExMessageOnly) && !hasThreadMessagePump()) installMessagePump();
    // A create handler answering -1 cancels the window. destroyWindow then still sends it
    // kMsgDestroy.
    if (deliver(handle, kMsgCreate, 0, options.createParam) == -1) {
        destroyWindow(handle);
        return {};
    }
    if (options.style & kStyleVisible) showWindow(handle, ShowCommand::show);
    return handle;
}

bool destroyWindow(WindowHandle window) {
    auto record = findWindow(window);
    if (!record) return false;
    // From another thread the call is forwarded to the owner, and the result only says whether the
    // forwarded task ran there.
    if (record->queue != currentQueue()) {
        return runOnOwner(window, [window] { destroyWindow(window); });
    }
    {
        std::lock_guard lock(record->mutex);
        // A second destroy, for example from a kMsgDestroy handler, finds the flag set and returns
        // false. The record stays registered until unregisterWindow, so isWindow stays true during
        // kMsgDestroy.
        if (record->destroyed) return false;
        record->destroyed = true;
    }
    // Owned windows go first, as their owner's destruction implies theirs.
    for (const auto& other : windowsOfQueue(record->queue.get())) {
        bool owned = false;
        {
            std::lock_guard lock(other->mutex);
            owned = other->owner == window;
        }
        if (owned) destroyWindow(WindowHandle{other->id});
    }
    deliver(window, kMsgDestroy, 0, 0);
    auto& queue = *record->queue;
    // The window's timers are removed so no kMsgTimer reaches a dead window.
    std::erase_if(queue.timers, [window](const Timer& t) { return t.window == window; });
    if (!(record->exStyle & kExMessageOnly)) xDestroyWindow(queue, window.id);
    unregisterWindow(window.id);
    return true;
}

bool isWindow(WindowHandle window) {
    return findWindow(window) != nullptr;
}

bool isOwnedByThisThread(WindowHandle window) {
    auto record = findWindow(window);
    return record && record->queue == currentQueue();
}

WindowHandle windowOwner(WindowHandle window) {
    auto record = findWindow(window);
    if (!record) return {};
    std::lock_guard lock(record->mutex);
    return record->owner;
}

std::uint32_t windowStyle(WindowHandle window) {
    auto record = findWindow(window);
    if (!record) return 0;
    std::lock_guard lock(record->mutex);
    return record->style;
}

std::uint32_t windowExStyle(WindowHandle window) {
    auto record = findWindow(window);
    if (!record) return 0;
    std::lock_guard lock(record->mutex);
    return record->exStyle;
}

// Returns the previous procedure, so a replacement can chain to it through callWindowProc.
WindowProc setWindowProc(WindowHandle window, WindowProc proc) {
    auto record = findWindow(window);
    if (!record) return {};
    std::lock_guard lock(record->mutex);
    std::swap(record->proc, proc);
    return proc;
}

LResult callWindowProc(const WindowProc& proc, WindowHandle window, MessageId msg, WParam w,
                       LParam l) {
    return proc ? proc(window, msg, w, l) : defWindowProc(window, msg, w, l);
}

bool setWindowProperty(WindowHandle window, std::string_view name, std::intptr_t value) {
    auto record = findWindow(window);
    if (!record || name.empty()) return false;
    std::lock_guard lock(record->mutex);
    record->properties.insert_or_assign(std::string(name), value);
    return true;
}

// A stored value of 0 and a missing property both read as 0.
std::intptr_t windowProperty(WindowHandle window, std::string_view name) {
    auto record = findWindow(window);
    if (!record) return 0;
    std::lock_guard lock(record->mutex);
    const auto it = record->properties.find(name);
    return it == record->properties.end() ? 0 : it->second;
}

std::intptr_t removeWindowProperty(WindowHandle window, std::string_view name) {
    auto record = findWindow(window);
    if (!record) return 0;
    std::lock_guard lock(record->mutex);
    const auto it = record->properties.find(name);
    if (it == record->properties.end()) return 0;
    const auto value = it->second;
    record->properties.erase(it);
    return value;
}

std::string windowText(WindowHandle window) {
    auto record = findWindow(window);
    if (!record) return {};
    std::lock_guard lock(record->mutex);
    return record->text;
}

bool setWindowText(WindowHandle window, std::string_view text) {
    if (!isWindow(window)) return false;
    // The copy is NUL-terminated and lives through the synchronous send. Storing the text is left
    // to the kMsgSetText handler; true is returned whether or not it stores it.
    const std::string copy(text);
    sendMessage(window, kMsgSetText, 0, reinterpret_cast<LParam>(copy.c_str()));
    return true;
}

std::string imeResultText(WindowHandle window) {
    auto record = findWindow(window);
    if (!record) return {};
    std::lock_guard lock(record->mutex);
    return record->imeResult;
}

bool postImeResult(WindowHandle window, std::string_view utf8) {
    auto record = findWindow(window);
    if (!record) return false;
    {
        std::lock_guard lock(record->mutex);
        // There is one slot, so a second result posted before the first is read replaces it.
        record->imeResult = std::string(utf8);
    }
    return postMessage(window, kMsgImeComposition, 0, kImeResultString);
}

namespace detail {

bool postSelectionText(WindowHandle window, std::uint64_t request, std::string text) {
    auto record = findWindow(window);
    if (!record) return false;
    {
        std::lock_guard lock(record->mutex);
        // Keyed by request, so several answers can wait at the same time.
        record->selectionTexts[request] = std::move(text);
    }
    if (postMessage(window, kMsgSelectionText, static_cast<WParam>(request), 0)) return true;
    std::lock_guard lock(record->mutex);
    // The post failed because the owner's queue is gone, so the text is removed instead of staying
    // in the map.
    record->selectionTexts.erase(request);
    return false;
}

}  // namespace detail

// Each text can be taken once; a second call for the same request returns empty.
std::string takeSelectionText(WindowHandle window, std::uint64_t request) {
    auto record = findWindow(window);
    if (!record) return {};
    std::lock_guard lock(record->mutex);
    auto found = record->selectionTexts.find(request);
    if (found == record->selectionTexts.end()) return {};
    std::string text = std::move(found->second);
    record->selectionTexts.erase(found);
    return text;
}

bool invalidateRect(WindowHandle window, std::optional<Rect> rect) {
    auto record = findWindow(window);
    if (!record || (record->exStyle & kExMessageOnly)) return false;
    const Rect whole = clientRect(window);
    // A rectangle is clipped to the client area; without one, the whole client area is used. An
    // empty result is still reported as success, with nothing queued.
    const Rect area = rect ? intersectRects(*rect, whole) : whole;
    if (area.empty()) return true;
    bool first = false;
    {
        std::lock_guard lock(record->mutex);
        // Only the change from clean to dirty queues the window. Later calls just unite into the
        // pending rectangle.
        first = !record->dirty;
        record->dirty = record->dirty ? uniteRects(*record->dirty, area) : area;
    }
    if (first) {
        std::lock_guard lock(record->queue->mutex);
        auto& dirty = record->queue->dirtyWindows;
        // A stale entry may still be listed, left by a peek or by updateWindow, so duplicates are
        // avoided.
        if (std::find(dirty.begin(), dirty.end(), record->id) == dirty.end()) {
            dirty.push_back(record->id);
        }
    }
    // The owning thread is woken, so an invalidation from another thread is noticed without
    // waiting for the timeout.
    record->queue->wake();
    return true;
}

bool updateWindow(WindowHandle window) {
    auto record = findWindow(window);
    // Paints synchronously, and only on the owning thread. Swapping clears dirty, so the list
    // entry is skipped later by takePaint. True is returned even when nothing was dirty.
    if (!record || record->queue != currentQueue()) return false;
    std::optional<Rect> dirty;
    {
        std::lock_guard lock(record->mutex);
        dirty.swap(record->dirty);
    }
    if (dirty) deliver(window, kMsgPaint, 0, packRect(*dirty));
    return true;
}

// ---- messages ----

bool getMessage(Message& m) {
    auto queue = currentQueue();
    for (;;) {
        if (auto next = nextMessage(*queue, true)) {
            m = *next;
            // On quit, m is still filled, so its wParam holds the exit code when false comes back.
            return m.message != kMsgQuit;
        }
        // Sleeps until input, the next timer or at most one second, and then looks again.
        waitForInput(*queue, untilNextTimer(*queue, std::chrono::milliseconds(1000)));
    }
}

bool peekMessage(Message& m, bool remove) {
    auto queue = currentQueue();
    if (auto next = nextMessage(*queue, remove)) {
        m = *next;
        return true;
    }
    return false;
}

bool waitMessage(std::chrono::milliseconds timeout) {
    auto queue = currentQueue();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Only peeks, so whatever is found stays for getMessage or peekMessage. A zero timeout
        // gives exactly one look.
        if (nextMessage(*queue, false)) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        waitForInput(*queue, untilNextTimer(*queue, left));
    }
}

LResult dispatchMessage(const Message& m) {
    // Messages without a window, such as quit, are not delivered and give 0.
    if (!m.window) return 0;
    return deliver(m.window, m.message, m.wParam, m.lParam);
}

bool postMessage(WindowHandle window, MessageId msg, WParam w, LParam l) {
    auto record = findWindow(window);
    if (!record) return false;
    {
        std::lock_guard lock(record->queue->mutex);
        // Checked under the queue lock, so nothing is queued once the owner thread's teardown has
        // cleared alive. The message is time-stamped when it is posted.
        if (!record->queue->alive) return false;
        record->queue->posted.push_back(Message{window, msg, w, l, nowMs(), {}});
    }
    record->queue->wake();
    return true;
}

LResult sendMessage(WindowHandle window, MessageId msg, WParam w, LParam l) {
    auto record = findWindow(window);
    if (!record) return 0;
    auto self = currentQueue();
    // On the same thread the procedure is called directly, with no queueing.
    if (record->queue == self) return deliver(window, msg, w, l);

    auto send = std::make_shared<PendingSend>();
    send->window = window;
    send->msg = msg;
    send->wParam = w;
    send->lParam = l;
    send->sender = self;
    {
        std::lock_guard lock(record->queue->mutex);
        if (!record->queue->alive) return 0;
        record->queue->sends.push_back(send);
    }
    record->queue->wake();
    // Serving our own incoming sends while we wait keeps two threads that send to each other
    // from blocking one another.
    while (!send->done.load(std::memory_order_acquire)) {
        if (serveSends(*self)) continue;
        pollfd fd{self->wakeFd(), POLLIN, 0};
        // The 100 ms cap means done is checked again even if no wake arrives for it.
        if (::poll(&fd, 1, 100) > 0) self->drainWake();
    }
    // Wakes consumed here may have announced posted messages; let the loop look again.
    self->wake();
    return send->result;
}

// This is a flag, not a queued message. A second call overwrites the code, and nextMessage reports
// it only after all posted messages.
void postQuitMessage(int exitCode) {
    auto queue = currentQueue();
    queue->quit = true;
    queue->quitCode = exitCode;
}

int runMessageLoop() {
    Message m;
    while (getMessage(m)) dispatchMessage(m);
    return static_cast<int>(m.wParam);
}

// Runs until the window is gone. A quit ends the loop early, returning false, and is posted again
// so the outer loop ends too.
bool modalLoop(WindowHandle window, bool dropOtherInput) {
    Message m;
    while (isWindow(window)) {
        if (!getMessage(m)) {
            postQuitMessage(static_cast<int>(m.wParam));
            return false;
        }
        // Keyboard messages are 256 to 264 and mouse messages 512 to 526. Paints and timers of
        // other windows are still dispatched.
        const bool input = (m.message >= kMsgKeyFirst && m.message <= kMsgKeyLast) ||
                           (m.message >= kMsgMouseFirst && m.message <= kMsgMouseLast);
        if (dropOtherInput && input && m.window != window) continue;
        dispatchMessage(m);
    }
    return true;
}

void installMessagePump() {
    setThreadMessagePump([](std::chrono::milliseconds maxWait) {
        Message m;
        // If nothing arrived within maxWait, control goes back at once.
        if (!waitMessage(maxWait)) return;
        // Handle what is there now, then give control back so the waiter can check its state.
        for (int handled = 0; handled < 64 && peekMessage(m, true); ++handled) {
            if (m.message == kMsgQuit) {
                postQuitMessage(static_cast<int>(m.wParam));
                return;
            }
            dispatchMessage(m);
        }
    });
}

std::uintptr_t setTimer(WindowHandle window, std::uintptr_t id,
                        std::chrono::milliseconds interval) {
    auto record = findWindow(window);
    // 0 is the failure value, so id 0 cannot be used for a timer. From another thread, the call
    // runs on the owner.
    if (!record || id == 0) return 0;
    if (record->queue != currentQueue()) {
        std::uintptr_t result = 0;
        runOnOwner(window, [&] { result = setTimer(window, id, interval); });
        return result;
    }
    // A zero or negative interval becomes 1 ms.
    const auto every = std::max(interval, std::chrono::milliseconds(1));
    auto& timers = record->queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    // The same window and id reuse the existing timer: its interval is replaced and its countdown
    // restarts, so no duplicate timer is made.
    if (it == timers.end()) it = timers.insert(timers.end(), Timer{window, id, every, {}});
    it->interval = every;
    it->due = Clock::now() + every;
    return id;
}

bool killTimer(WindowHandle window, std::uintptr_t id) {
    auto record = findWindow(window);
    if (!record) return false;
    if (record->queue != currentQueue()) {
        bool result = false;
        runOnOwner(window, [&] { result = killTimer(window, id); });
        return result;
    }
    // True only when a timer was actually removed.
    return std::erase_if(record->queue->timers,
                         [&](const Timer& t) { return t.window == window && t.id == id; }) > 0;
}

}  // namespace qm
