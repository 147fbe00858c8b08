// The bridge read from outside: a python3-pyatspi reader on a private accessibility bus reads
// the test tree of this process (tests/platform/accessible_test_tree.h) while the test's
// thread runs its message loop, as the kit's main thread does.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/accessibility.h"
#include "platform/window.h"
#include "tests/common/accessibility_bus.h"
#include "tests/common/waiting.h"
#include "tests/platform/accessible_test_tree.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

class AccessibilityTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        installMessagePump();
        bus_ = std::make_unique<AccessibilityBus>();
        ASSERT_TRUE(bus_->start());
        ::setenv("QM_A11Y", "1", 1);
        startAccessibilityWhenWanted();
        ASSERT_TRUE(pumpUntil([] { return accessibilityActive(); }, 20s))
            << "the bridge did not start";
        tree_ = std::make_unique<TestTree>();
        addAccessibleWindow(tree_->frame);
    }
    static void TearDownTestSuite() {
        if (tree_) removeAccessibleWindow(tree_->frame);
        tree_.reset();
        bus_.reset();
    }
    void SetUp() override {
        if (!accessibilityActive()) GTEST_SKIP() << "the bridge did not start";
    }

    static TestTree& tree() { return *tree_; }

    static inline std::unique_ptr<AccessibilityBus> bus_;
    static inline std::unique_ptr<TestTree> tree_;
};

// The application and its tree, one line per object: depth, role, name, and the states that
// matter for each (the table is not walked: it manages its cells).
TEST_F(AccessibilityTest, TheTreeReadsWithRolesNamesAndStates) {
    const auto lines = runAtSpiReader(R"(
app = application()
if app is None:
    say('no application')
    sys.exit(1)
say('toolkit', app.get_toolkit_name())
for depth, acc in walk(app):
    say(depth, acc.getRoleName(), acc.name)
button = find(app, '开始采集')
say('button', states(button))
edit = find(app, '设置关键词')
say('edit', states(edit))
say('table', states(find(app, '结果')))
say('button actions', ','.join(button.queryAction().getName(i) for i in range(button.queryAction().nActions)))
x, y, w, h = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
say('button extents', x, y, w, h)
x, y, w, h = button.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
say('button in window', x, y, w, h)
say('parent', button.parent.name, button.getIndexInParent())
)");
    const std::vector<std::string> expected = {
        "toolkit\tQuillmoor",
        "0\tapplication\tQuillmoor",
        "1\tframe\t测试窗口",
        "2\tpush button\t开始采集",
        "2\ttext\t设置关键词",
        "2\ttable\t结果",
        "2\tlabel\t状态",
        "2\tlist\t历史",
        "2\tscroll bar\t滚动条",
        "button\tenabled,focusable,sensitive,showing,visible",
        "edit\teditable,enabled,focusable,multi line,sensitive,showing,visible",
        "table\tenabled,manages descendants,sensitive,showing,visible",
        "button actions\tclick",
        "button extents\t10\t10\t100\t30",
        "button in window\t-90\t-90\t100\t30",
        "parent\t测试窗口\t0",
    };
    EXPECT_EQ(lines, expected);
}

// An action runs the node's action on the main thread, after the reader's call has returned.
TEST_F(AccessibilityTest, AnActionReachesTheNode) {
    const int before = tree().button->actionsDone;
    const auto lines = runAtSpiReader(R"(
button = find(application(), '开始采集')
say('done', button.queryAction().doAction(0))
)");
    EXPECT_EQ(lines, (std::vector<std::string>{"done\tTrue"}));
    EXPECT_TRUE(pumpUntil([&] { return tree().button->actionsDone == before + 1; }));
}

