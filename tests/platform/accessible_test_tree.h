/*
 * Test doubles for the accessibility bridge: TestNode answers every AccessibleNode query from
 * public fields, and optional text, rows and value parts add the matching interfaces. Tests set
 * these fields directly and read back what the bridge changed. TestText edits its UTF-8 value in
 * character offsets and reports each removal, insertion and caret move through the accessible*
 * notifications, passing its owning node. Nodes link downward through shared children and upward
 * through weak parents, and add() sets both links. Because add() and self() call shared_from_this,
 * every node must already be held by a shared_ptr before either is used.
 */
#pragma once

// A small tree of accessible nodes for the bridge's tests, standing in for the kit's windows:
// a frame with a button, an edit, a 100,000-row table and a label, each answering from plain
// fields the test reads and changes.

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace qm::test {

// Character offsets of UTF-8 text (the bus counts characters).
inline std::size_t byteOffset(const std::string& text, int characters) {
    // Only lead bytes are counted; bytes of the form 10xxxxxx are skipped. The result is the byte
    // index of character number `characters`, or text.size() when there are not that many. For
    // example, with "苹果" (3 bytes each) and characters = 1, the loop stops at byte 3.
    std::size_t i = 0;
    for (int seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == characters) break;
    }
    return i;
}

// Counts lead bytes, which gives characters. For example, "手机 壳" is 10 bytes but 4 characters.
inline int characterCount(std::string_view text) {
    int count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

class TestNode;
using TestNodePtr = std::shared_ptr<TestNode>;

// The text part holds a reference to its node, and the node owns it through textPart, so the
// reference cannot outlive the node. Edits notify through owner_.self(), so the owner must be
// shared-owned.
class TestText : public AccessibleText {
  public:
    explicit TestText(TestNode& owner) : owner_(owner) {}
    std::string value;
    int caret = 0;
    bool canEdit = true;
    std::string text() override { return value; }
    int caretOffset() override { return caret; }
    bool setCaretOffset(int offset) override;
    bool editable() override { return canEdit; }
    bool setText(std::string_view utf8) override;
    bool insertText(int offset, std::string_view utf8) override;
    bool deleteText(int start, int end) override;

  private:
    TestNode& owner_;
};

class TestRows : public AccessibleRows {
  public:
    // Cells are computed from their row and column, so a table of any row count needs no storage
    // beyond the selection.
    int rows = 0;
    int columns = 4;
    std::set<int> selected;
    int rowCount() override { return rows; }
    int columnCount() override { return columns; }
    std::string columnName(int column) override { return "列" + std::to_string(column + 1); }
    std::string cellText(int row, int column) override {
        return "r" + std::to_string(row) + "c" + std::to_string(column);
    }
    bool rowSelected(int row) override { return selected.contains(row); }
    std::vector<int> selectedRows() override { return {selected.begin(), selected.end()}; }
    // With add false, the selection is replaced by this row. Rows outside 0..rows-1 are refused
    // and leave the selection unchanged.
    bool selectRow(int row, bool add) override {
        if (row < 0 || row >= rows) return false;
        if (!add) selected.clear();
        selected.insert(row);
        return true;
    }
    bool deselectRow(int row) override { return selected.erase(row) > 0; }
    // Stays -1 until a row is activated, and then holds the last row activated.
    std::atomic<int> activated{-1};
    bool activateRow(int row) override {
        activated = row;
        return true;
    }
};

class TestValue : public AccessibleValue {
  public:
    double value = 20;
    double current() override { return value; }
    double minimum() override { return 0; }
    double maximum() override { return 100; }
    double step() override { return 10; }
    std::string currentText() override { return std::to_string(static_cast<int>(value)) + "%"; }
    bool setCurrent(double newValue) override {
        if (newValue < 0 || newValue > 100) return false;
        value = newValue;
        return true;
    }
};

class TestNode : public AccessibleNode {
  public:
    TestNode(AccessibleRole nodeRole, std::string nodeName)
        : role(nodeRole), name(std::move(nodeName)) {}

    AccessibleRole role;
    std::string name;
    std::uint32_t states = kAccessibleEnabled | kAccessibleVisible | kAccessibleShowing;
    Rect extents{10, 10, 100, 30};
    std::vector<std::string> actions;
    std::atomic<int> actionsDone{0};
    // Only changes what accessibleDefunct answers; name, children and the other answers stay as
    // they are.
    bool defunct = false;
    // Weak, so that a parent and its shared children do not own each other in a cycle.
    std::weak_ptr<TestNode> parent;
    std::vector<TestNodePtr> children;
    std::unique_ptr<TestText> textPart;
    std::unique_ptr<TestRows> rowsPart;
    std::unique_ptr<TestValue> valuePart;

    // Returns the child so that a caller can add it and keep a handle in one statement.
    TestNodePtr add(const TestNodePtr& child) {
        child->parent = std::static_pointer_cast<TestNode>(shared_from_this());
        children.push_back(child);
        return child;
    }

    bool accessibleDefunct() override { return defunct; }
    AccessibleNodePtr accessibleParent() override { return parent.lock(); }
    int accessibleChildCount() override { return static_cast<int>(children.size()); }
    AccessibleNodePtr accessibleChild(int index) override {
        if (index < 0 || index >= accessibleChildCount()) return nullptr;
        return children[static_cast<std::size_t>(index)];
    }
    // Searches by pointer identity. Returns -1 once the parent is gone or the node has been
    // removed from its children.
    int accessibleIndexInParent() override {
        auto up = parent.lock();
        if (!up) return -1;
        for (std::size_t i = 0; i < up->children.size(); ++i) {
            if (up->children[i].get() == this) return static_cast<int>(i);
        }
        return -1;
    }
    AccessibleRole accessibleRole() override { return role; }
    std::string accessibleName() override { return name; }
    std::uint32_t accessibleStates() override { return states; }
    Rect accessibleExtents() override { return extents; }
    std::vector<std::string> accessibleActions() override { return actions; }
    // Any index within actions counts as done; the action's name is not checked.
    bool doAccessibleAction(int index) override {
        if (index < 0 || index >= static_cast<int>(actions.size())) return false;
        ++actionsDone;
        return true;
    }
    AccessibleText* accessibleText() override { return textPart.get(); }
    AccessibleRows* accessibleRows() override { return rowsPart.get(); }
    AccessibleValue* accessibleValue() override { return valuePart.get(); }

    AccessibleNodePtr self() { return shared_from_this(); }
};

inline bool TestText::setCaretOffset(int offset) {
    // The caret may sit after the last character, so the range is 0..characterCount inclusive.
    if (offset < 0 || offset > characterCount(value)) return false;
    caret = offset;
    accessibleCaretMoved(owner_.self(), caret);
    return true;
}

// A replacement is announced as removal of the whole old text (skipped when it was empty) followed
// by insertion at 0. The caret then moves to the end: "苹果" set to "手机" reports both, with the
// caret at 2.
inline bool TestText::setText(std::string_view utf8) {
    if (!canEdit) return false;
    if (!value.empty()) accessibleTextRemoved(owner_.self(), 0, value);
    value = std::string(utf8);
    accessibleTextInserted(owner_.self(), 0, value);
    return setCaretOffset(characterCount(value));
}

// Offsets are in characters and converted to bytes for the edit. The caret lands after the
// inserted text: inserting "手机 壳" at 2 into "苹果" gives "苹果手机 壳" with the caret at 2 + 4 = 6.
inline bool TestText::insertText(int offset, std::string_view utf8) {
    if (!canEdit || offset < 0 || offset > characterCount(value)) return false;
    value.insert(byteOffset(value, offset), utf8);
    accessibleTextInserted(owner_.self(), offset, utf8);
    return setCaretOffset(offset + characterCount(utf8));
}

// The end offset is exclusive. Deleting 0..2 from "苹果手机 壳" removes "苹果", reports it at offset 0,
// and puts the caret at 0.
inline bool TestText::deleteText(int start, int end) {
    if (!canEdit || start < 0 || end < start || end > characterCount(value)) return false;
    const std::size_t from = byteOffset(value, start);
    const std::size_t to = byteOffset(value, end);
    const std::string removed = value.substr(from, to - from);
    value.erase(from, to - from);
    accessibleTextRemoved(owner_.self(), start, removed);
    return setCaretOffset(start);
}

// The frame "测试窗口" with a button "开始采集" (click), an edit "设置关键词" holding "苹果",
// a table "结果" of `rows` rows and 4 columns, a label "状态", a list "历史" of 3 rows and a
// scroll bar "滚动条" at 20 of 0..100.
struct TestTree {
    TestNodePtr frame = std::make_shared<TestNode>(AccessibleRole::frame, "测试窗口");
    TestNodePtr button;
    TestNodePtr edit;
    TestNodePtr table;
    TestNodePtr label;
    TestNodePtr list;
    TestNodePtr scrollBar;

    // The order of the add calls fixes the index of each child in the frame: button 0, edit 1,
    // table 2, label 3, list 4, scroll bar 5.
    explicit TestTree(int rows = 100'000) {
        frame->states |= kAccessibleActive | kAccessibleResizable;
        frame->extents = {100, 100, 640, 480};
        button = frame->add(std::make_shared<TestNode>(AccessibleRole::pushButton, "开始采集"));
        button->states |= kAccessibleFocusable;
        button->actions = {"click"};
        edit = frame->add(std::make_shared<TestNode>(AccessibleRole::text, "设置关键词"));
        edit->states |= kAccessibleFocusable | kAccessibleEditable | kAccessibleMultiLine;
        // The text part is created after edit is already in a shared_ptr, so its notifications can
        // call self().
        edit->textPart = std::make_unique<TestText>(*edit);
        edit->textPart->value = "苹果";
        table = frame->add(std::make_shared<TestNode>(AccessibleRole::table, "结果"));
        table->rowsPart = std::make_unique<TestRows>();
        table->rowsPart->rows = rows;
        label = frame->add(std::make_shared<TestNode>(AccessibleRole::label, "状态"));
        list = frame->add(std::make_shared<TestNode>(AccessibleRole::list, "历史"));
        list->rowsPart = std::make_unique<TestRows>();
        list->rowsPart->rows = 3;
        list->rowsPart->columns = 1;
        scrollBar = frame->add(std::make_shared<TestNode>(AccessibleRole::scrollBar, "滚动条"));
        scrollBar->valuePart = std::make_unique<TestValue>();
    }
};

}  // namespace qm::test
