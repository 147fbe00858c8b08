// Collection runs through the main window with a real Chromium started by its button, against
// the demo search service, driven by real input: the rows against the demo word graph and the
// autosaved file, the stop cases, and getting the words out through the list's menu.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/window/main_window.h"
#include "app/window/result_export.h"
#include "browser/devtools_endpoint.h"
#include "collect/browser_backend.h"
#include "collect/collect_options.h"
#include "collect/keyword_collector.h"
#include "collect/keyword_tree.h"
#include "collect/result_store.h"
#include "collect/row_writer.h"
#include "collect/run_journal.h"
#include "collect/search_extraction.h"
#include "demo/demo_search_service.h"
#include "demo/word_graph.h"
#include "support/program_paths.h"
#include "tests/app/cli_run.h"
#include "tests/app/window/window_browser.h"
#include "tests/common/child_process.h"
#include "tests/common/test_peers.h"
#include "tests/ui/kit_fixture.h"
#include "ui/button.h"

namespace qm {
namespace {

using namespace test;
namespace fs = std::filesystem;

const std::string kSeedText = "手机\r\nlaptop 电脑";

// The rows a two-layer run of the seeds lists over the demo word graph, and the pages it
// fetches, from the engine itself without a browser or a page in between.
class GraphBackend final : public CollectorBackend {
  public:
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        ++pages;
        return {.words = word_graph::relatedWords(word, DemoSearchOptions{}.wordsPerPage)};
    }
    std::atomic<std::size_t> pages{0};
};
class RowsView final : public RunEvents {
  public:
    void rowListed(const std::vector<std::string>& cells) override { rows.push_back(cells); }
    Rows rows;
};
struct GraphRun {
    Rows rows;
    std::size_t pages = 0;
};
const GraphRun& graphRun() {
    static const GraphRun run = [] {
        RowsView view;
        GraphBackend backend;
        CollectOptions options;
        options.pauseAfterRow = false;
        KeywordCollector collector(view, backend, runPlanOf(kSeedText, "2"), options);
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        return GraphRun{view.rows, backend.pages.load()};
    }();
    return run;
}
const Rows& graphRows() {
    return graphRun().rows;
}

// The figures of the status strip's right cell while a run goes on: words, pages fetched of
// those known, failed pages, elapsed time.
struct ShownProgress {
    std::size_t rows = 0, fetched = 0, known = 0, failed = 0;
};
std::optional<ShownProgress> parseProgress(const std::string& text) {
    static const std::regex pattern("(\\d+)词 · 页(\\d+)/(\\d+) · 失败(\\d+) · \\d+:\\d\\d");
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return std::nullopt;
    const auto number = [&m](int i) { return static_cast<std::size_t>(std::stoul(m[i].str())); };
    return ShownProgress{number(1), number(2), number(3), number(4)};
}

Rows listRows(const UiListView& list, int columns = 4) {
    Rows rows;
    for (int row = 1; row <= list.rowCount(); ++row) {
        std::vector<std::string> cells;
        for (int c = 1; c <= columns; ++c) cells.push_back(list.cellText(row, c));
        rows.push_back(cells);
    }
    return rows;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Rows readTsv(const std::string& path) {
    std::istringstream in(readFile(path));
    Rows rows;
    for (std::string line; std::getline(in, line);) {
        if (auto cells = parseTsvLine(line)) rows.push_back(*cells);
    }
    return rows;
}

std::set<std::string> runFilesIn(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".tsv") files.insert(entry.path().string());
    }
    return files;
}
std::set<std::string> runFiles() {
    return runFilesIn(runsFolder());
}

// Waits (on a thread of its own) until `shown` names a visible window, then clicks its point
// `at` with xdotool; nothing when none shows within `timeout`.
void clickOnceShown(const std::function<WindowHandle()>& shown, Point at,
                    std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!(shown() && isWindowVisible(shown()))) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    const Point p = clientToScreen(shown(), at);
    // Not through runTool: this thread has no window messages to handle while it waits.
    (void)runCommand(
        {"xdotool", "mousemove", "--sync", std::to_string(p.x), std::to_string(p.y), "click", "1"});
}

class RunEnvironment : public KitEnvironment {
  public:
    void SetUp() override {
        KitEnvironment::SetUp();
        ASSERT_TRUE(xServer().startWindowManager());
        // The run reads the user's collection settings: none here.
        configFolder_ =
            fs::temp_directory_path() / ("quillmoor-config-" + std::to_string(::getpid()));
        fs::create_directories(configFolder_);
        ::setenv("XDG_CONFIG_HOME", configFolder_.c_str(), 1);
    }
    void TearDown() override {
        KitEnvironment::TearDown();
        std::error_code error;
        fs::remove_all(configFolder_, error);
    }

  private:
    fs::path configFolder_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RunEnvironment);

class MainWindowRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        demo_ = new DemoSearchService();
        ASSERT_TRUE(demo_->start());
        // Its search pages take longer than any test waits: a fetch that hangs.
        DemoSearchOptions slow;
        slow.delay = std::chrono::seconds(30);
        slowDemo_ = new DemoSearchService(slow);
        ASSERT_TRUE(slowDemo_->start());
    }
    static void TearDownTestSuite() {
        if (browserOpen_) {
            EXPECT_TRUE(closeWindowBrowser());
            browserOpen_ = false;
        }
        delete demo_;
        delete slowDemo_;
    }

    void SetUp() override {
        ASSERT_FALSE(findInstalledBrowser().empty());
        window_.setSearchService(demo_->baseUrl(), false);
        stateFolder_ =
            fs::temp_directory_path() / ("quillmoor-window-" + std::to_string(::getpid()));
        fs::create_directories(stateFolder_);
        window_.setStatePath((stateFolder_ / "window.state").string());
        window_.setExportFolder(stateFolder_.string());
        window_.setCloseAction([] {});
        window_.setBoxWatcher([this](WindowHandle box) { onBox(box); });
        ASSERT_TRUE(window_.open(kSeedText).ok());
        ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(window_.window()); }));
        pumpFor(300ms);  // the show animation
    }
    void TearDown() override {
        window_.onStopClicked();
        std::error_code error;
        fs::remove_all(stateFolder_, error);
        fs::remove(collectSettingsPath(), error);
    }

    // The browser of the whole suite, started once through the button as a user does; the
    // main window is brought back to the front over the browser's window afterwards.
    // 最近的采集 opened from the window and shown with its runs (read on a thread of their
    // own; the tests' folders hold some); null when it did not open or show.
    PastRunsDialog* openPastRuns() {
        window_.showPastRuns();
        PastRunsDialog* dialog = window_.pastRunsDialog();
        if (dialog == nullptr || !pumpUntil([&] { return isWindowVisible(dialog->window()); }) ||
            !pumpUntil([&] { return dialog->list().rowCount() > 0; })) {
            return nullptr;
        }
        pumpFor(300ms);
        return dialog;
    }

    void openBrowser() {
        if (browserOpen_) return;
        // A browser a test before closed may take a moment to go.
        ASSERT_TRUE(pumpUntil([] { return !windowBrowserAnswers(); }, 30s))
            << "something else answers on port 9999";
        window_.chromePathEdit().setText(findInstalledBrowser());
        click(centre(window_.openBrowserButton()));
        ASSERT_TRUE(pumpUntil([&] { return window_.openBrowserButton().disabled(); }));
        ASSERT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 90s));
        EXPECT_FALSE(window_.openBrowserButton().disabled());
        EXPECT_EQ(box_.load(), 0u) << "a message box: " << boxText_;
        browserOpen_ = windowBrowserAnswers();
        ASSERT_TRUE(browserOpen_);
        raiseWindow();
    }
    void raiseWindow() {
        const std::string id = std::to_string(displayWindowId(window_.window()));
        xdotool({"windowraise", id});
        xdotool({"windowactivate", "--sync", id});
        pumpFor(200ms);
    }

    static Point centre(const UiControl& c) {
        const RectF r = c.rect();
        return {static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
    }
    void click(Point at, const std::string& button = "1", int repeat = 1) {
        moveTo(window_.window(), at);
        xdotool({"click", "--repeat", std::to_string(repeat), "--delay", "80", button});
        pumpFor(100ms);
    }
    bool waitStatus(const std::string& text, std::chrono::milliseconds timeout = 120s) {
        return pumpUntil([&] { return window_.statusLabel().text() == text; }, timeout);
    }
    // The window point of a row of the result list.
    Point rowPoint(int row) {
        const RectF r = window_.resultList().rect();
        const int rowHeight = UiListView::rowHeightFor(kit().defaultFont);
        return {static_cast<int>(r.x + 100),
                static_cast<int>(r.y + window_.resultList().headerHeight() + rowHeight * (row - 1) +
                                 rowHeight / 2)};
    }
    // Right-clicks `row` and clicks item `item` of the menu that opens. The menu runs its own
    // loop until it closes, so the click comes from another thread.
    void chooseFromListMenu(int row, int item) {
        UiPopupMenu& menu = window_.resultMenu();
        std::thread clicker;
        menu.setShownHandler([&](WindowHandle shown, bool topLevel) {
            if (!topLevel || clicker.joinable()) return;
            const RectF r = menu.itemControl(item)->rect();
            clicker = std::thread(
                clickOnceShown, [shown] { return shown; },
                Point{static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)},
                20s);
        });
        click(rowPoint(row), "3");
        EXPECT_TRUE(pumpUntil([&] { return clicker.joinable(); })) << "no menu";
        if (clicker.joinable()) clicker.join();
        menu.setShownHandler({});
        pumpFor(200ms);
    }

    // Message boxes on the UI thread run their own loop: their text is read and they are
    // closed as they open; those of other threads are left to the test.
    void onBox(WindowHandle box) {
        box_ = box.id;
        if (!closeBoxes_) return;
        if (UiHost* host = hostOf(box)) boxText_ = host->describe();
        postMessage(box, kMsgClose, 0, 0);
    }

    // Waits for the window's next message box (of any thread) and returns it with its text.
    std::pair<WindowHandle, std::string> waitBox(std::chrono::milliseconds timeout = 60s) {
        WindowHandle box;
        if (!pumpUntil(
                [&] {
                    box = WindowHandle{box_.load()};
                    return box && isWindowVisible(box) && hostOf(box);
                },
                timeout)) {
            return {};
        }
        box_ = 0;
        pumpFor(200ms);
        UiHost* host = hostOf(box);
        return {box, host ? host->describe() : std::string()};
    }
    // Clicks the box's button with this caption, through the X server.
    static void clickBoxButton(WindowHandle box, const std::string& caption) {
        UiHost* host = hostOf(box);
        ASSERT_NE(host, nullptr);
        for (UiControl* c = host->firstControl(); c != nullptr; c = c->nextSibling()) {
            auto* button = dynamic_cast<UiButton*>(c);
            if (button == nullptr || button->text() != caption) continue;
            // A browser tab opened meanwhile may lie over the box.
            xdotool({"windowraise", std::to_string(displayWindowId(box))});
            moveTo(box, centre(*button));
            xdotool({"click", "1"});
            return;
        }
        FAIL() << "no button " << caption;
    }
    // The [collect] section of the settings file the window's runs read.
    static void writeSettings(const std::string& lines) {
        fs::create_directories(fs::path(collectSettingsPath()).parent_path());
        std::ofstream(collectSettingsPath()) << "[collect]\n" << lines;
    }
    static Rows graphRowsOf(const std::string& seeds, const std::string& layers) {
        struct View final : RunEvents {
            Rows rows;
            void rowListed(const std::vector<std::string>& cells) override {
                rows.push_back(cells);
            }
        } view;
        GraphBackend backend;
        CollectOptions options;
        options.pauseAfterRow = false;
        options.withParent = true;
        KeywordCollector collector(view, backend, runPlanOf(seeds, layers), options);
        EXPECT_EQ(collector.run(), KeywordCollector::Outcome::Completed);
        return view.rows;
    }
    void removeRunFiles(const std::set<std::string>& before) {
        std::error_code error;
        for (const std::string& file : runFiles()) {
            if (before.contains(file)) continue;
            fs::remove(file, error);
            fs::remove(fs::path(file).replace_extension(".state"), error);
        }
    }

    static inline DemoSearchService* demo_ = nullptr;
    static inline DemoSearchService* slowDemo_ = nullptr;
    static inline bool browserOpen_ = false;
    fs::path stateFolder_;
    MainWindow window_;
    std::atomic<std::uint64_t> box_{0};
    bool closeBoxes_ = false;
    std::string boxText_;
};

