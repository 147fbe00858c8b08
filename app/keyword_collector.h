#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/collect_options.h"

namespace qm {

class RegexObject;

// The window (or the command line) as the collection run sees it. The run reads the keyword
// and layer texts once, at its start. Every later call is a notice the view may pass on to
// its own thread: the run never waits for the view and never calls it under a lock, so a
// view may post the change to a UI thread. After a stop request the run calls nothing more,
// except one call that may already be under way; a view that must show nothing after the stop
// drops it (the window tags its changes with the run).
class CollectorView {
  public:
    virtual ~CollectorView() = default;
    virtual std::string keywordText() = 0;
    virtual std::string layerText() = 0;
    virtual void clearRows() = 0;
    // Cells: number, word, seed, layer and, with the parent column, the parent word. The
    // number counts the rows this run has shown, from 1.
    virtual void appendRow(const std::vector<std::string>& cells) = 0;
    virtual void scrollToEnd() = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void enableStart() = 0;
    virtual void showError(const std::string& text) = 0;
    // The search service answered `url` with a verification or refusal page; the status text
    // already says so. With BlockAction::Wait the run polls until the page passes (or
    // `KeywordCollector::retryNow` asks for a try at once); `blockPassed` follows.
    virtual void showBlockPage(const std::string& url) { (void)url; }
    virtual void blockPassed() {}
};

// One page of the search service as the run needs it.
struct RelatedPage {
    std::vector<std::string> words;  // in page order, duplicates kept
    bool blocked = false;            // a verification or refusal page (no words then)
    std::string url;                 // where the answer came from, for the block notice
};

// What the run needs of the browser and the search service.
class CollectorBackend {
  public:
    virtual ~CollectorBackend() = default;
    // Lists the page targets again; false when the browser has none (or does not answer).
    virtual bool refreshPageTargets() = 0;
    // "name=value;" for every cookie of the browser, asked of the first page target;
    // empty when the query fails or there are none.
    virtual std::string cookieHeader() = 0;
    // Fetches `word`'s result page and reads its related words. With parallel fetches it is
    // called from several threads at once, each with a regex object of its own.
    virtual RelatedPage fetchRelated(const std::string& word, const std::string& cookieHeader,
                                     RegexObject& regex) = 0;
    // Abandons fetches in progress so that a stop request ends the run promptly.
    virtual void cancel() {}
};

// Where a run keeps what it found, so that nothing is lost and an interrupted run can go on
// (app/run_journal.h). Pages are numbered by their place in the walk, which is the same in
// every run of the same seeds and layers whatever the options.
class CollectorJournal {
  public:
    virtual ~CollectorJournal() = default;
    // The words of page `index` when an earlier run fetched it (for the same word).
    virtual std::optional<std::vector<std::string>> savedPage(std::size_t index,
                                                              const std::string& word) = 0;
    virtual void pageFetched(std::size_t index, const std::string& word,
                             const std::vector<std::string>& words) = 0;
    // A shown row: number, word, seed, layer.
    virtual void rowListed(const std::vector<std::string>& cells) = 0;
};

// Splits the keyword box's text at "\r\n": empty pieces in the middle count, a separator at
// the very end adds none, an empty text gives no piece.
std::vector<std::string> splitSeedText(const std::string& text);

// The layer selector's text as a count: its integer part, 0 when it is empty or not a number.
int parseLayerCount(const std::string& text);

// One collection run over the seeds and layers. `run` is called on a worker thread;
// `requestStop` and `retryNow` from any other.
class KeywordCollector {
  public:
    KeywordCollector(CollectorView& view, CollectorBackend& backend, CollectOptions options = {},
                     CollectorJournal* journal = nullptr);

    enum class Outcome { Completed, NoKeywords, NoBrowser, Stopped, Blocked };
    Outcome run();

    // The run writes nothing more to the view (but a call under way) and returns promptly.
    void requestStop();
    [[nodiscard]] bool stopRequested() const { return stopped_.load(); }
    // While the run waits on a block page: try again now instead of at the next poll.
    void retryNow();

    // Pages fetched from the service by this run (saved ones and blocked answers not counted).
    [[nodiscard]] std::size_t pagesFetched() const { return pagesFetched_.load(); }

    static constexpr const char* kDoneStatus = "运行状态：任务完成";
    static constexpr const char* kStoppedStatus = "运行状态：任务停止";
    static constexpr const char* kNoKeywordsStatus = "运行状态：请输入关键词再开始采集！";
    static constexpr const char* kNoBrowserMessage = "请点击打开浏览器按钮，再重试！";
    static constexpr const char* kBlockStatus = "运行状态：检测到验证页面，请在浏览器中完成验证";

  private:
    struct Run;
    class Layer;
    bool collectSeed(Run& run, const std::string& seed, int seedNumber);
    void listLayerWords(Run& run, const std::string& seed, int layer);
    // Waits until `word`'s page is no longer a block page; false when the run ends instead.
    bool passBlock(Run& run, const std::string& word, RelatedPage& page);
    [[nodiscard]] bool shown(const std::string& word, RegexObject& regex) const;
    void scrollAndPause();
    // Every write to the view goes through here: dropped once a stop was requested.
    template <typename Write>
    bool write(Write&& write);

    CollectorView& view_;
    CollectorBackend& backend_;
    const CollectOptions options_;
    CollectorJournal* journal_;
    std::atomic<bool> stopped_{false};
    std::atomic<std::size_t> pagesFetched_{0};
    // Wakes the block-page poll (retryNow, requestStop).
    std::mutex retryMutex_;
    std::condition_variable retrySignal_;
    bool retryAsked_ = false;
};

std::string collectStatusText(size_t seedCount, int seedNumber, const std::string& seed, int layer,
                              size_t wordNumber, size_t layerSize);

}  // namespace qm
