#include "collect/keyword_collector.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <unordered_map>

#include "collect/fetch_slots.h"
#include "collect/ordered_text_set.h"
#include "support/message_pump.h"
#include "support/regex_object.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {
namespace {
constexpr std::chrono::milliseconds kRowPause{10};
// How often a run that waits on a block page tries again.
constexpr std::chrono::seconds kBlockPoll{5};
}  // namespace

// What one walk keeps while it runs: the seeds, the words found so far, the cookies.
struct KeywordCollector::WalkState {
    std::vector<std::string> seeds;
    int layers = 0;
    std::string cookieHeader;
    // Counts the times the cookies were read again: a page fetched with older cookies that
    // meets a block is fetched again with the new ones before the run waits.
    int cookieGeneration = 0;
    OrderedTextSet listedWords;
    OrderedTextSet foundWords;
    std::vector<std::string> layerWords;
    // For the current seed: the word whose page first gave each found word.
    std::unordered_map<std::string, std::string> parents;
    // The run thread's own: filters and fetches while waiting on a block page.
    RegexObject regex;
    std::size_t pageIndex = 0;  // the next page's place in the walk
    std::size_t shownRows = 0;
    bool blocked = false;         // ended on a block page (BlockAction::Stop)
    bool formatChanged = false;   // ended by the format alarm
    int pagesWithoutHeading = 0;  // fetched in a row
    // Fetches at once and the pause before each: the options', until a block slows them.
    std::size_t slotLimit = 1;
    DelayRange delay;
    bool slowed = false;
    bool filesFailed = false;
    // Page records held back while pages without the heading come in a row (recordPage).
    struct PageRecord {
        std::size_t index;
        std::string word;
        std::optional<std::vector<std::string>> words;
    };
    std::vector<PageRecord> heldRecords;
    // The run's files to write; null without them or once they could not be written.
    CollectorJournal* journal = nullptr;
    // Where saved pages come from: the journal given, even when its files cannot be written
    // (a resume on a full disk still replays what it saved).
    CollectorJournal* saved = nullptr;
    std::unique_ptr<FetchSlots> slots;
};

// A fetch of the current layer, started and not yet taken.
struct KeywordCollector::PendingPage {
    std::size_t index = 0;
    std::optional<std::vector<std::string>> saved;  // from an earlier run: not fetched
    std::future<RelatedPage> page;
    int cookieGeneration = 0;
};

int parseLayerCount(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || !(value >= 0) || value > 1e6) return 0;
    return static_cast<int>(value);
}

std::string finishedStatusText(const RunSummary& summary) {
    switch (summary.outcome) {
        case RunOutcome::Completed:
            if (summary.failedPages == 0) return KeywordCollector::kDoneStatus;
            return std::string(KeywordCollector::kDoneStatus) + "（" +
                   std::to_string(summary.failedPages) + "个页面失败）";
        case RunOutcome::NoKeywords:
            return KeywordCollector::kNoKeywordsStatus;
        case RunOutcome::Stopped:
            return KeywordCollector::kStoppedStatus;
        case RunOutcome::Blocked:
            return KeywordCollector::kBlockStoppedStatus;
        case RunOutcome::PageFormatChanged:
            return KeywordCollector::kFormatChangedStatus;
        case RunOutcome::NoBrowser:
            break;
    }
    return {};
}

std::string collectStatusText(size_t seedCount, int seedNumber, const std::string& seed, int layer,
                              size_t wordNumber, size_t layerSize) {
    return "运行状态：共" + std::to_string(seedCount) + "个关键词，正在采集第" +
           std::to_string(seedNumber) + "个关键词" + seed + "第" + std::to_string(layer) + "层（" +
           std::to_string(wordNumber) + "/" + std::to_string(layerSize) + "），请稍后...";
}

RunPlan runPlanOf(const std::string& keywordText, const std::string& layerText) {
    return {splitSeedText(keywordText), parseLayerCount(layerText)};
}

KeywordCollector::KeywordCollector(RunEvents& view, CollectorBackend& backend, RunPlan plan,
                                   CollectOptions options, CollectorJournal* journal)
    : view_(view),
      backend_(backend),
      plan_(std::move(plan)),
      options_(std::move(options)),
      journal_(journal) {}

template <typename Write>
bool KeywordCollector::write(Write&& write) {
    if (stopped_.load()) return false;
    write();
    return true;
}

void KeywordCollector::requestStop() {
    stopped_.store(true);
    wait_.wakeAll();
    backend_.cancel();
}

