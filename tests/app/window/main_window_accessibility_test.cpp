// The main window read from outside, as a screen reader or an automation tool reads it: a
// python3-pyatspi reader on a private accessibility bus, the bridge switched on by QM_A11Y=1,
// real Tab keys through XTest, and a demo run in a real Chromium started by the window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/window/main_window.h"
#include "app/window/notice.h"
#include "collect/browser_backend.h"
#include "collect/collect_options.h"
#include "collect/keyword_collector.h"
#include "demo/demo_search_service.h"
#include "platform/accessibility.h"
#include "support/program_paths.h"
#include "tests/app/window/window_browser.h"
#include "tests/common/accessibility_bus.h"
#include "tests/ui/kit_fixture.h"
#include "ui/message_box.h"

namespace qm {
namespace {

using namespace test;
namespace fs = std::filesystem;

class AccessibilityEnvironment : public KitEnvironment {
  public:
    void SetUp() override {
        KitEnvironment::SetUp();
        ASSERT_TRUE(xServer().startWindowManager());
        // The run reads the user's collection settings and keeps its files: none of theirs.
        folder_ = fs::temp_directory_path() / ("quillmoor-a11y-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "config");
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        bus_ = std::make_unique<AccessibilityBus>();
        ASSERT_TRUE(bus_->start());
        ::setenv("QM_A11Y", "1", 1);
        startAccessibilityWhenWanted();
        ASSERT_TRUE(pumpUntil([] { return accessibilityActive(); }, 20s))
            << "the bridge did not start";
    }
    void TearDown() override {
        bus_.reset();
        KitEnvironment::TearDown();
        std::error_code error;
        fs::remove_all(folder_, error);
    }

  private:
    std::unique_ptr<AccessibilityBus> bus_;
    fs::path folder_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AccessibilityEnvironment);

class MainWindowAccessibilityTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        demo_ = std::make_unique<DemoSearchService>();
        ASSERT_TRUE(demo_->start());
    }
    static void TearDownTestSuite() {
        if (browserOpen_) {
            EXPECT_TRUE(closeWindowBrowser());
            browserOpen_ = false;
        }
        demo_.reset();
    }
    void SetUp() override {
        if (!accessibilityActive()) GTEST_SKIP() << "the bridge did not start";
        window_ = std::make_unique<MainWindow>();
        window_->setSearchService(demo_->baseUrl(), false);
        stateFolder_ =
            fs::temp_directory_path() / ("quillmoor-a11y-window-" + std::to_string(::getpid()));
        fs::create_directories(stateFolder_);
        window_->setStatePath((stateFolder_ / "window.state").string());
        window_->setRunsFolder((stateFolder_ / "runs").string());
        window_->setCloseAction([] {});
        ASSERT_TRUE(window_->open("手机").ok());
        ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window_->window()); }));
        pumpFor(300ms);  // the show animation
    }
    void TearDown() override {
        if (window_) window_->onStopClicked();
        if (window_) pumpUntil([&] { return window_->activeTasks() == 0; }, 30s);
        window_.reset();
        settle();
        std::error_code error;
        fs::remove_all(stateFolder_, error);
    }

    // The browser of the suite, started once by the window as a user starts it.
    void openBrowser() {
        if (browserOpen_) return;
        ASSERT_TRUE(pumpUntil([] { return !windowBrowserAnswers(); }, 30s))
            << "something else answers on port 9999";
        window_->chromePathEdit().setText(findInstalledBrowser());
        window_->onOpenBrowserClicked();
        ASSERT_TRUE(pumpUntil([&] { return window_->activeTasks() == 0; }, 90s));
        browserOpen_ = windowBrowserAnswers();
        ASSERT_TRUE(browserOpen_);
        const std::string id = std::to_string(displayWindowId(window_->window()));
        xdotool({"windowraise", id});
        xdotool({"windowactivate", "--sync", id});
        pumpFor(200ms);
    }

    static inline std::unique_ptr<DemoSearchService> demo_;
    static inline bool browserOpen_ = false;
    std::unique_ptr<MainWindow> window_;
    fs::path stateFolder_;
};