// Editing through the bus changes the node's text as typing would, and the reader hears the
// insertion and the caret's move; text reads by character offsets, words and lines.
TEST_F(AccessibilityTest, EditingChangesTheTextAndAnnouncesIt) {
    tree().edit->textPart->value = "苹果";
    const auto lines = runAtSpiReader(R"(
edit = find(application(), '设置关键词')
text = edit.queryText()
say('before', text.getText(0, -1), text.characterCount)
# The caret is set until its event arrives: from then on the bridge knows the listeners.
state = {'ready': False}
def poke():
    if not state['ready']:
        text.setCaretOffset(0)
    return not state['ready']
def insert():
    edit.queryEditableText().insertText(2, '手机 壳', len('手机 壳'.encode()))
    return False
kinds = ['object:text-changed:insert', 'object:text-caret-moved']
def until(seen):
    if not state['ready']:
        state['ready'] = True
        seen.clear()
        GLib.idle_add(insert)
        return False
    return {(e[0], e[1]) for e in seen} >= {(kinds[0], 2), (kinds[1], 6)}
seen = listen(kinds, 20, until, start=lambda: GLib.timeout_add(200, poke) and False)
for kind, detail, data, name in sorted(set(seen)):
    if kind == 'object:text-caret-moved' and detail == 0:
        continue  # a late answer to the caret set above
    say(kind, detail, data, name)
say('after', text.getText(0, -1), text.caretOffset)
say('word', *text.getTextAtOffset(5, pyatspi.TEXT_BOUNDARY_WORD_START))
say('char', *text.getTextAtOffset(1, pyatspi.TEXT_BOUNDARY_CHAR))
say('slice', text.getText(1, 3))
edit.queryEditableText().deleteText(0, 2)
say('deleted', text.getText(0, -1))
)");
    const std::vector<std::string> expected = {
        "before\t苹果\t2",
        "object:text-caret-moved\t6\t0\t设置关键词",
        "object:text-changed:insert\t2\t手机 壳\t设置关键词",
        "after\t苹果手机 壳\t6",
        "word\t壳\t5\t6",
        "char\t果\t1\t2",
        "slice\t果手",
        "deleted\t手机 壳",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(tree().edit->textPart->value, "手机 壳");
}

// The 100,000-row table reads through the table interface; its cells are objects only while
// they are read, so few are alive afterwards.
TEST_F(AccessibilityTest, ALargeTableReadsThroughTheTableInterfaceWithFewObjects) {
    const auto lines = runAtSpiReader(R"(
table = find(application(), '结果')
t = table.queryTable()
say('size', t.nRows, t.nColumns, table.childCount)
say('headers', *[t.getColumnHeader(c).name for c in range(t.nColumns)])
say('descriptions', *[t.getColumnDescription(c) for c in range(t.nColumns)])
for r in (0, 49999, 99999):
    cell = t.getAccessibleAt(r, 3)
    say('cell', r, cell.getRoleName(), cell.name, cell.getIndexInParent())
names = 0
for r in range(0, 100000, 100):
    for c in range(t.nColumns):
        names += t.getAccessibleAt(r, c).name == 'r%dc%d' % (r, c)
say('read', names)
say('child', table.getChildAtIndex(7).name)
say('select', t.addRowSelection(5), t.isRowSelected(5), t.getSelectedRows())
say('outside', t.getAccessibleAt(100000, 0) is None)
)",
                                      {}, 120s);
    const std::vector<std::string> expected = {
        "size\t100000\t4\t400000",
        "headers\t列1\t列2\t列3\t列4",
        "descriptions\t列1\t列2\t列3\t列4",
        "cell\t0\ttable cell\tr0c3\t3",
        "cell\t49999\ttable cell\tr49999c3\t199999",
        "cell\t99999\ttable cell\tr99999c3\t399999",
        "read\t4000",
        "child\tr1c3",
        "select\tTrue\tTrue\t[5]",
        "outside\tTrue",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(tree().table->rowsPart->selected.contains(5));
    // The AT-SPI bridge leases each cell it hands out for a few seconds.
    EXPECT_TRUE(pumpUntil([] { return liveAccessibleObjects() < 1000; }, 20s))
        << liveAccessibleObjects() << " objects alive";
}

// A list's rows are list items with the activate action and take the selection; a scroll
// bar's value reads and changes through the value interface.
TEST_F(AccessibilityTest, ListRowsAndValuesReadAndChange) {
    const auto lines = runAtSpiReader(R"(
app = application()
rows = find(app, '历史')
say('list', rows.childCount, states(rows))
item = rows.getChildAtIndex(1)
say('item', item.getRoleName(), item.name, item.getIndexInParent(), item.parent.name,
    item.queryAction().getName(0))
item.queryAction().doAction(0)
selection = rows.querySelection()
say('select', selection.selectChild(2), selection.nSelectedChildren,
    selection.getSelectedChild(0).name, selection.isChildSelected(2))
bar = find(app, '滚动条').queryValue()
say('value', bar.currentValue, bar.minimumValue, bar.maximumValue, bar.minimumIncrement)
bar.currentValue = 30
say('set', bar.currentValue)
)");
    const std::vector<std::string> expected = {
        "list\t3\tenabled,manages descendants,sensitive,showing,visible",
        "item\tlist item\tr1c0\t1\t历史\tactivate",
        "select\tTrue\t1\tr2c0\tTrue",
        "value\t20.0\t0.0\t100.0\t10.0",
        "set\t30.0",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(pumpUntil([&] { return tree().list->rowsPart->activated == 1; }));
    EXPECT_EQ(tree().list->rowsPart->selected, std::set<int>{2});
    EXPECT_EQ(tree().scrollBar->valuePart->value, 30);
}

// A node whose control is gone reads as defunct, with no name and no children.
TEST_F(AccessibilityTest, ADefunctNodeReadsAsDefunct) {
    tree().label->defunct = true;
    const auto lines = runAtSpiReader(R"(
label = application().getChildAtIndex(0).getChildAtIndex(3)
say(states(label), repr(label.name), label.childCount)
)");
    tree().label->defunct = false;
    EXPECT_EQ(lines, (std::vector<std::string>{"defunct\t''\t0"}));
}

// A box whose controls close as the bridge reads them, as a box on another thread closes
// while a reader walks it: each control is gone by the time the bridge has made its object.
// The bridge lets the objects of gone controls go now and then while it makes new ones; the
// object it is making must never be among them (under ASan a use after free fails here).
TEST_F(AccessibilityTest, ABoxClosingWhileAReaderWalksItLosesNoObjectInUse) {
    // A control that is gone once its role was asked (the bridge asks it to make its object).
    class ClosingNode final : public TestNode {
      public:
        using TestNode::TestNode;
        bool accessibleDefunct() override { return asked_; }
        AccessibleRole accessibleRole() override {
            asked_ = true;
            return role;
        }

      private:
        bool asked_ = false;
    };
    // A box that opens anew for every look: every child asked for is a new control.
    class ReopeningBox final : public TestNode {
      public:
        using TestNode::TestNode;
        int accessibleChildCount() override { return 400; }
        AccessibleNodePtr accessibleChild(int index) override {
            auto child = std::make_shared<ClosingNode>(AccessibleRole::pushButton,
                                                       "按钮" + std::to_string(index));
            child->parent = std::static_pointer_cast<TestNode>(shared_from_this());
            made_.push_back(child);
            return child;
        }

      private:
        std::vector<TestNodePtr> made_;  // the controls outlive the box's last answer
    };
    auto box = std::make_shared<ReopeningBox>(AccessibleRole::dialog, "关闭中的对话框");
    addAccessibleWindow(box);
    const auto lines = runAtSpiReader(R"(
app = application()
box = wait_until(lambda: next((c for c in app if c is not None and c.name == '关闭中的对话框'), None))
read = 0
for i in range(box.childCount):
    child = box.getChildAtIndex(i)
    read += child is not None and 'defunct' in states(child).split(',')
say('defunct children', read)
)");
    removeAccessibleWindow(box);
    EXPECT_EQ(lines, (std::vector<std::string>{"defunct children\t400"}));
}

// A reader is answered while the main thread runs a modal loop whose queue is never empty (a
// message that posts itself again): GLib's sources are dispatched between messages too.
TEST_F(AccessibilityTest, AReaderIsAnsweredInsideABusyModalLoop) {
    auto window = std::make_shared<WindowHandle>();
    std::atomic<int> handled{0};
    WindowOptions options;
    options.exStyle = kExMessageOnly;
    options.proc = [window, &handled](WindowHandle w, MessageId msg, WParam wp, LParam lp) {
        if (msg != kMsgUser) return defWindowProc(w, msg, wp, lp);
        ++handled;
        postMessage(*window, kMsgUser, 0, 0);
        return LResult{0};
    };
    *window = createWindow(options);
    ASSERT_TRUE(*window);
    postMessage(*window, kMsgUser, 0, 0);
    std::vector<std::string> lines;
    // The reader runs from another thread, which ends the modal loop when it is done.
    std::thread reader([&] {
        lines = runAtSpiReader(R"(
say(*[acc.name for _, acc in walk(application().getChildAtIndex(0))])
)");
        destroyWindow(*window);
    });
    modalLoop(*window);
    reader.join();
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{"测试窗口\t开始采集\t设置关键词\t结果\t状态\t历史\t滚动条"}));
    EXPECT_GT(handled.load(), 100) << "the queue was not kept busy";
}