TEST_F(MainWindowRunTest, WholeRunListsTheGraphsRowsAndSavesThem) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    UiEdit& keywords = window_.keywordEdit();
    // A double click stretched by the load counts as two single ones: it is tried again.
    for (int attempt = 0; attempt < 3 && !keywords.text().empty(); ++attempt) {
        click(centre(keywords), "1", 2);
        pumpUntil([&] { return keywords.text().empty(); }, 2s);
    }
    ASSERT_TRUE(keywords.text().empty());
#if defined(__SANITIZE_THREAD__)
    // Typing non-Latin text remaps the keyboard per character, too slow for the race detector.
    keywords.setText(kSeedText);
#else
    const auto shown = [&] { return keywords.text(); };
    ASSERT_TRUE(typeCharacters("手机", shown)) << keywords.text();
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return keywords.text() == "手机\r\n"; })) << keywords.text();
    ASSERT_TRUE(typeCharacters("laptop 电脑", shown)) << keywords.text();
#endif
    ASSERT_TRUE(pumpUntil([&] { return keywords.text() == kSeedText; })) << keywords.text();

    UiComboBox& layers = window_.layerCombo();
    // The drop-down runs its own loop until it closes: a watcher thread clicks its second
    // row whenever it shows. Under load a click may come too early to open it: the box is
    // clicked again.
    const int rowHeight =
        std::max(UiComboBox::kItemHeight, UiListView::rowHeightFor(kit().defaultFont));
    std::atomic<bool> picked{false};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!picked && std::chrono::steady_clock::now() < deadline) {
            const WindowHandle drop = layers.dropDownWindow();
            if (!drop || !isWindowVisible(drop)) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            clickOnceShown([drop] { return drop; }, Point{30, 1 + rowHeight + rowHeight / 2}, 1s);
            while (isWindowVisible(drop) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
        }
    });
    for (int attempt = 0; attempt < 3 && layers.text() != "2"; ++attempt) {
        click(centre(layers));
        pumpUntil([&] { return !layers.dropped() && layers.text() == "2"; }, 8s);
    }
    picked = true;
    watcher.join();
    ASSERT_EQ(layers.text(), "2");

    const std::set<std::string> before = runFiles();
    click(centre(window_.startButton()));
    EXPECT_TRUE(pumpUntil([&] { return window_.startButton().disabled(); }));
    ASSERT_TRUE(waitStatus("运行状态：任务完成"));
    EXPECT_FALSE(window_.startButton().disabled());
    ASSERT_FALSE(graphRows().empty());
    EXPECT_EQ(listRows(window_.resultList()), graphRows());

    std::vector<std::string> added;
    for (const std::string& file : runFiles()) {
        if (!before.contains(file)) added.push_back(file);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(readTsv(added[0]), graphRows());

    // The end's figures against the graph, the run's file, and its folder opened by the button
    // (the folder is the opener's one argument).
    const std::string end = window_.progressLabel().text();
    EXPECT_EQ(end.substr(0, end.rfind(' ')), std::to_string(graphRows().size()) + "词 " +
                                                 std::to_string(graphRun().pages) + "页 失败0")
        << end;
    EXPECT_EQ(window_.openFolderButton().tooltip(), "结果保存在：" + added[0]);
    std::vector<std::string> opened;
    window_.setOpener([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    ASSERT_TRUE(window_.openFolderButton().visible());
    click(centre(window_.openFolderButton()));
    ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{runsFolder()});

    // The list's run as a keyword tree: both files in the export folder, named in the box.
    closeBoxes_ = true;
    chooseFromListMenu(1, 6);  // 导出思维导图
    ASSERT_TRUE(pumpUntil([&] { return !boxText_.empty(); }));
    const StatusOr<std::vector<KeywordTreeNode>> tree = keywordTreeOfRun(added[0]);
    ASSERT_TRUE(tree.ok()) << tree.status().text();
    std::map<std::string, std::string> written;
    for (const auto& entry : fs::directory_iterator(stateFolder_)) {
        written[entry.path().extension().string()] = entry.path().string();
    }
    ASSERT_TRUE(written.contains(".mm") && written.contains(".opml")) << boxText_;
    EXPECT_NE(boxText_.find(written[".mm"]), std::string::npos) << boxText_;
    EXPECT_NE(boxText_.find(written[".opml"]), std::string::npos) << boxText_;
    EXPECT_EQ(readFile(written[".mm"]), freeMindMap(*tree));
    EXPECT_EQ(tree->size(), 2u) << "both seeds";
    std::error_code error;
    fs::remove(added[0], error);
    fs::remove(fs::path(added[0]).replace_extension(".state"), error);
}

TEST_F(MainWindowRunTest, StopWhileRowsAreListedThenStartAgainAtOnce) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    window_.layerCombo().setSelectedIndex(2);
    click(centre(window_.startButton()));
    ASSERT_TRUE(pumpUntil([&] { return window_.resultList().rowCount() > 3; }, 60s));
    EXPECT_FALSE(window_.openFolderButton().visible());
    click(centre(window_.stopButton()));
    ASSERT_TRUE(waitStatus("运行状态：任务停止"));
    EXPECT_FALSE(window_.startButton().disabled());
    const int rows = window_.resultList().rowCount();
    EXPECT_LT(rows, static_cast<int>(graphRows().size()));
    // The figures at the stop: the rows listed, fewer pages than the whole run fetches, each
    // of them known, none failed.
    const std::optional<ShownProgress> shown = parseProgress(window_.progressLabel().text());
    ASSERT_TRUE(shown) << window_.progressLabel().text();
    EXPECT_EQ(shown->rows, static_cast<std::size_t>(rows));
    EXPECT_GE(shown->fetched, 1u);
    EXPECT_LE(shown->fetched, shown->known);
    EXPECT_LT(shown->fetched, graphRun().pages);
    EXPECT_EQ(shown->failed, 0u);

    // A second stop changes nothing; a start right away, while the old run may still wind
    // down, gets rows of its own only.
    click(centre(window_.stopButton()));
    EXPECT_EQ(window_.statusLabel().text(), "运行状态：任务停止");
    click(centre(window_.startButton()));
    ASSERT_TRUE(pumpUntil([&] { return window_.startButton().disabled(); }));
    ASSERT_TRUE(waitStatus("运行状态：任务完成"));
    EXPECT_EQ(listRows(window_.resultList()), graphRows());
    ASSERT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 30s));
    settle();
    EXPECT_EQ(listRows(window_.resultList()), graphRows());
    EXPECT_EQ(window_.statusLabel().text(), "运行状态：任务完成");
}

