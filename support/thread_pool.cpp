#include "support/thread_pool.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/message_pump.h"
#include "support/trace.h"

namespace qm {
namespace {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Thread stacks are reserved in this unit, like the allocation granularity of the system the
// sizes were chosen for; a request below it gets this much.
constexpr std::size_t kStackReserveUnit = 64 * 1024;
constexpr int kManagerStackSize = 8192;
constexpr int kFailuresBeforeGivingUp = 5;
constexpr Millis kPumpSlice{20};
constexpr int kManagerExitSlices = 21;
constexpr int kStartFailureManagerSlices = 10;

// A negative or absent time-out means "wait without limit".
std::optional<Millis> toTimeout(std::optional<int> ms) {
    if (!ms || *ms < 0) return std::nullopt;
    return Millis(*ms);
}

int roundStackSize(int bytes) {
    if (bytes <= 0) return 0;
    if (bytes < ThreadPool::kStackSizeGranularity) return ThreadPool::kStackSizeGranularity;
    return bytes - bytes % ThreadPool::kStackSizeGranularity;
}

// An event with the set/reset/wait behaviour the pool's hand-overs need. Setting an event
// nobody waits on costs two atomic operations, which keeps the per-task signal cheap.
class Event {
  public:
    Event(bool manualReset, bool initiallySet)
        : manualReset_(manualReset), signaled_(initiallySet) {}

    void set() {
        signaled_.store(true);
        if (waiters_.load() == 0) return;
        // Taking the lock orders this set after a waiter's check-then-sleep.
        { std::lock_guard lock(mutex_); }
        if (manualReset_) {
            cv_.notify_all();
        } else {
            cv_.notify_one();
        }
    }

    void reset() { signaled_.store(false); }

    // Consumes the signal of an auto-reset event.
    bool tryWait() { return manualReset_ ? signaled_.load() : signaled_.exchange(false); }

    bool wait(std::optional<Millis> timeout) {
        if (tryWait()) return true;
        if (timeout && timeout->count() == 0) return false;
        waiters_.fetch_add(1);
        bool got = false;
        {
            std::unique_lock lock(mutex_);
            if (timeout) {
                got = cv_.wait_for(lock, *timeout, [this] { return tryWait(); });
            } else {
                cv_.wait(lock, [this] { return tryWait(); });
                got = true;
            }
        }
        waiters_.fetch_sub(1);
        return got;
    }

  private:
    const bool manualReset_;
    std::atomic<bool> signaled_;
    std::atomic<int> waiters_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
};

struct Packet {
    ThreadPool::Task task;
    ThreadPool::Routine routine = nullptr;
    std::intptr_t arg1 = 0;
    std::intptr_t arg2 = 0;

    // Neither kind of task can be empty (submit refuses that), so an empty packet tells a
    // worker to leave.
    [[nodiscard]] bool isStopMarker() const { return !task && routine == nullptr; }

    void run() {
        try {
            if (routine != nullptr) {
                routine(arg1, arg2);
            } else {
                task();
            }
        } catch (...) {
            // A failing task must not take its worker (and the process) down with it.
            traceCaught(TraceArea::DevTools, "thread pool task");
        }
    }
};

// The queue the workers take their packets from: first in, first out, growing in place so
// that a steady flow of tasks allocates nothing. Closing drops what is queued and refuses
// further posts until it is opened again; each opening starts a new epoch, so that stop
// markers meant for one run never reach the next.
class PacketQueue {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        ++epoch_;
    }

    void close() {
        std::vector<Packet> dropped;
        {
            std::lock_guard lock(mutex_);
            open_ = false;
            dropped.reserve(count_);
            while (count_ > 0) dropped.push_back(popLocked());
        }
        cv_.notify_all();
        // Dropped tasks are destroyed here, outside the lock: their captures may call back.
    }

    [[nodiscard]] std::uint64_t epoch() {
        std::lock_guard lock(mutex_);
        return epoch_;
    }

