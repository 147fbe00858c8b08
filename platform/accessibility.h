#pragma once

// The window layer's side of accessibility: what the kit tells the desktop's accessibility bus
// about its windows and controls, with no ATK or GLib type in sight. The kit (ui/) describes
// each window and control as an AccessibleNode; the bridge (platform/) makes the objects a
// screen reader or an automation tool reads on the bus from them, asks the nodes when it is
// asked, and sends the events the kit reports.
//
// Threads and lifetime: the bridge runs on the main thread, inside its message loop, and calls
// the nodes only there. Nodes are shared: the bridge's object for a node holds it, so a node
// outlives its control as long as a reader still holds the object; a node whose control is gone
// says so (accessibleDefunct) and answers with neutral values. A node whose control lives on
// another thread answers by running its work on that window's thread (the kit does that, not
// the bridge). The event functions may be called from any thread (the bridge takes them over
// to the main thread); all of them are cheap no-ops while the bridge is off.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "platform/painter.h"
#include "platform/window.h"

namespace qm {

enum class AccessibleRole {
    frame,   // a main window
    dialog,  // a dialog window
    alert,   // a message box
    panel,   // a grouping of controls
    filler,  // a container with nothing to say (the host's own root, decoration)
    pushButton,
    checkBox,
    label,
    text,          // a one-line or multi-line edit
    passwordText,  // an edit that hides its characters
    comboBox,
    list,   // rows of one column; its rows are listItem objects made when asked for
    table,  // rows of several columns; its cells are tableCell objects made when asked for
    scrollBar,
    menu,  // a popup menu
    menuItem,
    separator,  // a menu's separator line
    image,
    toolTip,
    statusBar,  // a line of status whose changes readers announce when they have a moment
};

// How a node is tied to another, for readers: a field says its label's text as its name and
// its reason's text as its description, and a label knows the field it names.
enum class AccessibleRelation {
    labelledBy,
    labelFor,
    describedBy,
    descriptionFor,
};

// State bits of AccessibleNode::accessibleStates.
enum AccessibleState : std::uint32_t {
    kAccessibleEnabled = 1u << 0,  // usable (also "sensitive")
    kAccessibleFocusable = 1u << 1,
    kAccessibleFocused = 1u << 2,
    kAccessibleSelectable = 1u << 3,
    kAccessibleSelected = 1u << 4,
    kAccessibleCheckable = 1u << 5,
    kAccessibleChecked = 1u << 6,
    kAccessibleVisible = 1u << 7,  // not hidden itself
    kAccessibleShowing = 1u << 8,  // visible and all its parents too, on a shown window
    kAccessibleEditable = 1u << 9,
    kAccessibleMultiLine = 1u << 10,
    kAccessibleSingleLine = 1u << 11,
    kAccessibleActive = 1u << 12,  // the active window
    kAccessibleModal = 1u << 13,
    kAccessibleExpandable = 1u << 14,
    kAccessibleExpanded = 1u << 15,
    kAccessibleReadOnly = 1u << 16,
    kAccessibleMultiSelectable = 1u << 17,
    kAccessibleResizable = 1u << 18,
};

// Text of an edit or a label. Offsets count characters (code points), as the bus does.
class AccessibleText {
  public:
    virtual ~AccessibleText() = default;
    [[nodiscard]] virtual std::string text() = 0;  // the whole text, UTF-8
    [[nodiscard]] virtual int caretOffset() { return 0; }
    virtual bool setCaretOffset(int offset) {
        (void)offset;
        return false;
    }
    // The selected range [start, end); start == end when nothing is selected.
    [[nodiscard]] virtual std::pair<int, int> selection() { return {0, 0}; }
    virtual bool setSelection(int start, int end) {
        (void)start, (void)end;
        return false;
    }
    // A character's box on the screen in pixels (empty when it is not shown).
    [[nodiscard]] virtual Rect characterExtents(int offset) {
        (void)offset;
        return {};
    }
    // The character at a screen point in pixels; -1 when none.
    [[nodiscard]] virtual int offsetAtPoint(Point screenPoint) {
        (void)screenPoint;
        return -1;
    }
    // Editing, as if the user typed (the control's change events follow). False when the
    // text is read-only or the change was refused (a length limit).
    [[nodiscard]] virtual bool editable() { return false; }
    virtual bool setText(std::string_view utf8) {
        (void)utf8;
        return false;
    }
    virtual bool insertText(int offset, std::string_view utf8) {
        (void)offset, (void)utf8;
        return false;
    }
    virtual bool deleteText(int start, int end) {
        (void)start, (void)end;
        return false;
    }
};

// A number between bounds (a scroll bar's position) or a choice among named ones (a combo
// box: the choice's index, and its text).
class AccessibleValue {
  public:
    virtual ~AccessibleValue() = default;
    [[nodiscard]] virtual double current() = 0;
    [[nodiscard]] virtual double minimum() = 0;
    [[nodiscard]] virtual double maximum() = 0;
    [[nodiscard]] virtual double step() { return 1; }
    [[nodiscard]] virtual std::string currentText() { return {}; }
    virtual bool setCurrent(double value) {
        (void)value;
        return false;
    }
};

// The rows of a list or a table. Rows are not nodes: the bridge makes an object for a row (a
// list) or a cell (a table) only when asked for one, and lets it go when nobody holds it, so
// a list of 100,000 rows costs nothing until it is read.
class AccessibleRows {
  public:
    virtual ~AccessibleRows() = default;
    [[nodiscard]] virtual int rowCount() = 0;
    [[nodiscard]] virtual int columnCount() { return 1; }
    [[nodiscard]] virtual std::string columnName(int column) {
        (void)column;
        return {};
    }
    [[nodiscard]] virtual std::string cellText(int row, int column) = 0;
    [[nodiscard]] virtual bool rowSelected(int row) {
        (void)row;
        return false;
    }
    [[nodiscard]] virtual std::vector<int> selectedRows() { return {}; }
    // The row the keyboard is on (the one a reader speaks as the focus moves); -1 when none.
    [[nodiscard]] virtual int currentRow() { return -1; }
    // Selects a row (adding to the selection when `add` and the list takes several).
    virtual bool selectRow(int row, bool add) {
        (void)row, (void)add;
        return false;
    }
    virtual bool deselectRow(int row) {
        (void)row;
        return false;
    }
    // What a double click or Enter on the row does.
    virtual bool activateRow(int row) {
        (void)row;
        return false;
    }
    // A cell's box on the screen in pixels; empty when it is scrolled out of view.
    [[nodiscard]] virtual Rect cellExtents(int row, int column) {
        (void)row, (void)column;
        return {};
    }
};

// One window or control as the accessibility bus sees it. The kit makes one for a window or
// control when the bridge first asks for it (never while the bridge is off).
class AccessibleNode;
using AccessibleNodePtr = std::shared_ptr<AccessibleNode>;

class AccessibleNode : public std::enable_shared_from_this<AccessibleNode> {
  public:
    AccessibleNode() = default;
    virtual ~AccessibleNode() = default;
    AccessibleNode(const AccessibleNode&) = delete;
    AccessibleNode& operator=(const AccessibleNode&) = delete;