// The window's tree: roles and names of every object a reader meets, the decorations left out.
TEST_F(MainWindowAccessibilityTest, TheTreeOfRolesAndNames) {
    const auto lines = runAtSpiReader(R"(
app = application()
for depth, acc in walk(app):
    if depth > 0:
        say(depth, acc.getRoleName(), acc.name)
t = find(app, '采集结果', 'table').queryTable()
say('columns', *[t.getColumnDescription(c) for c in range(t.nColumns)])
say('keywords', states(find(app, '设置关键词(一行一个)', 'text')))
value = find(app, '采集层数', 'combo box').queryValue()
say('layers', value.currentValue, value.maximumValue)
combo = find(app, '采集层数', 'combo box')
say('layer items', *[combo.getChildAtIndex(i).getRoleName() + ' ' + combo.getChildAtIndex(i).name
                     for i in range(combo.childCount)])
say('layer choice', combo.querySelection().getSelectedChild(0).name)
)");
    const std::vector<std::string> expected = {
        "1\tframe\tQuillmoor",
        "2\tpush button\t关闭",
        "2\tpush button\t最小化",
        "2\tpush button\t菜单",
        "2\tlabel\t" + noticeTitle(noticeText()),
        "2\tlabel\t谷歌(Chrome)浏览器路径：",
        "2\ttext\t谷歌(Chrome)浏览器路径",
        "2\tpush button\t打开浏览器",
        "2\ttable\t采集结果",
        "2\ttext\t设置关键词(一行一个)",
        "3\tscroll bar\t",
        "2\tlabel\t采集层数：",
        "2\tcombo box\t采集层数",
        "2\tpush button\t开始采集",
        "2\tpush button\t停止采集",
        "2\tstatus bar\t运行状态：",
        "2\tstatus bar\t",
        "columns\tID\t今日头条相关词\t关键词\t层数",
        "keywords\teditable,enabled,focusable,multi line,sensitive,showing,visible",
        "layers\t1.0\t3.0",
        "layer items\tlist item 1\tlist item 2\tlist item 3",
        "layer choice\t1",
    };
    EXPECT_EQ(lines, expected);
}

// The two dialogs are dialogs of the application, their boxes named by their captions.
TEST_F(MainWindowAccessibilityTest, TheDialogsReadWithTheirNames) {
    window_->showSettings();
    window_->showPastRuns();
    ASSERT_TRUE(pumpUntil([&] {
        return window_->settingsDialog() && window_->pastRunsDialog() &&
               isWindowVisible(window_->settingsDialog()->window()) &&
               isWindowVisible(window_->pastRunsDialog()->window());
    }));
    const auto lines = runAtSpiReader(R"(
app = application()
for title in ('采集设置', '最近的采集'):
    dialog = find(app, title, 'dialog')
    say(dialog.getRoleName(), dialog.name)
    for depth, acc in walk(dialog):
        if acc.getRoleName() in ('text', 'password text', 'combo box', 'table', 'push button'):
            say(depth, acc.getRoleName(), acc.name)
)");
    const std::vector<std::string> expected = {
        "dialog\t采集设置",
        "1\tpush button\t关闭",
        "1\ttext\t同时采集页数",
        "1\ttext\t每页间隔(毫秒)",
        "1\ttext\t页面超时(秒)",
        "1\ttext\t包含(正则)",
        "1\ttext\t排除(正则)",
        "1\ttext\t最短字数",
        "1\ttext\t最长字数",
        "1\tcombo box\t遇到验证页面",
        "1\tcombo box\t上级词列",
        "1\tcombo box\t采集代理 协议",
        "1\ttext\t采集代理 主机",
        "1\ttext\t采集代理 端口",
        "1\ttext\t采集代理 账号",
        "1\tpassword text\t采集代理 密码",
        "1\tcombo box\t浏览器代理 协议",
        "1\ttext\t浏览器代理 主机",
        "1\ttext\t浏览器代理 端口",
        "1\ttext\t浏览器代理 账号",
        "1\tpassword text\t浏览器代理 密码",
        "1\tpush button\t确定",
        "1\tpush button\t取消",
        "dialog\t最近的采集",
        "1\tpush button\t关闭",
        "1\ttable\t最近的采集",
        "1\tpush button\t打开结果",
        "1\tpush button\t继续采集",
        "1\tpush button\t删除",
        "1\tpush button\t打开文件夹",
        "1\tpush button\t关闭",
    };
    EXPECT_EQ(lines, expected);
}

