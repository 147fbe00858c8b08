#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "collect/collect_options.h"
#include "collect/related_page.h"
#include "collect/seed_text.h"
#include "support/interruptible_wait.h"
#include "support/status.h"

namespace qm {

class RegexObject;

// How a run ended.
enum class RunOutcome {
    Completed,   // every seed walked (some pages may have failed: see RunSummary)
    NoKeywords,  // the plan has no seed (an empty keyword text)
    NoBrowser,   // no page target answered on the DevTools port
    Stopped,     // a stop request
    Blocked,     // a verification page with BlockAction::Stop
    // kPagesWithoutHeadingAlarm fetched pages in a row answered without the related-searches
    // heading: the search page changed, or asks for a login.
    PageFormatChanged,
};

// How many fetched pages in a row without the related-searches heading end a run.
inline constexpr int kPagesWithoutHeadingAlarm = 10;

// What the end of a run tells its view.
struct RunSummary {
    RunOutcome outcome = RunOutcome::Completed;
    std::size_t rowsListed = 0;
    std::size_t pagesFetched = 0;  // from the service (saved and blocked answers not counted)
    std::size_t failedPages = 0;   // pages that still failed after their retries
    bool slowedDown = false;       // after a block page (after-block = slow)
    // The run's files failed during the run: they miss some of its pages and rows.
    bool filesFailed = false;
};

// The status line of a run's end: "运行状态：任务完成" (with "（N个页面失败）" after a failed
// page), the stop, block or no-keyword status; empty for a run without a browser (an error
// message says it).
[[nodiscard]] std::string finishedStatusText(const RunSummary& summary);

// What a collection run tells its front end, in the order it happens. Events come from the
// run's thread, one at a time; the run never waits for the receiver and never calls it under a
// lock, so a receiver may pass an event on to its own thread. After a stop request the run
// reports nothing more, except one event that may already be under way; a receiver that must
// show nothing after the stop drops it (the window tags its events with the run). A receiver
// overrides the events it shows; the others do nothing.
class RunEvents {
  public:
    virtual ~RunEvents() = default;
    // The browser answered and the walk begins: earlier rows go. `savedTo` is the run's rows
    // file (empty when the run keeps none).
    virtual void runStarted(const std::string& /*savedTo*/) {}
    // Cells: number, word, seed, layer and, with the parent column, the parent word. The
    // number counts the rows this run has listed, from 1.
    virtual void rowListed(const std::vector<std::string>& cells) = 0;
    virtual void statusChanged(const std::string& /*text*/) {}
    // `word`'s page could not be fetched, after its retries; the run goes on without it.
    virtual void pageFailed(const std::string& /*word*/, const std::string& /*reason*/) {}
    // The run's files could not be made or written; the run goes on without them.
    virtual void journalFailed(const std::string& /*reason*/) {}
    // The search service answered `url` with a verification or refusal page. With
    // BlockAction::Wait the run polls until the page passes (or `KeywordCollector::retryNow`
    // asks for a try at once) and `blockPassed` follows; with Stop the run ends Blocked.
    virtual void blockPageMet(const std::string& /*url*/) {}
    virtual void blockPassed() {}
    // After a block page was passed the run fetches more gently for the rest of the run:
    // `parallel` pages at once, a pause within `delay` before each (after-block = slow).
    virtual void runSlowedDown(int /*parallel*/, DelayRange /*delay*/) {}
    // The last event of a run that was not stopped.
    virtual void runFinished(const RunSummary& /*summary*/) {}
};

// What a run walks: its seeds, in order (an empty one is fetched too), and how many layers.
struct RunPlan {
    std::vector<std::string> seeds{};
    int layers = 0;
};

// The plan of the keyword box's text (splitSeedText: one seed a line) and the layer selector's
// text (parseLayerCount).
[[nodiscard]] RunPlan runPlanOf(const std::string& keywordText, const std::string& layerText);

// What the run needs of the browser and the search service.
class CollectorBackend {
  public:
    virtual ~CollectorBackend() = default;
    // Lists the page targets again; false when the browser has none (or does not answer).
    virtual bool refreshPageTargets() = 0;
    // "name=value;" for the cookies the browser would send to the search address, asked of the
    // first page target (never the rest of the profile); empty when the query fails or none.
    virtual std::string cookieHeader() = 0;
    // Fetches `word`'s result page once and reads its related words. With parallel fetches it
    // is called from several threads at once, each with a regex object of its own.
    virtual RelatedPage fetchRelated(const std::string& word, const std::string& cookieHeader,
                                     RegexObject& regex) = 0;
    // Abandons fetches in progress so that a stop request ends the run promptly.
    virtual void cancel() {}
};

// Where a run keeps what it found, so that nothing is lost and an interrupted run can go on
// (collect/run_journal.h). Used by the run's thread only.
class CollectorJournal {
  public:
    virtual ~CollectorJournal() = default;
    // Makes the run's files, once the browser has answered (a run that never starts leaves
    // none); its rows file after that is `location()`. `options` are the run's: a resumed run
    // records those that differ from its earlier run's.
    [[nodiscard]] virtual Status begin(const CollectOptions& options) = 0;
    [[nodiscard]] virtual std::string location() const = 0;
    // The words of `word`'s page when an earlier run of the same seeds fetched it: each call
    // serves the next copy the earlier run fetched, in its order.
    virtual std::optional<std::vector<std::string>> savedPage(const std::string& word) = 0;
    // Page `index` (its place in the walk) was fetched. Failed pages are not recorded, so a
    // resumed run fetches them again.
    [[nodiscard]] virtual Status pageFetched(std::size_t index, const std::string& word,
                                             const std::vector<std::string>& words) = 0;
    // Page `index` failed after its retries: a later read of the state knows that this copy
    // of the word gave nothing.
    [[nodiscard]] virtual Status pageFailed(std::size_t /*index*/, const std::string& /*word*/) {
        return {};
    }
    // The run slowed down after a block page: `parallel` fetches at once, `delay` before each.
    [[nodiscard]] virtual Status slowedDown(int /*parallel*/, DelayRange /*delay*/) { return {}; }
    // A listed row: number, word, seed, layer.
    [[nodiscard]] virtual Status rowListed(const std::vector<std::string>& cells) = 0;
    // The run ended (any outcome but a stop request the process does not survive).
    [[nodiscard]] virtual Status finish(const RunSummary& summary) = 0;
};

// The layer selector's text as a count: its integer part, 0 when it is empty or not a number.
int parseLayerCount(const std::string& text);

// One collection run over the seeds and layers of its plan; `view` hears its events. `run` is
// called on a worker thread; `requestStop` and `retryNow` from any other.
class KeywordCollector {
  public:
    KeywordCollector(RunEvents& view, CollectorBackend& backend, RunPlan plan,
                     CollectOptions options = {}, CollectorJournal* journal = nullptr);

