/*
 * Tests ThreadPool, a pool whose worker count grows from an initial size up to a limit while work
 * waits and shrinks back after an idle time-out. The tests cover start bounds and setters, the
 * kStopped, kStarting, kRunning and kStopping states, pause and resume, the stop modes, task-done
 * signals, and waits that run a thread message pump. Each test blocks workers with a Gate and
 * polls with eventually, because workers start, pick up tasks and leave on their own threads. A
 * ScopedPool is declared after the locals its tasks use, so its destructor stops the pool before
 * those locals are destroyed.
 */
#include "support/thread_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/message_pump.h"
#include "tests/common/waiting.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Holds tasks until the test opens it; opens itself after 30 s so nothing hangs forever.
class Gate {
  public:
    // Sets the flag under the lock and notifies after releasing it, so a waiter woken by the
    // notify always finds open_ true.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups. After 30 s the wait returns even if the
        // gate is still closed, so a failed test cannot block a worker forever.
        cv_.wait_for(lock, 30s, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Tasks use the test's locals, so a test's pool is declared after them and, leaving scope,
// waits until its last worker has left.
struct ScopedPool : ThreadPool {
    // Runs before the ThreadPool base destructor. A waiting stop(0) keeps workers from touching
    // the test's locals after they are gone, and the 40 s poll outlasts a Gate's own 30 s
    // time-out.
    ~ScopedPool() {
        stop(0);
        EXPECT_TRUE(eventually([this] { return state() == kStopped; }, 40s));
    }
};

// Every case starts and stops the same pool, so this also checks that a stopped pool restarts with
// new settings. An empty optional takes the default: 5 workers, a limit of 20, an idle time-out of
// 10000 and stack size 0.
TEST(ThreadPoolTest, StartAppliesDefaultsAndBounds) {
    struct Case {
        std::optional<int> initial, max, idle, stack;
        int threads, wantMax, wantIdle, wantStack;
    };
    // Take {24, {}, {}, 8192}: the default limit of 20 is raised to the 24 initial workers, as in
    // {5, 2}. In {-3, 1, 250, 5000}, the initial count becomes 1 and the stack size becomes 8192.
    const Case cases[] = {
        {{}, {}, {}, {}, 5, 20, 10000, 0},       {5, 500, {}, {}, 5, 500, 10000, 0},
        {5, 2, {}, {}, 5, 5, 10000, 0},  // the limit never falls below the initial count
        {0, {}, 50, 0, 1, 20, 100, 0},   // at least one worker, idle time-out at least 100
        {-3, 1, 250, 5000, 1, 1, 250, 8192},     {2, 3, {}, 20000, 2, 3, 10000, 16384},
        {24, {}, {}, 8192, 24, 24, 10000, 8192},
    };
    ScopedPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "initial " << c.initial.value_or(-99) << " max " << c.max.value_or(-99));
        ASSERT_TRUE(pool.start(c.initial, c.max, c.idle, false, c.stack));
        EXPECT_EQ(pool.state(), ThreadPool::kRunning);
        // Workers come up on their own threads, so the count is polled rather than read once.
        EXPECT_TRUE(eventually([&] { return pool.threadCount() == c.threads; }));
        EXPECT_EQ(pool.maxThreads(), c.wantMax);
        EXPECT_EQ(pool.idleTimeout(), c.wantIdle);
        EXPECT_EQ(pool.stackSize(), c.wantStack);
        EXPECT_EQ(pool.idleThreadCount(), c.threads);
        EXPECT_TRUE(pool.isIdle());
        ASSERT_TRUE(pool.stop(0));
        EXPECT_EQ(pool.state(), ThreadPool::kStopped);
        EXPECT_EQ(pool.threadCount(), 0);
    }
}

