// The kit's accessible nodes read in-process, as the bridge reads them: the tree of a small
// window with its roles, names and states, text editing as typing, values, rows made only
// when read, nodes going defunct with their control, and a message box on a worker thread
// read and pressed from the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/kit_fixture.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/control_accessible.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/scroll_bar.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// A small window of the kit's controls, its nodes wanted as if the bridge ran.
class AccessibleNodesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setAccessibleNodesWanted(true);
        KitWindowOptions o;
        o.title = "节点测试";
        o.width = 420;
        o.height = 300;
        o.show = true;
        window_ = createKitWindow(o);
        ASSERT_TRUE(window_);
        ASSERT_TRUE(host_.attach(window_, {.captionFlags = kCaptionClose}));
        ASSERT_TRUE(label_.create(window_, 10, 40, 80, 20, "路径："));
        ASSERT_TRUE(edit_.create(window_, 90, 40, 150, 20, "天气"));
        edit_.setAccessibleName("路径");
        ASSERT_TRUE(button_.create(window_, 250, 36, 80, 26, "打开(&O)"));
        ASSERT_TRUE(disabledButton_.create(window_, 340, 36, 70, 26, "停止"));
        disabledButton_.setDisabled(true);
        ASSERT_TRUE(hiddenButton_.create(window_, 10, 70, 60, 24, "看不见", {.visible = false}));
        ASSERT_TRUE(decoration_.create(window_, 0, 0, 420, 300, ""));
        decoration_.setAccessibleHidden(true);
        ASSERT_TRUE(combo_.create(window_, 10, 100, 60, 22, "1",
                                  {.items = {"1", "2", "3"}, .editable = false}));
        combo_.setSelectedIndex(1);
        combo_.setAccessibleName("层数");
        ASSERT_TRUE(list_.create(window_, 10, 130, 300, 150));
        list_.addColumn(0, "ID", 40);
        list_.addColumn(0, "关键词", 200);
        list_.setAccessibleName("结果");
        settle();
    }
    void TearDown() override {
        host_.detach();
        destroyWindow(window_);
        settle();
        setAccessibleNodesWanted(false);
    }

    AccessibleNodePtr windowNode() { return host_.accessibleNode(); }
    // The window's children as (role, name).
    std::vector<std::pair<AccessibleRole, std::string>> children(const AccessibleNodePtr& node) {
        std::vector<std::pair<AccessibleRole, std::string>> out;
        for (int i = 0; i < node->accessibleChildCount(); ++i) {
            AccessibleNodePtr child = node->accessibleChild(i);
            EXPECT_TRUE(child);
            if (!child) continue;
            EXPECT_EQ(child->accessibleIndexInParent(), i);
            EXPECT_EQ(child->accessibleParent(), node);
            out.emplace_back(child->accessibleRole(), child->accessibleName());
        }
        return out;
    }

    WindowHandle window_;
    UiHost host_;
    UiLabel label_;
    UiEdit edit_;
    UiButton button_;
    UiButton disabledButton_;
    UiButton hiddenButton_;
    UiPanel decoration_;
    UiComboBox combo_;
    UiListView list_;
};

TEST_F(AccessibleNodesTest, TreeOfRolesAndNames) {
    const AccessibleNodePtr window = windowNode();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->accessibleRole(), AccessibleRole::frame);
    EXPECT_EQ(window->accessibleName(), "节点测试");
    EXPECT_EQ(window->accessibleParent(), nullptr);
    EXPECT_EQ(window->accessibleIndexInParent(), -1);
    EXPECT_TRUE(window->accessibleStates() & kAccessibleShowing);
    // The caption's close button, the controls in tree order; the invisible button and the
    // hidden decoration are left out, the mnemonic's "&" is no part of a name.
    using R = AccessibleRole;
    const std::vector<std::pair<AccessibleRole, std::string>> expected{
        {R::pushButton, "关闭"},    {R::label, "路径："},    {R::text, "路径"},
        {R::pushButton, "打开(O)"}, {R::pushButton, "停止"}, {R::comboBox, "层数"},
        {R::table, "结果"},
    };
    EXPECT_EQ(children(window), expected);
    // Showing the button brings it in, in its place.
    hiddenButton_.setVisible(true);
    EXPECT_EQ(children(window).at(5),
              (std::pair<AccessibleRole, std::string>{R::pushButton, "看不见"}));
}

