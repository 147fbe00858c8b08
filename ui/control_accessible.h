#pragma once

// The kit's accessible nodes: what the accessibility bridge (platform/accessibility.h) reads of
// a host window and its controls.
//
// A node is made only when the bridge asks for it (or an event needs it while the bridge
// runs), so with the bridge off no control has one. The control holds its node and marks it
// defunct when it is destroyed; the bridge may hold it longer and then gets neutral answers.
//
// Threads: the bridge calls nodes on the main thread. A node does its work on its window's
// thread by sending the window a kKitAccessibleTask (directly when that is the calling
// thread): the window handle is never reused, so a window that is gone simply answers
// nothing, and the task checks on the window's own thread that the control is still there
// before it touches it. Actions (a click, activating a row) are posted to the window's
// thread and run after the bridge's call has returned, so that a handler that opens a modal
// box never runs inside the bridge.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/window.h"

namespace qm {

class UiControl;
class UiHost;

// True when nodes are made: while the bridge runs, or when a test asked for them.
[[nodiscard]] bool accessibleNodesWanted();
// Makes nodes also while the bridge is off, for tests that read the tree in-process.
void setAccessibleNodesWanted(bool wanted);

// Runs fn on the window's thread and waits for it (at once on that thread). False when the
// window is gone or no host of the kit is attached to it.
bool runOnWindowThread(WindowHandle window, const std::function<void()>& fn);

// ---- text offsets: the bus counts characters, the edit UTF-16 units ----
[[nodiscard]] int characterOffsetOfUnits(std::string_view utf8, int units);
[[nodiscard]] int unitsOfCharacterOffset(std::string_view utf8, int characters);
// Byte offset of a character offset (the end when beyond it).
[[nodiscard]] std::size_t byteOfCharacterOffset(std::string_view utf8, int characters);
[[nodiscard]] int characterCount(std::string_view utf8);

// ---- the kit's events (host thread; nothing while the bridge is off) ----
// Focus and rows make the node when the control has none yet (a reader hears them before it
// asked for the control); the others concern only nodes a reader has seen.
void announceFocus(UiControl& control);
void announceChildrenChanged(UiHost& host, UiControl* parent);
void announceTextReplaced(UiControl& control, int characterOffset, std::string_view removed,
                          std::string_view inserted);
void announceCaret(UiControl& control, int characterOffset);
void announceValue(UiControl& control);
void announceSelection(UiControl& control);
void announceRows(UiControl& control, int firstRow, int before, int after);
// The current row of a list moved (any thread): told for a list with the focus, or one a
// reader knows, so that a reader speaks the row the keyboard is on.
void announceCurrentRow(UiControl& control);
void announceState(UiControl& control, AccessibleState state, bool on);
void announceName(UiControl& control);
void announceDescription(UiControl& control);

// ---- ties between controls (host thread) ----
// `label` names `field` (LABELLED_BY on the field, LABEL_FOR on the label).
void setAccessibleLabel(UiControl& field, UiControl& label);
// `text` explains `field` (DESCRIBED_BY / DESCRIPTION_FOR): a reason shown beside it.
void setAccessibleDescriber(UiControl& field, UiControl& text);
// A control going away takes its ties with it (UiControl::destroy).
void forgetAccessibleTies(const UiControl& control);

// ---- windows ----
// Hands every attached host over to the bridge once it starts (initKit calls it once).
void handOverWindowsWhenAccessibilityStarts();
// The kit's list of attached hosts by window (any thread).
void rememberHostWindow(WindowHandle window);
void forgetHostWindow(WindowHandle window);

// What both kit nodes share: the control or host they describe, read on its window's thread
// while it lives (markDefunct, on that thread, ends that).
template <typename Target>
class WindowThreadNode : public AccessibleNode {
  public:
    WindowThreadNode(Target& target, WindowHandle window) : target_(&target), window_(window) {}
    void markDefunct() { alive_.store(false); }
    bool accessibleDefunct() override { return !alive_.load(); }