// A field 采集设置 refuses says why with the field: the reason beside it is the field's
// description, announced as it changes, and gone again once the text is good.
TEST_F(MainWindowAccessibilityTest, ARefusedSettingsFieldIsDescribedByItsReason) {
    window_->showSettings();
    ASSERT_TRUE(pumpUntil([&] {
        return window_->settingsDialog() && isWindowVisible(window_->settingsDialog()->window());
    }));
    const auto lines = runAtSpiReader(R"(
app = application()
dialog = top_level(app, 'dialog')
field = find(dialog, '同时采集页数', 'text')
reason = dialog.getChildAtIndex(field.getIndexInParent() + 1)
kinds = ['object:property-change:accessible-description']
def refuse():
    field.queryEditableText().setTextContents('很多')
    return False
seen = listen(kinds, 20, lambda seen: any(e[3] == '同时采集页数' for e in seen), start=refuse)
say('heard', any(e[3] == '同时采集页数' for e in seen))
say('described', field.description != '' and field.description == reason.name)
def tied(acc, kind):
    return [r.getTarget(0) for r in acc.getRelationSet() if r.getRelationType() == kind]
caption = dialog.getChildAtIndex(field.getIndexInParent() - 1)
say('labelled by', [t.name for t in tied(field, pyatspi.RELATION_LABELLED_BY)] == [caption.name])
say('label for', [t.name for t in tied(caption, pyatspi.RELATION_LABEL_FOR)])
say('described by', [t.name for t in tied(field, pyatspi.RELATION_DESCRIBED_BY)] == [reason.name])
field.queryEditableText().setTextContents('3')
say('cleared', wait_until(lambda: field.description == '', 10))
)",
                                      {}, 90s);
    const std::vector<std::string> expected = {"heard\tTrue",        "described\tTrue",
                                               "labelled by\tTrue",  "label for\t['同时采集页数']",
                                               "described by\tTrue", "cleared\tTrue"};
    EXPECT_EQ(lines, expected);
}

// The caption's menu opens through its button's action and reads as a menu of items; an
// item's action runs its command.
TEST_F(MainWindowAccessibilityTest, TheCaptionMenuReadsAsAMenu) {
    const auto lines = runAtSpiReader(R"(
app = application()
find(app, '菜单', 'push button').queryAction().doAction(0)
menu = top_level(app, 'menu')
if menu is None:
    say('no menu')
    sys.exit(1)
for item in menu:
    say(item.getRoleName(), item.name)
item = find(menu, '最近的采集', 'menu item')
say('actions', item.queryAction().getName(0))
item.queryAction().doAction(0)
)");
    const std::vector<std::string> expected = {
        "menu item\t窗口置顶",   "separator\t", "menu item\t联系QQ",   "separator\t",
        "menu item\t联系旺旺",   "separator\t", "menu item\t打开官网", "separator\t",
        "menu item\t最近的采集", "separator\t", "menu item\t采集设置", "actions\tclick",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(pumpUntil([&] {
        return window_->pastRunsDialog() && isWindowVisible(window_->pastRunsDialog()->window());
    })) << "the item's command did not run";
}

// A message box is an alert whose text is its message; its button answers through the bus.
// The box runs on a thread of its own, so the bridge reads it through that thread.
TEST_F(MainWindowAccessibilityTest, AMessageBoxIsAnAlertWithItsMessage) {
    window_->chromePathEdit().setText("");
    AtSpiReader reader(R"(
app = application()
find(app, '打开浏览器', 'push button').queryAction().doAction(0)
alert = top_level(app, 'alert')
if alert is None:
    say('no alert')
    sys.exit(1)
# The window manager activates the box a moment after it appears.
wait_until(lambda: 'active' in states(alert).split(','), 5)
say('alert', alert.name, alert.description, states(alert))
say('message', *[c.name for c in alert if c.getRoleName() == 'label'])
ok = find(alert, '确认', 'push button')
say('press', ok.queryAction().doAction(0))
)",
                       {});
    std::vector<std::string> lines = reader.remainingLines();
    const std::vector<std::string> expected = {
        std::string("alert\t提示：\t") + MainWindow::kEmptyPathMessage +
            "\tactive,enabled,modal,sensitive,showing,visible",
        std::string("message\t") + MainWindow::kEmptyPathMessage,
        "press\tTrue",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(pumpUntil([&] { return window_->activeTasks() == 0; }, 10s))
        << "the box was not closed by its button";
}

// Message boxes of a worker thread open and close under a reader that keeps walking the
// application: the bridge reads each box through the worker while it closes, lets the
// objects of the gone ones go and makes new ones meanwhile, and neither the reader nor this
// process trips (under AddressSanitizer: no object is used after it was freed).
TEST_F(MainWindowAccessibilityTest, BoxesClosingOnAWorkerWhileAReaderWalksThem) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> box{0};
    std::atomic<int> shown{0};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        while (!stop) {
            (void)messageBox({}, "正在关闭", {.created = [&](WindowHandle w, int, int) {
                                 box = w.id;
                                 ++shown;
                             }});
        }
        workerDone = true;
    });
    // Each box closes a moment after it appeared, whatever the reader is reading then.
    std::thread closer([&] {
        while (!workerDone) {
            std::this_thread::sleep_for(40ms);
            if (const std::uint64_t id = box.exchange(0)) {
                postMessage(WindowHandle{id}, kMsgClose, 0, 0);
            }
        }
    });
    AtSpiReader reader(R"(
app = application()
deadline = time.time() + 6
walks = 0
while time.time() < deadline:
    try:
        for depth, acc in walk(app):
            acc.name
            acc.getState()
        walks += 1
    except Exception:
        pass  # an object gone while it was read
say('walked', walks > 0)
# Once the boxes stop, those gone are gone from the application: the main window stays.
say('windows', wait_until(lambda: app.childCount == 1, 15) and app.childCount)
)",
                       {}, 60s);
    EXPECT_EQ(reader.nextLine(20s), "walked\tTrue");
    stop = true;
    EXPECT_TRUE(pumpUntil([&] { return workerDone.load(); }, 10s));
    worker.join();
    closer.join();
    EXPECT_EQ(reader.nextLine(20s), "windows\t1");
    EXPECT_GT(shown.load(), 10);
}