void KeywordCollector::retryNow() {
    retryAsked_.store(true);
    wait_.wakeAll();
}

void KeywordCollector::pauseAfterRow() {
    if (options_.pauseAfterRow) waitPumping([&] { return stopped_.load(); }, kRowPause);
}

bool KeywordCollector::sleepUnlessStopped(std::chrono::milliseconds pause) {
    return !wait_.waitFor(pause, [&] { return stopped_.load() || ending_.load(); });
}

void KeywordCollector::endEarly(WalkState& run) {
    ending_.store(true);
    wait_.wakeAll();
    run.slots->dropQueued();
    backend_.cancel();
}

void KeywordCollector::slowDown(WalkState& run) {
    run.slowed = true;
    run.slotLimit = std::max<std::size_t>(1, run.slotLimit / 2);
    // At least twice the pause, and at least a second or two where there was none.
    run.delay.minMs = std::min(kMaxDelayMs, std::max(run.delay.minMs * 2, 1000));
    run.delay.maxMs = std::min(kMaxDelayMs, std::max(run.delay.maxMs * 2, 2000));
    run.slots->setDelay(run.delay);
    const int parallel = static_cast<int>(run.slotLimit);
    trace(TraceArea::Collect, "slowed down after a block page: " + std::to_string(parallel) +
                                  " at once, " + std::to_string(run.delay.minMs) + "-" +
                                  std::to_string(run.delay.maxMs) + " ms");
    if (run.journal != nullptr) journalWrite(run, run.journal->slowedDown(parallel, run.delay));
    write([&] { view_.runSlowedDown(parallel, run.delay); });
}

void KeywordCollector::recordPage(WalkState& run, std::size_t index, const std::string& word,
                                  const std::optional<std::vector<std::string>>& words) {
    if (run.journal == nullptr) return;
    if (run.pagesWithoutHeading > 0) {
        run.heldRecords.push_back({index, word, words});
        return;
    }
    flushRecords(run);
    journalWrite(run, words ? run.journal->pageFetched(index, word, *words)
                            : run.journal->pageFailed(index, word));
}

void KeywordCollector::flushRecords(WalkState& run) {
    std::vector<WalkState::PageRecord> held = std::move(run.heldRecords);
    run.heldRecords.clear();
    for (const WalkState::PageRecord& record : held) {
        if (run.journal == nullptr) return;
        journalWrite(run, record.words
                              ? run.journal->pageFetched(record.index, record.word, *record.words)
                              : run.journal->pageFailed(record.index, record.word));
    }
}

RelatedPage KeywordCollector::fetchWithRetries(const std::string& word, const std::string& cookies,
                                               RegexObject& regex) {
    RelatedPage page = backend_.fetchRelated(word, cookies, regex);
    for (const std::chrono::milliseconds pause : options_.retryPauses) {
        if (!page.failed() || stopped_ || ending_) break;
        trace(TraceArea::Collect, "\"" + word + "\" failed (" + page.failure +
                                      "); trying again in " + std::to_string(pause.count()) +
                                      " ms");
        if (!sleepUnlessStopped(pause)) break;
        page = backend_.fetchRelated(word, cookies, regex);
    }
    return page;
}

void KeywordCollector::journalWrite(WalkState& run, const Status& written) {
    if (written.ok() || run.journal == nullptr) return;
    // Rows after a gap would not be the run's rows: the files stay as they are.
    trace(TraceArea::Collect, "the run's files are left: " + written.text());
    run.journal = nullptr;
    run.filesFailed = true;
    filesFailed_ = true;
    write([&] { view_.journalFailed(written.text()); });
}

KeywordCollector::Outcome KeywordCollector::finish(WalkState& run, Outcome outcome) {
    // Pages held back for the format alarm are the run's pages unless the alarm ended it.
    if (outcome != Outcome::PageFormatChanged) flushRecords(run);
    RunSummary summary{outcome,    run.shownRows,  pagesFetched_.load(), failedPages_.load(),
                       run.slowed, run.filesFailed};
    if (run.journal != nullptr) journalWrite(run, run.journal->finish(summary));
    summary.filesFailed = run.filesFailed;
    if (outcome == Outcome::Stopped) return outcome;
    return write([&] { view_.runFinished(summary); }) ? outcome : Outcome::Stopped;
}

