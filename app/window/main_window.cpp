#include "app/window/main_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <thread>

#include "app/demo_search_run.h"
#include "app/window/closable_box.h"
#include "app/window/listed_results.h"
#include "app/window/notice.h"
#include "app/window/result_list_model.h"
#include "app/window/run_display.h"
#include "app/window/run_results_file.h"
#include "app/window/window_lock.h"
#include "app/window/window_state.h"
#include "collect/browser_backend.h"
#include "collect/collect_options.h"
#include "collect/result_store.h"
#include "collect/row_writer.h"
#include "collect/run_journal.h"
#include "collect/search_extraction.h"
#include "collect/seed_text.h"
#include "demo/demo_search_service.h"
#include "platform/accessibility.h"
#include "support/process.h"
#include "support/program_paths.h"
#include "support/trace.h"
#include "ui/artwork.h"
#include "ui/caption_button.h"
#include "ui/kit.h"
#include "ui/message_box.h"

namespace qm {
namespace {

constexpr int kLeft = 50;
constexpr int kTop = 50;
constexpr int kWidth = 518;
constexpr int kHeight = 356;
constexpr int kCaptionFlags = kCaptionClose | kCaptionMinimize | kCaptionMenu;  // 276
constexpr int kMenuButtonId = 256;
constexpr MessageId kDoubleClick = 515;
constexpr Colour kListColour = colourFromBgr(0xFF8800, 50);  // #0088FF

const Font kTextFont{"微软雅黑", 12};
// The status strip's cells: the status text, the run's figures and the folder button.
constexpr int kStripTop = 323;
constexpr int kStripHeight = 20;
constexpr int kStatusLeft = 16;
constexpr int kStripRight = 506;
constexpr int kRunningStatusWidth = 300;
constexpr int kEndedStatusWidth = 196;
constexpr int kFolderButtonWidth = 94;
// The window timer that refreshes a run's figures; far above the kit's own timer ids.
constexpr std::uintptr_t kProgressTimerId = 0x514D0001;
constexpr std::chrono::milliseconds kProgressInterval{500};
// A start or resume refused for the settings file, followed by what is wrong.
constexpr const char* kBadSettingsMessage = "设置文件有误，没有开始：";

LabelOptions labelOptions() {
    return {.font = kTextFont, .glow = kGlowHalo};
}

// Why the browser at `path` could not be used; empty when the file is there and executable.
std::string browserFileProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "找不到浏览器程序：" + path;
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return "浏览器程序不能运行（不是可执行文件）：" + path;
    }
    return {};
}

}  // namespace

// One collection run started from the window; kept alive by its thread until the run ends,
// even after a newer run took its place.
struct MainWindow::WindowRun {
    std::shared_ptr<RunTicket> ticket = std::make_shared<RunTicket>();
    // What the run lists.
    std::shared_ptr<ResultStore> results;
    std::unique_ptr<CollectorBackend> backend;
    std::unique_ptr<RunJournal> journal;
    std::unique_ptr<WindowCollectorView> view;
    std::unique_ptr<KeywordCollector> collector;
};

MainWindow::MainWindow()
    : listed_([this](std::function<void()> task) { startTask(std::move(task)); },
              [this](const std::string& text, MessageBoxOptions options) {
                  (void)showBox(text, std::move(options));
              }),
      closeAction_([] {
          // Copied text stays on the clipboard when a clipboard manager runs.
          (void)handClipboardToManager();
          ::_exit(0);
      }),
      opener_([](const std::string& target) { return openWithShell(target); }) {}

MainWindow::~MainWindow() {
    if (run_) {
        run_->ticket->live = false;
        run_->collector->requestStop();
    }
    waitForTasks();
    closeAction_ = {};
    if (window_) destroyWindow(window_);
}

Status MainWindow::openFailed(const std::string& reason) {
    trace(TraceArea::Ui, "the main window did not open: " + reason);
    return Status(StatusCode::NotStarted, reason);
}

