// The events the kit reports, turned into the ATK signals the AT-SPI bridge forwards to the
// bus. Each runs on the main thread; a node a reader has never seen (no object yet) has nothing
// to announce, except focus and alerts, which make their object.

#include "platform/accessible_object.h"

namespace qm {
namespace {

using a11y::onMainThreadWhileActive;

// The node's object if a reader may know it; null otherwise.
AtkObject* knownObject(const AccessibleNodePtr& node) {
    // The untyped bridge pointer on the node is read back as the AtkObject it holds. A null node,
    // or a node without an object, yields null, so events for nodes no reader reached are dropped.
    return node ? static_cast<AtkObject*>(node->bridgeObject()) : nullptr;
}

// Maps one state bit to its ATK state; a value holding no single listed bit, such as two bits
// combined, falls through to ATK_STATE_INVALID.
AtkStateType atkState(AccessibleState state) {
    switch (state) {
        case kAccessibleEnabled:
            return ATK_STATE_ENABLED;
        case kAccessibleFocusable:
            return ATK_STATE_FOCUSABLE;
        case kAccessibleFocused:
            return ATK_STATE_FOCUSED;
        case kAccessibleSelectable:
            return ATK_STATE_SELECTABLE;
        case kAccessibleSelected:
            return ATK_STATE_SELECTED;
        case kAccessibleCheckable:
            return ATK_STATE_CHECKABLE;
        case kAccessibleChecked:
            return ATK_STATE_CHECKED;
        case kAccessibleVisible:
            return ATK_STATE_VISIBLE;
        case kAccessibleShowing:
            return ATK_STATE_SHOWING;
        case kAccessibleEditable:
            return ATK_STATE_EDITABLE;
        case kAccessibleMultiLine:
            return ATK_STATE_MULTI_LINE;
        case kAccessibleSingleLine:
            return ATK_STATE_SINGLE_LINE;
        case kAccessibleActive:
            return ATK_STATE_ACTIVE;
        case kAccessibleModal:
            return ATK_STATE_MODAL;
        case kAccessibleExpandable:
            return ATK_STATE_EXPANDABLE;
        case kAccessibleExpanded:
            return ATK_STATE_EXPANDED;
        case kAccessibleReadOnly:
            return ATK_STATE_READ_ONLY;
        case kAccessibleMultiSelectable:
            return ATK_STATE_MULTISELECTABLE;
        case kAccessibleResizable:
            return ATK_STATE_RESIZABLE;
    }
    return ATK_STATE_INVALID;
}

// Counts code points, not bytes, using the view's own length so no terminator is needed: "né" is 3
// bytes and gives 2.
gint characterCount(std::string_view utf8) {
    return static_cast<gint>(g_utf8_strlen(utf8.data(), static_cast<gssize>(utf8.size())));
}

}  // namespace

void accessibleFocusChanged(const AccessibleNodePtr& node) {
    onMainThreadWhileActive([node] {
        // A null or defunct node makes object null, which below only clears the old focus.
        AtkObject* object =
            node && !node->accessibleDefunct() ? a11y::objectForNode(node) : nullptr;
        AtkObject*& last = a11y::focusedObject();
        // Same object again: no repeated focus event.
        if (last == object) return;
        if (last != nullptr) {
            atk_object_notify_state_change(last, ATK_STATE_FOCUSED, FALSE);
            g_object_unref(last);
            last = nullptr;
        }
        if (object == nullptr) return;
        // The focused object keeps a reference of its own, so it is still alive when the next
        // focus change sends it FOCUSED off and drops that reference.
        last = ATK_OBJECT(g_object_ref(object));
        atk_object_notify_state_change(object, ATK_STATE_FOCUSED, TRUE);
        // The older "focus:" event, which some readers still follow.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify(object);
        G_GNUC_END_IGNORE_DEPRECATIONS
        // A list that gets the focus names its current row, which the reader speaks next.
        const AccessibleRole role = node->accessibleRole();
        // Only a list or table with a rows interface announces its current row here; this path
        // passes true, where accessibleCurrentRowChanged passes false.
        if ((role == AccessibleRole::list || role == AccessibleRole::table) &&
            node->accessibleRows() != nullptr) {
            a11y::announceActiveRow(object, true);
        }
    });
}

void accessibleStateChanged(const AccessibleNodePtr& node, AccessibleState state, bool on) {
    onMainThreadWhileActive([node, state, on] {
        if (AtkObject* object = knownObject(node)) {
            atk_object_notify_state_change(object, atkState(state), on);
            // ATK keeps sensitive as a separate state, so enabling or disabling sends both.
            if (state == kAccessibleEnabled) {
                atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, on);
            }
        }
    });
}

