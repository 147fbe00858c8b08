#pragma once

#include <functional>
#include <string>
#include <vector>

#include "collect/run_journal.h"
#include "platform/window.h"
#include "support/status.h"
#include "ui/button.h"
#include "ui/host.h"
#include "ui/list_view.h"

namespace qm {

// "最近的采集": the runs of the runs folder, newest first, with their start, seeds, layers,
// rows and outcome; a run's rows can be opened into the window's list, a run that did not
// complete resumed, a run deleted, and the folder opened. A window of its own beside the main
// window (not modal, so the main window goes on showing a run meanwhile). Enter opens the
// selected run (or presses the focused button), Esc closes, Tab moves between the controls.
// The runs are read elsewhere (off the UI thread) and handed in by `showRuns`.
// UI thread only.
class PastRunsDialog {
  public:
    struct Actions {
        std::function<void(const PastRun&)> open;
        std::function<void(const PastRun&)> resume;
        std::function<void(const PastRun&)> remove;  // asks first; calls refresh when done
        std::function<void()> openFolder;
        // Asks for the runs to be read again; they come back through `showRuns`.
        std::function<void()> reload;
    };

    PastRunsDialog() = default;
    ~PastRunsDialog();
    PastRunsDialog(const PastRunsDialog&) = delete;
    PastRunsDialog& operator=(const PastRunsDialog&) = delete;

    // Makes and shows the dialog over `owner` and asks for its runs.
    [[nodiscard]] Status open(WindowHandle owner, Actions actions);
    // Asks for the runs again.
    void refresh();
    // Lists `runs`, keeping the selected run selected when it is still there.
    void showRuns(std::vector<PastRun> runs);
    void close();
    [[nodiscard]] bool isOpen() const;

    // The outcome as the list says it: "完成", "已停止", "遇到验证", "N个页面失败", "未完成".
    [[nodiscard]] static std::string outcomeText(const std::string& outcome);

    // ---- for tests ----
    [[nodiscard]] WindowHandle window() const { return window_; }
    [[nodiscard]] UiListView& list() { return list_; }
    [[nodiscard]] UiButton& openButton() { return openButton_; }
    [[nodiscard]] UiButton& resumeButton() { return resumeButton_; }
    [[nodiscard]] UiButton& deleteButton() { return deleteButton_; }
    [[nodiscard]] UiButton& folderButton() { return folderButton_; }
    [[nodiscard]] UiButton& closeButton() { return closeButton_; }
    [[nodiscard]] const std::vector<PastRun>& runs() const { return runs_; }

  private:
    // The selected run, or null.
    [[nodiscard]] const PastRun* selected() const;
    void updateButtons();
    LResult onKey(WParam key);

    WindowHandle window_;
    UiHost host_;
    UiListView list_;
    UiButton openButton_;
    UiButton resumeButton_;
    UiButton deleteButton_;
    UiButton folderButton_;
    UiButton closeButton_;
    Actions actions_;
    std::vector<PastRun> runs_;
};

}  // namespace qm