Status MainWindow::open(const std::string& seedText) {
    KitWindowOptions o;
    o.title = "Quillmoor";
    o.className = "Quillmoor";  // WM_CLASS: docks group the window under the desktop entry
    o.x = kLeft;
    o.y = kTop;
    o.width = kWidth;
    o.height = kHeight;
    window_ = createKitWindow(o);
    if (!window_) return openFailed("the window could not be created");
    if (!host_.attach(window_, {.background = PictureBytes(artwork::mainBackground),
                                .captionFlags = kCaptionFlags})) {
        return openFailed("the kit could not take the window");
    }
    host_.setCloseAnimation(kAnimateZoomFade);
    host_.setClickHook([this](WindowHandle, UiControl* control, WParam, LParam, int kind) {
        onCaptionButton(control, kind);
    });
    host_.setMessageHook([this](WindowHandle, MessageId msg, WParam w, LParam l) -> LResult {
        if (msg == kMsgKeyDown) return onShortcutKey(w, l);
        if (msg == kMsgTimer && w == kProgressTimerId) {
            showRunProgress();
            return 0;
        }
        // A close request keeps the fields for the next start; once the close animation has
        // played and the window is destroyed the process ends at once: no thread is waited
        // for, a run's rows are already saved, and the browser keeps running.
        if (msg == kMsgClose) saveState();
        if (msg == kMsgDestroy && closeAction_) closeAction_();
        return -1;
    });
    host_.show(kAnimateWipeDown, 200);
    if (Status built = buildControls(); !built.ok()) return openFailed(built.text());
    if (statePath_.empty()) statePath_ = windowStatePath();
    const WindowState state = loadWindowState(statePath_).value_or(WindowState{});
    keywordEdit_.setText(seedText.empty() ? state.seedText : seedText);
    chromePathEdit_.setText(state.browserPath.empty() ? findInstalledBrowser() : state.browserPath);
    selectLayers(state.layers);
    startButton_.setDisabled(false);
    showSettingsInEffect();
    coverPanel_.setVisible(false);
    return {};
}

Status MainWindow::buildControls() {
    const WindowHandle on = window_;
    // The first control that could not be made names the failure; the others are still tried,
    // so a partial window never dereferences a control that is not there.
    Status failure;
    const auto made = [&failure](bool ok, const char* control) {
        if (!ok && failure.ok()) {
            failure = Status(StatusCode::NotStarted,
                             std::string("the ") + control + " could not be created");
        }
    };
    made(coverPanel_.create(on, 0, 0, kWidth, kHeight, "", {.borderColour = 0}), "cover panel");
    made(titleLabel_.create(on, 30, 8, 385, 20, noticeTitle(noticeText()), labelOptions()),
         "title label");
    made(iconImage_.create(on, 12, 9, 20, 20, {artwork::appIcon(32), artwork::appIcon(64)}),
         "icon");
    made(chromePathLabel_.create(on, 10, 35, 160, 20, "谷歌(Chrome)浏览器路径：", labelOptions()),
         "browser path label");
    made(chromePathEdit_.create(on, 168, 35, 256, 20, "", {.font = kTextFont}), "browser path box");
    made(openBrowserButton_.create(on, 428, 32, 78, 26, "打开浏览器", {.font = kTextFont}),
         "open-browser button");
    // Ctrl and Shift pick several rows for "复制相关词".
    made(resultList_.create(
             on, 12, 60, 359, 257,
             {.multiSelect = true, .backgroundColour = kListColour, .fontName = kTextFont.family}),
         "result list");
    resultList_.addColumn(0, "ID", 45, 1);
    resultList_.addColumn(0, "今日头条相关词", 180, 0);
    resultList_.addColumn(0, "关键词", 80, 1);
    resultList_.addColumn(0, "层数", 40, 1);
    made(keywordHeader_.create(on, 376, 60, 130, 25,
                               {.backgroundColour = kListColour, .fontName = kTextFont.family}),
         "keyword header");
    keywordHeader_.addColumn(0, "", 0, 0);
    keywordHeader_.addColumn(0, "设置关键词(一行一个)", 126, 0);
    made(keywordEdit_.create(
             on, 376, 84, 130, 108, "",
             {.font = kTextFont, .multiLine = true, .scrollBars = kEditScrollVertical}),
         "keyword box");
    made(layerLabel_.create(on, 374, 197, 100, 22, "采集层数：", labelOptions()), "layer label");
    made(layerCombo_.create(on, 440, 197, 67, 22, "1",
                            {.items = {"1", "2", "3"}, .font = kTextFont, .editable = false}),
         "layer selector");
    layerCombo_.setSelectedIndex(1);
    made(startButton_.create(on, 376, 224, 130, 44, "开始采集", {.font = kTextFont}),
         "start button");
    startButton_.setDisabled(true);
    made(stopButton_.create(on, 376, 274, 130, 44, "停止采集", {.font = kTextFont}), "stop button");
    // A frame only: with no handler of its own the mouse goes through to the list beneath.
    made(resultFrame_.create(on, 10, 50, 360, 260, ""), "result frame");
    made(statusStrip_.create(on, 12, 323, 494, 20, {.fontName = kTextFont.family}), "status strip");
    statusStrip_.addColumn(0, "", 167, 0);
    made(statusLabel_.create(on, kStatusLeft, kStripTop, kRunningStatusWidth, kStripHeight,
                             "运行状态：", labelOptions()),
         "status label");
    LabelOptions progressOptions = labelOptions();
    progressOptions.alignment = TextAlign::far;
    made(progressLabel_.create(on, kStatusLeft + kRunningStatusWidth, kStripTop,
                               kStripRight - kStatusLeft - kRunningStatusWidth, kStripHeight, "",
                               progressOptions),
         "progress label");
    made(openFolderButton_.create(on, kStripRight - kFolderButtonWidth, kStripTop,
                                  kFolderButtonWidth, kStripHeight, "打开保存文件夹",
                                  {.font = kTextFont, .visible = false}),
         "open-folder button");

    const auto onClick = [](std::function<void()> handler) {
        return [handler = std::move(handler)](UiControl&, MessageId, WParam, LParam) -> LResult {
            handler();
            return 0;
        };
    };
    openBrowserButton_.setEventHandler(kKitClick, onClick([this] { onOpenBrowserClicked(); }));
    startButton_.setEventHandler(kKitClick, onClick([this] { onStartClicked(); }));
    stopButton_.setEventHandler(kKitClick, onClick([this] { onStopClicked(); }));
    openFolderButton_.setEventHandler(kKitClick, onClick([this] { openRunsFolder(); }));
    resultList_.setEventHandler(kDoubleClick, onClick([this] { onResultDoubleClicked(); }));
    keywordEdit_.setEventHandler(kDoubleClick, onClick([this] { onKeywordDoubleClicked(); }));
    resultList_.setEventHandler(kMsgRButtonUp, onClick([this] { onResultRightClicked(); }));
    resultList_.setEventHandler(kMsgKeyDown,
                                [this](UiControl&, MessageId, WParam key, LParam data) -> LResult {
                                    if (key == 'C' && (data & kKeyControlDown) != 0) {
                                        copySelectedWord();
                                    }
                                    return 0;
                                });
    nameForAccessibility();
    fillCaptionMenu();
    return failure;
}