// Notifying the property is how the new name reaches the bridge; nothing is sent for a node
// without an object.
void accessibleNameChanged(const AccessibleNodePtr& node) {
    onMainThreadWhileActive([node] {
        if (AtkObject* object = knownObject(node))
            g_object_notify(G_OBJECT(object), "accessible-name");
    });
}

void accessibleDescriptionChanged(const AccessibleNodePtr& node) {
    onMainThreadWhileActive([node] {
        if (AtkObject* object = knownObject(node))
            g_object_notify(G_OBJECT(object), "accessible-description");
    });
}

void accessibleChildrenChanged(const AccessibleNodePtr& node) {
    onMainThreadWhileActive([node] {
        // Defunct objects are released first, before the loop announces additions.
        a11y::releaseDefunctObjects();
        AtkObject* object = knownObject(node);
        // A node with rows is skipped: its rows are not child nodes and go through the row events
        // instead.
        if (object == nullptr || node->accessibleDefunct() || node->accessibleRows()) return;
        // Children a reader has not seen yet are announced; those gone were told they are
        // defunct just now.
        const int count = node->accessibleChildCount();
        for (int i = 0; i < count; ++i) {
            AccessibleNodePtr child = node->accessibleChild(i);
            // A child with a bridge object is already known; objectForNode makes one for each of
            // the rest, and the signal carries its index i.
            if (!child || child->bridgeObject() != nullptr) continue;
            g_signal_emit_by_name(object, "children-changed::add", i, a11y::objectForNode(child));
        }
    });
}

void accessibleTextInserted(const AccessibleNodePtr& node, int offset, std::string_view utf8) {
    // The text is copied into the lambda because the caller's view may be gone by the time the
    // task runs on the main thread.
    onMainThreadWhileActive([node, offset, text = std::string(utf8)] {
        if (AtkObject* object = knownObject(node); object && ATK_IS_TEXT(object)) {
            // The signal's length is in characters, like offset: inserting "né" at 4 sends 4 and
            // 2.
            g_signal_emit_by_name(object, "text-insert", offset, characterCount(text),
                                  text.c_str());
        }
    });
}

void accessibleTextRemoved(const AccessibleNodePtr& node, int offset, std::string_view utf8) {
    onMainThreadWhileActive([node, offset, text = std::string(utf8)] {
        if (AtkObject* object = knownObject(node); object && ATK_IS_TEXT(object)) {
            g_signal_emit_by_name(object, "text-remove", offset, characterCount(text),
                                  text.c_str());
        }
    });
}

void accessibleCaretMoved(const AccessibleNodePtr& node, int offset) {
    onMainThreadWhileActive([node, offset] {
        // Only objects with a text interface carry a caret.
        if (AtkObject* object = knownObject(node); object && ATK_IS_TEXT(object)) {
            g_signal_emit_by_name(object, "text-caret-moved", offset);
        }
    });
}

void accessibleSelectionChanged(const AccessibleNodePtr& node) {
    onMainThreadWhileActive([node] {
        AtkObject* object = knownObject(node);
        if (object == nullptr) return;
        // An object with a selection interface gets the selection signal; otherwise a text object
        // gets the text-selection signal, never both.
        if (ATK_IS_SELECTION(object)) {
            g_signal_emit_by_name(object, "selection-changed");
        } else if (ATK_IS_TEXT(object)) {
            g_signal_emit_by_name(object, "text-selection-changed");
        }
    });
}