// Tab moves the focus from control to control, and a listening reader hears each one.
TEST_F(MainWindowAccessibilityTest, FocusEventsFollowTab) {
    window_->chromePathEdit().setFocus();
    settle();
    AtSpiReader reader(R"(
application()
kinds = ['object:state-changed:focused']
def heard(seen):
    return len([e for e in seen if e[1] == 1]) >= 5
seen = listen(kinds, 30, heard, start=lambda: say('listening') and False)
for kind, detail, data, name in seen:
    if detail == 1:
        say(name)
)",
                       {});
    ASSERT_EQ(reader.nextLine(), "listening");
    // Real keys, one at a time, each once the focus has moved.
    const std::vector<UiControl*> order{&window_->openBrowserButton(), &window_->resultList(),
                                        &window_->keywordEdit(), &window_->layerCombo(),
                                        &window_->startButton()};
    for (UiControl* next : order) {
        xdotool({"key", "Tab"});
        ASSERT_TRUE(pumpUntil([&] { return window_->host().focused() == next; }, 5s));
    }
    const std::vector<std::string> expected = {"打开浏览器", "采集结果", "设置关键词(一行一个)",
                                               "采集层数", "开始采集"};
    EXPECT_EQ(reader.remainingLines(), expected);
}

// Down moves a list's current row, and a reader hears the row the way Orca speaks it: an
// active-descendant-changed whose object is the new row (a table: its first cell), focused,
// with the row's cells read through its table. The result list, then the layer combo's open
// list, whose keys the reader itself sends (the open list runs a loop of its own).
TEST_F(MainWindowAccessibilityTest, DownNamesTheNewCurrentRow) {
    UiListView& list = window_->resultList();
    list.appendRow({"128", "电脑报价", "电脑", "1"});
    list.appendRow({"129", "电脑女生报价", "电脑", "2"});
    list.selectedRow(1, true);
    list.setFocus();
    settle();
    AtSpiReader reader(R"(
app = application()
def row_of(acc):
    if acc.getRoleName() == 'table cell':
        table = acc.parent.queryTable()
        row = table.getRowAtIndex(acc.getIndexInParent())
        return [table.getAccessibleAt(row, c).name for c in range(table.nColumns)]
    return [acc.name]
def heard(seen):
    return any(e[2] is not None and e[2].name == args[0] for e in seen)
def tell(seen):
    for kind, detail, data, name in seen:
        if data is not None and data.name == args[0]:
            focused = 'focused' in states(data).split(',')
            say(name, data.getRoleName(), focused, *row_of(data))
            return
def keys(*names):
    import subprocess
    subprocess.run(['xdotool', 'key'] + list(names))
    return False
kinds = ['object:active-descendant-changed']
tell(listen(kinds, 20, heard, start=lambda: say('listening') and False))
combo = find(app, '采集层数', 'combo box')
combo.queryComponent().grabFocus()
wait_until(lambda: 'focused' in states(combo).split(','), 5)
args[0] = '1'
tell(listen(kinds, 20, heard, start=lambda: keys('alt+Down')))
args[0] = '2'
tell(listen(kinds, 20, heard, start=lambda: keys('Down')))
keys('Escape')
)",
                       {"129"});
    ASSERT_EQ(reader.nextLine(), "listening");
    xdotool({"key", "Down"});
    EXPECT_EQ(reader.nextLine(), "采集结果\ttable cell\tTrue\t129\t电脑女生报价\t电脑\t2");
    EXPECT_EQ(list.selectedRow(), 2);
    // The open list: its current row is the box's choice, Down moves to the next.
    EXPECT_EQ(reader.nextLine(), "\tlist item\tTrue\t1");
    EXPECT_EQ(reader.nextLine(), "\tlist item\tTrue\t2");
    reader.remainingLines(10s);
}