KeywordCollector::Outcome KeywordCollector::run() {
    WalkState run;
    if (plan_.seeds.empty()) return finish(run, Outcome::NoKeywords);
    // Nothing is written before the browser answered: a start without one leaves no files.
    if (!backend_.refreshPageTargets()) return finish(run, Outcome::NoBrowser);
    std::string savedTo;
    run.saved = journal_;
    if (journal_ != nullptr) {
        const Status made = journal_->begin(options_);
        if (made.ok()) {
            run.journal = journal_;
            savedTo = journal_->location();
        } else {
            run.filesFailed = true;
            filesFailed_ = true;
            write([&] { view_.journalFailed(made.text()); });
        }
    }
    write([&] { view_.runStarted(savedTo); });
    run.cookieHeader = backend_.cookieHeader();
    run.seeds = plan_.seeds;
    run.layers = plan_.layers;
    run.slotLimit = static_cast<std::size_t>(std::max(options_.parallel, 1));
    run.delay = options_.delay;
    run.slots = std::make_unique<FetchSlots>(options_.parallel, options_.delay, stopped_, wait_);
    for (size_t i = 0; i < run.seeds.size(); ++i) {
        if (!collectSeed(run, run.seeds[i], static_cast<int>(i + 1))) break;
    }
    run.slots.reset();  // the slots' fetches end promptly after a stop (the backend cancels)
    if (stopped_) return finish(run, Outcome::Stopped);
    if (run.formatChanged) return finish(run, Outcome::PageFormatChanged);
    return finish(run, run.blocked ? Outcome::Blocked : Outcome::Completed);
}

bool KeywordCollector::collectSeed(WalkState& run, const std::string& seed, int seedNumber) {
    run.foundWords.clear();
    run.foundWords.add(seed);
    run.layerWords = run.foundWords.keys();
    run.parents.clear();
    for (int layer = 1; layer <= run.layers; ++layer) {
        if (stopped_) return false;
        // Words of this layer are fetched from a snapshot: the set grows while they are fetched.
        const std::vector<std::string> snapshot = run.layerWords;
        pagesKnown_ += snapshot.size();
        std::deque<PendingPage> pending;
        std::size_t next = 0;
        // Fetches start in word order, each announced by its status line, and up to `slots`
        // run at once; results are taken in the same order below.
        auto startFetches = [&] {
            while (next < snapshot.size() && pending.size() < run.slotLimit && !stopped_) {
                const std::string& word = snapshot[next];
                write([&] {
                    std::string status = collectStatusText(run.seeds.size(), seedNumber, seed,
                                                           layer, next + 1, snapshot.size());
                    if (run.slowed) status += kSlowedStatusSuffix;
                    view_.statusChanged(status);
                });
                PendingPage fetch;
                fetch.index = run.pageIndex++;
                if (run.saved != nullptr) fetch.saved = run.saved->savedPage(word);
                if (!fetch.saved) {
                    fetch.cookieGeneration = run.cookieGeneration;
                    fetch.page = run.slots->start(
                        [this, word, cookies = run.cookieHeader](RegexObject& regex) {
                            return fetchWithRetries(word, cookies, regex);
                        });
                }
                pending.push_back(std::move(fetch));
                ++next;
            }
        };
        // The layer's words follow the found set after every related word. Nothing else
        // changes the set until the layer is listed, so one copy after the fetches is the same
        // list without copying the whole set per word.
        bool wordsAdded = false;
        std::size_t pagesRead = 0;  // pages of this layer that gave an answer
        startFetches();
        for (std::size_t k = 0; k < snapshot.size(); ++k) {
            if (stopped_ || pending.empty()) return false;
            PendingPage fetch = std::move(pending.front());
            pending.pop_front();
            std::vector<std::string> words;
            const PageTaken taken = takePage(run, fetch, snapshot[k], words);
            if (taken == PageTaken::RunEnds) return false;
            if (taken == PageTaken::Failed) {
                startFetches();
                continue;
            }
            ++pagesRead;
            for (std::string& word : words) {
                if (stopped_) return false;
                run.foundWords.add(word);
                run.foundWords.remove(seed);
                run.parents.try_emplace(std::move(word), snapshot[k]);
                wordsAdded = true;
            }
            startFetches();
        }
        if (stopped_) return false;
        // With no page of the layer read, the next layer would fetch the same words again and
        // list their words a layer late: this seed's walk ends here.
        if (pagesRead == 0) {
            trace(TraceArea::Collect, "every page of layer " + std::to_string(layer) + " of \"" +
                                          seed + "\" failed; going on with the next seed");
            return true;
        }
        if (wordsAdded) run.layerWords = run.foundWords.keys();
        if (run.layerWords.empty()) continue;
        listLayerWords(run, seed, layer);
    }
    return !stopped_;
}

