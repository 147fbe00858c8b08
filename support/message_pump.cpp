/*
 * Each thread may install a pump that handles its messages for up to a given wait; pumpMessages
 * runs it or else sleeps, and waitPumping checks a condition between pumps until a deadline.
 */
#include "support/message_pump.h"

#include <algorithm>
#include <thread>

namespace qm {
namespace {
thread_local MessagePump threadPump;
}

void setThreadMessagePump(MessagePump pump) {
    threadPump = std::move(pump);
}

bool hasThreadMessagePump() {
    return static_cast<bool>(threadPump);
}

void pumpMessages(std::chrono::milliseconds maxWait) {
    if (threadPump) {
        threadPump(maxWait);
    } else if (maxWait.count() > 0) {
        std::this_thread::sleep_for(maxWait);
    }
}

bool waitPumping(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds slice) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once time is up, the condition gets one last look, so a result reached during the final
        // slice still counts.
        if (left.count() <= 0) return done();
        pumpMessages(std::min(left, slice));
    }
    return true;
}

}  // namespace qm