    using Outcome = RunOutcome;
    Outcome run();

    // The run writes nothing more to the view (but a call under way) and returns promptly.
    void requestStop();
    [[nodiscard]] bool stopRequested() const { return stopped_.load(); }
    // While the run waits on a block page: try again now instead of at the next poll.
    void retryNow();

    // Pages fetched from the service by this run (saved ones and blocked answers not counted).
    [[nodiscard]] std::size_t pagesFetched() const { return pagesFetched_.load(); }
    // Pages that still failed after their retries.
    [[nodiscard]] std::size_t failedPages() const { return failedPages_.load(); }
    // The run's files failed (could not be made, or a write failed): they miss pages and rows.
    [[nodiscard]] bool filesFailed() const { return filesFailed_.load(); }
    // Pages of the layers begun so far: a later layer's pages are known once it begins.
    [[nodiscard]] std::size_t pagesKnown() const { return pagesKnown_.load(); }

    static constexpr const char* kDoneStatus = "运行状态：任务完成";
    static constexpr const char* kStoppedStatus = "运行状态：任务停止";
    static constexpr const char* kNoKeywordsStatus = "运行状态：请输入关键词再开始采集！";
    static constexpr const char* kNoBrowserMessage = "请点击打开浏览器按钮，再重试！";
    static constexpr const char* kBlockStatus = "运行状态：检测到验证页面，请在浏览器中完成验证";
    static constexpr const char* kBlockStoppedStatus = "运行状态：遇到验证页面，任务已停止";
    static constexpr const char* kFormatChangedStatus =
        "运行状态：连续10个页面没有相关搜索，搜索页面可能已改版或需要登录，任务已停止";
    // Follows each status line of a run that slowed down after a block page.
    static constexpr const char* kSlowedStatusSuffix = "（验证后已放慢）";