void MainWindow::nameForAccessibility() {
    // Decorations drawn with controls: the cover shown while the window builds, the frame
    // around the result list, the icon beside the title, and the list views used only for
    // their header look.
    for (UiControl* decoration : std::initializer_list<UiControl*>{
             &coverPanel_, &resultFrame_, &iconImage_, &keywordHeader_, &statusStrip_}) {
        decoration->setAccessibleHidden(true);
    }
    // The header and the strip are list views for their look only: no Tab stop either.
    keywordHeader_.setFocusable(false);
    statusStrip_.setFocusable(false);
    // Boxes are named by the caption that stands for them on screen.
    chromePathEdit_.setAccessibleName("谷歌(Chrome)浏览器路径");
    keywordEdit_.setAccessibleName(keywordHeader_.columnText(2));
    layerCombo_.setAccessibleName("采集层数");
    resultList_.setAccessibleName("采集结果");
    // The run's status and progress are status lines: readers announce their changes politely.
    statusLabel_.setAccessibleRole(AccessibleRole::statusBar);
    progressLabel_.setAccessibleRole(AccessibleRole::statusBar);
}

void MainWindow::onResultRightClicked() {
    resultMenu_.removeAllItems();
    const int copyWord = resultMenu_.addItem("复制相关词", [this] { copySelectedWord(); });
    if (resultList_.selectedRow() == 0) resultMenu_.setItemState(copyWord, kItemDisabled);
    resultMenu_.addItem("复制全部", [this] { listed_.copyAllRows(); });
    resultMenu_.addItem("复制全部相关词", [this] { listed_.copyAllWords(); });
    resultMenu_.addItem("导出CSV", [this] { listed_.exportCsv(); });
    resultMenu_.addItem("导出Excel", [this] { listed_.exportXlsx(); });
    resultMenu_.addItem("导出思维导图", [this] { listed_.exportMindMap(); });
    resultMenu_.popup(window_);
}

void MainWindow::showRunResults(std::shared_ptr<ResultStore> results, const std::string& rowsPath,
                                bool filesFailed) {
    showResults(results, rowsPath);
    listed_.list(std::move(results), rowsPath, filesFailed);
}

void MainWindow::runFilesFailed(const std::shared_ptr<ResultStore>& results) {
    listed_.filesFailed(results);
}

void MainWindow::showRunStatus(const std::string& text) {
    statusLabel_.setText(text);
}

void MainWindow::runEnded(const RunSummary& summary, const std::string& rowsPath) {
    startButton_.setDisabled(false);
    showRunEnd(summary, rowsPath);
    // Over: a stop (Esc) after this has nothing to stop and changes nothing.
    run_.reset();
}

void MainWindow::announceRunEnd(const std::string& title, const std::string& text) {
    if (activeWindow() != window_) notifier_.show(title, text);
}

