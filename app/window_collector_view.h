#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/keyword_collector.h"

namespace qm {

// The identity of one collection run started from the window. The UI thread marks it ended
// when the user stops the run; every change the run posted is applied only while it is live.
struct RunTicket {
    std::atomic<bool> live{true};
};

// What the window does for its run, always on the UI thread.
struct RunWindowSide {
    std::function<void()> clearRows;
    std::function<void(const std::vector<std::string>& cells)> appendRow;
    std::function<void()> scrollToEnd;
    std::function<void(const std::string& text)> setStatus;
    std::function<void()> enableStart;
    // The block page was met: the window asks the user (continue or stop).
    std::function<void(const std::string& url)> blockPage;
    std::function<void()> blockPassed;
    // The run's error box; unlike the others called on the run's thread, which it holds
    // until the box is closed (the box is a window of that thread, the main window stays
    // usable).
    std::function<void(const std::string& text)> errorBox;
};

// The collection run's view in the window. The run reads the keyword and layer texts taken
// when it started; every later change is posted to the UI thread with the run's ticket and
// dropped there once the run was stopped, so the worker never waits for the UI thread and a
// stopped run shows nothing more. The "no browser" error box belongs to the worker's thread
// (its own window), so the main window stays usable while it is open.
class WindowCollectorView final : public CollectorView {
  public:
    // `post` runs a function on the UI thread (false when the window is gone).
    using Post = std::function<void(std::function<void()>)>;
    WindowCollectorView(std::string keywordText, std::string layerText,
                        std::shared_ptr<RunTicket> ticket, Post post, RunWindowSide side);

    std::string keywordText() override { return keywordText_; }
    std::string layerText() override { return layerText_; }
    void clearRows() override;
    void appendRow(const std::vector<std::string>& cells) override;
    void scrollToEnd() override;
    void setStatus(const std::string& text) override;
    void enableStart() override;
    void showError(const std::string& text) override;
    void showBlockPage(const std::string& url) override;
    void blockPassed() override;

  private:
    void postLive(std::function<void()> change);

    const std::string keywordText_;
    const std::string layerText_;
    std::shared_ptr<RunTicket> ticket_;
    Post post_;
    RunWindowSide side_;
};

}  // namespace qm
