#pragma once

// Waiting in tests for something another thread, process or window does.

#include <chrono>
#include <functional>
#include <thread>

#include "support/message_pump.h"

namespace qm::test {

// Polls `done` every 20 ms for up to `limit`; its last answer. For a thread without windows.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The same on a thread with windows: their messages are handled while it waits.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitPumping(done, limit, std::chrono::milliseconds(5));
}

// Handles the thread's window messages for `time`.
inline void pumpFor(std::chrono::milliseconds time) {
    waitPumping([] { return false; }, time, std::chrono::milliseconds(5));
}

}  // namespace qm::test