void MainWindow::showResults(std::shared_ptr<ResultStore> results, std::string runFile) {
    const bool withParent = results && results->withParent();
    resultList_.setModel(results ? std::make_shared<const ResultListModel>(results) : nullptr);
    showParentColumn(withParent);
    listed_.list(std::move(results), std::move(runFile), false);
}

void MainWindow::copySelectedWord() {
    const std::vector<int> selected = resultList_.selectedRows();
    if (selected.size() == 1) (void)setClipboardText(resultList_.cellText(selected[0], 2));
    if (selected.size() < 2) return;
    // Several rows: their words, one a line, as "复制全部相关词" gives them.
    std::string words;
    for (int row : selected) words += resultList_.cellText(row, 2) + "\n";
    (void)setClipboardText(words);
}

void MainWindow::saveState() {
    const Status saved = saveWindowState(
        statePath_, {chromePathEdit_.text(), layerCombo_.text(), keywordEdit_.text()});
    // Only the fields' next start is lost: the run or the close goes on, the trace says why.
    if (!saved.ok()) trace(TraceArea::Ui, "the window's state was not saved: " + saved.text());
}

void MainWindow::fillCaptionMenu() {
    captionMenu_.removeAllItems();
    if (pinned_) {
        captionMenu_.addItem(
            "取消置顶", [this] { unpinWindow(); }, PictureBytes(artwork::menuUnpinIcon));
    } else {
        captionMenu_.addItem(
            "窗口置顶", [this] { pinWindow(); }, PictureBytes(artwork::menuPinIcon));
    }
    captionMenu_.addSeparator();
    captionMenu_.addItem(
        "联系QQ", [this] { openContact(0); }, PictureBytes(artwork::menuChatIcon));
    captionMenu_.addSeparator();
    captionMenu_.addItem(
        "联系旺旺", [this] { openContact(1); }, PictureBytes(artwork::menuShopChatIcon));
    captionMenu_.addSeparator();
    captionMenu_.addItem(
        "打开官网", [this] { openContact(2); }, PictureBytes(artwork::menuSiteIcon));
    captionMenu_.addSeparator();
    captionMenu_.addItem("最近的采集", [this] { showPastRuns(); });
    captionMenu_.addSeparator();
    captionMenu_.addItem("采集设置", [this] { showSettings(); });
}

void MainWindow::pinWindow() {
    (void)setTopMost(window_, true);
    pinned_ = true;
    fillCaptionMenu();
}

void MainWindow::unpinWindow() {
    (void)setTopMost(window_, false);
    pinned_ = false;
    fillCaptionMenu();
}

void MainWindow::openContact(int contact) {
    std::string address = contactAddress(static_cast<Contact>(contact));
    // No address set by a distributor: the program's own help page says how to get help.
    if (address.empty()) address = helpPagePath();
    if (!address.empty()) (void)opener_(address);
}

void MainWindow::onCaptionButton(UiControl* control, int kind) {
    if (kind != kKindCaptionButton || control == nullptr) return;
    if (static_cast<UiCaptionButton*>(control)->id() != kMenuButtonId) return;
    const RectF button = control->rect();
    const Point corner = clientToScreen(window_, {static_cast<int>(button.x), 0});
    const Rect onScreen{corner.x, clientToScreen(window_, {0, static_cast<int>(button.y)}).y,
                        static_cast<int>(button.width), static_cast<int>(button.height)};
    if (onScreen.contains(cursorPosition())) {
        captionMenu_.popup(window_);
        return;
    }
    // Opened from the keyboard (Alt+Space): below the button rather than at the pointer.
    captionMenu_.popup(window_, onScreen.x, onScreen.bottom());
}

LResult MainWindow::onShortcutKey(WParam key, LParam data) {
    const bool control = (data & kKeyControlDown) != 0;
    if (key == static_cast<WParam>(kVkReturn) && control) {
        if (!startButton_.disabled()) onStartClicked();
        return 0;
    }
    if (key == static_cast<WParam>(kVkEscape) && run_) {
        onStopClicked();
        return 0;
    }
    if (key == static_cast<WParam>(kVkF1)) {
        if (const std::string help = helpPagePath(); !help.empty()) (void)opener_(help);
        return 0;
    }
    return -1;
}

void MainWindow::onResultDoubleClicked() {
    const int row = resultList_.selectedRow();
    const std::string seed = row > 0 ? resultList_.cellText(row, 3) : std::string();
    if (seed.empty()) return;
    // The seed's search page, not the bare word: the desktop would take a word for a file.
    (void)opener_(searchAddress(seed, searchBase_));
}

void MainWindow::onKeywordDoubleClicked() {
    keywordEdit_.setText("");
}

