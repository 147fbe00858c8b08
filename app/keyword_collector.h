#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

class RegexObject;

// The window (or the command line) as the collection run sees it. Reads come first in a run;
// writes are forwarded only until a stop was requested.
class CollectorView {
  public:
    virtual ~CollectorView() = default;
    virtual std::string keywordText() = 0;
    virtual std::string layerText() = 0;
    virtual void clearRows() = 0;
    // Appends a row of four cells (number, word, seed, layer); the number is the row count
    // after the append, which the run computes from `rowCount`.
    virtual void appendRow(const std::vector<std::string>& cells) = 0;
    [[nodiscard]] virtual int rowCount() = 0;
    virtual void scrollToEnd() = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void enableStart() = 0;
    virtual void showError(const std::string& text) = 0;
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
    // The related words of `word`'s result page, in page order, duplicates kept.
    virtual std::vector<std::string> relatedWords(const std::string& word,
                                                  const std::string& cookieHeader,
                                                  RegexObject& regex) = 0;
    // Abandons a fetch in progress so that a stop request ends the run promptly.
    virtual void cancel() {}
};

// Splits the keyword box's text at "\r\n": empty pieces in the middle count, a separator at
// the very end adds none, an empty text gives no piece.
std::vector<std::string> splitSeedText(const std::string& text);

// The layer selector's text as a count: its integer part, 0 when it is empty or not a number.
int parseLayerCount(const std::string& text);

// One collection run over the seeds and layers. `run` is called on a worker thread;
// `requestStop` from any other: afterwards the run writes nothing more to the view and
// returns at its next wait.
class KeywordCollector {
  public:
    KeywordCollector(CollectorView& view, CollectorBackend& backend);

    enum class Outcome { Completed, NoKeywords, NoBrowser, Stopped };
    Outcome run();

    void requestStop();
    [[nodiscard]] bool stopRequested() const { return stopped_.load(); }

    static constexpr const char* kDoneStatus = "运行状态：任务完成";
    static constexpr const char* kStoppedStatus = "运行状态：任务停止";
    static constexpr const char* kNoKeywordsStatus = "运行状态：请输入关键词再开始采集！";
    static constexpr const char* kNoBrowserMessage = "请点击打开浏览器按钮，再重试！";

  private:
    struct Run;
    void collectSeed(Run& run, const std::string& seed, int seedNumber);
    void listLayerWords(Run& run, const std::string& seed, int layer);
    void scrollAndPause();
    // Every write goes through here: it is dropped once a stop was requested, and the gate
    // lock makes `requestStop` wait for a write already under way.
    template <typename Write>
    bool write(Write&& write);

    CollectorView& view_;
    CollectorBackend& backend_;
    std::atomic<bool> stopped_{false};
    std::mutex gate_;
};

std::string collectStatusText(size_t seedCount, int seedNumber, const std::string& seed, int layer,
                              size_t wordNumber, size_t layerSize);

}  // namespace qm
