/*
 * Forwards a collection run's events from its worker thread to the window's RunEvents target.
 * Every event except rows is wrapped in a closure and handed to post_, which runs it on the UI
 * thread. The ticket is checked before posting and again when the closure runs, so a run stopped
 * in between shows nothing. Rows skip the post and reach the target at once, on the calling
 * thread.
 */
#include "app/window/window_collector_view.h"

#include <utility>

namespace qm {

WindowCollectorView::WindowCollectorView(std::shared_ptr<RunTicket> ticket, Post post,
                                         std::shared_ptr<RunEvents> target)
    : ticket_(std::move(ticket)), post_(std::move(post)), target_(std::move(target)) {}

void WindowCollectorView::postLive(std::function<void(RunEvents&)> event) {
    // The early check only saves a needless post; the check inside the closure is what drops
    // events of a run stopped while they waited. The closure holds its own shared ticket and
    // target, so both stay alive while it is queued.
    if (!ticket_->live.load()) return;
    post_([ticket = ticket_, target = target_, event = std::move(event)] {
        if (ticket->live.load()) event(*target);
    });
}

void WindowCollectorView::runStarted(const std::string& savedTo) {
    // Each argument is captured by value, because the caller's reference may be gone by the time
    // the UI thread runs the closure.
    postLive([savedTo](RunEvents& target) { target.runStarted(savedTo); });
}

void WindowCollectorView::rowListed(const std::vector<std::string>& cells) {
    // Not posted: the row goes to the target right here, on the run's thread.
    if (ticket_->live.load()) target_->rowListed(cells);
}

void WindowCollectorView::statusChanged(const std::string& text) {
    postLive([text](RunEvents& target) { target.statusChanged(text); });
}

void WindowCollectorView::pageFailed(const std::string& word, const std::string& reason) {
    postLive([word, reason](RunEvents& target) { target.pageFailed(word, reason); });
}

void WindowCollectorView::journalFailed(const std::string& reason) {
    postLive([reason](RunEvents& target) { target.journalFailed(reason); });
}

void WindowCollectorView::blockPageMet(const std::string& url) {
    postLive([url](RunEvents& target) { target.blockPageMet(url); });
}

void WindowCollectorView::blockPassed() {
    postLive([](RunEvents& target) { target.blockPassed(); });
}

void WindowCollectorView::runFinished(const RunSummary& summary) {
    postLive([summary](RunEvents& target) { target.runFinished(summary); });
}

}  // namespace qm
