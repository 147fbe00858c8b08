/*
 * Runs queued page fetches on a fixed set of worker threads. start queues a job and returns the
 * future of its promise. Each worker takes jobs from the front of the deque under mutex_, pauses
 * for a random delay, then runs the fetch with its own RegexObject. A stop or dropQueued ends
 * pauses through the shared wait and turns fetches not yet begun into empty pages.
 */
#include "collect/fetch_slots.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "support/regex_object.h"

namespace qm {
FetchSlots::FetchSlots(int slots, DelayRange delay, const std::atomic<bool>& stop,
                       InterruptibleWait& wait)
    : delay_(delay), stop_(stop), wait_(wait) {
    // At least one worker is started, even for a slot count of zero or less.
    for (int i = 0; i < std::max(slots, 1); ++i) threads_.emplace_back([this] { work(); });
}

FetchSlots::~FetchSlots() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::future<RelatedPage> FetchSlots::start(Fetch fetch) {
    Job job{std::move(fetch), {}};
    std::future<RelatedPage> result = job.result.get_future();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return result;
}

void FetchSlots::dropQueued() {
    // dropped_ is set before the wake, so pauses under way see it and end; the queued jobs then
    // get empty pages outside the lock.
    dropped_ = true;
    wait_.wakeAll();
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(jobs_);
    }
    for (Job& job : dropped) job.result.set_value(RelatedPage{});
}

void FetchSlots::setDelay(DelayRange delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

bool FetchSlots::pause(std::mt19937& random) {
    auto ended = [&] { return stop_.load() || dropped_.load(); };
    DelayRange delay;
    {
        std::lock_guard lock(mutex_);
        delay = delay_;
    }
    // A zero maximum means no sleep, but a stop still turns the fetch into an empty page.
    if (delay.maxMs <= 0) return !ended();
    std::uniform_int_distribution<int> pick(delay.minMs, delay.maxMs);
    return !wait_.waitFor(std::chrono::milliseconds(pick(random)), ended);
}

void FetchSlots::work() {
    RegexObject regex;
    std::mt19937 random{std::random_device{}()};
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
            // A worker leaves only when quit_ is set and the queue is empty, so jobs queued before
            // destruction still get their results.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job.result.set_value(pause(random) ? job.fetch(regex) : RelatedPage{});
    }
}

}  // namespace qm