void accessibleCurrentRowChanged(const AccessibleNodePtr& node) {
    onMainThreadWhileActive([node] {
        // Defunct nodes and nodes without rows are ignored before any object is made.
        if (!node || node->accessibleDefunct() || node->accessibleRows() == nullptr) return;
        a11y::announceActiveRow(a11y::objectForNode(node), false);
    });
}

void accessibleValueChanged(const AccessibleNodePtr& node) {
    onMainThreadWhileActive([node] {
        AtkObject* object = knownObject(node);
        if (object == nullptr || !ATK_IS_VALUE(object)) return;
        // A defunct node is not asked for its value, so nothing is sent.
        AccessibleValue* value = node->accessibleDefunct() ? nullptr : node->accessibleValue();
        if (value == nullptr) return;
        g_object_notify(G_OBJECT(object), "accessible-value");
        // Kept in a local so the pointer passed to the signal stays valid while it is emitted.
        const std::string text = value->currentText();
        g_signal_emit_by_name(object, "value-changed", value->current(), text.c_str());
    });
}

void accessibleRowsInserted(const AccessibleNodePtr& node, int row, int count) {
    onMainThreadWhileActive([node, row, count] {
        AtkObject* object = knownObject(node);
        // A count of zero or less sends nothing.
        if (object == nullptr || count <= 0) return;
        a11y::forgetRowObjects(object);
        // Tables report the block as rows; lists send one child addition per row: row 3, count 2
        // sends indices 3 and 4.
        if (ATK_IS_TABLE(object)) {
            g_signal_emit_by_name(object, "row-inserted", row, count);
        } else {
            // No object for a row nobody asked for: the child is left out, as the index says
            // enough to announce it.
            for (int i = 0; i < count; ++i) {
                g_signal_emit_by_name(object, "children-changed::add", row + i, nullptr);
            }
        }
    });
}

void accessibleRowsRemoved(const AccessibleNodePtr& node, int row, int count) {
    onMainThreadWhileActive([node, row, count] {
        AtkObject* object = knownObject(node);
        if (object == nullptr || count <= 0) return;
        a11y::forgetRowObjects(object);
        if (ATK_IS_TABLE(object)) {
            g_signal_emit_by_name(object, "row-deleted", row, count);
        } else {
            // From the last index down: row 3, count 2 sends 4 then 3, so each index still names a
            // child present when its removal is sent.
            for (int i = count - 1; i >= 0; --i) {
                g_signal_emit_by_name(object, "children-changed::remove", row + i, nullptr);
            }
        }
    });
}

void accessibleWindowActivated(const AccessibleNodePtr& window, bool active) {
    onMainThreadWhileActive([window, active] {
        // Unlike knownObject, objectForNode makes the window's object, so activation is reported
        // even for a window no reader has asked about.
        AtkObject* object =
            window && !window->accessibleDefunct() ? a11y::objectForNode(window) : nullptr;
        if (object == nullptr) return;
        atk_object_notify_state_change(object, ATK_STATE_ACTIVE, active);
        // Only window objects get the activate or deactivate signal; others get just the ACTIVE
        // state.
        if (ATK_IS_WINDOW(object))
            g_signal_emit_by_name(object, active ? "activate" : "deactivate");
    });
}

void accessibleAlertShown(const AccessibleNodePtr& alert) {
    onMainThreadWhileActive([alert] {
        if (!alert || alert->accessibleDefunct()) return;
        // A message box is a window of its own: the application's child, if the kit has not
        // handed it over yet.
        if (!alert->accessibleParent()) a11y::addWindowToRoot(alert);
        // The object is made here whether or not a reader knew it, then marked showing.
        AtkObject* object = a11y::objectForNode(alert);
        atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
        if (ATK_IS_WINDOW(object)) {
            // Create and then activate, in that order, and for window objects only.
            g_signal_emit_by_name(object, "create");
            g_signal_emit_by_name(object, "activate");
        }
    });
}

}  // namespace qm