    // True once its window or control is gone: the bridge reports the object as defunct.
    [[nodiscard]] virtual bool accessibleDefunct() = 0;

    // ---- tree ----
    [[nodiscard]] virtual AccessibleNodePtr accessibleParent() = 0;  // null: window
    [[nodiscard]] virtual int accessibleChildCount() = 0;
    [[nodiscard]] virtual AccessibleNodePtr accessibleChild(int index) = 0;
    [[nodiscard]] virtual int accessibleIndexInParent() = 0;  // -1 for a window

    // ---- what it is ----
    [[nodiscard]] virtual AccessibleRole accessibleRole() = 0;
    [[nodiscard]] virtual std::string accessibleName() = 0;
    [[nodiscard]] virtual std::string accessibleDescription() { return {}; }
    [[nodiscard]] virtual std::vector<std::pair<AccessibleRelation, AccessibleNodePtr>>
    accessibleRelations() {
        return {};
    }
    [[nodiscard]] virtual std::uint32_t accessibleStates() = 0;
    // Its box on the screen in pixels (accessibleScreenPixels below).
    [[nodiscard]] virtual Rect accessibleExtents() = 0;
    virtual bool grabAccessibleFocus() { return false; }

    // ---- actions: "click", "press", "activate", ... ----
    [[nodiscard]] virtual std::vector<std::string> accessibleActions() { return {}; }
    virtual bool doAccessibleAction(int index) {
        (void)index;
        return false;
    }