    bool post(Packet&& packet) {
        {
            std::lock_guard lock(mutex_);
            if (!open_ || !reserveLocked(1)) return false;
            pushLocked(std::move(packet));
            if (waiting_ == 0) return true;
        }
        cv_.notify_one();
        return true;
    }

    bool postStopMarkers(int count, std::uint64_t forEpoch) {
        {
            std::lock_guard lock(mutex_);
            if (!open_ || epoch_ != forEpoch) return false;
            if (!reserveLocked(static_cast<std::size_t>(count))) return false;
            for (int i = 0; i < count; ++i) pushLocked(Packet{});
        }
        cv_.notify_all();
        return true;
    }

    // False when nothing arrived within the time-out or the queue is closed.
    bool take(Packet& out, std::optional<Millis> timeout) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        const auto ready = [this] { return count_ > 0 || !open_; };
        bool got = true;
        if (timeout) {
            got = cv_.wait_for(lock, *timeout, ready);
        } else {
            cv_.wait(lock, ready);
        }
        --waiting_;
        if (!got || count_ == 0) return false;
        out = popLocked();
        return true;
    }

  private:
    bool reserveLocked(std::size_t extra) {
        if (count_ + extra <= slots_.size()) return true;
        try {
            std::vector<Packet> grown(
                std::max<std::size_t>({64, slots_.size() * 2, count_ + extra}));
            for (std::size_t i = 0; i < count_; ++i) {
                grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
            }
            slots_ = std::move(grown);
            head_ = 0;
            return true;
        } catch (...) {
            traceCaught(TraceArea::DevTools, "thread pool queue growth");
            return false;
        }
    }

    void pushLocked(Packet&& packet) {
        slots_[(head_ + count_) % slots_.size()] = std::move(packet);
        ++count_;
    }

    Packet popLocked() {
        Packet packet = std::move(slots_[head_]);
        slots_[head_] = Packet{};
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return packet;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Packet> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    int waiting_ = 0;
    bool open_ = false;
    std::uint64_t epoch_ = 0;
};

class ThreadAttributes {
  public:
    ThreadAttributes() { ok_ = pthread_attr_init(&attr_) == 0; }
    ~ThreadAttributes() {
        if (ok_) pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    bool configure(int stackSize) {
        if (!ok_ || pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED) != 0) {
            return false;
        }
        if (stackSize <= 0) return true;
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t bytes = std::max({static_cast<std::size_t>(stackSize), kStackReserveUnit,
                                      static_cast<std::size_t>(PTHREAD_STACK_MIN)});
        bytes = (bytes + page - 1) / page * page;
        return pthread_attr_setstacksize(&attr_, bytes) == 0;
    }

    pthread_attr_t* get() { return &attr_; }

  private:
    pthread_attr_t attr_{};
    bool ok_ = false;
};

void* threadEntry(void* raw) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

// Starts a detached thread; the body owns whatever it needs to outlive its starter.
bool launchThread(int stackSize, std::function<void()> body) {
    ThreadAttributes attributes;
    if (!attributes.configure(stackSize)) return false;
    std::unique_ptr<std::function<void()>> owned;
    try {
        owned = std::make_unique<std::function<void()>>(std::move(body));
    } catch (...) {
        traceCaught(TraceArea::DevTools, "thread pool thread start");
        return false;
    }
    pthread_t thread{};
    if (pthread_create(&thread, attributes.get(), threadEntry, owned.get()) != 0) return false;
    owned.release();  // the thread deletes it
    return true;
}

// Waits for `done` while handling the calling thread's messages in short slices.
bool waitPumpingFor(const std::function<bool()>& done, std::optional<Millis> timeout) {
    if (timeout) return waitPumping(done, *timeout, kPumpSlice);
    while (!waitPumping(done, std::chrono::hours(1), kPumpSlice)) {
    }
    return true;
}

bool waitEvent(Event& event, std::optional<Millis> timeout, bool pump) {
    if (!pump || !hasThreadMessagePump()) return event.wait(timeout);
    return waitPumpingFor([&event] { return event.tryWait(); }, timeout);
}

}  // namespace