// Stack sizes of 5000 and 8191 become 8192 and 20000 becomes 16384. Zero or a negative size gives
// 0. Time-outs below 100 are raised to 100, and limits below 1 are raised to 1.
TEST(ThreadPoolTest, SettersRoundAndClampWhileRunning) {
    ScopedPool pool;
    EXPECT_EQ(pool.setStackSize(5000), 0) << "a stopped pool ignores setters";
    ASSERT_TRUE(pool.start(1));
    EXPECT_EQ(pool.setStackSize(5000), 8192);
    EXPECT_EQ(pool.setStackSize(20000), 16384);
    EXPECT_EQ(pool.setStackSize(8191), 8192);
    EXPECT_EQ(pool.setStackSize(0), 0);
    EXPECT_EQ(pool.setStackSize(-5), 0);
    pool.setIdleTimeout(10);
    EXPECT_EQ(pool.idleTimeout(), 100);
    pool.setIdleTimeout(1500);
    EXPECT_EQ(pool.idleTimeout(), 1500);
    pool.setMaxThreads(0);
    EXPECT_EQ(pool.maxThreads(), 1);
    pool.setMaxThreads(7);
    EXPECT_EQ(pool.maxThreads(), 7);
}

TEST(ThreadPoolTest, WorkersGetTheRequestedStack) {
    std::promise<std::size_t> size;
    ScopedPool pool;
    ASSERT_TRUE(pool.start(1, 1, {}, false, 200000));
    ASSERT_TRUE(pool.submit([&size] {
        pthread_attr_t attr;
        std::size_t bytes = 0;
        // Uses the glibc extension. If the call fails, bytes stays 0 and the EXPECT_GE below
        // fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &bytes);
            pthread_attr_destroy(&attr);
        }
        size.set_value(bytes);
    }));
    auto result = size.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const std::size_t bytes = result.get();
    // The lower bound allows the size to be rounded below the requested 200000 bytes. The upper
    // bound shows the requested size was used, not a default of 1 MiB or more.
    EXPECT_GE(bytes, 196608u);
    EXPECT_LT(bytes, 1024u * 1024u) << "not the system default";
}

TEST(ThreadPoolTest, OperationsOfAStoppedPoolDoNothing) {
    ScopedPool pool;
    EXPECT_EQ(pool.state(), ThreadPool::kStopped);
    // On a stopped pool, stop reports success in any mode, while every other operation below
    // returns false.
    EXPECT_TRUE(pool.stop(0)) << "nothing to stop";
    EXPECT_TRUE(pool.stop(1, 10, true));
    EXPECT_FALSE(pool.submit([] {}));
    EXPECT_FALSE(pool.submitRoutine([](std::intptr_t, std::intptr_t) {}));
    EXPECT_FALSE(pool.pause());
    EXPECT_FALSE(pool.resume());
    EXPECT_FALSE(pool.waitWhilePaused(0));
    EXPECT_FALSE(pool.waitTaskDone(0));
    EXPECT_FALSE(pool.signalTaskDone());
    EXPECT_EQ(pool.threadCount(), 0);

    ASSERT_TRUE(pool.start(2));
    EXPECT_FALSE(pool.start()) << "already running";
    ASSERT_TRUE(pool.stop(0));
    EXPECT_FALSE(pool.submit([] {})) << "submit after stop";
}

TEST(ThreadPoolTest, StartingStateRefusesStartAndStop) {
    // The pump runs between worker creations, while the pool is starting.
    std::vector<int> seenStates;
    std::vector<bool> stopResults, startResults;
    ScopedPool pool;
    // start with its last argument true calls this hook between worker creations. Each call
    // records the state and tries both stop and start from inside that window.
    setThreadMessagePump([&](std::chrono::milliseconds) {
        seenStates.push_back(pool.state());
        stopResults.push_back(pool.stop(0));
        startResults.push_back(pool.start());
    });
    const bool started = pool.start(3, {}, {}, true);
    // Cleared at once so that no later pumping wait calls a lambda that refers to this test's
    // locals.
    setThreadMessagePump({});
    ASSERT_TRUE(started);
    // Without at least one pump call, the loop below would check nothing.
    ASSERT_FALSE(seenStates.empty());
    for (std::size_t i = 0; i < seenStates.size(); ++i) {
        EXPECT_EQ(seenStates[i], ThreadPool::kStarting);
        EXPECT_FALSE(stopResults[i]);
        EXPECT_FALSE(startResults[i]);
    }
    EXPECT_EQ(pool.state(), ThreadPool::kRunning);
}

