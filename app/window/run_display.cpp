#include "app/window/run_display.h"

#include <mutex>

#include "support/trace.h"

namespace qm {

// A message box shown on a thread of its own that the UI thread may close: the verification
// box closes by itself once the page passes.
struct ClosableBox {
    std::mutex mutex;
    WindowHandle handle;
    bool open = false;
    bool closeAsked = false;

    // Marks the box open; false when one is open already (it stands for the new block too).
    bool claim() {
        std::lock_guard lock(mutex);
        if (open) return false;
        open = true;
        return true;
    }

    // The box's window exists: kept for `close`, and closed at once when that came first.
    void created(WindowHandle box) {
        bool closeNow = false;
        {
            std::lock_guard lock(mutex);
            handle = box;
            closeNow = closeAsked;
        }
        if (closeNow) postMessage(box, kMsgClose, 0, 0);
    }

    // The box is gone; true when the run closed it rather than the user answering it.
    bool closedByRun() {
        std::lock_guard lock(mutex);
        const bool byRun = closeAsked;
        open = false;
        closeAsked = false;
        handle = {};
        return byRun;
    }

    // Asks an open box to close; true when one was open.
    bool close() {
        WindowHandle box;
        {
            std::lock_guard lock(mutex);
            if (!open) return false;
            closeAsked = true;
            box = handle;
        }
        if (box) postMessage(box, kMsgClose, 0, 0);
        return true;
    }
};

MainWindow::RunDisplay::RunDisplay(MainWindow& window, std::shared_ptr<RunTicket> ticket,
                                   BlockAction onBlock)
    : window_(window),
      ticket_(std::move(ticket)),
      onBlock_(onBlock),
      blockBox_(std::make_shared<ClosableBox>()) {}

void MainWindow::RunDisplay::rowListed(const std::vector<std::string>& cells) {
    UiListView& list = window_.resultList_;
    const int row = list.appendRow(cells, &ticket_->live);
    if (traceOn(TraceArea::Ui)) {
        trace(TraceArea::Ui, "row " + std::to_string(row) +
                                 " shown: " + (cells.size() > 1 ? cells[1] : std::string()));
    }
    if (row > 0) list.ensureVisible(row);
}

void MainWindow::RunDisplay::statusChanged(const std::string& text) {
    window_.statusLabel_.setText(text);
}

void MainWindow::RunDisplay::journalFailed(const std::string& reason) {
    window_.showBoxAside("采集结果无法保存到文件（" + reason +
                             "）。采集继续进行，结果仍会列在窗口中，可用“导出CSV”保存。",
                         {.icon = kBoxError});
}

void MainWindow::RunDisplay::blockPageMet(const std::string& url) {
    blockUrl_ = url;
    if (onBlock_ == BlockAction::Stop) return;  // the end of the run says it
    if (!blockBox_->claim()) return;
    MessageBoxOptions options{
        .buttons = kBoxOkCancel, .icon = kBoxWarning, .customCaptions = {"停止", "继续"}};
    options.created = [box = blockBox_](WindowHandle handle, int, int) { box->created(handle); };
    window_.showBoxAside(
        "搜索服务要求验证（" + url +
            "）。请在浏览器中完成验证，采集会自动继续；点“继续”立即重试，或点“停止”结束采集。",
        std::move(options), [&window = window_, box = blockBox_, ticket = ticket_](int choice) {
            if (!box->closedByRun()) window.blockBoxAnswered(ticket, choice);
        });
}

void MainWindow::RunDisplay::blockPassed() {
    blockBox_->close();
}

void MainWindow::RunDisplay::runFinished(const RunSummary& summary) {
    blockBox_->close();
    window_.startButton_.setDisabled(false);
    const std::string status = finishedStatusText(summary);
    if (!status.empty()) window_.statusLabel_.setText(status);
    switch (summary.outcome) {
        case RunOutcome::NoBrowser:
            window_.showBoxAside(KeywordCollector::kNoBrowserMessage, {.icon = kBoxError});
            break;
        case RunOutcome::Blocked:
            offerResume("搜索服务要求验证（" + blockUrl_ +
                            "），采集已停止，已采集的结果都已保存。在浏览器中完成验证后，点"
                            "“继续采集”接着采集",
                        "继续采集");
            break;
        case RunOutcome::Completed:
            if (!failures_.empty()) offerResume(failureText(), "重新采集");
            break;
        default:
            break;
    }
}

std::string MainWindow::RunDisplay::failureText() const {
    std::string text = "任务完成，" + std::to_string(failures_.size()) +
                       "个页面在重试后仍然失败，它们的相关词没有采集到：";
    for (std::size_t i = 0; i < failures_.size() && i < kFailuresShown; ++i) {
        text += "\n" + failures_[i].first + "：" + failures_[i].second;
    }
    if (failures_.size() > kFailuresShown) text += "\n……";
    return text + "\n点“重新采集”再次采集失败的页面";
}

void MainWindow::RunDisplay::offerResume(std::string text, const char* resumeCaption) {
    if (rowsPath_.empty()) {
        window_.showBoxAside(text + "。", {.icon = kBoxWarning});
        return;
    }
    text += "；也可以在终端运行：\nquillmoor collect --resume " + rowsPath_;
    window_.showBoxAside(std::move(text),
                         {.buttons = kBoxOkCancel,
                          .icon = kBoxWarning,
                          .customCaptions = {"关闭", resumeCaption}},
                         [&window = window_, path = rowsPath_](int choice) {
                             if (choice == kBoxCodeOk) window.resumeRun(path);
                         });
}

}  // namespace qm