TEST_F(MainWindowRunTest, StopWhileAFetchHangsIsImmediateAndFinal) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    window_.setSearchService(slowDemo_->baseUrl(), false);
    click(centre(window_.startButton()));
    ASSERT_TRUE(pumpUntil(
        [&] { return window_.statusLabel().text().find("正在采集") != std::string::npos; }, 30s));
    click(centre(window_.stopButton()));
    ASSERT_TRUE(waitStatus("运行状态：任务停止", 10s));
    EXPECT_FALSE(window_.startButton().disabled());
    // The stopped worker gives its fetch up and ends well before the page would come, and
    // shows nothing on its way out.
    EXPECT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 20s));
    settle();
    EXPECT_EQ(window_.statusLabel().text(), "运行状态：任务停止");
    EXPECT_EQ(window_.resultList().rowCount(), 0);
}

// The settings file's proxy carries every search of the window's runs: through a proxy that is
// down every page fails (none goes around it), and the end offers to fetch them again, which a
// resume in the window does once the proxy works; "with-parent" adds the parent column.
TEST_F(MainWindowRunTest, TheSettingsProxyCarriesEverySearchAndFailedPagesAreFetchedAgain) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    window_.keywordEdit().setText("手机");
    window_.layerCombo().setSelectedIndex(2);
    const std::set<std::string> before = runFiles();
    writeSettings("proxy = http://127.0.0.1:" + std::to_string(freeLoopbackPort()) +
                  "\nwith-parent = true\n");
    ::setenv("QM_FETCH_RETRY_PAUSES", "10,10", 1);
    click(centre(window_.startButton()));
    ASSERT_TRUE(waitStatus("运行状态：任务完成（1个页面失败）")) << window_.statusLabel().text();
    EXPECT_EQ(window_.resultList().rowCount(), 0);
    EXPECT_EQ(window_.resultList().columnText(5), "上级词");
    const auto [box, text] = waitBox();
    EXPECT_NE(text.find("手机："), std::string::npos) << text;
    EXPECT_NE(text.find("quillmoor collect --resume "), std::string::npos) << text;

    TinyProxy proxy;
    ASSERT_TRUE(proxy.ready());
    writeSettings("proxy = http://" + proxy.address() + "\nwith-parent = true\n");
    clickBoxButton(box, "重新采集");
    ASSERT_TRUE(waitStatus("运行状态：任务完成")) << window_.statusLabel().text();
    ::unsetenv("QM_FETCH_RETRY_PAUSES");
    EXPECT_EQ(listRows(window_.resultList(), 5), graphRowsOf("手机", "2"));
    const std::vector<std::string> added = [&] {
        std::vector<std::string> files;
        for (const std::string& file : runFiles()) {
            if (!before.contains(file)) files.push_back(file);
        }
        return files;
    }();
    ASSERT_EQ(added.size(), 1u) << "the resume goes on in the run's own files";
    Rows saved = readTsv(added[0]);
    Rows shown = graphRowsOf("手机", "2");
    for (auto& row : shown) row.pop_back();  // the rows file has no parent column
    EXPECT_EQ(saved, shown);
    removeRunFiles(before);
}

// A verification page with on-block = wait: the box never holds the window's updates back and
// closes by itself once the check is passed in the browser; the run ends with all its rows.
// With on-block = stop the run ends, and the box offers to go on, which a resume in the window
// does.
TEST_F(MainWindowRunTest, TheVerificationBoxFollowsTheRunAndItsOnBlockSetting) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    window_.keywordEdit().setText("手机");
    window_.layerCombo().setSelectedIndex(2);
    const std::set<std::string> before = runFiles();
    Rows expected = graphRowsOf("手机", "2");
    for (auto& row : expected) row.pop_back();
    for (const char* onBlock : {"wait", "stop"}) {
        SCOPED_TRACE(onBlock);
        DemoSearchOptions options;
        options.seed = std::string(onBlock) == "wait" ? 31 : 32;  // a check cookie of its own
        options.verifyAfter = 3;
        options.delay = 20ms;
        DemoSearchService checking(options);
        ASSERT_TRUE(checking.start());
        window_.setSearchService(checking.baseUrl(), false);
        writeSettings(std::string("on-block = ") + onBlock + "\n");
        click(centre(window_.startButton()));
        const auto [box, text] = waitBox();
        ASSERT_TRUE(box);
        if (std::string(onBlock) == "wait") {
            // The focused button goes on, and closing the box (Esc) keeps the run waiting.
            UiHost* boxHost = hostOf(box);
            ASSERT_NE(boxHost, nullptr);
            auto* focused = dynamic_cast<UiButton*>(boxHost->focused());
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->text(), "继续");
            xdotool({"windowactivate", "--sync", std::to_string(displayWindowId(box))});
            xdotool({"key", "Escape"});
            ASSERT_TRUE(pumpUntil([&] { return !isWindowVisible(box); }, 10s));
            pumpFor(300ms);
            EXPECT_TRUE(window_.startButton().disabled()) << "the run goes on";
            EXPECT_NE(window_.statusLabel().text(), KeywordCollector::kStoppedStatus);
        }
        // Passed in the browser, as a user does: a new check cookie.
        const auto browserCookies = [] {
            BrowserCollectorBackend probe(MainWindow::kPort);
            return probe.refreshPageTargets() ? probe.cookieHeader() : std::string();
        };
        const std::string cookiesBefore = browserCookies();
        DevToolsEndpoint endpoint;
        endpoint.setPort(MainWindow::kPort);
        ASSERT_FALSE(endpoint.newTarget(checking.baseUrl() + "/verify").empty());
        raiseWindow();  // over the browser's new tab
        if (std::string(onBlock) == "wait") {
            EXPECT_NE(text.find("采集会自动继续"), std::string::npos) << text;
            // The run goes on and its rows and status reach the window while the box may
            // still be open; the box closes by itself.
            ASSERT_TRUE(waitStatus("运行状态：任务完成")) << window_.statusLabel().text();
            EXPECT_TRUE(pumpUntil([&] { return !isWindowVisible(box); }, 10s));
        } else {
            EXPECT_EQ(window_.statusLabel().text(), KeywordCollector::kBlockStoppedStatus);
            EXPECT_FALSE(window_.startButton().disabled());
            EXPECT_NE(text.find("采集已停止"), std::string::npos) << text;
            EXPECT_NE(text.find("quillmoor collect --resume "), std::string::npos) << text;
            EXPECT_LT(window_.resultList().rowCount(), static_cast<int>(expected.size()));
            ASSERT_TRUE(pumpUntil([&] { return browserCookies() != cookiesBefore; }, 15s));
            clickBoxButton(box, "继续采集");
            ASSERT_TRUE(waitStatus("运行状态：任务完成")) << window_.statusLabel().text();
        }
        EXPECT_EQ(listRows(window_.resultList()), expected);
        ASSERT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 30s));
    }
    removeRunFiles(before);
}