TEST_F(AccessibleNodesTest, StatesFollowTheControls) {
    const AccessibleNodePtr button = button_.accessibleNode();
    const AccessibleNodePtr disabled = disabledButton_.accessibleNode();
    const AccessibleNodePtr edit = edit_.accessibleNode();
    const std::uint32_t usable =
        kAccessibleEnabled | kAccessibleFocusable | kAccessibleVisible | kAccessibleShowing;
    EXPECT_EQ(button->accessibleStates() & usable, usable);
    EXPECT_FALSE(disabled->accessibleStates() & kAccessibleEnabled);
    EXPECT_EQ(edit->accessibleStates() & (kAccessibleEditable | kAccessibleSingleLine),
              kAccessibleEditable | kAccessibleSingleLine);
    EXPECT_FALSE(edit->accessibleStates() & kAccessibleMultiLine);
    EXPECT_TRUE(edit->grabAccessibleFocus());
    settle();
    EXPECT_TRUE(edit->accessibleStates() & kAccessibleFocused);
    EXPECT_FALSE(button->accessibleStates() & kAccessibleFocused);
    disabledButton_.setDisabled(false);
    EXPECT_TRUE(disabled->accessibleStates() & kAccessibleEnabled);
    // The same node every time it is asked for.
    EXPECT_EQ(button_.accessibleNode(), button);
    EXPECT_EQ(button->accessibleActions(), (std::vector<std::string>{"click"}));
}

TEST_F(AccessibleNodesTest, NoNodeWhileNotWanted) {
    setAccessibleNodesWanted(false);
    UiButton later;
    ASSERT_TRUE(later.create(window_, 10, 10, 40, 20, "后来"));
    later.setFocus();
    later.setText("改了");
    settle();
    EXPECT_EQ(later.accessibleNode(), nullptr);
    EXPECT_FALSE(later.hasAccessibleNode());
    EXPECT_FALSE(edit_.hasAccessibleNode());
}

TEST_F(AccessibleNodesTest, ActionsRunAfterTheCallOnTheHostThread) {
    int clicks = 0;
    button_.setEventHandler(kKitClick, [&](UiControl&, MessageId, WParam, LParam) -> LResult {
        ++clicks;
        return 0;
    });
    const AccessibleNodePtr button = button_.accessibleNode();
    EXPECT_TRUE(button->doAccessibleAction(0));
    EXPECT_EQ(clicks, 0) << "posted, not run inside the bridge's call";
    EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
    EXPECT_FALSE(button->doAccessibleAction(1));
    // A disabled button is not clicked, and its action says so.
    button_.setDisabled(true);
    EXPECT_FALSE(button->doAccessibleAction(0));
    pumpFor(100ms);
    EXPECT_EQ(clicks, 1);
}

TEST_F(AccessibleNodesTest, EditingTextAsTyped) {
    const AccessibleNodePtr node = edit_.accessibleNode();
    AccessibleText* text = node->accessibleText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "天气");
    // Offsets count characters: "天气" is two, whatever its bytes or UTF-16 units.
    EXPECT_EQ(text->caretOffset(), 2);
    EXPECT_TRUE(text->insertText(1, "😀a"));
    EXPECT_EQ(edit_.text(), "天😀a气");
    EXPECT_EQ(text->caretOffset(), 3);
    EXPECT_TRUE(text->deleteText(0, 2));
    EXPECT_EQ(edit_.text(), "a气");
    EXPECT_TRUE(text->setSelection(1, 2));
    EXPECT_EQ(text->selection(), (std::pair<int, int>{1, 2}));
    EXPECT_EQ(edit_.selectedText(), "气");
    EXPECT_TRUE(text->setText("北京\n上海"));
    EXPECT_EQ(edit_.text(), "北京 上海") << "a one-line edit makes a line break a space";
    // Typed text goes through the history: Ctrl+Z takes it back.
    edit_.command(kEditUndo);
    EXPECT_EQ(edit_.text(), "a气");
    // An integer box takes what typing would take; a read-only one takes nothing.
    edit_.setInputMode(kEditInteger);
    EXPECT_TRUE(text->setText("a1b2"));
    EXPECT_EQ(edit_.text(), "12");
    edit_.setInputMode(kEditReadOnly);
    EXPECT_FALSE(text->editable());
    EXPECT_FALSE(text->setText("x"));
    EXPECT_EQ(edit_.text(), "12");
    EXPECT_TRUE(node->accessibleStates() & kAccessibleReadOnly);
}

