#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "collect/collect_options.h"
#include "collect/related_page.h"
#include "support/interruptible_wait.h"

namespace qm {

class RegexObject;

// Up to N page fetches at once, one per connection slot (a thread with a regex object of its
// own). Each slot pauses for a random time within the delay before each of its fetches.
// Fetches start in the order given; the caller takes their results in that order through the
// futures, so parallel fetches list the same rows as one after another.
class FetchSlots {
  public:
    using Fetch = std::function<RelatedPage(RegexObject&)>;

    // `stop` ends pauses at once (the run wakes `wait` after setting it) and makes fetches not
    // yet begun return an empty page.
    FetchSlots(int slots, DelayRange delay, const std::atomic<bool>& stop, InterruptibleWait& wait);
    // Waits for the slots: a stopped run's fetches end promptly once the backend cancelled.
    ~FetchSlots();
    FetchSlots(const FetchSlots&) = delete;
    FetchSlots& operator=(const FetchSlots&) = delete;

    [[nodiscard]] std::future<RelatedPage> start(Fetch fetch);
    // Fetches not yet sent (waiting for a slot or in their pause) are not sent, now or later;
    // their results are empty pages.
    void dropQueued();
    // The pause before each later fetch (a pause under way keeps its length).
    void setDelay(DelayRange delay);

  private:
    struct Job {
        Fetch fetch;
        std::promise<RelatedPage> result;
    };
    void work();
    // Sleeps a random time of the delay; false when the stop came first.
    bool pause(std::mt19937& random);

    DelayRange delay_;  // under mutex_
    const std::atomic<bool>& stop_;
    InterruptibleWait& wait_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    std::atomic<bool> dropped_{false};
    std::vector<std::thread> threads_;
};

}  // namespace qm