// A run that ended with a failed page: Esc afterwards keeps its end as it is shown; its box's
// "重新采集", clicked while a later run is under way, is refused and that run goes on.
TEST_F(MainWindowRunTest, EscAfterTheEndAndAStrayResumeDuringARun) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    window_.keywordEdit().setText("手机");
    window_.layerCombo().setSelectedIndex(1);
    const std::set<std::string> before = runFiles();
    writeSettings("proxy = http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "\n");
    ::setenv("QM_FETCH_RETRY_PAUSES", "10,10", 1);
    click(centre(window_.startButton()));
    ASSERT_TRUE(waitStatus("运行状态：任务完成（1个页面失败）")) << window_.statusLabel().text();
    ::unsetenv("QM_FETCH_RETRY_PAUSES");
    const auto [box, text] = waitBox();
    ASSERT_TRUE(box);
    fs::remove(collectSettingsPath());

    raiseWindow();
    const std::string figures = window_.progressLabel().text();
    xdotool({"key", "Escape"});
    pumpFor(300ms);
    EXPECT_EQ(window_.statusLabel().text(), "运行状态：任务完成（1个页面失败）");
    EXPECT_EQ(window_.progressLabel().text(), figures);

    // A run whose fetch hangs is under way when the old box's button is clicked. The box,
    // centred on the window, may lie over the start button: Ctrl+Enter starts the run.
    window_.setSearchService(slowDemo_->baseUrl(), false);
    xdotool({"key", "ctrl+Return"});
    ASSERT_TRUE(pumpUntil(
        [&] { return window_.statusLabel().text().find("正在采集") != std::string::npos; }, 30s));
    clickBoxButton(box, "重新采集");
    const auto [refusal, refused] = waitBox();
    EXPECT_NE(refused.find("采集正在进行，请先停止采集。"), std::string::npos) << refused;
    EXPECT_TRUE(window_.startButton().disabled());
    EXPECT_NE(window_.statusLabel().text().find("正在采集"), std::string::npos)
        << window_.statusLabel().text();
    if (refusal) postMessage(refusal, kMsgClose, 0, 0);
    window_.onStopClicked();
    ASSERT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 30s));
    removeRunFiles(before);
}

// One run with the parent column, read everywhere: the list, the copy, the CSV, the Excel
// workbook and the mind map tell the same rows and parents, and the run opened again from
// 最近的采集 shows them with its 上级词.
TEST_F(MainWindowRunTest, OneRunWithTheParentColumnReadsTheSameEverywhere) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    const fs::path runs = stateFolder_ / "runs";
    window_.setRunsFolder(runs.string());
    window_.keywordEdit().setText("手机");
    window_.layerCombo().setSelectedIndex(2);
    writeSettings("with-parent = true\n");
    click(centre(window_.startButton()));
    ASSERT_TRUE(waitStatus("运行状态：任务完成")) << window_.statusLabel().text();
    fs::remove(collectSettingsPath());
    const Rows expected = graphRowsOf("手机", "2");
    ASSERT_EQ(window_.resultList().columnText(5), "上级词");
    EXPECT_EQ(listRows(window_.resultList(), 5), expected);

    closeBoxes_ = true;
    chooseFromListMenu(1, 2);  // 复制全部
    std::string copied;
    for (const auto& row : expected) copied += tsvLine(row);
    EXPECT_TRUE(pumpUntil([&] { return clipboardText() == copied; })) << clipboardText();
    const auto exported = [&](const char* extension, int item) {
        boxText_.clear();
        chooseFromListMenu(1, item);
        EXPECT_TRUE(pumpUntil([&] { return !boxText_.empty(); }));
        for (const auto& entry : fs::directory_iterator(stateFolder_)) {
            if (entry.path().extension() == extension) return entry.path().string();
        }
        ADD_FAILURE() << "no " << extension << ": " << boxText_;
        return std::string();
    };
    std::string csvRows = "\xEF\xBB\xBFID,今日头条相关词,关键词,层数,上级词\r\n";
    for (const auto& row : expected) {
        csvRows += row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "," + row[4] + "\r\n";
    }
    EXPECT_EQ(readFile(exported(".csv", 4)), csvRows);
    const std::string workbook = exported(".xlsx", 5);
    ChildProcess reader(
        {"/usr/bin/python3", "-c",
         "import openpyxl,sys\n"
         "rows = list(openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True))\n"
         "for r in rows: print('\\t'.join('' if c is None else str(c) for c in r))\n",
         workbook},
        {.capture = Capture::Output});
    std::string sheet = "ID\t今日头条相关词\t关键词\t层数\t上级词\n";
    for (const auto& row : expected) sheet += tsvLine(row);
    EXPECT_EQ(reader.readAll(), sheet);
    EXPECT_EQ(reader.wait(30s), 0);
    // The mind map: every row's word under its parent (a seed's top words under the seed).
    const std::string map = readFile(exported(".mm", 6));
    const auto tree = keywordTreeOfRun(*runFilesIn(runs).begin());
    ASSERT_TRUE(tree.ok()) << tree.status().text();
    EXPECT_EQ(map, freeMindMap(*tree));
    std::map<std::string, std::string> treeParents;
    const std::function<void(const KeywordTreeNode&)> walk = [&](const KeywordTreeNode& node) {
        for (const KeywordTreeNode& child : node.children) {
            treeParents[child.word] = node.word;
            walk(child);
        }
    };
    for (const KeywordTreeNode& seed : *tree) walk(seed);
    for (const auto& row : expected) {
        if (row[1] == row[2]) continue;  // the seed's own row
        EXPECT_EQ(treeParents[row[1]], row[4]) << row[1];
    }

    // Opened again from 最近的采集: the same rows with their 上级词.
    window_.showResults(nullptr);
    PastRunsDialog* dialog = openPastRuns();
    ASSERT_NE(dialog, nullptr);
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return window_.resultList().rowCount() > 0; }));
    EXPECT_EQ(window_.resultList().columnText(5), "上级词");
    EXPECT_EQ(listRows(window_.resultList(), 5), expected);
}