void MainWindow::onOpenBrowserClicked() {
    const std::string path = chromePathEdit_.text();
    if (path.empty()) {
        showBoxAside(kEmptyPathMessage, {.icon = kBoxError});
        return;
    }
    const std::optional<CollectOptions> options = loadRunOptions();
    if (!options) return;
    openBrowserButton_.setDisabled(true);
    startTask([this, path, options = *options] {
        std::string problem = browserFileProblem(path);
        if (problem.empty()) {
            const auto launcher = makeRunBackend(kPort, searchBase_, options);
            if (const Status launched = launchRunBrowser(*launcher, path, false, options);
                !launched.ok()) {
                problem = "浏览器没有在调试端口 " + std::to_string(kPort) +
                          " 上打开页面（它没能启动或已退出）：" + path + "\n" + launched.text();
            }
        }
        openBrowserButton_.setDisabled(false);
        if (!problem.empty()) (void)showBox(problem, {.icon = kBoxError});
    });
}

std::optional<CollectOptions> MainWindow::loadRunOptions() {
    CollectOptions options;
    if (const Status loaded = loadCollectSettings(collectSettingsPath(), options); !loaded.ok()) {
        showBoxAside(kBadSettingsMessage + loaded.text(), {.icon = kBoxError});
        return std::nullopt;
    }
    applyRetryPausesFromEnvironment(options);
    if (const Status checked = checkCollectOptions(options); !checked.ok()) {
        showBoxAside(kBadSettingsMessage + collectSettingsPath() + ": " + checked.text(),
                     {.icon = kBoxError});
        return std::nullopt;
    }
    return options;
}

void MainWindow::onStartClicked() {
    trace(TraceArea::Ui, "start clicked");
    saveState();
    const std::optional<CollectOptions> options = loadRunOptions();
    if (!options) return;
    const std::string keywordText = keywordEdit_.text();
    const std::string layerText = layerCombo_.text();
    std::unique_ptr<RunJournal> journal;
    if (!keywordText.empty()) {
        RunSettings settings{keywordText, layerText,
                             demoService_ ? std::string(kDemoSearchBase) : searchBase_,
                             journaledOptions(*options)};
        journal = RunJournal::forNewRun(runsFolderPath(), std::move(settings));
    }
    startRun(keywordText, layerText, *options, std::move(journal), searchBase_);
}

void MainWindow::resumeRun(const std::string& rowsPath) {
    if (refuseWhileRunning()) return;
    StatusOr<std::unique_ptr<RunJournal>> resumed = RunJournal::resume(rowsPath);
    if (!resumed) {
        showBoxAside("无法继续这次采集：" + resumed.status().text(), {.icon = kBoxError});
        return;
    }
    std::unique_ptr<RunJournal> journal = std::move(*resumed);
    const RunSettings& settings = journal->settings();
    std::string warning;  // never filled: a bad settings file refuses the resume below
    const StatusOr<CollectOptions> options =
        resumedRunOptions(settings, collectSettingsPath(), warning);
    if (!options) {
        // A resume uses the settings file's proxies and pace: with the file in error it is
        // refused with the start's own box; a bad option of the run's state is the run's fault.
        const bool badSettingsFile = options.status().code() == StatusCode::InvalidInput;
        showBoxAside((badSettingsFile ? std::string(kBadSettingsMessage) : "无法继续这次采集：") +
                         options.status().text(),
                     {.icon = kBoxError});
        return;
    }
    CollectOptions runOptions = *options;
    applyRetryPausesFromEnvironment(runOptions);
    if (const Status checked = checkCollectOptions(runOptions); !checked.ok()) {
        showBoxAside(kBadSettingsMessage + collectSettingsPath() + ": " + checked.text(),
                     {.icon = kBoxError});
        return;
    }
    // The saved pages' rows come at once: the pause that lets fresh rows move visibly would
    // only hold them back.
    runOptions.pauseAfterRow = false;
    std::string base = searchBase_;
    if (settings.searchBase == kDemoSearchBase) {
        if (!demoService_) {
            showBoxAside("这次采集用的是演示搜索服务：请用 quillmoor --demo 打开窗口后再继续。",
                         {.icon = kBoxError});
            return;
        }
    } else if (!settings.searchBase.empty()) {
        const std::optional<std::string> stored = normalizedSearchBase(settings.searchBase);
        if (!stored) {
            showBoxAside("无法继续这次采集：搜索服务地址有误（" + settings.searchBase + "）",
                         {.icon = kBoxError});
            return;
        }
        base = *stored;
    }
    keywordEdit_.setText(settings.keywordText);
    selectLayers(settings.layers);
    const std::string keywordText = settings.keywordText;
    const std::string layerText = settings.layers;
    startRun(keywordText, layerText, runOptions, std::move(journal), base);
}