  protected:
    // Runs fn with the target on its window's thread while it lives; `fallback` otherwise.
    template <typename R>
    R ask(R fallback, const std::function<R(Target&)>& fn) {
        if (!alive_.load()) return fallback;
        R result = fallback;
        (void)runOnWindowThread(window_, [&] {
            if (alive_.load()) result = fn(*target_);
        });
        return result;
    }

    Target* target_;  // touched only on the window's thread, while alive_
    WindowHandle window_;
    std::atomic<bool> alive_{true};
};

// A control's node. Its answers come from the control's hooks (UiControl's accessible*Of),
// asked on the control's thread while the control lives.
class ControlAccessible final : public WindowThreadNode<UiControl>,
                                public AccessibleText,
                                public AccessibleValue,
                                public AccessibleRows {
  public:
    // Host thread.
    explicit ControlAccessible(UiControl& control);
    ~ControlAccessible() override;

    AccessibleNodePtr accessibleParent() override;
    int accessibleChildCount() override;
    AccessibleNodePtr accessibleChild(int index) override;
    int accessibleIndexInParent() override;
    AccessibleRole accessibleRole() override;
    std::string accessibleName() override;
    std::string accessibleDescription() override;
    std::vector<std::pair<AccessibleRelation, AccessibleNodePtr>> accessibleRelations() override;
    std::uint32_t accessibleStates() override;
    Rect accessibleExtents() override;
    bool grabAccessibleFocus() override;
    std::vector<std::string> accessibleActions() override;
    bool doAccessibleAction(int index) override;
    AccessibleText* accessibleText() override { return text_ ? this : nullptr; }
    AccessibleValue* accessibleValue() override { return value_ ? this : nullptr; }
    AccessibleRows* accessibleRows() override { return rows_ ? this : nullptr; }

    // AccessibleText
    std::string text() override;
    int caretOffset() override;
    bool setCaretOffset(int offset) override;
    std::pair<int, int> selection() override;
    bool setSelection(int start, int end) override;
    Rect characterExtents(int offset) override;
    int offsetAtPoint(Point screenPoint) override;
    bool editable() override;
    bool setText(std::string_view utf8) override;
    bool insertText(int offset, std::string_view utf8) override;
    bool deleteText(int start, int end) override;

    // AccessibleValue
    double current() override;
    double minimum() override;
    double maximum() override;
    double step() override;
    std::string currentText() override;
    bool setCurrent(double value) override;

    // AccessibleRows
    int rowCount() override;
    int columnCount() override;
    std::string columnName(int column) override;
    std::string cellText(int row, int column) override;
    bool rowSelected(int row) override;
    std::vector<int> selectedRows() override;
    int currentRow() override;
    bool selectRow(int row, bool add) override;
    bool deselectRow(int row) override;
    bool activateRow(int row) override;
    Rect cellExtents(int row, int column) override;

  private:
    // Posts fn to the control's thread, to run when the control still lives then.
    bool later(std::function<void(UiControl&)> fn);

    // The control's own answers (made with the node, fixed by its kind; used on the window's
    // thread while alive_). The node's interfaces forward to them there.
    std::unique_ptr<AccessibleText> text_;
    std::unique_ptr<AccessibleValue> value_;
    std::unique_ptr<AccessibleRows> rows_;
};

// A host window's node: its role (frame, dialog, alert, menu), its title and its controls.
class HostAccessible final : public WindowThreadNode<UiHost> {
  public:
    // Host thread.
    explicit HostAccessible(UiHost& host);

    AccessibleNodePtr accessibleParent() override { return nullptr; }
    int accessibleChildCount() override;
    AccessibleNodePtr accessibleChild(int index) override;
    int accessibleIndexInParent() override { return -1; }
    AccessibleRole accessibleRole() override;
    std::string accessibleName() override;
    std::string accessibleDescription() override;
    std::uint32_t accessibleStates() override;
    Rect accessibleExtents() override;
    bool grabAccessibleFocus() override;
};

}  // namespace qm
