#pragma once

// Whether the desktop's accessibility is on: org.a11y.Status IsEnabled of org.a11y.Bus on the
// session bus (platform/ only). Asked on a short-lived thread of its own, over a private
// connection that is closed again, so that the main thread never waits for the bus and
// nothing of it stays behind.

#include <functional>
#include <string>

namespace qm::detail {

// Calls `answer` once on that thread: whether accessibility is on, and if not why (no session
// bus, no accessibility bus service, a refused call).
void askAccessibilityStatus(std::function<void(bool on, const std::string& why)> answer);

}  // namespace qm::detail