void MainWindow::selectLayers(const std::string& layers) {
    for (int i = 1; i <= layerCombo_.itemCount(); ++i) {
        if (layerCombo_.itemText(i) == layers) layerCombo_.setSelectedIndex(i);
    }
}

void MainWindow::showParentColumn(bool shown) {
    constexpr int kParentColumn = 5;
    const bool present = resultList_.columnCount() >= kParentColumn;
    if (shown && !present) resultList_.addColumn(0, "上级词", 80, 0);
    if (!shown && present) resultList_.removeColumn(kParentColumn);
}

void MainWindow::startRun(const std::string& keywordText, const std::string& layerText,
                          const CollectOptions& options, std::unique_ptr<RunJournal> journal,
                          const std::string& searchBase) {
    startButton_.setDisabled(true);
    // The run before is dead before anything of the new one shows.
    if (run_) {
        run_->ticket->live = false;
        run_->collector->requestStop();
        run_.reset();
    }
    // The list keeps what it shows until the run starts (a start without a browser never
    // does); the run's rows wait in its store meanwhile.
    auto run = std::make_shared<WindowRun>();
    run->results = std::make_shared<ResultStore>(options.withParent);
    (void)run->results->subscribe(
        [&list = resultList_, store = run->results.get()](std::size_t rows) {
            // Only while the list shows this run's results (it may show newer ones already).
            const std::shared_ptr<const ListModel> model = list.model();
            const auto* shown = dynamic_cast<const ResultListModel*>(model.get());
            if (shown == nullptr || shown->results().get() != store) return;
            list.modelRowsAppended();
            (void)list.ensureVisible(static_cast<int>(rows));
        });
    run->journal = std::move(journal);
    run->view = std::make_unique<WindowCollectorView>(
        run->ticket,
        // A post fails only once the window is gone, when there is nothing left to show.
        [this](std::function<void()> event) { (void)host_.post(nullptr, std::move(event)); },
        std::make_shared<RunDisplay>(static_cast<RunScreen&>(*this), run->ticket, options.onBlock,
                                     run->results));
    run->backend = backendMaker_ ? backendMaker_() : makeRunBackend(kPort, searchBase, options);
    run->collector = std::make_unique<KeywordCollector>(
        *run->view, *run->backend, runPlanOf(keywordText, layerText), options, run->journal.get());
    run_ = run;
    runStartedAt_ = std::chrono::steady_clock::now();
    layOutStatusStrip(false);
    showRunProgress();
    (void)setTimer(window_, kProgressTimerId, kProgressInterval);
    trace(TraceArea::Ui, "run handed to its thread: layers " + layerText + ", search base " +
                             (searchBase.empty() ? std::string("default") : searchBase));
    startTask([run] { (void)run->collector->run(); });
}

RunProgress MainWindow::currentProgress() const {
    RunProgress progress;
    progress.rows = static_cast<std::size_t>(resultList_.rowCount());
    if (run_) {
        progress.rows = run_->results->size();
        progress.pagesFetched = run_->collector->pagesFetched();
        progress.pagesKnown = run_->collector->pagesKnown();
        progress.failedPages = run_->collector->failedPages();
    }
    progress.elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - runStartedAt_);
    return progress;
}

void MainWindow::showRunProgress() {
    if (!run_) return;
    progressLabel_.setText(runProgressText(currentProgress()));
}

void MainWindow::showRunEnd(const RunSummary& summary, const std::string& rowsPath) {
    stopProgressTimer();
    RunProgress progress = currentProgress();
    progress.rows = summary.rowsListed;
    progress.pagesFetched = summary.pagesFetched;
    progress.failedPages = summary.failedPages;
    // A run that never began (no keywords, no browser) has no figures to show.
    if (summary.outcome == RunOutcome::NoKeywords || summary.outcome == RunOutcome::NoBrowser) {
        progressLabel_.setText("");
        return;
    }
    layOutStatusStrip(true);
    progressLabel_.setText(runEndText(progress));
    const std::string saved =
        rowsPath.empty() ? std::string("结果没有保存到文件") : "结果保存在：" + rowsPath;
    progressLabel_.setTooltip(saved);
    openFolderButton_.setTooltip(saved);
    openFolderButton_.setVisible(true);
}

void MainWindow::layOutStatusStrip(bool ended) {
    const int statusWidth = ended ? kEndedStatusWidth : kRunningStatusWidth;
    const int progressRight = ended ? kStripRight - kFolderButtonWidth - 2 : kStripRight;
    statusLabel_.setWidth(static_cast<float>(statusWidth));
    progressLabel_.setRect(static_cast<float>(kStatusLeft + statusWidth), std::nullopt,
                           static_cast<float>(progressRight - kStatusLeft - statusWidth),
                           std::nullopt);
    progressLabel_.setTooltip("");
    openFolderButton_.setVisible(ended);
}

