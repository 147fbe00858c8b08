// The bridge is not built yet: it never starts, and every event is dropped.

#include "platform/accessibility.h"

namespace qm {

void startAccessibilityWhenWanted() {}
// Always false, on any thread, whatever startAccessibilityWhenWanted was asked to do.
bool accessibilityActive() {
    return false;
}
// The callback is dropped without being run or stored, so anything handed to it never runs.
void whenAccessibilityStarts(std::function<void()>) {}
// Reports zero objects, in line with no object ever being made.
std::size_t liveAccessibleObjects() {
    return 0;
}
// This and the calls below take their arguments and do nothing; the node passed by reference is
// not held.
void addAccessibleWindow(const AccessibleNodePtr&) {}
void removeAccessibleWindow(const AccessibleNodePtr&) {}
void accessibleFocusChanged(const AccessibleNodePtr&) {}
void accessibleStateChanged(const AccessibleNodePtr&, AccessibleState, bool) {}
void accessibleNameChanged(const AccessibleNodePtr&) {}
void accessibleChildrenChanged(const AccessibleNodePtr&) {}
void accessibleTextInserted(const AccessibleNodePtr&, int, std::string_view) {}
void accessibleTextRemoved(const AccessibleNodePtr&, int, std::string_view) {}
void accessibleCaretMoved(const AccessibleNodePtr&, int) {}
void accessibleSelectionChanged(const AccessibleNodePtr&) {}
void accessibleValueChanged(const AccessibleNodePtr&) {}
void accessibleRowsInserted(const AccessibleNodePtr&, int, int) {}
void accessibleRowsRemoved(const AccessibleNodePtr&, int, int) {}
void accessibleWindowActivated(const AccessibleNodePtr&, bool) {}
void accessibleAlertShown(const AccessibleNodePtr&) {}

}  // namespace qm