    // ---- interfaces (null when the node has none) ----
    [[nodiscard]] virtual AccessibleText* accessibleText() { return nullptr; }
    [[nodiscard]] virtual AccessibleValue* accessibleValue() { return nullptr; }
    [[nodiscard]] virtual AccessibleRows* accessibleRows() { return nullptr; }

    // The bridge's object for this node, null while it has none (main thread only: the
    // bridge sets and clears it).
    [[nodiscard]] void* bridgeObject() const { return bridgeObject_; }
    void setBridgeObject(void* object) { bridgeObject_ = object; }

  private:
    void* bridgeObject_ = nullptr;
};

// ---- screen pixels: the bus speaks pixels, the kit units ----
// A box in a window's client area, in units with their fractions, as the screen's pixels it
// covers (window's thread; empty when the window is gone).
[[nodiscard]] Rect accessibleScreenPixels(WindowHandle window, const RectF& clientUnits);
// The same for a box already on the screen in whole units (windowRect's).
[[nodiscard]] Rect accessibleScreenPixelsOfUnits(WindowHandle window, const Rect& screenUnits);
// A point on the screen in pixels as a point of the window's client area in units.
[[nodiscard]] std::optional<PointF> accessibleClientUnits(WindowHandle window, Point screenPixels);
// The window's client area on the screen in pixels, as the X server has it.
[[nodiscard]] Rect accessibleWindowPixels(WindowHandle window);

// ---- the bridge ----
// Decides once, from the main thread after initPlatform, whether the bridge starts: with
// QM_A11Y=1 always; with NO_AT_BRIDGE=1 or GTK_A11Y=none never; otherwise when the desktop's
// accessibility is on (org.a11y.Status IsEnabled on the session bus), asked without waiting,
// so that start-up never waits for the answer.
void startAccessibilityWhenWanted();
// True once the bridge runs (any thread).
[[nodiscard]] bool accessibilityActive();
// Runs fn on the main thread once the bridge has started (at once when it runs already), so
// that the kit can hand over the windows it made before.
void whenAccessibilityStarts(std::function<void()> fn);
// How many of the bridge's objects are alive (tests and benchmarks: rows are made only when
// asked for and let go afterwards).
[[nodiscard]] std::size_t liveAccessibleObjects();

// Top-level windows: the application's children on the bus.
void addAccessibleWindow(const AccessibleNodePtr& window);
void removeAccessibleWindow(const AccessibleNodePtr& window);

// ---- events (any thread; no-ops while the bridge is off) ----
void accessibleFocusChanged(const AccessibleNodePtr& node);
void accessibleStateChanged(const AccessibleNodePtr& node, AccessibleState state, bool on);
void accessibleNameChanged(const AccessibleNodePtr& node);
// Its description changed (a field's reason for refusing its text).
void accessibleDescriptionChanged(const AccessibleNodePtr& node);
void accessibleChildrenChanged(
    const AccessibleNodePtr& node);  // children added, removed or reordered
void accessibleTextInserted(const AccessibleNodePtr& node, int offset, std::string_view utf8);
void accessibleTextRemoved(const AccessibleNodePtr& node, int offset, std::string_view utf8);
void accessibleCaretMoved(const AccessibleNodePtr& node, int offset);
void accessibleSelectionChanged(const AccessibleNodePtr& node);
// The current row of a list or table moved: its row (a table: its first cell) becomes the
// active descendant, focused while the list has the focus. Makes the list's object, as focus
// does, so that a reader hears a list it has not asked about yet.
void accessibleCurrentRowChanged(const AccessibleNodePtr& node);
void accessibleValueChanged(const AccessibleNodePtr& node);
void accessibleRowsInserted(const AccessibleNodePtr& node, int row, int count);
void accessibleRowsRemoved(const AccessibleNodePtr& node, int row, int count);
void accessibleWindowActivated(const AccessibleNodePtr& window, bool active);
// A message box appeared: its alert with the message is announced.
void accessibleAlertShown(const AccessibleNodePtr& alert);

}  // namespace qm