TEST_F(MainWindowRunTest, ListMenuCopiesAndExportsAndCtrlCCopiesTheWord) {
    UiListView& list = window_.resultList();
    const Rows rows = {{"1", "手机,壳", "手机", "1"},
                       {"2", "say \"hi\"", "手机", "2"},
                       {"3", "=1+2", "手机", "2"}};
    auto results = std::make_shared<ResultStore>();
    for (const auto& r : rows) results->append(*resultRowFromCells(r));
    window_.showResults(results);
    settle();
    ASSERT_EQ(listRows(list), rows);
    const ResultTable table{results->snapshot(), false};
    click(rowPoint(2));
    ASSERT_TRUE(pumpUntil([&] { return list.selectedRow() == 2; }));

    (void)setClipboardText("");
    chooseFromListMenu(2, 1);  // 复制相关词
    EXPECT_TRUE(pumpUntil([&] { return clipboardText() == "say \"hi\""; })) << clipboardText();
    chooseFromListMenu(2, 2);  // 复制全部
    EXPECT_TRUE(pumpUntil([&] { return clipboardText() == rowsAsTsv(table); })) << clipboardText();
    // A formula-like word is pasted into a spreadsheet as text, as the CSV writer has it.
    EXPECT_NE(clipboardText().find("3\t'=1+2\t手机\t2\n"), std::string::npos) << clipboardText();

    closeBoxes_ = true;
    chooseFromListMenu(2, 3);  // 复制全部相关词
    EXPECT_TRUE(pumpUntil([&] { return clipboardText() == "手机,壳\nsay \"hi\"\n'=1+2\n"; }))
        << clipboardText();

    closeBoxes_ = true;
    chooseFromListMenu(2, 4);  // 导出CSV
    ASSERT_TRUE(pumpUntil([&] { return !boxText_.empty(); }));
    std::vector<fs::path> exported;
    for (const auto& entry : fs::directory_iterator(stateFolder_)) {
        if (entry.path().extension() == ".csv") exported.push_back(entry.path());
    }
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_NE(boxText_.find("已导出到：" + exported[0].string()), std::string::npos) << boxText_;
    EXPECT_EQ(exported[0].filename().string().substr(0, 10), "quillmoor-");
    const std::string csv = readFile(exported[0].string());
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("\r\n1,\"手机,壳\",手机,1\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n2,\"say \"\"hi\"\"\",手机,2\r\n"), std::string::npos) << csv;

    boxText_.clear();
    chooseFromListMenu(2, 5);  // 导出Excel
    ASSERT_TRUE(pumpUntil([&] { return !boxText_.empty(); }));
    const fs::path workbook = fs::path(exported[0]).replace_extension(".xlsx");
    const std::size_t named = boxText_.find("已导出到：");
    ASSERT_NE(named, std::string::npos) << boxText_;
    const std::string workbookPath =
        boxText_.substr(named + std::string("已导出到：").size(), workbook.string().size());
    EXPECT_EQ(fs::path(workbookPath).extension(), ".xlsx") << boxText_;
    EXPECT_EQ(readFile(workbookPath).substr(0, 2), "PK") << "a zip container";

    // The rows were put in by hand: no run's files to build a tree from, and the box says so.
    boxText_.clear();
    chooseFromListMenu(2, 6);  // 导出思维导图
    ASSERT_TRUE(pumpUntil([&] { return !boxText_.empty(); }));
    EXPECT_NE(boxText_.find("导出失败"), std::string::npos) << boxText_;

    // Ctrl+C in the list: the selected row's word.
    click(rowPoint(1));
    ASSERT_TRUE(pumpUntil([&] { return list.selectedRow() == 1; }));
    xdotool({"key", "ctrl+c"});
    EXPECT_TRUE(pumpUntil([&] { return clipboardText() == "手机,壳"; })) << clipboardText();

    // Ctrl+click adds row 2: the words of both, one a line.
    xdotool({"keydown", "ctrl"});
    click(rowPoint(2));
    xdotool({"keyup", "ctrl"});
    ASSERT_TRUE(pumpUntil([&] { return list.selectedRows() == std::vector<int>{1, 2}; }));
    chooseFromListMenu(2, 1);  // 复制相关词
    EXPECT_TRUE(pumpUntil([&] { return clipboardText() == "手机,壳\nsay \"hi\"\n"; }))
        << clipboardText();

    // Below the rows with none selected the word item is disabled.
    list.selectedRow(0, true);
    (void)setClipboardText("");
    chooseFromListMenu(5, 2);
    EXPECT_EQ(window_.resultMenu().itemState(1), kItemDisabled);
    EXPECT_TRUE(pumpUntil([&] { return clipboardText() == rowsAsTsv(table); })) << clipboardText();
}

// A Notifications service (the system Python's python3-dbus) on the private session bus that
// dbus-run-session starts: it prints "bus<TAB>address", then "notify<TAB>app<TAB>summary<TAB>body"
// for the first notification, and ends after it (or after two minutes), which ends the bus too.
constexpr const char* kNotificationsService = R"(
import os, sys, dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
loop = GLib.MainLoop()
bus = dbus.SessionBus()
def say(*cells):
    sys.stdout.buffer.write(('\t'.join(cells) + '\n').encode())
    sys.stdout.flush()
class Notifications(dbus.service.Object):
    @dbus.service.method('org.freedesktop.Notifications', in_signature='susssasa{sv}i',
                         out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        say('notify', app, summary, body)
        GLib.timeout_add(200, loop.quit)
        return 1
    @dbus.service.method('org.freedesktop.Notifications', out_signature='as')
    def GetCapabilities(self):
        return ['body']
    @dbus.service.method('org.freedesktop.Notifications', out_signature='ssss')
    def GetServerInformation(self):
        return ('test', 'quillmoor', '1', '1.2')
name = dbus.service.BusName('org.freedesktop.Notifications', bus)
Notifications(bus, '/org/freedesktop/Notifications')
say('bus', os.environ['DBUS_SESSION_BUS_ADDRESS'])
GLib.timeout_add_seconds(120, loop.quit)
loop.run()
)";

