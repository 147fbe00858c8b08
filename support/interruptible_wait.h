#pragma once

// One wait for the sleeps of a long job (pauses between fetches, back-offs, polls): it ends when
// its time is up or at once when the job's condition says so (a stop, a retry asked for).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qm {

class InterruptibleWait {
  public:
    // Sleeps up to `pause` unless `ended()` holds first; returns `ended()` at the end. `ended`
    // reads flags that other threads set before they call `wakeAll` (atomics: it runs under
    // this object's lock, which no flag needs).
    template <typename Ended>
    bool waitFor(std::chrono::milliseconds pause, Ended ended) {
        std::unique_lock lock(mutex_);
        return signal_.wait_for(lock, pause, ended);
    }

    // Wakes every wait to look at its condition again. Call it after setting what a
    // condition reads: the lock taken here closes the gap between a waiter's look and its
    // sleep, so no wake-up is lost.
    void wakeAll() {
        { std::lock_guard lock(mutex_); }
        signal_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable signal_;
};

}  // namespace qm