TEST(ThreadPoolTest, StoppingStateRefusesEverythingUntilTheLastWorkerLeaves) {
    Gate gate;
    std::atomic<bool> entered{false};
    ScopedPool pool;
    ASSERT_TRUE(pool.start(1));
    ASSERT_TRUE(pool.submit([&] {
        entered = true;
        gate.wait();
    }));
    // Waits until the task is running, so the stop below meets a busy worker.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    // Mode 3 returns without waiting, so the pool is left in kStopping while the task is blocked.
    ASSERT_TRUE(pool.stop(3));
    EXPECT_EQ(pool.state(), ThreadPool::kStopping);
    EXPECT_FALSE(pool.stop(0));
    EXPECT_FALSE(pool.start());
    EXPECT_FALSE(pool.submit([] {}));
    EXPECT_FALSE(pool.pause());
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.state() == ThreadPool::kStopped; }));
    EXPECT_EQ(pool.threadCount(), 0);
    EXPECT_TRUE(pool.start(1)) << "a stopped pool starts again";
}

TEST(ThreadPoolTest, GrowsWhileWorkWaitsAndShrinksAfterTheIdleTimeout) {
    Gate gate, second;
    std::atomic<int> ran{0};
    ScopedPool pool;
    // Starts with 2 workers, a limit of 6 and an idle time-out of 200 ms.
    ASSERT_TRUE(pool.start(2, 6, 200));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            gate.wait();
            ++ran;
        }));
    }
    // All ten tasks block on the gate. Six run, one on each worker up to the limit, and the other
    // four stay queued.
    ASSERT_TRUE(eventually([&] { return pool.busyCount() == 6; }));
    EXPECT_EQ(pool.threadCount(), 6) << "grows up to the limit, not beyond";
    EXPECT_EQ(pool.queuedCount(), 4);
    EXPECT_EQ(pool.idleThreadCount(), 0);
    EXPECT_FALSE(pool.isIdle());

    gate.open();
    ASSERT_TRUE(eventually([&] { return ran.load() == 10; }));
    // The extra workers leave after 200 ms without work; the initial two stay.
    ASSERT_TRUE(eventually([&] { return pool.threadCount() == 2; }));
    // Sleeps twice the idle time-out to show that the two initial workers do not leave.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(pool.threadCount(), 2);
    EXPECT_TRUE(pool.isIdle());

    // Raising the limit while work waits grows the pool at once.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit([&] { second.wait(); }));
    ASSERT_TRUE(eventually([&] { return pool.threadCount() == 4; }));
    pool.setMaxThreads(1);
    EXPECT_EQ(pool.threadCount(), 4) << "lowering the limit stops no worker";
    // Opening the gate lets the ScopedPool's stop(0) finish without waiting out the gate's 30 s
    // time-out.
    second.open();
}

TEST(ThreadPoolTest, DoesNotGrowWhileAFreeWorkerCanTakeTheWork) {
    std::atomic<int> ran{0};
    ScopedPool pool;
    ASSERT_TRUE(pool.start(3, 10));
    // Each task is submitted only after the previous one has finished, so an idle worker is always
    // free and the pool stays at 3 workers.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.submit([&] { ++ran; }));
        ASSERT_TRUE(eventually([&] { return ran.load() == i + 1; }));
    }
    EXPECT_EQ(pool.threadCount(), 3);
}

