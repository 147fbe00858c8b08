/*
 * Adapts the collector's view calls to the window's RunWindowSide functions. The keyword and layer
 * texts are fixed at construction. Every change except an error is posted to the UI thread and
 * runs there only while the ticket is live. An error calls errorBox directly on the run's thread.
 */
#include "app/window_collector_view.h"

#include <utility>

namespace qm {

WindowCollectorView::WindowCollectorView(std::string keywordText, std::string layerText,
                                         std::shared_ptr<RunTicket> ticket, Post post,
                                         RunWindowSide side)
    : keywordText_(std::move(keywordText)),
      layerText_(std::move(layerText)),
      ticket_(std::move(ticket)),
      post_(std::move(post)),
      side_(std::move(side)) {}

void WindowCollectorView::postLive(std::function<void()> change) {
    if (!ticket_->live.load()) return;
    post_([ticket = ticket_, change = std::move(change)] {
        if (ticket->live.load()) change();
    });
}

void WindowCollectorView::clearRows() {
    // The side's function itself is the change that is posted.
    postLive(side_.clearRows);
}

void WindowCollectorView::appendRow(const std::vector<std::string>& cells) {
    // The closure captures a copy of the side's function and the cells, not this view.
    postLive([append = side_.appendRow, cells] { append(cells); });
}

void WindowCollectorView::scrollToEnd() {
    postLive(side_.scrollToEnd);
}

void WindowCollectorView::setStatus(const std::string& text) {
    postLive([set = side_.setStatus, text] { set(text); });
}

void WindowCollectorView::enableStart() {
    postLive(side_.enableStart);
}

void WindowCollectorView::showError(const std::string& text) {
    // errorBox runs on the run's thread and holds it until the box closes. The ticket is checked
    // only once, before the box opens.
    if (ticket_->live.load()) side_.errorBox(text);
}

void WindowCollectorView::showBlockPage(const std::string& url) {
    postLive([block = side_.blockPage, url] { block(url); });
}

void WindowCollectorView::blockPassed() {
    postLive(side_.blockPassed);
}

}  // namespace qm