// A run longer than [window] notify-after (0 here) that ends while another window is active
// is announced through the Notifications service, with its outcome and row count.
TEST_F(MainWindowRunTest, ARunEndingUnwatchedIsAnnouncedOnTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    ChildProcess service(
        {"dbus-run-session", "--", "/usr/bin/python3", "-c", kNotificationsService},
        {.capture = Capture::Output});
    const std::optional<std::string> bus = service.readLine(30s);
    ASSERT_TRUE(bus && bus->starts_with("bus\t")) << bus.value_or("no bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->substr(4).c_str(), 1);
    fs::create_directories(fs::path(collectSettingsPath()).parent_path());
    std::ofstream(collectSettingsPath()) << "[window]\nnotify-after = 0\n";

    // Paced pages: the run is still going when the user turns away.
    DemoSearchOptions paced;
    paced.delay = 3s;
    DemoSearchService pacing(paced);
    ASSERT_TRUE(pacing.start());
    window_.setSearchService(pacing.baseUrl(), false);
    const std::set<std::string> before = runFiles();
    click(centre(window_.startButton()));
    ASSERT_TRUE(pumpUntil([&] { return window_.startButton().disabled(); }));
    // The browser's window in front: the user turned to something else.
    xdotool({"search", "--onlyvisible", "--class", "chromium", "windowactivate"});
    ASSERT_TRUE(pumpUntil([&] { return activeWindow() != window_.window(); }, 10s));
    ASSERT_TRUE(window_.startButton().disabled()) << "the run ended before the user turned away";
    ASSERT_TRUE(waitStatus("运行状态：任务完成"));
    const std::string rows = std::to_string(window_.resultList().rowCount());
    std::optional<std::string> line;
    ASSERT_TRUE(pumpUntil([&] { return (line = service.readLine(100ms)).has_value(); }, 30s));
    EXPECT_EQ(*line, "notify\tQuillmoor\t关键词采集结束\t任务完成，共" + rows + "个相关词");
    EXPECT_EQ(service.wait(30s), 0);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    raiseWindow();
    for (const std::string& file : runFiles()) {
        if (before.contains(file)) continue;
        std::error_code error;
        fs::remove(file, error);
        fs::remove(fs::path(file).replace_extension(".state"), error);
    }
}

// 最近的采集 after a completed, a stopped and a blocked run of its own runs folder: each with
// its seeds, layers, rows and outcome, newest first; the stopped run resumed from the dialog
// ends with the rows of an uninterrupted run, Enter opens a run's rows into the list, Esc
// closes, and a delete removes both files once the box is confirmed.
TEST_F(MainWindowRunTest, PastRunsListOpenResumeAndDelete) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    const fs::path runs = stateFolder_ / "runs";
    window_.setRunsFolder(runs.string());
    window_.keywordEdit().setText("手机");
    window_.layerCombo().setSelectedIndex(2);
    Rows whole = graphRowsOf("手机", "2");
    for (auto& row : whole) row.pop_back();  // no parent column

    click(centre(window_.startButton()));
    ASSERT_TRUE(waitStatus("运行状态：任务完成"));
    std::this_thread::sleep_for(1100ms);  // the files are named by the second
    // Paced pages: the stop lands before the end even on a slow machine.
    DemoSearchOptions paced;
    paced.delay = 150ms;
    DemoSearchService pacing(paced);
    ASSERT_TRUE(pacing.start());
    window_.setSearchService(pacing.baseUrl(), false);
    click(centre(window_.startButton()));
    ASSERT_TRUE(pumpUntil([&] { return window_.resultList().rowCount() > 3; }, 60s));
    click(centre(window_.stopButton()));
    ASSERT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 30s));
    std::this_thread::sleep_for(1100ms);
    DemoSearchOptions blocking;
    blocking.seed = 33;  // a check cookie of its own
    blocking.verifyAfter = 3;
    DemoSearchService checking(blocking);
    ASSERT_TRUE(checking.start());
    window_.setSearchService(checking.baseUrl(), false);
    writeSettings("on-block = stop\n");
    click(centre(window_.startButton()));
    const auto [box, text] = waitBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(window_.statusLabel().text(), KeywordCollector::kBlockStoppedStatus);
    postMessage(box, kMsgClose, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 30s));
    window_.setSearchService(demo_->baseUrl(), false);
    fs::remove(collectSettingsPath());

    PastRunsDialog* dialog = openPastRuns();
    ASSERT_NE(dialog, nullptr);
    UiListView& list = dialog->list();
    ASSERT_EQ(list.rowCount(), 3);
    const std::vector<std::string> outcomes = {"遇到验证", "已停止", "完成"};
    for (int row = 1; row <= 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(list.cellText(row, 2), "手机");
        EXPECT_EQ(list.cellText(row, 3), "2");
        EXPECT_EQ(list.cellText(row, 5), outcomes[static_cast<std::size_t>(row - 1)]);
        EXPECT_EQ(list.cellText(row, 4),
                  std::to_string(
                      readTsv(dialog->runs()[static_cast<std::size_t>(row - 1)].rowsPath).size()));
    }
    EXPECT_EQ(list.cellText(3, 4), std::to_string(whole.size()));
    EXPECT_LT(std::stoul(list.cellText(2, 4)), whole.size());
    EXPECT_EQ(list.selectedRow(), 1);

    // The completed run cannot be resumed; the stopped one is, with the rows of a whole run.
    const auto clickIn = [](WindowHandle window, const UiControl& control) {
        moveTo(window, centre(control));
        xdotool({"click", "1"});
        pumpFor(200ms);
    };
    const RectF listRect = list.rect();
    const int rowHeight = UiListView::rowHeightFor(kit().defaultFont);
    const auto clickRow = [&](int row) {
        moveTo(dialog->window(), {static_cast<int>(listRect.x + 60),
                                  static_cast<int>(listRect.y + list.headerHeight() +
                                                   rowHeight * (row - 1) + rowHeight / 2)});
        xdotool({"click", "1"});
        EXPECT_TRUE(pumpUntil([&] { return list.selectedRow() == row; }));
    };
    clickRow(3);
    EXPECT_TRUE(pumpUntil([&] { return dialog->resumeButton().disabled(); }));
    clickRow(2);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->resumeButton().disabled(); }));
    clickIn(dialog->window(), dialog->resumeButton());
    ASSERT_TRUE(waitStatus("运行状态：任务完成")) << window_.statusLabel().text();
    EXPECT_EQ(listRows(window_.resultList()), whole);
    EXPECT_TRUE(pumpUntil([&] { return window_.pastRunsDialog() == nullptr; }));

    // Enter opens the selected run's rows: the blocked one, fewer than a whole run.
    dialog = openPastRuns();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->list().cellText(2, 5), "完成");
    const std::string blockedRows = dialog->runs()[0].rowsPath;
    xdotool({"key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return window_.pastRunsDialog() == nullptr; }));
    EXPECT_EQ(listRows(window_.resultList()), readTsv(blockedRows));
    EXPECT_LT(window_.resultList().rowCount(), static_cast<int>(whole.size()));

    // Esc closes.
    dialog = openPastRuns();
    ASSERT_NE(dialog, nullptr);
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pumpUntil([&] { return window_.pastRunsDialog() == nullptr; }));

    // Delete, after the box: both files go, and the list follows.
    dialog = openPastRuns();
    ASSERT_NE(dialog, nullptr);
    clickIn(dialog->window(), dialog->deleteButton());
    const auto [confirm, question] = waitBox();
    ASSERT_TRUE(confirm);
    EXPECT_NE(question.find(blockedRows), std::string::npos) << question;
    clickBoxButton(confirm, "删除");
    ASSERT_TRUE(pumpUntil([&] { return dialog->list().rowCount() == 2; }));
    EXPECT_FALSE(fs::exists(blockedRows));
    EXPECT_FALSE(fs::exists(fs::path(blockedRows).replace_extension(".state")));
    dialog->close();
    ASSERT_TRUE(pumpUntil([&] { return window_.activeTasks() == 0; }, 30s));
}