TEST(ThreadPoolTest, PauseHoldsTasksUntilResume) {
    std::atomic<int> ran{0};
    ScopedPool pool;
    ASSERT_TRUE(pool.start(2, 2));
    ASSERT_TRUE(pool.pause());
    // The pool is still paused when the 30 ms run out, so the wait returns false.
    EXPECT_FALSE(pool.waitWhilePaused(30));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(pool.queuedCount(), 5) << "taken but held at the gate still counts as queued";

    // Without a time-out the waiter blocks until resume, then returns true.
    auto waiter = std::async(std::launch::async, [&] { return pool.waitWhilePaused(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(pool.resume());
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(eventually([&] { return ran.load() == 5; }));
    // The pool is no longer paused, so even a zero wait returns true.
    EXPECT_TRUE(pool.waitWhilePaused(0));
}

// Mode 0 waits and drops the queue. Mode 1 waits and runs the queue. Mode 2 returns at once and
// drops the queue. Mode 3 returns at once and runs the queue. The unknown mode 9 acts like 0. In
// every mode the running task finishes.
TEST(ThreadPoolTest, StopModesFinishOrDropQueuedTasks) {
    struct Case {
        int mode;
        bool waits, runsQueued;
    };
    const Case cases[] = {
        {0, true, false}, {1, true, true}, {2, false, false}, {3, false, true}, {9, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        Gate gate;
        std::atomic<bool> entered{false};
        std::atomic<int> ran{0};
        // A fresh pool for each case, declared after the gate and counters its tasks use.
        ScopedPool pool;
        ASSERT_TRUE(pool.start(1, 1));
        ASSERT_TRUE(pool.submit([&] {
            entered = true;
            gate.wait();
        }));
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
        ASSERT_TRUE(eventually([&] { return entered.load(); }));

        auto stopped = std::async(std::launch::async, [&] { return pool.stop(c.mode); });
        if (c.waits) {
            // A waiting stop is still blocked 100 ms later, because the only worker is held at the
            // gate.
            EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
            gate.open();
            ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
            EXPECT_TRUE(stopped.get());
            EXPECT_EQ(pool.state(), ThreadPool::kStopped) << "stopped by the time stop returns";
        } else {
            ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
            EXPECT_TRUE(stopped.get());
            // A stop that does not wait returns while the worker is still busy, so the pool is
            // only kStopping.
            EXPECT_EQ(pool.state(), ThreadPool::kStopping);
            gate.open();
            ASSERT_TRUE(eventually([&] { return pool.state() == ThreadPool::kStopped; }));
        }
        EXPECT_EQ(ran.load(), c.runsQueued ? 20 : 0);
        // Whether queued tasks ran or were dropped, none remain counted as queued or busy
        // afterwards.
        EXPECT_EQ(pool.queuedCount(), 0);
        EXPECT_EQ(pool.busyCount(), 0);
    }
}

TEST(ThreadPoolTest, StopOfAnIdlePoolInEveryMode) {
    ScopedPool pool;
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ASSERT_TRUE(pool.start(4, 8));
        // Idle workers reach kStopped in every mode, so the same pool can be started again in the
        // next round.
        ASSERT_TRUE(pool.stop(mode));
        ASSERT_TRUE(eventually([&] { return pool.state() == ThreadPool::kStopped; }));
        EXPECT_EQ(pool.threadCount(), 0);
    }
}

TEST(ThreadPoolTest, StopReportsAWaitThatRanOut) {
    Gate gate;
    std::atomic<bool> entered{false}, finished{false};
    ScopedPool pool;
    ASSERT_TRUE(pool.start(1));
    ASSERT_TRUE(pool.submit([&] {
        entered = true;
        gate.wait();
        finished = true;
    }));
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    // Stop returns false when its 50 ms wait runs out, but the stop goes ahead: the state stays
    // kStopping until the task ends.
    EXPECT_FALSE(pool.stop(0, 50));
    EXPECT_EQ(pool.state(), ThreadPool::kStopping);
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.state() == ThreadPool::kStopped; }));
    EXPECT_TRUE(finished.load()) << "the running task is never cut short";
}

TEST(ThreadPoolTest, StopFromATaskDoesNotWaitForItself) {
    std::promise<bool> result;
    ScopedPool pool;
    ASSERT_TRUE(pool.start(2));
    // Stop called from a worker returns false instead of waiting for its own task, yet the pool
    // still reaches kStopped.
    ASSERT_TRUE(pool.submit([&] { result.set_value(pool.stop(0)); }));
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get());
    EXPECT_TRUE(eventually([&] { return pool.state() == ThreadPool::kStopped; }));
}