  private:
    struct WalkState;
    struct PendingPage;
    Outcome finish(WalkState& run, Outcome outcome);
    bool collectSeed(WalkState& run, const std::string& seed, int seedNumber);
    // What taking a started fetch gave: its words, a failed page (told to the view), or the
    // end of the run (a stop, or a block page the run does not wait out).
    enum class PageTaken { Words, Failed, RunEnds };
    PageTaken takePage(WalkState& run, PendingPage& fetch, const std::string& word,
                       std::vector<std::string>& words);
    // One page, tried again after each back-off of the options while it fails (a stop ends
    // the waits at once). Runs on a fetch slot's thread.
    RelatedPage fetchWithRetries(const std::string& word, const std::string& cookies,
                                 RegexObject& regex);
    // Sleeps for `pause` unless a stop request or the run's early end comes first; false then.
    bool sleepUnlessStopped(std::chrono::milliseconds pause);
    // The run ends before its walk does (a block page with BlockAction::Stop, the format
    // alarm): waiting retries end, queued fetches are not sent, fetches under way are cancelled.
    void endEarly(WalkState& run);
    // After a passed block page with after-block = slow: fewer fetches at once, longer pauses.
    void slowDown(WalkState& run);
    // Writes the state's record of a fetched page (no words: a failed one), held back while
    // pages without the heading come in a row: if they turn out to be the format alarm, a
    // resume fetches them again instead of replaying empty pages.
    void recordPage(WalkState& run, std::size_t index, const std::string& word,
                    const std::optional<std::vector<std::string>>& words);
    void flushRecords(WalkState& run);
    void journalWrite(WalkState& run, const Status& written);
    void listLayerWords(WalkState& run, const std::string& seed, int layer);
    // Waits until `word`'s page is no longer a block page; false when the run ends instead.
    bool passBlock(WalkState& run, const std::string& word, RelatedPage& page);
    [[nodiscard]] bool shown(const std::string& word, RegexObject& regex) const;
    void pauseAfterRow();
    // Every write to the view goes through here: dropped once a stop was requested.
    template <typename Write>
    bool write(Write&& write);

    RunEvents& view_;
    CollectorBackend& backend_;
    const RunPlan plan_;
    const CollectOptions options_;
    CollectorJournal* journal_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> ending_{false};  // endEarly: not a stop, the run still reports its end
    std::atomic<std::size_t> pagesFetched_{0};
    std::atomic<std::size_t> failedPages_{0};
    std::atomic<std::size_t> pagesKnown_{0};
    std::atomic<bool> filesFailed_{false};
    // The run's sleeps (the slots' pauses, the back-offs, the block-page poll) end at once on
    // a stop, an early end or a retry asked for.
    InterruptibleWait wait_;
    std::atomic<bool> retryAsked_{false};
};

std::string collectStatusText(size_t seedCount, int seedNumber, const std::string& seed, int layer,
                              size_t wordNumber, size_t layerSize);

}  // namespace qm
