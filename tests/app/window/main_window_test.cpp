// The main window under a real X server with openbox: its layout read back through the
// control tree, real input through XTest, the caption menu, the double-click handlers, the
// buttons' message boxes and the run control.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/window/main_window.h"
#include "app/window/notice.h"
#include "collect/browser_backend.h"
#include "collect/collect_options.h"
#include "collect/result_store.h"
#include "collect/run_journal.h"
#include "collect/search_extraction.h"
#include "tests/common/test_http_server.h"
#include "tests/ui/kit_fixture.h"
#include "ui/caption_button.h"

namespace qm {
namespace {

using namespace test;

class WindowEnvironment : public KitEnvironment {
  public:
    void SetUp() override {
        KitEnvironment::SetUp();
        ASSERT_TRUE(xServer().startWindowManager());
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.setCloseAction([this] { closed_ = true; });
        window_.setBoxWatcher([this](WindowHandle box) { box_ = box.id; });
        window_.setOpener([this](const std::string& target) {
            opened_.push_back(target);
            return true;
        });
        ASSERT_TRUE(window_.open("手机").ok());
        ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window_.window()); }));
        // Clicks go to the active window: the window manager activates it once it takes it over.
        ASSERT_TRUE(pumpUntil([&] { return isActive(); }, 10s));
    }

    JsonValue control(JsonDocument& doc, const std::string& text) {
        return findControl(doc.findMember("controls"), "text", text);
    }
    static RectF rectOf(JsonValue c) {
        JsonValue r = c.findMember("rect");
        if (!r) return {};
        return {static_cast<float>(r.at(0).getDouble()), static_cast<float>(r.at(1).getDouble()),
                static_cast<float>(r.at(2).getDouble()), static_cast<float>(r.at(3).getDouble())};
    }
    static Point centre(const UiControl& c) {
        const RectF r = c.rect();
        return {static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
    }
    // Double-clicks `at` until `done` holds: under load the second click may come too late
    // to make a double click.
    bool doubleClickUntil(Point at, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
            click(at, 2);
            pumpUntil(done, 2s);
        }
        return done();
    }
    void click(Point at, int repeat = 1) {
        moveTo(window_.window(), at);
        xdotool({"click", "--repeat", std::to_string(repeat), "--delay", "80", "1"});
        pumpFor(150ms);
    }

    // Waits for the window's next message box and returns its control tree; empty when none
    // came.
    std::string waitBoxText(WindowHandle& box) {
        if (!pumpUntil(
                [&] {
                    box = WindowHandle{box_.load()};
                    return box && isWindowVisible(box) && hostOf(box);
                },
                10s)) {
            return {};
        }
        box_ = 0;
        pumpFor(200ms);
        UiHost* host = hostOf(box);
        return host ? host->describe() : std::string();
    }
    bool isActive() {
        const std::string active = xdotool({"getactivewindow"}).output;
        for (const std::string& id : xIds()) {
            if (active.starts_with(id + "\n")) return true;
        }
        return false;
    }
    // The X ids of windows named like the main window.
    static std::vector<std::string> xIds() {
        std::istringstream found(xdotool({"search", "--name", "^Quillmoor$"}).output);
        std::vector<std::string> ids;
        for (std::string id; std::getline(found, id);) ids.push_back(id);
        return ids;
    }

    MainWindow window_;
    bool closed_ = false;
    std::vector<std::string> opened_;
    std::atomic<std::uint64_t> box_{0};
};

