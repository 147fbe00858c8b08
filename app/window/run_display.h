#pragma once

// What the main window draws of one run's events: rows into the result list, status lines,
// the verification box that closes by itself once the page passes, and the end messages that
// offer to go on with the run.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/window/main_window.h"
#include "collect/keyword_collector.h"

namespace qm {

struct ClosableBox;

// UI thread, but rows: they come on the run's thread (the list takes rows from any thread).
class MainWindow::RunDisplay final : public RunEvents {
  public:
    RunDisplay(MainWindow& window, std::shared_ptr<RunTicket> ticket, BlockAction onBlock);

    void runStarted(const std::string& savedTo) override { rowsPath_ = savedTo; }
    void rowListed(const std::vector<std::string>& cells) override;
    void statusChanged(const std::string& text) override;
    void pageFailed(const std::string& word, const std::string& reason) override {
        failures_.emplace_back(word, reason);
    }
    void journalFailed(const std::string& reason) override;
    void blockPageMet(const std::string& url) override;
    void blockPassed() override;
    void runFinished(const RunSummary& summary) override;

  private:
    static constexpr std::size_t kFailuresShown = 5;

    [[nodiscard]] std::string failureText() const;
    // The end message with a button that goes on with this run in the window (when it kept its
    // files), and the command that does the same from a terminal.
    void offerResume(std::string text, const char* resumeCaption);

    MainWindow& window_;
    const std::shared_ptr<RunTicket> ticket_;
    const BlockAction onBlock_;
    std::string rowsPath_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::string blockUrl_;
    const std::shared_ptr<ClosableBox> blockBox_;
};

}  // namespace qm
