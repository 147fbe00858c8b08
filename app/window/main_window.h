#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/window/desktop_notice.h"
#include "app/window/listed_results.h"
#include "app/window/past_runs_dialog.h"
#include "app/window/run_display.h"
#include "app/window/run_progress.h"
#include "app/window/settings_dialog.h"
#include "app/window/window_collector_view.h"
#include "collect/collect_options.h"
#include "collect/result_store.h"
#include "collect/run_journal.h"
#include "collect/run_setup.h"
#include "collect/search_extraction.h"
#include "platform/window.h"
#include "support/status.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/host.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/picture.h"
#include "ui/popup_menu.h"

namespace qm {

struct MainWindowOptions {
    std::string searchBase{};          // empty: the default search service
    bool demo = false;                 // against the built-in demo search service
    std::vector<std::string> seeds{};  // put into the keyword box, one a line
};

// Opens the main window and runs its loop; the process ends when the window is closed (exit
// status 0). Returns 1 at once when the window cannot be made (no display, no demo service).
int runMainWindow(const MainWindowOptions& options);

// The program's one window: the seed keywords, the layer selector, the browser's path, the
// buttons that start the browser and the collection run, and the list the run fills.
class MainWindow final : private RunScreen {
  public:
    static constexpr int kPort = kDefaultDevToolsPort;
    static constexpr const char* kEmptyPathMessage =
        "请填写谷歌浏览器路径，请看软件文件夹内的使用说明获取路径填上，再重试！";

    MainWindow();
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates and shows the window (the kit must be started). `seedText`: the keyword box's
    // text, lines separated by "\r\n". NotStarted names what failed: the window, the kit or
    // the first control that could not be made.
    [[nodiscard]] Status open(const std::string& seedText = {});