TEST(ThreadPoolTest, RestartsCleanlyAfterEachStopMode) {
    // Stop markers of one run must never end a worker of the next.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::atomic<int> ran{0};
        ScopedPool pool;
        ASSERT_TRUE(pool.start(1, 1));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
        ASSERT_TRUE(eventually([&] { return ran.load() == 3; }));
        // A worker ended by a leftover marker from the previous round would show here as no
        // threads or as tasks that never ran.
        EXPECT_EQ(pool.threadCount(), 1);
        pool.stop(round % 4);
        ASSERT_TRUE(eventually([&] { return pool.state() == ThreadPool::kStopped; }));
    }
}

TEST(ThreadPoolTest, WaitTaskDoneSeesFinishedTasksAndSignals) {
    ScopedPool pool;
    ASSERT_TRUE(pool.start(1));
    // No task has finished yet, so the 30 ms wait runs out.
    EXPECT_FALSE(pool.waitTaskDone(30));
    ASSERT_TRUE(pool.submit([] { std::this_thread::sleep_for(20ms); }));
    EXPECT_TRUE(pool.waitTaskDone(10000));
    // The one signal was used up by the wait above.
    EXPECT_FALSE(pool.waitTaskDone(0)) << "one finished task is one signal";
    // Adds a signal by hand, which the next zero wait then takes.
    ASSERT_TRUE(pool.signalTaskDone());
    EXPECT_TRUE(pool.waitTaskDone(0));

    // A waiter without a time-out is released by stop.
    auto waiter = std::async(std::launch::async, [&] { return pool.waitTaskDone(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    // Mode 2 does not wait for workers, yet it still releases the waiter that has no time-out.
    pool.stop(2);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
}

TEST(ThreadPoolTest, PumpingWaitsHandleMessages) {
    std::atomic<int> pumped{0};
    // Sleeping for the requested time keeps the pumping waits from spinning while still counting
    // each call.
    setThreadMessagePump([&](std::chrono::milliseconds wait) {
        ++pumped;
        std::this_thread::sleep_for(wait);
    });
    Gate gate;
    ScopedPool pool;
    ASSERT_TRUE(pool.start(1, 1, {}, true));
    ASSERT_TRUE(pool.submit([] { std::this_thread::sleep_for(100ms); }));
    const int before = pumped.load();
    // The second argument makes the wait pump messages while it waits for the 100 ms task.
    EXPECT_TRUE(pool.waitTaskDone(10000, true));
    EXPECT_GT(pumped.load(), before);
    EXPECT_FALSE(pool.waitTaskDone(60, true));

    ASSERT_TRUE(pool.submit([&] { gate.wait(); }));
    // Stop in mode 1 with a 60 ms pumping wait returns false while the task is held at the gate.
    EXPECT_FALSE(pool.stop(1, 60, true)) << "the pumping wait runs out too";
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.state() == ThreadPool::kStopped; }));

    ASSERT_TRUE(pool.start(2, 2, {}, true));
    ASSERT_TRUE(pool.submit([] { std::this_thread::sleep_for(50ms); }));
    const int beforeStop = pumped.load();
    // Without a time-out, stop pumps until the 50 ms task is done, and the pool is kStopped when
    // it returns.
    EXPECT_TRUE(pool.stop(1, {}, true));
    EXPECT_EQ(pool.state(), ThreadPool::kStopped);
    EXPECT_GT(pumped.load(), beforeStop);
    setThreadMessagePump({});
}