struct ThreadPool::Core {
    std::atomic<int> state{kStopped};
    PacketQueue queue;
    std::atomic<bool> running{false};
    Event growEvent{false, false};
    Event startedEvent{false, false};
    Event taskDoneEvent{false, false};
    Event pauseGate{true, true};
    Event managerExited{true, true};
    std::atomic<int> threadCount{0};
    // Workers the manager made that have not counted themselves in `threadCount` yet.
    std::atomic<int> pendingCount{0};
    std::atomic<int> busyCount{0};
    std::atomic<int> queuedCount{0};
    std::atomic<int> maxThreads{0};
    std::atomic<int> idleTimeout{kDefaultIdleTimeoutMs};
    std::atomic<int> stackSize{0};
    // Tells a manager left over from an earlier run that it is not this run's manager.
    std::atomic<std::uint64_t> generation{0};
};

namespace {

using Core = ThreadPool::Core;

// The pool whose worker the calling thread is, if any.
thread_local const Core* workerOf = nullptr;

bool isRunning(const Core& core) {
    return core.state.load() == ThreadPool::kRunning;
}

bool workIsWaiting(const Core& core) {
    const int threads = core.threadCount.load() + core.pendingCount.load();
    return threads < core.maxThreads.load() &&
           core.busyCount.load() + core.queuedCount.load() > threads;
}

void growIfWaiting(Core& core) {
    if (workIsWaiting(core)) core.growEvent.set();
}

// Run by the last worker to leave: the pool is stopped from here on.
void finishStop(Core& core) {
    core.queue.close();
    core.running.store(false);
    core.busyCount.store(0);
    core.queuedCount.store(0);
    core.pauseGate.set();
    core.state.store(ThreadPool::kStopped);
    // After the state, so that a woken stop sees it stopped.
    core.startedEvent.set();
}

void workerLoop(const std::shared_ptr<Core>& core, bool extra) {
    workerOf = core.get();
    core->threadCount.fetch_add(1);
    if (extra) core->pendingCount.fetch_sub(1);
    if (core->state.load() != ThreadPool::kStopping) core->startedEvent.set();
    for (;;) {
        Packet packet;
        const std::optional<Millis> idle =
            extra ? std::optional<Millis>(Millis(core->idleTimeout.load())) : std::nullopt;
        const bool got = core->queue.take(packet, idle);
        core->pauseGate.wait(std::nullopt);
        if (!got || !core->running.load() || packet.isStopMarker()) break;
        core->busyCount.fetch_add(1);
        core->queuedCount.fetch_sub(1);
        packet.run();
        core->busyCount.fetch_sub(1);
        core->taskDoneEvent.set();
    }
    workerOf = nullptr;
    if (core->threadCount.fetch_sub(1) == 1) finishStop(*core);
}

bool launchWorker(const std::shared_ptr<Core>& core, bool extra) {
    return launchThread(core->stackSize.load(), [core, extra] { workerLoop(core, extra); });
}

// Until a new worker counts itself, the counts still say work is waiting.
void awaitNewWorker(Core& pool, Millis limit) {
    const auto deadline = Clock::now() + limit;
    while (pool.pendingCount.load() > 0 && isRunning(pool)) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() <= 0 || !pool.startedEvent.wait(left)) return;
    }
}

