#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/window/closable_box.h"
#include "app/window/window_collector_view.h"
#include "collect/collect_options.h"
#include "collect/keyword_collector.h"
#include "collect/result_store.h"
#include "ui/message_box.h"

namespace qm {

// What a run's display needs of the window it shows in, and all it may touch there. UI thread.
class RunScreen {
  public:
    virtual ~RunScreen() = default;
    // The run's browser answered: the result list shows `results` from now on; `rowsPath` is
    // the run's rows file (empty: none), `filesFailed` whether writing it failed already.
    virtual void showRunResults(std::shared_ptr<ResultStore> results, const std::string& rowsPath,
                                bool filesFailed) = 0;
    // The run's files could not be written: `results`, when listed, have no whole files now.
    virtual void runFilesFailed(const std::shared_ptr<ResultStore>& results) = 0;
    virtual void showRunStatus(const std::string& text) = 0;
    // The run ended (not by a stop): its figures, the start button back, no run under way.
    virtual void runEnded(const RunSummary& summary, const std::string& rowsPath) = 0;
    // A message box beside the window; `answered` runs on the UI thread with the chosen code.
    virtual void showBoxAside(std::string text, MessageBoxOptions options,
                              std::function<void(int)> answered) = 0;
    // The verification box of the run `ticket` names was answered with `choice`.
    virtual void blockBoxAnswered(const std::shared_ptr<RunTicket>& ticket, int choice) = 0;
    // Goes on with the run whose rows file is `rowsPath` (refused while another is under way).
    virtual void resumeRun(const std::string& rowsPath) = 0;
    // Says on the desktop that a run ended, when the user is looking at another window.
    virtual void announceRunEnd(const std::string& title, const std::string& text) = 0;
};

// What the window shows of one run's events: rows into the run's result store, status lines,
// the verification box that closes by itself once the page passes, and the end messages that
// offer to go on with the run.
// On the UI thread, but rows: they come on the run's thread (the store takes rows from any
// thread, and the result list hears of them from it).
class RunDisplay final : public RunEvents {
  public:
    RunDisplay(RunScreen& screen, std::shared_ptr<RunTicket> ticket, BlockAction onBlock,
               std::shared_ptr<ResultStore> results);

    void runStarted(const std::string& savedTo) override;
    void rowListed(const std::vector<std::string>& cells) override;
    void statusChanged(const std::string& text) override { screen_.showRunStatus(text); }
    void pageFailed(const std::string& word, const std::string& reason) override {
        failures_.emplace_back(word, reason);
    }
    void journalFailed(const std::string& reason) override;
    void blockPageMet(const std::string& url) override;
    void blockPassed() override { blockBox_->close(); }
    void runFinished(const RunSummary& summary) override;

  private:
    static constexpr std::size_t kFailuresShown = 5;

    [[nodiscard]] std::string failureText() const;
    // The end message with a button that goes on with this run in the window (when it kept its
    // files), and the command that does the same from a terminal.
    void offerResume(std::string text, const char* resumeCaption);

    RunScreen& screen_;
    const std::shared_ptr<RunTicket> ticket_;
    const BlockAction onBlock_;
    const std::shared_ptr<ResultStore> results_;
    std::string rowsPath_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::string blockUrl_;
    bool filesFailed_ = false;
    const std::shared_ptr<ClosableBox> blockBox_;
    const std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
};

}  // namespace qm
