/*
 * A dialog that lists past collection runs and hands the chosen one to the owner's callbacks.
 * open() builds the window, a five-column list and five buttons, wires them to the supplied
 * Actions, then asks for data through refresh(), which only calls actions_.reload. showRuns()
 * fills the list, and selected() maps the list's 1-based selected row back into runs_.
 * updateButtons() runs after each reload, click and key, so the buttons stay in step with the
 * selection.
 */
#include "app/window/past_runs_dialog.h"

#include <utility>

#include "app/window/dialog_window.h"
#include "collect/seed_text.h"
#include "support/trace.h"
#include "ui/kit.h"

namespace qm {
namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 320;
constexpr MessageId kDoubleClick = 515;
// The button row sits 44 pixels above the bottom edge, at 276.
constexpr float kButtonTop = kHeight - 44;
constexpr float kButtonWidth = 90;
constexpr float kButtonHeight = 28;

}  // namespace

PastRunsDialog::~PastRunsDialog() {
    if (isOpen()) destroyWindow(window_);
}

std::string PastRunsDialog::outcomeText(const std::string& outcome) {
    if (outcome == "complete") return "完成";
    if (outcome == "stopped") return "已停止";
    if (outcome == "blocked") return "遇到验证";
    // The count after the 13-character prefix "failed-pages " is kept, so "failed-pages 3" becomes
    // "3个页面失败".
    if (outcome.starts_with("failed-pages ")) return outcome.substr(13) + "个页面失败";
    return "未完成";
}

Status PastRunsDialog::open(WindowHandle owner, Actions actions) {
    actions_ = std::move(actions);
    StatusOr<WindowHandle> window =
        openDialogWindow(owner, "最近的采集", kWidth, kHeight, host_, "past runs");
    if (!window.ok()) return window.status();
    window_ = *window;
    // The list fills the window less a 12-pixel margin on each side: 536 by 224 from (12, 40),
    // which leaves room for the button row below it.
    bool made = list_.create(window_, 12, 40, kWidth - 24, kHeight - 96);
    list_.addColumn(0, "开始时间", 130, 0);
    list_.addColumn(0, "关键词", 170, 0);
    list_.addColumn(0, "层数", 40, 1);
    list_.addColumn(0, "词数", 60, 1);
    list_.addColumn(0, "结果", 120, 0);
    // Each button sits 98 pixels right of the one before, so slot 4 starts at x 404. The create
    // call comes before `&& made`, so every button is still made after an earlier one fails.
    const auto button = [&](UiButton& b, int slot, const char* caption) {
        made = b.create(window_, 12 + static_cast<float>(slot) * (kButtonWidth + 8), kButtonTop,
                        kButtonWidth, kButtonHeight, caption) &&
               made;
    };
    button(openButton_, 0, "打开结果");
    button(resumeButton_, 1, "继续采集");
    button(deleteButton_, 2, "删除");
    button(folderButton_, 3, "打开文件夹");
    button(closeButton_, 4, "关闭");
    if (!made) return Status(StatusCode::NotStarted, "a control of the past runs window");
    list_.setAccessibleName("最近的采集");

    const auto onClick = [](std::function<void()> handler) {
        return [handler = std::move(handler)](UiControl&, MessageId, WParam, LParam) -> LResult {
            handler();
            return 0;
        };
    };
    const auto withSelected = [this](const std::function<void(const PastRun&)>& action) {
        // The returned handler reads the selection when it is invoked, not when it is wired, and
        // does nothing when no row is selected or no action was given.
        return [this, &action] {
            // A copy: the action may refresh the list.
            if (const PastRun* run = selected(); run != nullptr && action) action(PastRun(*run));
        };
    };
    openButton_.setEventHandler(kKitClick, onClick(withSelected(actions_.open)));
    resumeButton_.setEventHandler(kKitClick, onClick(withSelected(actions_.resume)));
    deleteButton_.setEventHandler(kKitClick, onClick(withSelected(actions_.remove)));
    folderButton_.setEventHandler(kKitClick, onClick([this] {
                                      if (actions_.openFolder) actions_.openFolder();
                                  }));
    closeButton_.setEventHandler(kKitClick, onClick([this] { close(); }));
    list_.setEventHandler(kDoubleClick, onClick(withSelected(actions_.open)));
    // The buttons are updated after a click has changed the list's selection.
    list_.setEventHandler(kMsgLButtonUp, [this](UiControl&, MessageId, WParam, LParam) -> LResult {
        updateButtons();
        return -1;
    });
    host_.setMessageHook([this](WindowHandle, MessageId msg, WParam w, LParam) -> LResult {
        if (msg == kMsgKeyDown) return onKey(w);
        return -1;
    });
    refresh();
    host_.show();
    setForegroundWindow(window_);
    list_.setFocus();
    return {};
}

LResult PastRunsDialog::onKey(WParam key) {
    if (key == static_cast<WParam>(kVkEscape)) {
        close();
        return 0;
    }
    // Enter on a button presses it; anywhere else it opens the selected run.
    if (key == static_cast<WParam>(kVkReturn) && host_.focused() == &list_) {
        if (const PastRun* run = selected(); run != nullptr && actions_.open) {
            actions_.open(PastRun(*run));
        }
        return 0;
    }
    // The list's arrow keys change the selection after this hook: the buttons follow then.
    (void)host_.post(nullptr, [this] { updateButtons(); });
    return -1;
}

void PastRunsDialog::refresh() {
    if (actions_.reload) actions_.reload();
}

void PastRunsDialog::showRuns(std::vector<PastRun> runs) {
    // The selected run is remembered by its rows path, so a reload can select the same run again
    // even if its position in the list changed.
    const PastRun* before = selected();
    const std::string keep = before != nullptr ? before->rowsPath : std::string();
    runs_ = std::move(runs);
    list_.clearRows();
    // Rows are numbered from 1, so a non-empty list selects its first row unless the earlier
    // selection is found again.
    int select = runs_.empty() ? 0 : 1;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const PastRun& run = runs_[i];
        std::string seeds;
        for (const std::string& seed : splitSeedText(run.settings.keywordText)) {
            seeds += (seeds.empty() ? "" : "、") + seed;
        }
        const int row = list_.appendRow({run.started, seeds, run.settings.layers,
                                         std::to_string(run.rows), outcomeText(run.outcome)});
        if (run.rowsPath == keep) select = row;
    }
    if (select > 0) list_.selectedRow(select, true);
    updateButtons();
}

const PastRun* PastRunsDialog::selected() const {
    const int row = list_.selectedRow();
    // A selected row of 0 (none) or past the end of runs_ yields null, and the buttons that need a
    // run are disabled.
    if (row < 1 || static_cast<std::size_t>(row) > runs_.size()) return nullptr;
    return &runs_[static_cast<std::size_t>(row - 1)];
}

void PastRunsDialog::updateButtons() {
    const PastRun* run = selected();
    openButton_.setDisabled(run == nullptr);
    deleteButton_.setDisabled(run == nullptr);
    // A run whose outcome is "complete" cannot be resumed, so its resume button stays disabled.
    resumeButton_.setDisabled(run == nullptr || run->outcome == "complete");
}

void PastRunsDialog::close() {
    // Posted: a handler of the dialog's own controls may be what asks.
    if (isOpen()) postMessage(window_, kMsgClose, 0, 0);
}

bool PastRunsDialog::isOpen() const {
    // The handle is checked as well, because the window may already have been destroyed by a
    // posted close.
    return window_ && isWindow(window_);
}

}  // namespace qm