void MainWindow::stopProgressTimer() {
    (void)killTimer(window_, kProgressTimerId);
}

std::string MainWindow::runsFolderPath() const {
    return runsFolder_.empty() ? runsFolder() : runsFolder_;
}

void MainWindow::openRunsFolder() {
    const std::string folder = runsFolderPath();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The folder is one argument of xdg-open (no shell), and an absolute path never reads as
    // an option.
    if (!opener_(folder)) {
        showBoxAside("无法打开文件夹：" + folder, {.icon = kBoxError});
    }
}

SettingsDialog* MainWindow::settingsDialog() {
    return settings_ && settings_->isOpen() ? settings_.get() : nullptr;
}

void MainWindow::showSettings() {
    if (SettingsDialog* open = settingsDialog()) {
        setForegroundWindow(open->window());
        return;
    }
    settings_ = std::make_unique<SettingsDialog>();
    if (const Status opened =
            settings_->open(window_, collectSettingsPath(), [this] { showSettingsInEffect(); });
        !opened.ok()) {
        trace(TraceArea::Ui, "the settings dialog did not open: " + opened.text());
        settings_.reset();
    }
}

void MainWindow::showSettingsInEffect() {
    CollectOptions options;
    if (const Status loaded = loadCollectSettings(collectSettingsPath(), options); !loaded.ok()) {
        startButton_.setTooltip("设置文件有误：" + loaded.text());
        return;
    }
    const std::string text = nonDefaultSettingsText(options);
    startButton_.setTooltip(text.empty() ? std::string() : "生效的设置：" + text);
}

PastRunsDialog* MainWindow::pastRunsDialog() {
    return pastRuns_ && pastRuns_->isOpen() ? pastRuns_.get() : nullptr;
}

void MainWindow::showPastRuns() {
    if (PastRunsDialog* open = pastRunsDialog()) {
        open->refresh();
        setForegroundWindow(open->window());
        return;
    }
    pastRuns_ = std::make_unique<PastRunsDialog>();
    PastRunsDialog::Actions actions;
    actions.open = [this](const PastRun& run) {
        if (refuseWhileRunning()) return;
        openPastRunRows(run);
        pastRuns_->close();
    };
    actions.resume = [this](const PastRun& run) {
        if (refuseWhileRunning()) return;
        pastRuns_->close();
        resumeRun(run.rowsPath);
    };
    actions.remove = [this](const PastRun& run) { deletePastRunAsked(run); };
    actions.openFolder = [this] { openRunsFolder(); };
    actions.reload = [this] { readPastRuns(); };
    if (const Status opened = pastRuns_->open(window_, std::move(actions)); !opened.ok()) {
        trace(TraceArea::Ui, "the past runs dialog did not open: " + opened.text());
        pastRuns_.reset();
    }
}

void MainWindow::readPastRuns() {
    // Only the latest reading is shown: the folder may have changed since an earlier one.
    const std::uint64_t reading = ++pastRunsReading_;
    startTask([this, folder = runsFolderPath(), reading] {
        std::vector<PastRun> runs = listPastRuns(folder);
        (void)host_.post(nullptr, [this, runs = std::move(runs), reading] {
            if (reading != pastRunsReading_) return;
            if (PastRunsDialog* open = pastRunsDialog()) open->showRuns(runs);
        });
    });
}

bool MainWindow::refuseWhileRunning() {
    if (!startButton_.disabled()) return false;
    showBoxAside("采集正在进行，请先停止采集。", {.icon = kBoxWarning});
    return true;
}

void MainWindow::openPastRunRows(const PastRun& run) {
    // The files (with the parent column the run's saved pages too) are read on a thread of
    // their own; the list changes once they are read.
    startTask([this, run] {
        StatusOr<std::shared_ptr<ResultStore>> results = readRunResults(run.rowsPath);
        (void)host_.post(nullptr, [this, run, results = std::move(results)] {
            if (!results) {
                showBoxAside("无法读取：" + run.rowsPath + "\n" + results.status().text(),
                             {.icon = kBoxError});
                return;
            }
            // A run started meanwhile has the list.
            if (run_) return;
            showResults(*results, run.rowsPath);
            keywordEdit_.setText(run.settings.keywordText);
            selectLayers(run.settings.layers);
            progressLabel_.setText("");
            openFolderButton_.setVisible(false);
            layOutStatusStrip(false);
        });
    });
}

