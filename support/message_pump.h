#pragma once

#include <chrono>
#include <functional>

namespace qm {

// Waits that must keep a window responsive (a web request on the UI thread, a pool stop that
// waits for its workers) hand their idle time to the calling thread's message pump. The window
// layer installs a pump on each thread that owns windows; on other threads the wait just waits.
//
// A pump handles the thread's pending messages and returns after at most `maxWait`, earlier
// when a message was handled.
using MessagePump = std::function<void(std::chrono::milliseconds maxWait)>;

// Installs (or, with an empty function, removes) the pump of the calling thread.
void setThreadMessagePump(MessagePump pump);
[[nodiscard]] bool hasThreadMessagePump();

// Handles the calling thread's messages for at most `maxWait`; without a pump it sleeps.
void pumpMessages(std::chrono::milliseconds maxWait);

// Waits until `done()` is true or `timeout` passes, handling messages meanwhile; `done` is
// checked at least every `slice`. Returns the last value of `done()`.
// Waits that do not need to pump use a condition variable instead.
bool waitPumping(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds slice = std::chrono::milliseconds(10));

}  // namespace qm
