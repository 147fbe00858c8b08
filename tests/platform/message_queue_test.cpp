// The message queue without X: message-only windows on several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "support/message_pump.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// Test-only message ids, each offset from kMsgUser. The procedures below switch on them.
constexpr MessageId kMsgAdd = kMsgUser + 1;
constexpr MessageId kMsgAskBack = kMsgUser + 2;
constexpr MessageId kMsgRecord = kMsgUser + 3;

// Uses the message-only extended style, so no display is needed. The window belongs to the calling
// thread, which must pump messages for the procedure to run.
WindowHandle messageWindow(WindowProc proc) {
    WindowOptions options;
    options.exStyle = kExMessageOnly;
    options.proc = std::move(proc);
    return createWindow(options);
}

// A thread that owns one message-only window and runs its loop until told to quit.
class WindowThread {
  public:
    // The new thread creates the window itself and hands the handle back through the promise. The
    // constructor waits on created.get(), so it does not return before set_value has run, and
    // window() is valid afterwards.
    explicit WindowThread(WindowProc proc) {
        std::promise<WindowHandle> ready;
        auto created = ready.get_future();
        thread_ = std::thread([this, proc = std::move(proc), &ready]() mutable {
            // Intercepts kMsgClose and turns it into postQuitMessage(7), so the caller's procedure
            // never sees it. runMessageLoop then returns 7, which is stored in exitCode_.
            auto wrapped = [proc](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
                if (m == kMsgClose) {
                    postQuitMessage(7);
                    return 0;
                }
                return proc(w, m, wp, lp);
            };
            ready.set_value(messageWindow(wrapped));
            // Blocks this thread, dispatching to the window until the quit message arrives.
            exitCode_ = runMessageLoop();
        });
        window_ = created.get();
    }
    ~WindowThread() {
        // The posted close makes the loop quit. Joining then waits for the thread, and the window
        // ends with it.
        postMessage(window_, kMsgClose, 0, 0);
        thread_.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    [[nodiscard]] WindowHandle window() const { return window_; }

  private:
    std::thread thread_;
    WindowHandle window_;
    int exitCode_ = 0;
};

// 32767 and -32768 are the signed 16-bit limits, and 65535 - 65536 is -1. Packing must carry these
// signs through unchanged.
TEST(MessagePacking, RoundTripsSignedFields) {
    struct Case {
        Rect rect;
    } cases[] = {{{0, 0, 0, 0}}, {{-5, -7, 130, 44}}, {{32767, -32768, 1, 65535 - 65536}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rect.x);
        EXPECT_EQ(unpackRect(packRect(c.rect)), c.rect);
    }
    EXPECT_EQ(unpackPoint(packPoint({-3, 1200})), (Point{-3, 1200}));
    // packWords puts kMkControl in the low word and -kWheelDelta in the high word. wheelDelta
    // reads the high word back as signed, giving -120, and lowWord recovers the flags.
    EXPECT_EQ(wheelDelta(static_cast<WParam>(packWords(kMkControl, -kWheelDelta))), -120);
    EXPECT_EQ(lowWord(packWords(kMkControl, -kWheelDelta)), static_cast<int>(kMkControl));
    EXPECT_EQ(intersectRects({0, 0, 10, 10}, {5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
    // The rectangles only touch at x 10. Because x + width is exclusive, they intersect to an
    // empty rectangle.
    EXPECT_TRUE(intersectRects({0, 0, 10, 10}, {10, 0, 5, 5}).empty());
    // Uniting with an empty Rect returns the other rectangle unchanged. inkOf relies on this
    // because its box starts empty.
    EXPECT_EQ(uniteRects({}, {1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
}

TEST(MessageQueue, PostsArriveInOrderAndSendsReturnTheOwnersResult) {
    std::mutex mutex;
    std::vector<LParam> seen;
    std::thread::id procThread;
    // The procedure runs on the other thread. mutex guards seen and procThread, which the test
    // thread also reads.
    WindowThread other([&](WindowHandle, MessageId m, WParam w, LParam l) -> LResult {
        if (m == kMsgRecord) {
            std::lock_guard lock(mutex);
            seen.push_back(l);
            procThread = std::this_thread::get_id();
        }
        if (m == kMsgAdd) return static_cast<LResult>(w) + l;
        return 0;
    });
    // Each post carries its index in lParam, so the order of arrival can be checked.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(postMessage(other.window(), kMsgRecord, 0, i));
    // Sends are answered ahead of posted messages: the sender is waiting.
    EXPECT_EQ(sendMessage(other.window(), kMsgAdd, 40, 2), 42);
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    // Polls up to 500 times at 10 ms, about five seconds, and stops as soon as all 50 posts have
    // been handled.
    for (int i = 0; i < 500 && count() < 50; ++i) std::this_thread::sleep_for(10ms);
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    // Confirms that the procedure ran on the window's own thread, not on the sender's.
    EXPECT_NE(procThread, std::this_thread::get_id());
}

TEST(MessageQueue, SendToAThreadThatSendsBackDoesNotDeadlock) {
    // Our own window: the other thread's procedure sends to it while we wait for its answer.
    const WindowHandle mine = messageWindow([](WindowHandle, MessageId m, WParam w, LParam) {
        return m == kMsgAdd ? static_cast<LResult>(w) * 10 : 0;
    });
    ASSERT_TRUE(mine);
    WindowThread other([mine](WindowHandle, MessageId m, WParam w, LParam) -> LResult {
        // This sends back to mine while mine's thread is blocked in sendMessage. It completes only
        // if a waiting sender still answers sends to its own windows, giving 4*10 + 1 = 41.
        if (m == kMsgAskBack) return sendMessage(mine, kMsgAdd, w, 0) + 1;
        return 0;
    });
    EXPECT_EQ(sendMessage(other.window(), kMsgAskBack, 4, 0), 41);

    // Both directions at once, many times: two threads sending to each other.
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};
    // A second sender expects 1*10 + 1 = 11 while the test thread expects 2*10 + 1 = 21. Both
    // chains call back into mine, which only the test thread can serve.
    std::thread sender([&] {
        for (int i = 0; i < 200; ++i) {
            if (sendMessage(other.window(), kMsgAskBack, 1, 0) == 11) ++done;
        }
        finished = true;
    });
    for (int i = 0; i < 200; ++i) EXPECT_EQ(sendMessage(other.window(), kMsgAskBack, 2, 0), 21);
    // The sender's calls still come back to our window: keep serving until it is through.
    installMessagePump();
    // Pumps this thread for up to 20 s, answering the sender's remaining call-backs to mine until
    // it sets finished.
    EXPECT_TRUE(waitPumping([&] { return finished.load(); }, 20s));
    // Removes the pump installed above so that it does not stay on this thread.
    setThreadMessagePump({});
    sender.join();
    EXPECT_EQ(done.load(), 200);
    destroyWindow(mine);
}

TEST(MessageQueue, AWindowWhoseThreadEndedIsGone) {
    WindowHandle stale;
    // The thread is joined before stale is read. The window was made on a thread that has now
    // ended.
    std::thread([&] { stale = messageWindow({}); }).join();
    EXPECT_FALSE(isWindow(stale));
    EXPECT_FALSE(postMessage(stale, kMsgUser, 0, 0));
    // A send to a dead window returns 0 instead of waiting.
    EXPECT_EQ(sendMessage(stale, kMsgAdd, 1, 1), 0);
    EXPECT_FALSE(setWindowProperty(stale, "Kit_Host", 5));
}

TEST(MessageQueue, PendingSendIsAnsweredWhenTheOwnerThreadEnds) {
    std::promise<WindowHandle> created;
    std::promise<void> release;
    std::thread owner([&] {
        created.set_value(messageWindow({}));
        release.get_future().wait();  // never pumps: the send below stays pending
    });
    const WindowHandle window = created.get_future().get();
    auto answer =
        std::async(std::launch::async, [&] { return sendMessage(window, kMsgAdd, 1, 2); });
    // 100 ms with no answer shows that the send really waits for the owner thread.
    EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    owner.join();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    // When the owner ends without pumping, the pending send is released with 0. The 5 s limit only
    // bounds the wait.
    EXPECT_EQ(answer.get(), 0);
}

TEST(MessageQueue, TimersRepeatWithTheirIdUntilKilled) {
    std::vector<WParam> ticks;
    WindowHandle window;
    window = messageWindow([&](WindowHandle w, MessageId m, WParam id, LParam) -> LResult {
        if (m != kMsgTimer) return 0;
        ticks.push_back(id);
        // On the third tick the timer is killed and the loop quits with 3, which becomes
        // runMessageLoop's result.
        if (ticks.size() == 3) killTimer(w, 17);
        if (ticks.size() == 3) postQuitMessage(3);
        return 0;
    });
    // setTimer returns the id it was given. Id 0 is refused and returns 0.
    ASSERT_EQ(setTimer(window, 17, 5ms), 17u);
    EXPECT_EQ(setTimer(window, 0, 5ms), 0u);
    EXPECT_EQ(runMessageLoop(), 3);
    EXPECT_EQ(ticks, (std::vector<WParam>{17, 17, 17}));
    // The timer is already gone, so a second kill fails.
    EXPECT_FALSE(killTimer(window, 17));
    destroyWindow(window);
}

TEST(MessageQueue, WaitPumpingHandlesMessagesFromOtherThreads) {
    // The pump lets waitPumping dispatch messages for this thread's windows while it waits.
    installMessagePump();
    std::atomic<bool> handled{false};
    const WindowHandle window = messageWindow([&](WindowHandle, MessageId m, WParam, LParam) {
        if (m == kMsgRecord) handled = true;
        return LResult{0};
    });
    std::thread poster([window] {
        std::this_thread::sleep_for(20ms);
        postMessage(window, kMsgRecord, 0, 0);
    });
    EXPECT_TRUE(waitPumping([&] { return handled.load(); }, 5s));
    poster.join();
    destroyWindow(window);
    setThreadMessagePump({});
}

TEST(MessageQueue, ModalLoopDropsInputForOtherWindowsOnly) {
    std::vector<std::pair<int, MessageId>> seen;
    const auto recorder = [&seen](int tag) {
        return [&seen, tag](WindowHandle w, MessageId m, WParam, LParam) -> LResult {
            seen.emplace_back(tag, m);
            if (m == kMsgClose) destroyWindow(w);
            return 0;
        };
    };
    const WindowHandle dialog = messageWindow(recorder(1));
    const WindowHandle other = messageWindow(recorder(2));
    // Clears anything recorded while the windows were being created.
    seen.clear();  // the create messages
    postMessage(other, kMsgLButtonDown, 0, 0);
    postMessage(other, kMsgKeyDown, 'A', 0);
    postMessage(other, kMsgPaint, 0, 0);
    postMessage(dialog, kMsgLButtonDown, 0, 0);
    postMessage(dialog, kMsgClose, 0, 0);
    // modalLoop runs until dialog is destroyed, which happens when its close handler calls
    // destroyWindow. It returns true here.
    EXPECT_TRUE(modalLoop(dialog));
    // Input posted to other (button and key) is dropped, but its paint still arrives. The order of
    // the queue is kept, and kMsgDestroy follows kMsgClose because the recorder destroys the
    // window on close.
    const std::vector<std::pair<int, MessageId>> expected = {
        {2, kMsgPaint}, {1, kMsgLButtonDown}, {1, kMsgClose}, {1, kMsgDestroy}};
    EXPECT_EQ(seen, expected);
    destroyWindow(other);
}

TEST(WindowProcedures, SubclassingChainsAndPropertiesAreKeptByName) {
    const WindowHandle window = messageWindow([](WindowHandle, MessageId m, WParam, LParam) {
        return m == kMsgAdd ? LResult{1} : LResult{0};
    });
    WindowProc old;
    // setWindowProc returns the previous procedure. The new one captures old by reference, so it
    // calls whatever old holds once setWindowProc has returned.
    old = setWindowProc(window, [&old](WindowHandle w, MessageId m, WParam wp, LParam lp) {
        // For kMsgAdd, the original procedure's 1 plus 100 gives 101. All other messages pass
        // straight through.
        if (m == kMsgAdd) return callWindowProc(old, w, m, wp, lp) + 100;
        return callWindowProc(old, w, m, wp, lp);
    });
    EXPECT_EQ(sendMessage(window, kMsgAdd, 0, 0), 101);

    EXPECT_TRUE(setWindowProperty(window, "Kit_Host", 1234));
    EXPECT_TRUE(setWindowProperty(window, "Kit_PopupKind", 2));
    EXPECT_EQ(windowProperty(window, "Kit_Host"), 1234);
    // Properties are kept per name. Removing one returns its value, reading it afterwards gives 0,
    // and the other property stays.
    EXPECT_EQ(removeWindowProperty(window, "Kit_Host"), 1234);
    EXPECT_EQ(windowProperty(window, "Kit_Host"), 0);
    EXPECT_EQ(windowProperty(window, "Kit_PopupKind"), 2);
    // A property with an empty name is refused.
    EXPECT_FALSE(setWindowProperty(window, "", 1));
    EXPECT_TRUE(destroyWindow(window));
    // A second destroy fails, and the destroyed window's properties read as 0.
    EXPECT_FALSE(destroyWindow(window));
    EXPECT_EQ(windowProperty(window, "Kit_PopupKind"), 0);
}

TEST(WindowProcedures, DestroyingAnOwnerDestroysItsOwnedWindowsFirst) {
    std::vector<int> destroyed;
    const auto proc = [&destroyed](int tag) {
        return [&destroyed, tag](WindowHandle, MessageId m, WParam, LParam) -> LResult {
            if (m == kMsgDestroy) destroyed.push_back(tag);
            return 0;
        };
    };
    WindowOptions options;
    options.exStyle = kExMessageOnly;
    options.proc = proc(1);
    const WindowHandle owner = createWindow(options);
    // Reuses the same options with owner set, so the second window is owned by the first.
    options.owner = owner;
    options.proc = proc(2);
    const WindowHandle owned = createWindow(options);
    destroyWindow(owner);
    // The owned window (tag 2) receives kMsgDestroy before its owner (tag 1).
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
    EXPECT_FALSE(isWindow(owned));
}

}  // namespace
}  // namespace qm