    // What closing does after the window is hidden (ends the process unless a test says
    // otherwise).
    void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }
    // What opening an address or file does (xdg-open unless a test says otherwise).
    void setOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }

    // The search service of the window's runs: a base address, and whether it is the built-in
    // demo service (its runs' files say "demo", so that they can be resumed in a later demo).
    void setSearchService(std::string base, bool demo) {
        searchBase_ = std::move(base);
        demoService_ = demo;
    }
    [[nodiscard]] const std::string& searchBase() const { return searchBase_; }

    // Where a run's pages come from (the browser on the port unless a benchmark says
    // otherwise).
    void setBackendMaker(std::function<std::unique_ptr<CollectorBackend>()> maker) {
        backendMaker_ = std::move(maker);
    }

    // Told of every message box the window shows (on the box's thread), for tests.
    void setBoxWatcher(std::function<void(WindowHandle box)> watcher) {
        boxWatcher_ = std::move(watcher);
    }

    // ---- the handlers (UI thread) ----
    void onOpenBrowserClicked();
    void onStartClicked();
    void onStopClicked();
    // Goes on with the run whose rows file is `rowsPath`: its pages that failed, or that it
    // never reached, are fetched; the rest come from its state.
    void resumeRun(const std::string& rowsPath) override;
    void onResultDoubleClicked();
    void onKeywordDoubleClicked();
    void pinWindow();
    void unpinWindow();
    // The result list's right-click menu and its commands.
    void onResultRightClicked();
    void copySelectedWord();
    // Keeps the browser path, layer count and seed text for the next start.
    void saveState();

    // Shows `results` in the result list (the parent column with them when they have it);
    // `runFile` is the rows file of their run, the mind-map export's source (empty: none).
    // The readers of the list (copies, exports) read `results` from now on.
    void showResults(std::shared_ptr<ResultStore> results, std::string runFile = {});

    // ---- for tests ----
    [[nodiscard]] UiHost& host() { return host_; }
    [[nodiscard]] WindowHandle window() const { return window_; }
    [[nodiscard]] UiListView& resultList() { return resultList_; }
    [[nodiscard]] UiEdit& keywordEdit() { return keywordEdit_; }
    [[nodiscard]] UiEdit& chromePathEdit() { return chromePathEdit_; }
    [[nodiscard]] UiComboBox& layerCombo() { return layerCombo_; }
    [[nodiscard]] UiButton& startButton() { return startButton_; }
    [[nodiscard]] UiButton& stopButton() { return stopButton_; }
    [[nodiscard]] UiButton& openBrowserButton() { return openBrowserButton_; }
    [[nodiscard]] UiLabel& statusLabel() { return statusLabel_; }
    // The status strip's right cell: the run's figures, and at its end "打开保存文件夹".
    [[nodiscard]] UiLabel& progressLabel() { return progressLabel_; }
    [[nodiscard]] UiButton& openFolderButton() { return openFolderButton_; }
    // Opens the folder of the runs' files with the desktop's file manager.
    void openRunsFolder();
    // "最近的采集": the past runs dialog (brought forward when it is open already).
    void showPastRuns();
    // The past runs dialog while it is open, else null.
    [[nodiscard]] PastRunsDialog* pastRunsDialog();
    // "采集设置": the settings dialog (brought forward when it is open already).
    void showSettings();
    [[nodiscard]] SettingsDialog* settingsDialog();
    // The start button's tooltip: the settings in effect that are not the defaults.
    void showSettingsInEffect();
    [[nodiscard]] UiPopupMenu& captionMenu() { return captionMenu_; }
    [[nodiscard]] UiPopupMenu& resultMenu() { return resultMenu_; }
    // Where "导出CSV" writes (the documents folder unless a test says otherwise).
    void setExportFolder(std::string folder) { listed_.setExportFolder(std::move(folder)); }
    // Where the window keeps its state (the data folder's unless a test says otherwise).
    void setStatePath(std::string path) { statePath_ = std::move(path); }
    // Where runs keep their files (the data folder's runs/ unless a test says otherwise).
    void setRunsFolder(std::string folder) { runsFolder_ = std::move(folder); }
    [[nodiscard]] bool pinned() const { return pinned_; }
    // Collection runs and launches whose threads have not ended yet.
    [[nodiscard]] int activeTasks() const;

  private:
    struct WindowRun;
    // ---- what a run's display may do here (RunScreen) ----
    void showRunResults(std::shared_ptr<ResultStore> results, const std::string& rowsPath,
                        bool filesFailed) override;
    void runFilesFailed(const std::shared_ptr<ResultStore>& results) override;
    void showRunStatus(const std::string& text) override;
    void runEnded(const RunSummary& summary, const std::string& rowsPath) override;
    void announceRunEnd(const std::string& title, const std::string& text) override;
    // Makes every control; the first one that could not be made names the failure.
    [[nodiscard]] Status buildControls();
    // Names and hidden decorations for the accessibility bus.
    void nameForAccessibility();
    static Status openFailed(const std::string& reason);
    // The settings file's options, checked as the command line checks them; a message box
    // says what is wrong otherwise.
    std::optional<CollectOptions> loadRunOptions();
    void startRun(const std::string& keywordText, const std::string& layerText,
                  const CollectOptions& options, std::unique_ptr<RunJournal> journal,
                  const std::string& searchBase);
    // Selects the layer count `layers` names; an unknown text leaves the selection.
    void selectLayers(const std::string& layers);
    void showParentColumn(bool shown);
    // The right cell of the status strip while a run goes on (a timer ticks it), and at the
    // end, with the counts of `summary` and the run's rows file.
    void showRunProgress();
    void showRunEnd(const RunSummary& summary, const std::string& rowsPath);
    [[nodiscard]] RunProgress currentProgress() const;
    // The strip's cells: wide status text while running; room for the button at the end.
    void layOutStatusStrip(bool ended);
    void stopProgressTimer();
    [[nodiscard]] std::string runsFolderPath() const;
    // The past runs dialog's actions; false (and a box says why) while a run goes on.
    bool refuseWhileRunning();
    // Reads the runs folder on a thread of its own for the past runs dialog.
    void readPastRuns();
    void openPastRunRows(const PastRun& run);
    void deletePastRunAsked(const PastRun& run);
    // The answer of a run's verification box, on the UI thread.
    void blockBoxAnswered(const std::shared_ptr<RunTicket>& ticket, int choice) override;
    // A message box on a thread of its own, so the window goes on meanwhile; `answered` runs
    // on the UI thread with the chosen code.
    void showBoxAside(std::string text, MessageBoxOptions options,
                      std::function<void(int)> answered = {}) override;
    void fillCaptionMenu();
    void onCaptionButton(UiControl* control, int kind);
    // The window's keys: Ctrl+Enter starts a run, Esc stops it, F1 opens the help page; -1
    // for any other key.
    LResult onShortcutKey(WParam key, LParam data);
    void openContact(int contact);
    // Starts `task` on a thread of its own, counted until it ends.
    void startTask(std::function<void()> task);
    // A message box over the window, on the calling thread; returns the chosen code.
    int showBox(const std::string& text, MessageBoxOptions options);
    void waitForTasks();

    WindowHandle window_;
    UiHost host_;
    UiPanel coverPanel_;
    UiLabel titleLabel_;
    UiPicture iconImage_;
    UiLabel chromePathLabel_;
    UiEdit chromePathEdit_;
    UiButton openBrowserButton_;
    UiListView resultList_;
    UiListView keywordHeader_;
    UiEdit keywordEdit_;
    UiLabel layerLabel_;
    UiComboBox layerCombo_;
    UiButton startButton_;
    UiButton stopButton_;
    UiPopupMenu captionMenu_;
    UiPopupMenu resultMenu_;
    UiLabel resultFrame_;
    UiListView statusStrip_;
    UiLabel statusLabel_;
    UiLabel progressLabel_;
    UiButton openFolderButton_;
    std::chrono::steady_clock::time_point runStartedAt_{};
    std::unique_ptr<PastRunsDialog> pastRuns_;
    std::uint64_t pastRunsReading_ = 0;  // the latest reading of the runs folder
    std::unique_ptr<SettingsDialog> settings_;

    bool pinned_ = false;
    // What the result list shows, and its copies and exports.
    ListedResults listed_;
    // Announces the end of a long run the user was not watching.
    DesktopNotifier notifier_;
    std::string statePath_;
    std::string runsFolder_;
    std::string searchBase_{kDefaultSearchBase};
    bool demoService_ = false;
    std::function<void()> closeAction_;
    std::function<bool(const std::string&)> opener_;
    std::function<void(WindowHandle)> boxWatcher_;
    std::function<std::unique_ptr<CollectorBackend>()> backendMaker_;
    // The current run (UI thread).
    std::shared_ptr<WindowRun> run_;

    mutable std::mutex tasksMutex_;
    std::condition_variable tasksDone_;
    int tasks_ = 0;
};

}  // namespace qm
