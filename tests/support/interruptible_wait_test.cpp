#include "support/interruptible_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;

// A wait ends at its time, or at once when another thread sets the flag and wakes it; a flag
// set before the wait begins ends it without sleeping.
TEST(InterruptibleWait, EndsAtItsTimeOrWhenWoken) {
    InterruptibleWait wait;
    std::atomic<bool> stop{false};
    EXPECT_FALSE(wait.waitFor(10ms, [&] { return stop.load(); }));

    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.store(true);
        wait.wakeAll();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait.waitFor(std::chrono::minutes(10), [&] { return stop.load(); }));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));

    EXPECT_TRUE(wait.waitFor(std::chrono::minutes(10), [&] { return stop.load(); }));
}

}  // namespace
}  // namespace qm
