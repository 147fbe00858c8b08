#pragma once

// Whether the desktop's accessibility is on: org.a11y.Status IsEnabled or ScreenReaderEnabled
// of org.a11y.Bus on the session bus (platform/ only). Asked, and watched, on a thread of its
// own over a private connection, so that the main thread never waits for the bus.

#include <functional>
#include <string>

namespace qm::detail {

using StatusCallback = std::function<void(bool on, const std::string& why)>;

// Calls `answer` on that thread: first with the answer now (if "off", why: no session bus, no
// accessibility bus service, a refused call, or the switches off); then, while it is "off", once
// more when either switch turns on (a screen reader started later). Without a session bus or
// libdbus it answers once and the thread ends.
void watchAccessibilityStatus(StatusCallback answer);

}  // namespace qm::detail