TEST(ThreadPoolTest, TasksRunInOrderOnOneWorker) {
    std::vector<int> order;  // only the single worker writes it
    ScopedPool pool;
    ASSERT_TRUE(pool.start(1, 1));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.submit([&order, i] { order.push_back(i); }));
    // Mode 1 runs every queued task before it returns, so order can be read without waiting.
    ASSERT_TRUE(pool.stop(1));
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(ThreadPoolTest, RefusesEmptyTasksAndRunsRoutinesWithTheirArguments) {
    ScopedPool pool;
    ASSERT_TRUE(pool.start(2));
    // An empty task and a null routine are refused without queuing anything.
    EXPECT_FALSE(pool.submit(ThreadPool::Task{}));
    EXPECT_FALSE(pool.submitRoutine(nullptr, 1, 2));
    EXPECT_EQ(pool.queuedCount(), 0);

    // Static, so that the capture-less lambdas, which convert to plain routine pointers, can reach
    // it.
    static std::atomic<std::intptr_t> sum{0};
    sum = 0;
    ASSERT_TRUE(
        pool.submitRoutine([](std::intptr_t a, std::intptr_t b) { sum += a * 1000 + b; }, 7, 9));
    ASSERT_TRUE(
        pool.submitRoutine([](std::intptr_t a, std::intptr_t b) { sum += a * 1000 + b; }, -1, -1));
    // 7 × 1000 + 9 = 7009 and −1 × 1000 − 1 = −1001, giving a total of 6008.
    EXPECT_TRUE(eventually([] { return sum.load() == 7009 - 1001; }));
}

TEST(ThreadPoolTest, AThrowingTaskLeavesItsWorkerRunning) {
    std::atomic<bool> ran{false};
    ScopedPool pool;
    ASSERT_TRUE(pool.start(1, 1));
    // The single worker survives the throw, runs the next task and ends up neither busy nor
    // replaced.
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("task failed"); }));
    ASSERT_TRUE(pool.submit([&] { ran = true; }));
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(pool.threadCount(), 1);
    EXPECT_EQ(pool.busyCount(), 0);
}

// Six threads submit 5000 tasks each, 30000 in all.
TEST(ThreadPoolTest, ConcurrentSubmittersLoseNoTask) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 5000;
    std::atomic<int> ran{0};
    std::atomic<int> refused{0};
    ScopedPool pool;
    ASSERT_TRUE(pool.start(3, 8));
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                if (!pool.submit([&ran] { ++ran; })) ++refused;
            }
        });
    }
    for (auto& s : submitters) s.join();
    EXPECT_EQ(refused.load(), 0);
    // Mode 1 runs everything queued before returning, so the count below is exact once stop has
    // returned.
    ASSERT_TRUE(pool.stop(1));
    EXPECT_EQ(ran.load(), kThreads * kPerThread);
    EXPECT_EQ(pool.threadCount(), 0);
}

TEST(ThreadPoolTest, SubmittersRacingAStopGetAnHonestAnswer) {
    // Every task whose submit said true either runs (mode 1) or the stop began first.
    std::atomic<int> accepted{0}, ran{0};
    std::atomic<bool> go{true};
    ScopedPool pool;
    ASSERT_TRUE(pool.start(2, 4));
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t) {
        submitters.emplace_back([&] {
            while (go) {
                if (pool.submit([&ran] { ++ran; })) ++accepted;
            }
        });
    }
    std::this_thread::sleep_for(20ms);
    // Stop in mode 1 while three threads keep submitting. Submits that come after the stop has
    // begun return false.
    const bool stopped = pool.stop(1);
    go = false;
    for (auto& s : submitters) s.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(pool.state(), ThreadPool::kStopped);
    // A task is counted in ran only if its submit was accepted, so ran can never exceed accepted.
    EXPECT_LE(ran.load(), accepted.load());
    EXPECT_GT(ran.load(), 0);
}

TEST(ThreadPoolLifetime, DestroyingThePoolLetsRunningTasksFinish) {
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        // A plain ThreadPool, not a ScopedPool. The task captures shared pointers, so the gate and
        // the flag outlive the pool's scope however destruction and the task overlap.
        ThreadPool pool;
        ASSERT_TRUE(pool.start(1));
        auto entered = std::make_shared<std::promise<void>>();
        auto enteredFuture = entered->get_future();
        ASSERT_TRUE(pool.submit([gate, finished, entered] {
            entered->set_value();
            gate->wait();
            *finished = true;
        }));
        ASSERT_EQ(enteredFuture.wait_for(10s), std::future_status::ready);
    }
    gate->open();
    EXPECT_TRUE(eventually([&] { return finished->load(); }));
}

}  // namespace
}  // namespace qm