void MainWindow::deletePastRunAsked(const PastRun& run) {
    if (refuseWhileRunning()) return;
    showBoxAside(
        "删除这次采集的结果和记录（" + run.started + "）？\n" + run.rowsPath,
        {.buttons = kBoxOkCancel, .icon = kBoxQuestion, .customCaptions = {"取消", "删除"}},
        [this, rowsPath = run.rowsPath](int choice) {
            if (choice != kBoxCodeOk) return;
            if (const Status removed = deletePastRun(rowsPath); !removed.ok()) {
                showBoxAside("删除失败：" + removed.text(), {.icon = kBoxError});
            }
            if (PastRunsDialog* open = pastRunsDialog()) open->refresh();
        });
}

void MainWindow::blockBoxAnswered(const std::shared_ptr<RunTicket>& ticket, int choice) {
    if (!ticket->live.load() || !run_ || run_->ticket != ticket) return;
    if (choice == kBoxCodeOk) {
        onStopClicked();
    } else {
        run_->collector->retryNow();
    }
}

void MainWindow::onStopClicked() {
    statusLabel_.setText(KeywordCollector::kStoppedStatus);
    startButton_.setDisabled(false);
    if (!run_) return;
    // The figures stay as they were at the stop.
    showRunProgress();
    stopProgressTimer();
    // The run's later changes are dropped; its thread ends by itself and is not waited for.
    run_->ticket->live = false;
    run_->collector->requestStop();
    run_.reset();
}

void MainWindow::startTask(std::function<void()> task) {
    {
        std::lock_guard lock(tasksMutex_);
        ++tasks_;
    }
    std::thread([this, task = std::move(task)] {
        task();
        std::lock_guard lock(tasksMutex_);
        --tasks_;
        tasksDone_.notify_all();
    }).detach();
}

int MainWindow::showBox(const std::string& text, MessageBoxOptions options) {
    if (boxWatcher_) {
        options.created = [watcher = boxWatcher_, created = std::move(options.created)](
                              WindowHandle box, int width, int height) {
            if (created) created(box, width, height);
            watcher(box);
        };
    }
    return messageBox(window_, text, options);
}

void MainWindow::showBoxAside(std::string text, MessageBoxOptions options,
                              std::function<void(int)> answered) {
    startTask([this, text = std::move(text), options = std::move(options),
               answered = std::move(answered)]() mutable {
        const int choice = showBox(text, std::move(options));
        if (answered) {
            (void)host_.post(nullptr,
                             [answered = std::move(answered), choice] { answered(choice); });
        }
    });
}

int MainWindow::activeTasks() const {
    std::lock_guard lock(tasksMutex_);
    return tasks_;
}

void MainWindow::waitForTasks() {
    std::unique_lock lock(tasksMutex_);
    tasksDone_.wait(lock, [this] { return tasks_ == 0; });
}

namespace {

// Another process holds the window: its window comes to the front once it has published
// it (it may be starting up right now).
int bringOpenWindowForward(const WindowLock& lock) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (activateDisplayWindow(lock.publishedId())) {
            std::fputs("quillmoor: the window is open already; it was brought to the front\n",
                       stderr);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fputs("quillmoor: the window is open already\n", stderr);
    return 0;
}

}  // namespace

int runMainWindow(const MainWindowOptions& options) {
    if (!initKit()) {
        std::fputs("quillmoor: cannot open the X display\n", stderr);
        return 1;
    }
    // Held until the process ends.
    WindowLock lock(windowLockPath());
    if (lock.take() == WindowLock::Outcome::HeldElsewhere) return bringOpenWindowForward(lock);
    std::unique_ptr<DemoSearchService> demo;
    const StatusOr<std::string> searchBase = runSearchBase(options.searchBase, options.demo, demo);
    if (!searchBase) {
        std::fprintf(stderr, "quillmoor: %s\n", searchBase.status().text().c_str());
        return searchBase.status().code() == StatusCode::InvalidInput ? 2 : 1;
    }
    // Screen readers and automation tools read the window when the desktop asks for it (or
    // QM_A11Y=1); the answer is awaited in the message loop, never here.
    startAccessibilityWhenWanted();
    std::vector<std::string> seeds = options.seeds;
    if (options.demo && seeds.empty()) seeds.emplace_back("手机");
    MainWindow window;
    window.setSearchService(*searchBase, options.demo);
    if (const Status opened = window.open(seedTextFromArguments(seeds)); !opened.ok()) {
        std::fprintf(stderr, "quillmoor: the window could not be made: %s\n",
                     opened.text().c_str());
        return 1;
    }
    lock.publish(displayWindowId(window.window()));
    return runMessageLoop();
}

}  // namespace qm