TEST_F(MainWindowTest, LayoutFollowsTheTable) {
    EXPECT_EQ(windowText(window_.window()), "Quillmoor");
    const Rect frame = windowRect(window_.window());
    EXPECT_EQ(frame.width, 518);
    EXPECT_EQ(frame.height, 356);
    EXPECT_EQ(window_.host().captionFlags() & ~kCaptionAttached, 276);
    EXPECT_EQ(window_.host().closeAnimation(), 2);

    JsonDocument doc = describeHost(window_.host());
    struct Expected {
        std::string text;
        RectF rect;
    };
    const Expected table[] = {
        {noticeTitle(noticeText()), {30, 8, 385, 20}},
        {"谷歌(Chrome)浏览器路径：", {10, 35, 160, 20}},
        {"打开浏览器", {428, 32, 78, 26}},
        {"手机", {376, 84, 130, 108}},
        {"采集层数：", {374, 197, 100, 22}},
        {"1", {440, 197, 67, 22}},
        {"开始采集", {376, 224, 130, 44}},
        {"停止采集", {376, 274, 130, 44}},
        {"运行状态：", {16, 323, 300, 20}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.text);
        JsonValue c = control(doc, e.text);
        ASSERT_TRUE(c);
        const RectF r = rectOf(c);
        EXPECT_EQ(r.x, e.rect.x);
        EXPECT_EQ(r.y, e.rect.y);
        EXPECT_EQ(r.width, e.rect.width);
        EXPECT_EQ(r.height, e.rect.height);
        EXPECT_TRUE(c.findMember("visible").isTrue());
        EXPECT_FALSE(c.findMember("disabled").isTrue());
    }
    EXPECT_FALSE(noticeTitle(noticeText()).empty());
    EXPECT_EQ(window_.layerCombo().text(), "1");
    EXPECT_FALSE(window_.startButton().disabled());

    // The cover panel, the first control of the window, is hidden at the end of start-up.
    JsonValue cover;
    JsonValue controls = doc.findMember("controls");
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls.at(i).findMember("kind").getInt() == kKindPanel) {
            cover = controls.at(i);
            break;
        }
    }
    ASSERT_TRUE(cover);
    EXPECT_EQ(rectOf(cover).width, 518);
    EXPECT_EQ(rectOf(cover).height, 356);
    EXPECT_FALSE(cover.findMember("visible").isTrue());

    UiListView& list = window_.resultList();
    ASSERT_EQ(list.columnCount(), 4);
    const std::pair<const char*, float> columns[] = {
        {"ID", 45}, {"今日头条相关词", 180}, {"关键词", 80}, {"层数", 40}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.columnText(i + 1), columns[i].first);
        EXPECT_EQ(list.columnWidth(i + 1), columns[i].second);
    }
    EXPECT_EQ(list.rect().x, 12);
    EXPECT_EQ(list.rect().width, 359);
}

TEST_F(MainWindowTest, DoubleClicksEmptyTheKeywordsAndOpenTheSeedsSearchPage) {
    EXPECT_TRUE(doubleClickUntil(centre(window_.keywordEdit()),
                                 [&] { return window_.keywordEdit().text().empty(); }));

    // No row selected: nothing opens.
    UiListView& list = window_.resultList();
    click(centre(list), 2);
    EXPECT_TRUE(opened_.empty());

    // A row: the search page of its seed (column 3), through the frame label lying above.
    const int row = list.insertRow(0, "1");
    list.setCellText(row, 2, "手机推荐");
    list.setCellText(row, 3, "手机 壳");
    settle();
    const RectF r = list.rect();
    ASSERT_TRUE(doubleClickUntil(
        {static_cast<int>(r.x + 100), static_cast<int>(r.y + list.headerHeight() + 8)},
        [&] { return !opened_.empty(); }));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], searchAddress("手机 壳", kDefaultSearchBase));
}

TEST_F(MainWindowTest, CaptionMenuOpensOnlyFromItsButtonAndPinningComesBack) {
    int shown = 0;
    window_.captionMenu().setShownHandler([&](WindowHandle menu, bool) {
        ++shown;
        postMessage(menu, kMsgClose, 0, 0);
    });
    UiCaptionButton* menuButton = nullptr;
    UiCaptionButton* minimise = nullptr;
    for (const auto& b : window_.host().captionButtons()) {
        if (b->id() == 256) menuButton = b.get();
        if (b->id() == kCaptionMinimize) minimise = b.get();
    }
    ASSERT_NE(menuButton, nullptr);
    ASSERT_NE(minimise, nullptr);
    click(centre(*menuButton));
    EXPECT_TRUE(pumpUntil([&] { return shown == 1; }));
    click(centre(*minimise));
    pumpFor(200ms);
    EXPECT_EQ(shown, 1);
    showWindow(window_.window(), ShowCommand::show);
    pumpFor(200ms);

    UiPopupMenu& menu = window_.captionMenu();
    const std::vector<std::string> firstForm = {"窗口置顶", "", "联系QQ",     "", "联系旺旺", "",
                                                "打开官网", "", "最近的采集", "", "采集设置"};
    const auto texts = [&] {
        std::vector<std::string> t;
        for (int i = 1; i <= menu.itemCount(); ++i) t.push_back(menu.itemText(i));
        return t;
    };
    ASSERT_EQ(texts(), firstForm);
    const std::vector<std::string> ids = xIds();
    ASSERT_FALSE(ids.empty());
    const auto above = [&] {
        for (const std::string& id : ids) {
            const ToolResult state = runTool({"xprop", "-id", id, "_NET_WM_STATE"});
            if (state.output.find("_NET_WM_STATE_ABOVE") != std::string::npos) return true;
        }
        return false;
    };
    menu.item(1)->handler();
    EXPECT_TRUE(pumpUntil(above));
    EXPECT_EQ(menu.itemText(1), "取消置顶");
    menu.item(1)->handler();
    EXPECT_TRUE(pumpUntil([&] { return !above(); }));
    EXPECT_EQ(texts(), firstForm);
    EXPECT_FALSE(window_.pinned());

    // A contact item without an address opens the help page, here the source tree's.
    menu.item(3)->handler();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QM_SOURCE_DIR "/docs/help.html");
}