// Focus (reported on this thread and on another), state, name and value changes, a child
// added, rows added, window activation and a message box reach a listening reader. Events are sent
// again until the reader has seen each kind once: a reader's listener reaches the bridge a moment
// after it registers.
TEST_F(AccessibilityTest, EventsReachAListeningReader) {
    auto alert = std::make_shared<TestNode>(AccessibleRole::alert, "提示");
    alert->add(std::make_shared<TestNode>(AccessibleRole::label, "采集已完成"));
    AtSpiReader reader(R"(
find(application(), '滚动条')  # known to the reader, so that its value changes are sent
kinds = ['object:state-changed:focused', 'object:row-inserted', 'window:activate',
         'window:create', 'object:property-change:accessible-value',
         'object:property-change:accessible-name', 'object:state-changed:enabled',
         'object:children-changed:add']
def wanted(seen):
    got = {(e[0], e[3]) for e in seen if e[0] != 'object:state-changed:focused' or e[1] == 1}
    return {('object:state-changed:focused', '开始采集'), ('object:state-changed:focused', '设置关键词'),
            ('object:row-inserted', '结果'), ('window:activate', '测试窗口'),
            ('window:create', '提示'), ('object:property-change:accessible-value', '滚动条'),
            ('object:property-change:accessible-name', '状态'),
            ('object:state-changed:enabled', '开始采集'),
            ('object:children-changed:add', '测试窗口')} <= got
seen = listen(kinds, 30, wanted, start=lambda: say('listening') and False)
heard = {(e[0], e[3]) for e in seen if e[0] != 'object:state-changed:focused' or e[1] == 1}
for kind, name in sorted(heard):
    say(kind, name)
alert = find(application(), '提示')
say('alert', alert.getRoleName(), alert.getChildAtIndex(0).name, states(alert))
)",
                       {});
    ASSERT_EQ(reader.nextLine(), "listening");
    std::vector<std::string> lines;
    std::optional<std::string> line;
    TestNodePtr added;
    for (int round = 0; round < 50 && !line; ++round) {
        accessibleFocusChanged(tree().button);
        std::thread([&] { accessibleFocusChanged(tree().edit); }).join();
        tree().table->rowsPart->rows += 1;
        accessibleRowsInserted(tree().table, tree().table->rowsPart->rows - 1, 1);
        accessibleWindowActivated(tree().frame, true);
        accessibleAlertShown(alert);
        accessibleValueChanged(tree().scrollBar);
        accessibleNameChanged(tree().label);
        accessibleStateChanged(tree().button, kAccessibleEnabled, true);
        // A new child each round: a child is announced once, when the reader has not seen it.
        if (added) {
            added->defunct = true;
            tree().frame->children.pop_back();
        }
        added = tree().frame->add(std::make_shared<TestNode>(AccessibleRole::pushButton, "新"));
        accessibleChildrenChanged(tree().frame);
        line = reader.nextLine(300ms);
    }
    ASSERT_TRUE(line.has_value()) << "the reader heard nothing";
    lines.push_back(*line);
    for (auto& more : reader.remainingLines()) lines.push_back(std::move(more));
    const std::vector<std::string> expected = {
        "object:children-changed:add\tQuillmoor",  // the alert, a window of its own
        "object:children-changed:add\t测试窗口",
        "object:property-change:accessible-name\t状态",
        "object:property-change:accessible-value\t滚动条",
        "object:row-inserted\t结果",
        "object:state-changed:enabled\t开始采集",
        "object:state-changed:focused\t开始采集",
        "object:state-changed:focused\t设置关键词",
        "window:activate\t提示",
        "window:activate\t测试窗口",
        "window:create\t提示",
        "alert\talert\t采集已完成\tenabled,sensitive,showing,visible",
    };
    EXPECT_EQ(lines, expected);
    added->defunct = true;
    tree().frame->children.pop_back();
    accessibleChildrenChanged(tree().frame);
    removeAccessibleWindow(alert);
    alert->defunct = true;
    tree().table->rowsPart->rows = 100'000;
}

}  // namespace
}  // namespace qm::test
