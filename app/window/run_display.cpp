/*
 * Turns one run's events into what the window shows. Rows go into the run's result store, while
 * status lines and end messages go to the RunScreen. runStarted hands the store and rows path to
 * the screen. pageFailed and blockPageMet gather what runFinished later reports. The shared
 * ClosableBox lets blockPassed or the run's end close a verification box the user has not
 * answered.
 */
#include "app/window/run_display.h"

#include <optional>
#include <string_view>

#include "app/window/desktop_notice.h"
#include "support/trace.h"

namespace qm {

RunDisplay::RunDisplay(RunScreen& screen, std::shared_ptr<RunTicket> ticket, BlockAction onBlock,
                       std::shared_ptr<ResultStore> results)
    : screen_(screen),
      ticket_(std::move(ticket)),
      onBlock_(onBlock),
      results_(std::move(results)),
      blockBox_(std::make_shared<ClosableBox>()) {}

void RunDisplay::runStarted(const std::string& savedTo) {
    rowsPath_ = savedTo;
    screen_.showRunResults(results_, savedTo, filesFailed_);
}

void RunDisplay::rowListed(const std::vector<std::string>& cells) {
    // A stopped run adds nothing more (but a row under way at the stop).
    if (!ticket_->live.load()) return;
    std::optional<ResultRow> row = resultRowFromCells(cells);
    if (!row) {
        trace(TraceArea::Ui, "a row that is no result row was dropped");
        return;
    }
    // The trace text is built only when the Ui area is traced, so rows cost no string work
    // otherwise.
    if (traceOn(TraceArea::Ui)) {
        trace(TraceArea::Ui, "row " + std::to_string(row->number) + ": " + row->word);
    }
    results_->append(std::move(*row));
}

void RunDisplay::journalFailed(const std::string& reason) {
    // Kept so that a runStarted arriving after the failure tells the screen the files failed
    // already.
    filesFailed_ = true;
    screen_.runFilesFailed(results_);
    screen_.showBoxAside("采集结果无法保存到文件（" + reason +
                             "）。采集继续进行，结果仍会列在窗口中，可用“导出CSV”保存。",
                         {.icon = kBoxError}, {});
}

void RunDisplay::blockPageMet(const std::string& url) {
    blockUrl_ = url;
    // blockUrl_ is stored even here, for the Blocked end message.
    if (onBlock_ == BlockAction::Stop) return;  // the end of the run says it
    // claim fails while an earlier verification box is still up, so repeated block pages open a
    // single box.
    if (!blockBox_->claim()) return;
    // "继续" is the focused button and the answer of closing the box (Esc, Enter, its close
    // button): the user is busy in the browser, and only "停止" ends the run.
    MessageBoxOptions options{
        .buttons = kBoxOkCancel, .icon = kBoxWarning, .customCaptions = {"继续", "停止"}};
    // The box learns its window handle here, which its close needs.
    options.created = [box = blockBox_](WindowHandle handle, int, int) { box->created(handle); };
    screen_.showBoxAside(
        "搜索服务要求验证（" + url +
            "）。请在浏览器中完成验证，采集会自动继续；点“继续”立即重试，或点“停止”结束采集。",
        std::move(options), [&screen = screen_, box = blockBox_, ticket = ticket_](int choice) {
            // An answer that arrives after the run closed the box itself is ignored, so a passed
            // block is not acted on again.
            if (!box->closedByRun()) screen.blockBoxAnswered(ticket, choice);
        });
}

void RunDisplay::runFinished(const RunSummary& summary) {
    // Closed before anything else, so no verification box outlives the run.
    blockBox_->close();
    screen_.runEnded(summary, rowsPath_);
    const std::string status = finishedStatusText(summary);
    if (!status.empty()) screen_.showRunStatus(status);
    switch (summary.outcome) {
        case RunOutcome::NoBrowser:
            screen_.showBoxAside(KeywordCollector::kNoBrowserMessage, {.icon = kBoxError}, {});
            break;
        case RunOutcome::Blocked:
            offerResume("搜索服务要求验证（" + blockUrl_ +
                            "），采集已停止，已采集的结果都已保存。在浏览器中完成验证后，点"
                            "“继续采集”接着采集",
                        "继续采集");
            break;
        case RunOutcome::PageFormatChanged:
            offerResume("连续" + std::to_string(kPagesWithoutHeadingAlarm) +
                            "个页面没有“相关搜索”，采集已停止：搜索页面可能已改版，或需要在浏览器"
                            "中登录。已采集的结果都已保存，打开浏览器查看后可点“继续采集”接着采集",
                        "继续采集");
            break;
        case RunOutcome::Completed:
            if (!failures_.empty()) offerResume(failureText(), "重新采集");
            break;
        default:
            break;
    }
    // A long run's end reaches a user who turned to another window; a stop came from the user.
    const bool ended =
        summary.outcome == RunOutcome::Completed || summary.outcome == RunOutcome::Blocked;
    const auto took = std::chrono::steady_clock::now() - startedAt_;
    if (ended && took >= notifyAfterSetting(collectSettingsPath())) {
        constexpr std::string_view kPrefix = "运行状态：";
        // Example: a status "运行状态：X" becomes "X，共N个相关词".
        const std::string text =
            status.starts_with(kPrefix) ? status.substr(kPrefix.size()) : status;
        screen_.announceRunEnd("关键词采集结束",
                               text + "，共" + std::to_string(summary.rowsListed) + "个相关词");
    }
}

std::string RunDisplay::failureText() const {
    std::string text = "任务完成，" + std::to_string(failures_.size()) +
                       "个页面在重试后仍然失败，它们的相关词没有采集到：";
    // Example: 7 failures list the first 5 and end with "……".
    for (std::size_t i = 0; i < failures_.size() && i < kFailuresShown; ++i) {
        text += "\n" + failures_[i].first + "：" + failures_[i].second;
    }
    if (failures_.size() > kFailuresShown) text += "\n……";
    return text + "\n点“重新采集”再次采集失败的页面";
}

void RunDisplay::offerResume(std::string text, const char* resumeCaption) {
    // Without a rows file there is nothing to resume, so only a warning with no extra button is
    // shown.
    if (rowsPath_.empty()) {
        screen_.showBoxAside(text + "。", {.icon = kBoxWarning}, {});
        return;
    }
    text += "；也可以在终端运行：\nquillmoor collect --resume " + rowsPath_;
    // The path is copied into the handler rather than read from the member when the answer comes.
    screen_.showBoxAside(
        std::move(text),
        {.buttons = kBoxOkCancel, .icon = kBoxWarning, .customCaptions = {"关闭", resumeCaption}},
        [&screen = screen_, path = rowsPath_](int choice) {
            // The box stays beside the window: a later run may be under way by now (the
            // resume refuses then).
            if (choice == kBoxCodeOk) screen.resumeRun(path);
        });
}

}  // namespace qm