// A 100,000-row result list is read through the table interface; its cells are objects only
// while they are read.
TEST_F(MainWindowAccessibilityTest, AHundredThousandRowsReadWithFewObjects) {
    UiListView& list = window_->resultList();
    constexpr int kRows = 100000;
    for (int row = 1; row <= kRows; ++row) {
        list.appendRow({std::to_string(row), "词" + std::to_string(row), "手机", "1"});
    }
    settle();
    const auto lines = runAtSpiReader(R"(
t = find(application(), '采集结果', 'table').queryTable()
say('size', t.nRows, t.nColumns)
read = 0
for r in range(0, 100000, 200):
    read += t.getAccessibleAt(r, 1).name == '词%d' % (r + 1)
say('read', read)
say('last', *[t.getAccessibleAt(99999, c).name for c in range(t.nColumns)])
)",
                                      {}, 180s);
    const std::vector<std::string> expected = {"size\t100000\t4", "read\t500",
                                               "last\t100000\t词100000\t手机\t1"};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(pumpUntil([] { return liveAccessibleObjects() < 1000; }, 20s))
        << liveAccessibleObjects() << " objects alive";
}

// Typing into the keyword box through the editable-text interface gives the run its seeds;
// pressing 开始采集 through its action starts the run, and its rows reach the reader through
// the table interface as they reach the screen.
TEST_F(MainWindowAccessibilityTest, TheBusEditsTheSeedsAndStartsARun) {
    openBrowser();
    AtSpiReader reader(R"(
app = application()
edit = find(app, '设置关键词(一行一个)', 'text')
edit.queryEditableText().setTextContents('北京\n上海')
say('text', edit.queryText().getText(0, -1).replace('\r\n', '|'))
kinds = ['object:row-inserted']
def rows(seen):
    return any(e[3] == '采集结果' for e in seen)
start = lambda: find(app, '开始采集', 'push button').queryAction().doAction(0) and False
seen = listen(kinds, 60, rows, start=start)
say('rows heard', any(e[3] == '采集结果' for e in seen))
)",
                       {}, 120s);
    EXPECT_EQ(reader.nextLine(), "text\t北京|上海");
    EXPECT_EQ(reader.nextLine(60s), "rows heard\tTrue");
    EXPECT_EQ(window_->keywordEdit().text(), "北京\r\n上海");
    ASSERT_TRUE(pumpUntil(
        [&] { return window_->statusLabel().text() == KeywordCollector::kDoneStatus; }, 120s))
        << window_->statusLabel().text();
    const UiListView& list = window_->resultList();
    ASSERT_GT(list.rowCount(), 0);
    std::vector<std::string> shown;
    for (int row = 1; row <= list.rowCount(); ++row) {
        std::string line;
        for (int column = 1; column <= 4; ++column) {
            line += (column > 1 ? "\t" : "") + list.cellText(row, column);
        }
        shown.push_back(line);
        EXPECT_TRUE(list.cellText(row, 3) == "北京" || list.cellText(row, 3) == "上海")
            << "row " << row << " came from " << list.cellText(row, 3);
    }
    const auto read = runAtSpiReader(R"(
t = find(application(), '采集结果', 'table').queryTable()
for r in range(t.nRows):
    say(*[t.getAccessibleAt(r, c).name for c in range(t.nColumns)])
)",
                                     {}, 120s);
    EXPECT_EQ(read, shown);
}

}  // namespace
}  // namespace qm
