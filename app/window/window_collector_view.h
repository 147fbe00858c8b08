#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/keyword_collector.h"

namespace qm {

// The identity of one collection run started from the window. The UI thread marks it ended
// when the user stops the run; every event of the run is applied only while it is live.
struct RunTicket {
    std::atomic<bool> live{true};
};

// The collection run's view in the window. The run reads the keyword and layer texts taken
// when it started; each later event is posted to the UI thread with the run's ticket and passed
// to `target` there unless the run was stopped meanwhile, so the worker never waits for the UI
// thread and a stopped run shows nothing more. Rows are the exception: they go to `target` at
// once, on the run's thread, for the result list takes rows from any thread (and checks the
// ticket under its own lock).
class WindowCollectorView final : public RunEvents {
  public:
    // `post` runs a function on the UI thread (false when the window is gone).
    using Post = std::function<void(std::function<void()>)>;
    WindowCollectorView(std::shared_ptr<RunTicket> ticket, Post post,
                        std::shared_ptr<RunEvents> target);

    void runStarted(const std::string& savedTo) override;
    void rowListed(const std::vector<std::string>& cells) override;
    void statusChanged(const std::string& text) override;
    void pageFailed(const std::string& word, const std::string& reason) override;
    void journalFailed(const std::string& reason) override;
    void blockPageMet(const std::string& url) override;
    void blockPassed() override;
    void runFinished(const RunSummary& summary) override;

  private:
    // Posts `event` (a call on the target) to the UI thread, to run there while the run lives.
    void postLive(std::function<void(RunEvents&)> event);

    std::shared_ptr<RunTicket> ticket_;
    Post post_;
    std::shared_ptr<RunEvents> target_;
};

}  // namespace qm