// 采集设置: a value set in the dialog by typing changes what `quillmoor collect` lists; a bad
// value is named beside its field and keeps OK disabled; Enter is OK, Esc Cancel; the file
// keeps its comments, other sections and the keys the dialog does not set, and is private once
// it holds a password. The start button's tooltip names the settings in effect.
TEST_F(MainWindowRunTest, SettingsDialogWritesWhatTheCommandLineReads) {
    ASSERT_NO_FATAL_FAILURE(openBrowser());
    const auto collect = [&] {
        const CliRun run = quillmoor("collect --search-base " + demo_->baseUrl() + " -l 1 手机");
        EXPECT_EQ(run.status, 0) << run.out;
        Rows rows;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (auto cells = parseTsvLine(line); cells && cells->size() >= 2)
                rows.push_back(*cells);
        }
        return rows;
    };
    const auto characters = [](const std::string& word) {
        return std::count_if(word.begin(), word.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    fs::create_directories(fs::path(collectSettingsPath()).parent_path());
    std::ofstream(collectSettingsPath())
        << "; kept as it is\n[collect]\nformat = tsv\n\n[elsewhere]\nanything = 1\n";
    const Rows all = collect();
    ASSERT_GT(all.size(), 2u);
    // The shortest word's length as the limit: some words are left out, not all.
    long limit = characters(all[0][1]);
    for (const auto& row : all) limit = std::min(limit, static_cast<long>(characters(row[1])));
    std::size_t expected = 0;
    for (const auto& row : all) expected += characters(row[1]) <= limit ? 1 : 0;
    ASSERT_LT(expected, all.size());

    window_.showSettings();
    SettingsDialog* dialog = window_.settingsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(dialog->window()); }));
    pumpFor(300ms);
    const auto typeInField = [&](UiEdit& edit, const std::string& text) {
        moveTo(dialog->window(), centre(edit));
        xdotool({"click", "1"});
        pumpUntil([&] { return dialog->window() && hostOf(dialog->window())->focused() == &edit; },
                  2s);
        edit.setText("");
        xdotool({"type", text});
        ASSERT_TRUE(pumpUntil([&] { return edit.text() == text; })) << edit.text();
    };
    UiEdit* parallel = dialog->edit("parallel");
    ASSERT_NE(parallel, nullptr);
    typeInField(*parallel, "99");
    EXPECT_TRUE(pumpUntil([&] { return !dialog->reason("parallel").empty(); }));
    EXPECT_TRUE(pumpUntil([&] { return dialog->okButton().disabled(); }));
    xdotool({"key", "Return"});  // OK is disabled: nothing is written
    pumpFor(300ms);
    EXPECT_NE(window_.settingsDialog(), nullptr);
    typeInField(*parallel, "2");
    typeInField(*dialog->edit("max-length"), std::to_string(limit));
    dialog->proxyScheme(true).setSelectedIndex(2);  // http
    dialog->proxyEdit(true, 0).setText("127.0.0.1");
    dialog->proxyEdit(true, 1).setText("3128");
    dialog->proxyEdit(true, 2).setText("me");
    typeInField(dialog->proxyEdit(true, 3), "secret");
    ASSERT_TRUE(pumpUntil([&] { return !dialog->okButton().disabled(); }))
        << dialog->reason("browser-proxy");
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return window_.settingsDialog() == nullptr; }));

    const std::string written = readFile(collectSettingsPath());
    EXPECT_EQ(written, "; kept as it is\n[collect]\nformat = tsv\nparallel = 2\nmax-length = " +
                           std::to_string(limit) +
                           "\nbrowser-proxy = http://me:secret@127.0.0.1:3128\n\n[elsewhere]\n"
                           "anything = 1\n");
    EXPECT_EQ(fs::status(collectSettingsPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string tooltip = window_.startButton().tooltip();
    EXPECT_NE(tooltip.find("max-length = " + std::to_string(limit)), std::string::npos) << tooltip;
    EXPECT_EQ(tooltip.find("secret"), std::string::npos) << tooltip;

    // Esc leaves the file as it is.
    window_.showSettings();
    dialog = window_.settingsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(dialog->window()); }));
    pumpFor(300ms);
    EXPECT_EQ(dialog->proxyEdit(true, 3).text(), "secret");
    dialog->edit("max-length")->setText("");
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return window_.settingsDialog() == nullptr; }));
    EXPECT_EQ(readFile(collectSettingsPath()), written);

    // The command line refuses a browser proxy without a browser it starts: the proxy is set
    // back to none, and the run follows the dialog's max-length.
    window_.showSettings();
    dialog = window_.settingsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return isWindowVisible(dialog->window()); }));
    pumpFor(300ms);
    dialog->proxyScheme(true).setSelectedIndex(1);
    moveTo(dialog->window(), centre(dialog->okButton()));
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return window_.settingsDialog() == nullptr; }));
    EXPECT_EQ(readFile(collectSettingsPath()).find("browser-proxy"), std::string::npos);
    const Rows filtered = collect();
    EXPECT_EQ(filtered.size(), expected);
    for (const auto& row : filtered) EXPECT_LE(characters(row[1]), limit) << row[1];
}

}  // namespace
}  // namespace qm
