#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "collect/keyword_collector.h"
#include "collect/row_writer.h"

namespace qm {

// The collection run's view on a terminal: rows go to a row writer as they are listed, every
// status text, failed page and error to `messages`, each on a line of its own.
class StreamCollectorView final : public RunEvents {
  public:
    StreamCollectorView(std::unique_ptr<RowWriter> rows, std::FILE* messages);

    void runStarted(const std::string& savedTo) override;
    void rowListed(const std::vector<std::string>& cells) override;
    void statusChanged(const std::string& text) override;
    void pageFailed(const std::string& word, const std::string& reason) override;
    void journalFailed(const std::string& reason) override;
    void blockPageMet(const std::string& url) override;
    void blockPassed() override {}
    void runSlowedDown(int parallel, DelayRange delay) override;
    void runFinished(const RunSummary& summary) override;

    // Called (on the run's thread) after a block page was reported.
    void setBlockListener(std::function<void()> listener) { blockListener_ = std::move(listener); }

    // Ends the output: a write under way finishes, later ones are dropped, the rows are closed
    // (an XLSX file is written). Callable from any thread; false when the rows could not be
    // written.
    bool close();

  private:
    void writeMessage(const std::string& text);

    std::FILE* messages_;
    std::function<void()> blockListener_;
    std::mutex mutex_;  // rows, messages and the fields below
    std::unique_ptr<RowWriter> rows_;
    bool closed_ = false;
    bool rowsFailed_ = false;
};

}  // namespace qm