KeywordCollector::PageTaken KeywordCollector::takePage(WalkState& run, PendingPage& fetch,
                                                       const std::string& word,
                                                       std::vector<std::string>& words) {
    if (fetch.saved) {
        words = std::move(*fetch.saved);
        return PageTaken::Words;
    }
    RelatedPage page = fetch.page.get();
    if (stopped_) return PageTaken::RunEnds;
    if (page.blocked && fetch.cookieGeneration != run.cookieGeneration) {
        page = fetchWithRetries(word, run.cookieHeader, run.regex);
    }
    if (page.blocked && !passBlock(run, word, page)) return PageTaken::RunEnds;
    if (page.failed()) {
        // Not listed; the state marks this copy of the word as failed, so a resumed run
        // fetches it again and a replay fails it where the run did.
        ++failedPages_;
        recordPage(run, fetch.index, word, std::nullopt);
        write([&] { view_.pageFailed(word, page.failure); });
        return PageTaken::Failed;
    }
    ++pagesFetched_;
    if (!page.withoutHeading) {
        run.pagesWithoutHeading = 0;
    } else if (++run.pagesWithoutHeading >= kPagesWithoutHeadingAlarm) {
        // Not "no related words" ten times: the page is not the one the run can read. The
        // held-back pages are not recorded, so a resume after a login fetches them again.
        trace(TraceArea::Collect, std::to_string(run.pagesWithoutHeading) +
                                      " pages in a row without the related-searches heading");
        run.heldRecords.clear();
        run.formatChanged = true;
        endEarly(run);
        return PageTaken::RunEnds;
    }
    recordPage(run, fetch.index, word, page.words);
    words = std::move(page.words);
    return PageTaken::Words;
}

bool KeywordCollector::passBlock(WalkState& run, const std::string& word, RelatedPage& page) {
    write([&] {
        view_.statusChanged(kBlockStatus);
        view_.blockPageMet(page.url);
    });
    if (options_.onBlock == BlockAction::Stop) {
        // The service refuses already: the fetches queued behind this one are not sent, those
        // waiting to retry give up and those under way are cancelled.
        run.blocked = true;
        endEarly(run);
        return false;
    }
    while (true) {
        (void)wait_.waitFor(kBlockPoll, [&] { return retryAsked_.load() || stopped_.load(); });
        retryAsked_.store(false);
        if (stopped_) return false;
        // The check passed in the browser shows as a new cookie.
        if (backend_.refreshPageTargets()) {
            run.cookieHeader = backend_.cookieHeader();
            ++run.cookieGeneration;
        }
        page = backend_.fetchRelated(word, run.cookieHeader, run.regex);
        if (stopped_) return false;
        // A failed try tells nothing of the check: the poll goes on.
        if (!page.blocked && !page.failed()) {
            write([&] { view_.blockPassed(); });
            if (options_.slowAfterBlock) slowDown(run);
            return true;
        }
    }
}

bool KeywordCollector::shown(const std::string& word, RegexObject& regex) const {
    const std::size_t length = TextCodec::utf8CharacterCount(word);
    if (options_.minLength > 0 && length < static_cast<std::size_t>(options_.minLength)) {
        return false;
    }
    if (options_.maxLength > 0 && length > static_cast<std::size_t>(options_.maxLength)) {
        return false;
    }
    auto matches = [&](const std::string& pattern) {
        return regex.execute(pattern, word, true, false, false) && regex.matchCount() > 0;
    };
    if (!options_.include.empty() && !matches(options_.include)) return false;
    return options_.exclude.empty() || !matches(options_.exclude);
}

void KeywordCollector::listLayerWords(WalkState& run, const std::string& seed, int layer) {
    for (const std::string& word : run.layerWords) {
        if (stopped_) return;
        if (!run.listedWords.add(word)) continue;
        // A word left out by the filters still counts as listed: the walk does not change.
        if (shown(word, run.regex)) {
            std::vector<std::string> cells = {std::to_string(++run.shownRows), word, seed,
                                              std::to_string(layer)};
            if (run.journal != nullptr) journalWrite(run, run.journal->rowListed(cells));
            if (options_.withParent) {
                // The seed listed as its own row came from no page.
                const auto parent = run.parents.find(word);
                cells.push_back(word == seed || parent == run.parents.end() ? std::string()
                                                                            : parent->second);
            }
            write([&] { view_.rowListed(cells); });
            pauseAfterRow();
        }
        run.foundWords.remove(word);
    }
}

}  // namespace qm
