/*
 * Writes a collection run's events to a terminal: listed rows go to the owned RowWriter, and every
 * other event becomes a message line on `messages`. One mutex orders row and message writes across
 * threads, and once close() has run both are dropped.
 */
#include "app/cli/stream_collector_view.h"

namespace qm {

StreamCollectorView::StreamCollectorView(std::unique_ptr<RowWriter> rows, std::FILE* messages)
    : messages_(messages), rows_(std::move(rows)) {}

// Takes the mutex for each line so messages from several threads never interleave; the flush after
// each line puts the status on the terminal at once.
void StreamCollectorView::writeMessage(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Status texts hold the seed, which may hold anything a seed file held.
    const std::string line = tsvCell(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), messages_);
    std::fflush(messages_);
}

void StreamCollectorView::runStarted(const std::string& savedTo) {
    if (!savedTo.empty()) writeMessage("rows saved to " + savedTo);
}

void StreamCollectorView::rowListed(const std::vector<std::string>& cells) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A failed row write does not stop the run; it is remembered and reported by close().
    if (!rows_->writeRow(cells)) rowsFailed_ = true;
}

void StreamCollectorView::statusChanged(const std::string& text) {
    writeMessage(text);
}

void StreamCollectorView::pageFailed(const std::string& word, const std::string& reason) {
    writeMessage("quillmoor collect: the page of '" + word + "' failed: " + reason);
}

void StreamCollectorView::journalFailed(const std::string& reason) {
    writeMessage("quillmoor collect: " + reason + "; the run goes on without saving its rows");
}

void StreamCollectorView::blockPageMet(const std::string& url) {
    writeMessage(url);
    // Called after writeMessage has released the mutex, once the URL line is out.
    if (blockListener_) blockListener_();
}

void StreamCollectorView::runSlowedDown(int parallel, DelayRange delay) {
    writeMessage("quillmoor collect: slowing down after the verification page: " +
                 std::to_string(parallel) + " page(s) at once, " + std::to_string(delay.minMs) +
                 "-" + std::to_string(delay.maxMs) + " ms before each");
}

void StreamCollectorView::runFinished(const RunSummary& summary) {
    if (summary.outcome == RunOutcome::NoBrowser) {
        writeMessage(KeywordCollector::kNoBrowserMessage);
        return;
    }
    writeMessage(finishedStatusText(summary));
}

bool StreamCollectorView::close() {
    std::lock_guard lock(mutex_);
    // A second close only repeats whether a row write failed: if rows_->close() returned false,
    // the first call returns false, and a later call returns true when no single row failed.
    if (closed_) return !rowsFailed_;
    closed_ = true;
    return rows_->close() && !rowsFailed_;
}

}  // namespace qm