TEST_F(MainWindowTest, OpenBrowserWithAnEmptyPathOnlyShowsTheMessage) {
    window_.chromePathEdit().setText("");
    click(centre(window_.openBrowserButton()));
    WindowHandle box;
    const std::string tree = waitBoxText(box);
    EXPECT_NE(tree.find(MainWindow::kEmptyPathMessage), std::string::npos) << tree;
    EXPECT_FALSE(window_.openBrowserButton().disabled());
    postMessage(box, kMsgClose, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }));
}

TEST_F(MainWindowTest, OpenBrowserNamesWhatFailed) {
    window_.chromePathEdit().setText("/nonexistent/chromium");
    click(centre(window_.openBrowserButton()));
    WindowHandle box;
    const std::string tree = waitBoxText(box);
    EXPECT_NE(tree.find("找不到浏览器程序：/nonexistent/chromium"), std::string::npos) << tree;
    EXPECT_TRUE(pumpUntil([&] { return !window_.openBrowserButton().disabled(); }));
    postMessage(box, kMsgClose, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }));
}

TEST_F(MainWindowTest, StopWithoutARunAndStartWithoutABrowser) {
    click(centre(window_.stopButton()));
    EXPECT_TRUE(pumpUntil([&] { return window_.statusLabel().text() == "运行状态：任务停止"; }));
    EXPECT_FALSE(window_.startButton().disabled());

    // Nothing answers on the port (the test holds its resource lock; a browser the test
    // before closed may take a moment to go).
    ASSERT_TRUE(pumpUntil(
        [] { return !BrowserCollectorBackend(MainWindow::kPort).refreshPageTargets(); }, 30s));
    click(centre(window_.startButton()));
    WindowHandle box;
    const std::string tree = waitBoxText(box);
    EXPECT_NE(tree.find("请点击打开浏览器按钮，再重试！"), std::string::npos) << tree;
    // The run has ended: the button takes the next start while the box is open.
    EXPECT_TRUE(pumpUntil([&] { return !window_.startButton().disabled(); }));
    // The window answers while the worker's box is open.
    EXPECT_TRUE(doubleClickUntil(centre(window_.keywordEdit()),
                                 [&] { return window_.keywordEdit().text().empty(); }));
    // Stopped while the box is open (it may lie over the button): closing it later changes
    // nothing.
    window_.stopButton().sendEvent(kKitClick);
    EXPECT_FALSE(window_.startButton().disabled());
    window_.statusLabel().setText("运行状态：其他");
    postMessage(box, kMsgClose, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }));
    settle();
    EXPECT_EQ(window_.statusLabel().text(), "运行状态：其他");
}

// The window's keys reach it wherever the focus is: F1 opens the help page, Esc without a run
// does nothing, Ctrl+Enter starts a run (here without a browser, which the box says).
TEST_F(MainWindowTest, KeysOpenTheHelpAndStartARun) {
    click(centre(window_.keywordEdit()));
    ASSERT_TRUE(pumpUntil([&] { return window_.keywordEdit().hasFocus(); }));
    const std::string keywords = window_.keywordEdit().text();
    xdotool({"key", "F1"});
    ASSERT_TRUE(pumpUntil([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_[0], QM_SOURCE_DIR "/docs/help.html");
    const std::string status = window_.statusLabel().text();
    xdotool({"key", "Escape"});
    pumpFor(200ms);
    EXPECT_EQ(window_.statusLabel().text(), status) << "no run: nothing to stop";

    ASSERT_TRUE(pumpUntil(
        [] { return !BrowserCollectorBackend(MainWindow::kPort).refreshPageTargets(); }, 30s));
    xdotool({"key", "ctrl+Return"});
    WindowHandle box;
    const std::string tree = waitBoxText(box);
    EXPECT_NE(tree.find("请点击打开浏览器按钮，再重试！"), std::string::npos) << tree;
    EXPECT_EQ(window_.keywordEdit().text(), keywords) << "Ctrl+Enter adds no line";
    postMessage(box, kMsgClose, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }));
}

