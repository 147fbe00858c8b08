#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

// A pool of worker threads that run short tasks taken from one shared queue.
//
// The pool starts with a number of workers and grows by itself, one worker at a time, while
// queued plus running tasks exceed the live workers (up to `maxThreads`). Workers added that
// way end after `idleTimeout` ms without work; the initial workers stay until `stop`. The pool
// can be paused (workers hold what they took until `resume`) and stopped with or without
// finishing the queued tasks, with or without waiting.
//
// States: 0 stopped, 1 running, 2 starting, 3 stopping. Every operation except `start`, `stop`
// and the getters does nothing (and returns false or 0) unless the pool is running.
//
// All operations are safe to call from any thread, including from a task. Tasks run
// concurrently in any order; with one free worker they run in submission order. A task that
// throws is treated as finished; the exception goes no further.
class ThreadPool {
  public:
    using Task = std::function<void()>;
    // The allocation-free form of a task: a plain routine with two arguments.
    using Routine = void (*)(std::intptr_t arg1, std::intptr_t arg2);

    enum State : int { kStopped = 0, kRunning = 1, kStarting = 2, kStopping = 3 };

    static constexpr int kDefaultInitialThreads = 5;
    static constexpr int kDefaultMaxThreads = 20;
    static constexpr int kDefaultIdleTimeoutMs = 10000;
    static constexpr int kMinIdleTimeoutMs = 100;
    static constexpr int kStackSizeGranularity = 8192;

    ThreadPool();
    // Stops the pool with mode 2 (drop queued tasks, no waiting). Workers still inside a task
    // finish it on their own; they keep the pool's shared state alive until they leave.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts the workers. Defaults: 5 initial workers (at least 1), at most 20 (never fewer
    // than the initial count), idle time-out 10000 ms (at least 100), the system's stack size
    // (a given size is at least 8192 and rounded down to a multiple of 8192). With
    // `pumpMessages` the calling thread's messages are handled while it waits for the workers
    // to begin. False when the pool was not stopped or no worker could be started.
    [[nodiscard]] bool start(std::optional<int> initialThreads = std::nullopt,
                             std::optional<int> maxThreads = std::nullopt,
                             std::optional<int> idleTimeoutMs = std::nullopt,
                             bool pumpMessages = false,
                             std::optional<int> stackSize = std::nullopt);

    // Stops the pool.
    //   mode 0: drop queued tasks, wait for the workers to leave;
    //   mode 1: finish the tasks queued before the stop, wait for the workers to leave;
    //   mode 2: drop queued tasks, return at once;
    //   mode 3: finish the queued tasks, return at once.
    // Other modes count as 0. Modes 0 and 1 wait at most `waitMs` when given and positive
    // (else without limit) and return false when it runs out; the workers still leave on
    // their own. Called from one of the pool's own tasks, modes 0 and 1 cannot wait for the
    // calling worker and return false after starting the stop. True on a stopped pool; false
    // while the pool is starting or already stopping.
    bool stop(int mode = 0, std::optional<int> waitMs = std::nullopt, bool pumpMessages = false);

    // Closes (pause) or opens (resume) the gate that every worker passes after taking a task.
    bool pause();
    bool resume();
    // Waits until the pool is not paused; infinite when no time-out is given. True when the
    // gate is open.
    bool waitWhilePaused(std::optional<int> timeoutMs = std::nullopt);

    // Queues a task. False for an empty task, or when the pool is not running.
    [[nodiscard]] bool submit(Task task);
    // Queues `routine(arg1, arg2)` without allocating. False for a null routine, or when the
    // pool is not running.
    [[nodiscard]] bool submitRoutine(Routine routine, std::intptr_t arg1 = 0,
                                     std::intptr_t arg2 = 0);

    // Waits until a task finishes (any task; the signal of a task that finished while nobody
    // waited is kept for the next wait). Infinite when no time-out is given. With
    // `pumpMessages` the calling thread's messages are handled while waiting.
    bool waitTaskDone(std::optional<int> timeoutMs = std::nullopt, bool pumpMessages = false);
    // Signals `waitTaskDone` as if a task had finished.
    bool signalTaskDone();

    [[nodiscard]] int idleThreadCount() const;  // threadCount - busyCount
    [[nodiscard]] int busyCount() const;
    [[nodiscard]] int queuedCount() const;
    [[nodiscard]] int threadCount() const;
    [[nodiscard]] int maxThreads() const;
    [[nodiscard]] int idleTimeout() const;
    [[nodiscard]] int stackSize() const;
    // No task queued and none running.
    [[nodiscard]] bool isIdle() const;
    [[nodiscard]] int state() const;

    // The setters act only while the pool runs (`start` sets all three).
    // At least 1; the pool grows at once when work is waiting.
    void setMaxThreads(int n);
    // At least 100 ms; applies to workers that start waiting afterwards.
    void setIdleTimeout(int ms);
    // 0 keeps the system default; 1..8191 become 8192; larger sizes are rounded down to a
    // multiple of 8192. Applies to workers created afterwards. Returns the stored value
    // (0 when the pool is not running).
    int setStackSize(int bytes);

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace qm