TEST_F(AccessibleNodesTest, PasswordTextShowsItsMask) {
    UiEdit password;
    ASSERT_TRUE(password.create(window_, 10, 10, 80, 20, "秘密",
                                {.inputMode = kEditPassword, .passwordChar = "●"}));
    const AccessibleNodePtr node = password.accessibleNode();
    EXPECT_EQ(node->accessibleRole(), AccessibleRole::passwordText);
    EXPECT_EQ(node->accessibleText()->text(), "●●");
}

TEST_F(AccessibleNodesTest, ValuesOfTheComboBoxAndScrollBar) {
    int chosen = 0;
    combo_.setSelectionHandler([&](UiComboBox&, int index) { chosen = index; });
    AccessibleValue* value = combo_.accessibleNode()->accessibleValue();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->current(), 1);
    EXPECT_EQ(value->maximum(), 3);
    EXPECT_EQ(value->currentText(), "1");
    EXPECT_TRUE(value->setCurrent(3));
    EXPECT_EQ(chosen, 3) << "chosen as the keys choose: the handler is told";
    EXPECT_EQ(combo_.text(), "3");
    EXPECT_FALSE(value->setCurrent(4));
    // Its items are its children, the choice selected: a reader says the text, not the number.
    AccessibleRows* items = combo_.accessibleNode()->accessibleRows();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->rowCount(), 3);
    EXPECT_EQ(items->cellText(2, 0), "3");
    EXPECT_EQ(items->selectedRows(), std::vector<int>{2});
    EXPECT_TRUE(items->selectRow(0, false));
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(combo_.text(), "1");
    EXPECT_FALSE(items->selectRow(3, false));

    UiScrollBar bar;
    int scrolled = -1;
    ASSERT_TRUE(bar.create(window_, 10, 280, 300, 12,
                           {.maximum = 50, .orientation = kScrollHorizontal, .autoHide = false}));
    bar.setHandler([&](UiControl*, int position) { scrolled = position; });
    const AccessibleNodePtr node = bar.accessibleNode();
    EXPECT_EQ(node->accessibleRole(), AccessibleRole::scrollBar);
    AccessibleValue* position = node->accessibleValue();
    EXPECT_EQ(position->maximum(), 50);
    EXPECT_TRUE(position->setCurrent(80));
    EXPECT_EQ(bar.position(), 50);
    EXPECT_EQ(scrolled, 50);
}

TEST_F(AccessibleNodesTest, RowsAreReadWithoutObjects) {
    constexpr int kRows = 100000;
    for (int i = 1; i <= kRows; ++i) list_.appendRow({std::to_string(i), "词" + std::to_string(i)});
    settle();
    const AccessibleNodePtr node = list_.accessibleNode();
    AccessibleRows* rows = node->accessibleRows();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rowCount(), kRows);
    EXPECT_EQ(rows->columnCount(), 2);
    EXPECT_EQ(rows->columnName(1), "关键词");
    EXPECT_EQ(rows->cellText(kRows - 1, 1), "词100000");
    EXPECT_EQ(rows->cellText(kRows, 0), "");
    // Its children are its scroll bar alone: no node per row or cell.
    EXPECT_LE(node->accessibleChildCount(), 2);
    for (int i = 0; i < node->accessibleChildCount(); ++i) {
        EXPECT_EQ(node->accessibleChild(i)->accessibleRole(), AccessibleRole::scrollBar);
    }
    // Selecting and activating a row as a reader would.
    int activated = 0;
    list_.setEventHandler(515, [&](UiControl&, MessageId, WParam, LParam) -> LResult {
        activated = list_.selectedRow();
        return 0;
    });
    EXPECT_TRUE(rows->selectRow(4, false));
    EXPECT_TRUE(rows->rowSelected(4));
    EXPECT_EQ(rows->selectedRows(), std::vector<int>{4});
    EXPECT_NE(rows->cellExtents(4, 1), Rect{}) << "scrolled into view";
    EXPECT_EQ(rows->cellExtents(kRows - 1, 0), Rect{}) << "out of view";
    EXPECT_TRUE(rows->activateRow(7));
    EXPECT_TRUE(pumpUntil([&] { return activated == 8; }));
}