// A start without a browser leaves the list as it was (the run never began), and Esc after its
// end changes nothing: there is no run left to stop.
TEST_F(MainWindowTest, AStartWithoutABrowserKeepsTheListAndEscAfterTheEndChangesNothing) {
    auto results = std::make_shared<ResultStore>();
    results->append({1, "手机壳", "手机", 1, {}});
    results->append({2, "手机膜", "手机", 1, {}});
    window_.showResults(results);
    UiListView& list = window_.resultList();
    ASSERT_TRUE(pumpUntil([&] { return list.rowCount() == 2; }));
    ASSERT_TRUE(pumpUntil(
        [] { return !BrowserCollectorBackend(MainWindow::kPort).refreshPageTargets(); }, 30s));
    window_.statusLabel().setText("运行状态：之前");
    click(centre(window_.startButton()));
    WindowHandle box;
    const std::string tree = waitBoxText(box);
    EXPECT_NE(tree.find("请点击打开浏览器按钮，再重试！"), std::string::npos) << tree;
    postMessage(box, kMsgClose, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }));
    settle();
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.cellText(2, 2), "手机膜");

    const std::string status = window_.statusLabel().text();
    const std::string figures = window_.progressLabel().text();
    ASSERT_TRUE(pumpUntil([&] { return isActive(); }, 10s));
    xdotool({"key", "Escape"});
    pumpFor(300ms);
    EXPECT_EQ(window_.statusLabel().text(), status);
    EXPECT_EQ(window_.progressLabel().text(), figures);
}

// A resume while the settings file is in error is refused with the box a start gets, naming
// the file's bad line; nothing runs and the list stays.
TEST_F(MainWindowTest, AResumeWithABadSettingsFileIsRefusedAsAStartIs) {
    test::TempDir config;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // A stopped run to go on with, its files made as a run makes them.
    const std::string runs = config.path() + "/runs";
    std::unique_ptr<RunJournal> journal = RunJournal::forNewRun(runs, {"手机", "1", "", {}});
    ASSERT_TRUE(journal->begin({}).ok());
    ASSERT_TRUE(journal->rowListed({"1", "手机壳", "手机", "1"}).ok());
    ASSERT_TRUE(journal->finish({.outcome = RunOutcome::Stopped, .rowsListed = 1}).ok());
    journal.reset();
    std::filesystem::create_directories(config.path() + "/quillmoor");
    std::ofstream(collectSettingsPath())
        << "[collect]\nproxy = http://127.0.0.1:1\nparallel = 99\n";
    window_.setRunsFolder(runs);
    window_.statusLabel().setText("运行状态：");

    window_.showPastRuns();
    PastRunsDialog* dialog = window_.pastRunsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(dialog->window()); }));
    pumpFor(300ms);
    // The runs are read on a thread of their own.
    ASSERT_TRUE(pumpUntil([&] { return dialog->list().selectedRow() == 1; }));
    ASSERT_FALSE(dialog->resumeButton().disabled());
    moveTo(dialog->window(), centre(dialog->resumeButton()));
    xdotool({"click", "1"});
    WindowHandle box;
    const std::string tree = waitBoxText(box);
    EXPECT_NE(tree.find("设置文件有误，没有开始：" + collectSettingsPath() + " line 3: parallel"),
              std::string::npos)
        << tree;
    EXPECT_FALSE(window_.startButton().disabled());
    EXPECT_EQ(window_.statusLabel().text(), "运行状态：");
    EXPECT_EQ(window_.resultList().rowCount(), 0);
    postMessage(box, kMsgClose, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }));
    if (PastRunsDialog* open = window_.pastRunsDialog()) open->close();
    if (previous != nullptr) {
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// A bad settings file stops the start with its file, line and key named; nothing starts.
TEST_F(MainWindowTest, ABadSettingsFileStartsNothingAndSaysWhere) {
    test::TempDir config;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    std::filesystem::create_directories(config.path() + "/quillmoor");
    std::ofstream(collectSettingsPath()) << "[collect]\nparallel = 99\n";
    window_.setRunsFolder(config.path() + "/runs");
    window_.statusLabel().setText("运行状态：");

    click(centre(window_.startButton()));
    WindowHandle box;
    const std::string tree = waitBoxText(box);
    EXPECT_NE(tree.find(collectSettingsPath() + " line 2: parallel"), std::string::npos) << tree;
    EXPECT_FALSE(window_.startButton().disabled());
    EXPECT_EQ(window_.statusLabel().text(), "运行状态：");
    EXPECT_FALSE(std::filesystem::exists(config.path() + "/runs"));
    postMessage(box, kMsgClose, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }));
    if (previous != nullptr) {
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace qm