void managerLoop(const std::shared_ptr<Core>& core, std::uint64_t generation) {
    Core& pool = *core;
    pool.growEvent.wait(std::nullopt);
    int failures = 0;
    for (;;) {
        // No growing while paused: the workers would only queue up at the gate.
        pool.pauseGate.wait(std::nullopt);
        if (!isRunning(pool) || pool.generation.load() != generation) break;
        if (!workIsWaiting(pool)) {
            pool.growEvent.wait(std::nullopt);
            continue;
        }
        const int threads = pool.threadCount.load();
        pool.pendingCount.fetch_add(1);
        if (!launchWorker(core, true)) {
            pool.pendingCount.fetch_sub(1);
            // The system will not give us more threads: cap the pool where it stands.
            if (++failures >= kFailuresBeforeGivingUp) {
                pool.maxThreads.store(std::max(1, pool.threadCount.load()));
                failures = 0;
            }
            continue;
        }
        failures = 0;
        awaitNewWorker(pool, Millis(threads * 2 + 1000));
    }
    pool.managerExited.set();
}

}  // namespace

ThreadPool::ThreadPool() : core_(std::make_shared<Core>()) {}

ThreadPool::~ThreadPool() {
    stop(2);
}

bool ThreadPool::start(std::optional<int> initialThreads, std::optional<int> maxThreads,
                       std::optional<int> idleTimeoutMs, bool pumpMessages,
                       std::optional<int> stackSize) {
    Core& core = *core_;
    int expected = kStopped;
    if (!core.state.compare_exchange_strong(expected, kStarting)) return false;

    const int initial = initialThreads ? std::max(1, *initialThreads) : kDefaultInitialThreads;
    // Never below the initial count, given or not, so threadCount never exceeds the limit.
    const int limit = std::max(maxThreads.value_or(kDefaultMaxThreads), initial);
    core.maxThreads.store(limit);
    core.idleTimeout.store(
        std::max(kMinIdleTimeoutMs, idleTimeoutMs.value_or(kDefaultIdleTimeoutMs)));
    core.stackSize.store(roundStackSize(stackSize.value_or(0)));

    core.queue.open();
    core.growEvent.reset();
    core.startedEvent.reset();
    core.taskDoneEvent.reset();
    core.pauseGate.set();
    core.managerExited.reset();
    core.running.store(true);
    core.threadCount.store(0);
    core.pendingCount.store(0);
    core.busyCount.store(0);
    core.queuedCount.store(0);
    const std::uint64_t generation = core.generation.fetch_add(1) + 1;

    std::shared_ptr<Core> shared = core_;
    if (!launchThread(kManagerStackSize,
                      [shared, generation] { managerLoop(shared, generation); })) {
        core.queue.close();
        core.running.store(false);
        core.state.store(kStopped);
        return false;
    }

    int created = 0;
    int failuresInRow = 0;
    for (int i = 0; i < initial && failuresInRow < kFailuresBeforeGivingUp; ++i) {
        if (launchWorker(core_, false)) {
            ++created;
            failuresInRow = 0;
        } else {
            ++failuresInRow;
        }
        if (pumpMessages && hasThreadMessagePump()) qm::pumpMessages(Millis(0));
    }

    while (core.threadCount.load() < created) {
        if (!waitEvent(core.startedEvent, Millis(created * 2 + 1000), pumpMessages)) break;
    }

    // A created worker runs even if it has not begun yet.
    if (created > 0) {
        core.state.store(kRunning);
        return true;
    }
    core.growEvent.set();
    waitEvent(core.managerExited, kPumpSlice * kStartFailureManagerSlices, pumpMessages);
    core.queue.close();
    core.running.store(false);
    core.state.store(kStopped);
    return false;
}

