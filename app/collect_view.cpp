/*
 * A CollectorView that sends rows to a RowWriter and each status, error and block page URL to
 * `messages`. Each message is escaped as one TSV cell on its own line. One mutex guards all state,
 * and after close() every further call writes nothing.
 */
#include "app/collect_view.h"

namespace qm {

StreamCollectorView::StreamCollectorView(std::string keywordText, std::string layerText,
                                         std::unique_ptr<RowWriter> rows, std::FILE* messages)
    : keywordText_(std::move(keywordText)),
      layerText_(std::move(layerText)),
      messages_(messages),
      rows_(std::move(rows)) {}

// A failed write is remembered here and reported by close().
void StreamCollectorView::appendRow(const std::vector<std::string>& cells) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!rows_->writeRow(cells)) rowsFailed_ = true;
}

void StreamCollectorView::writeMessage(const std::string& text) {
    // Status texts hold the seed, which may hold anything a seed file held.
    const std::string line = tsvCell(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), messages_);
    std::fflush(messages_);
}

void StreamCollectorView::setStatus(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    lastStatus_ = text;
    writeMessage(text);
}

void StreamCollectorView::showError(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    errorShown_ = true;
    writeMessage(text);
}

// The listener runs after the lock is released, so it can call back into the view.
void StreamCollectorView::showBlockPage(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        writeMessage(url);
    }
    if (blockListener_) blockListener_();
}

// Returns false when any row write failed or the RowWriter failed to close. A second call closes
// nothing and repeats only the row-write result.
bool StreamCollectorView::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return !rowsFailed_;
    closed_ = true;
    return rows_->close() && !rowsFailed_;
}

std::string StreamCollectorView::lastStatus() const {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

bool StreamCollectorView::errorShown() const {
    std::lock_guard lock(mutex_);
    return errorShown_;
}

}  // namespace qm