TEST_F(AccessibleNodesTest, NodeOutlivesItsControl) {
    AccessibleNodePtr node;
    AccessibleNodePtr window = windowNode();
    {
        UiEdit gone;
        ASSERT_TRUE(gone.create(window_, 10, 10, 80, 20, "短命"));
        node = gone.accessibleNode();
        EXPECT_EQ(node->accessibleText()->text(), "短命");
    }
    EXPECT_TRUE(node->accessibleDefunct());
    EXPECT_EQ(node->accessibleName(), "");
    EXPECT_EQ(node->accessibleText()->text(), "");
    EXPECT_EQ(node->accessibleParent(), nullptr);
    EXPECT_EQ(node->accessibleStates(), 0u);
    EXPECT_FALSE(node->doAccessibleAction(0));
    // A window node after its window is gone.
    host_.detach();
    EXPECT_TRUE(window->accessibleDefunct());
    EXPECT_EQ(window->accessibleChildCount(), 0);
}

// A message box belongs to the worker that shows it; the main thread reads its nodes through
// the box's own thread and presses a button while the box may close at any moment.
TEST(AccessibleMessageBoxTest, WorkerBoxIsReadAndPressedFromTheMainThread) {
    setAccessibleNodesWanted(true);
    std::atomic<std::uint64_t> box{0};
    std::atomic<int> result{-100};
    std::thread worker([&] {
        result = messageBox({}, "采集已结束",
                            {.buttons = kBoxOkCancel,
                             .title = "提示：",
                             .created = [&](WindowHandle w, int, int) { box = w.id; }});
    });
    ASSERT_TRUE(pumpUntil([&] { return box != 0 && hostOf(WindowHandle{box}) != nullptr; }));
    AccessibleNodePtr alert;
    ASSERT_TRUE(runOnWindowThread(WindowHandle{box},
                                  [&] { alert = hostOf(WindowHandle{box})->accessibleNode(); }));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->accessibleRole(), AccessibleRole::alert);
    EXPECT_EQ(alert->accessibleName(), "提示：");
    EXPECT_EQ(alert->accessibleDescription(), "采集已结束");
    EXPECT_TRUE(alert->accessibleStates() & kAccessibleModal);
    AccessibleNodePtr ok;
    std::string message;
    for (int i = 0; i < alert->accessibleChildCount(); ++i) {
        AccessibleNodePtr child = alert->accessibleChild(i);
        if (child->accessibleName() == "确认") ok = child;
        if (child->accessibleRole() == AccessibleRole::label) message = child->accessibleName();
    }
    EXPECT_EQ(message, "采集已结束");
    ASSERT_TRUE(ok);
    // Readers keep asking while the box closes under them.
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            (void)ok->accessibleName();
            (void)alert->accessibleChildCount();
        }
    });
    EXPECT_TRUE(ok->doAccessibleAction(0));
    worker.join();
    reading = false;
    reader.join();
    EXPECT_EQ(result, kBoxCodeOk);
    EXPECT_TRUE(ok->accessibleDefunct());
    EXPECT_TRUE(alert->accessibleDefunct());
    EXPECT_EQ(ok->accessibleName(), "");
    setAccessibleNodesWanted(false);
}

}  // namespace
}  // namespace qm