bool ThreadPool::stop(int mode, std::optional<int> waitMs, bool pumpMessages) {
    Core& core = *core_;
    int expected = kRunning;
    if (!core.state.compare_exchange_strong(expected, kStopping)) return expected == kStopped;
    if (mode < 0 || mode > 3) mode = 0;
    const std::uint64_t epoch = core.queue.epoch();

    if (mode == 0 || mode == 2) core.running.store(false);
    core.taskDoneEvent.set();
    core.startedEvent.set();
    core.growEvent.set();
    core.pauseGate.set();

    waitEvent(core.managerExited, kPumpSlice * kManagerExitSlices, pumpMessages);

    core.startedEvent.reset();
    // One more than the workers known: a new worker may not have counted itself yet.
    core.queue.postStopMarkers(core.threadCount.load() + core.pendingCount.load() + 1, epoch);

    if (mode == 2 || mode == 3) return true;
    // A worker cannot wait for itself to leave.
    if (workerOf == &core) return false;

    const auto stopped = [&core] { return core.state.load() != kStopping; };
    const std::optional<Millis> limit =
        waitMs && *waitMs > 0 ? std::optional<Millis>(Millis(*waitMs)) : std::nullopt;
    if (pumpMessages && hasThreadMessagePump()) return waitPumpingFor(stopped, limit);

    const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    while (!stopped()) {
        std::optional<Millis> left;
        if (limit) {
            left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
            if (left->count() <= 0) return stopped();
        }
        core.startedEvent.wait(left);
    }
    return true;
}

bool ThreadPool::pause() {
    if (!isRunning(*core_)) return false;
    core_->pauseGate.reset();
    return true;
}

bool ThreadPool::resume() {
    if (!isRunning(*core_)) return false;
    core_->pauseGate.set();
    return true;
}

bool ThreadPool::waitWhilePaused(std::optional<int> timeoutMs) {
    if (!isRunning(*core_)) return false;
    return core_->pauseGate.wait(toTimeout(timeoutMs));
}

bool ThreadPool::submit(Task task) {
    if (!task || !isRunning(*core_)) return false;
    Packet packet;
    packet.task = std::move(task);
    core_->queuedCount.fetch_add(1);
    if (!core_->queue.post(std::move(packet))) {
        core_->queuedCount.fetch_sub(1);
        return false;
    }
    growIfWaiting(*core_);
    return true;
}

bool ThreadPool::submitRoutine(Routine routine, std::intptr_t arg1, std::intptr_t arg2) {
    if (routine == nullptr || !isRunning(*core_)) return false;
    core_->queuedCount.fetch_add(1);
    if (!core_->queue.post(Packet{{}, routine, arg1, arg2})) {
        core_->queuedCount.fetch_sub(1);
        return false;
    }
    growIfWaiting(*core_);
    return true;
}

bool ThreadPool::waitTaskDone(std::optional<int> timeoutMs, bool pumpMessages) {
    if (!isRunning(*core_)) return false;
    return waitEvent(core_->taskDoneEvent, toTimeout(timeoutMs), pumpMessages);
}

bool ThreadPool::signalTaskDone() {
    if (!isRunning(*core_)) return false;
    core_->taskDoneEvent.set();
    return true;
}

int ThreadPool::idleThreadCount() const {
    return core_->threadCount.load() - core_->busyCount.load();
}
int ThreadPool::busyCount() const {
    return core_->busyCount.load();
}
int ThreadPool::queuedCount() const {
    return core_->queuedCount.load();
}
int ThreadPool::threadCount() const {
    return core_->threadCount.load();
}
int ThreadPool::maxThreads() const {
    return core_->maxThreads.load();
}
int ThreadPool::idleTimeout() const {
    return core_->idleTimeout.load();
}
int ThreadPool::stackSize() const {
    return core_->stackSize.load();
}

bool ThreadPool::isIdle() const {
    return core_->queuedCount.load() == 0 && core_->busyCount.load() == 0;
}

int ThreadPool::state() const {
    return core_->state.load();
}

void ThreadPool::setMaxThreads(int n) {
    if (!isRunning(*core_)) return;
    core_->maxThreads.store(std::max(1, n));
    growIfWaiting(*core_);
}

void ThreadPool::setIdleTimeout(int ms) {
    if (!isRunning(*core_)) return;
    core_->idleTimeout.store(std::max(kMinIdleTimeoutMs, ms));
}

int ThreadPool::setStackSize(int bytes) {
    if (!isRunning(*core_)) return 0;
    core_->stackSize.store(roundStackSize(bytes));
    return core_->stackSize.load();
}

}  // namespace qm
