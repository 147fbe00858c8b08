#include "app/keyword_collector.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <unordered_map>

#include "app/fetch_slots.h"
#include "app/ordered_text_set.h"
#include "support/message_pump.h"
#include "support/regex_object.h"

namespace qm {
namespace {
constexpr std::chrono::milliseconds kRowPause{10};
// How often a run that waits on a block page tries again.
constexpr std::chrono::seconds kBlockPoll{5};

std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}
}  // namespace

struct KeywordCollector::Run {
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
    int shownRows = 0;
    bool blocked = false;  // ended on a block page (BlockAction::Stop)
    std::unique_ptr<FetchSlots> slots;
};

// A fetch of the current layer, started and not yet taken.
struct PendingPage {
    std::size_t index = 0;
    std::optional<std::vector<std::string>> saved;  // from an earlier run: not fetched
    std::future<RelatedPage> page;
    int cookieGeneration = 0;
};

std::vector<std::string> splitSeedText(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return pieces;
}

int parseLayerCount(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || !(value >= 0) || value > 1e6) return 0;
    return static_cast<int>(value);
}

std::string collectStatusText(size_t seedCount, int seedNumber, const std::string& seed, int layer,
                              size_t wordNumber, size_t layerSize) {
    return "运行状态：共" + std::to_string(seedCount) + "个关键词，正在采集第" +
           std::to_string(seedNumber) + "个关键词" + seed + "第" + std::to_string(layer) + "层（" +
           std::to_string(wordNumber) + "/" + std::to_string(layerSize) + "），请稍后...";
}

KeywordCollector::KeywordCollector(CollectorView& view, CollectorBackend& backend,
                                   CollectOptions options, CollectorJournal* journal)
    : view_(view), backend_(backend), options_(std::move(options)), journal_(journal) {}

template <typename Write>
bool KeywordCollector::write(Write&& write) {
    if (stopped_.load()) return false;
    write();
    return true;
}

void KeywordCollector::requestStop() {
    stopped_.store(true);
    {
        // Taken so that a poll between its check and its wait still sees the stop.
        std::lock_guard lock(retryMutex_);
    }
    retrySignal_.notify_all();
    backend_.cancel();
}

void KeywordCollector::retryNow() {
    {
        std::lock_guard lock(retryMutex_);
        retryAsked_ = true;
    }
    retrySignal_.notify_all();
}

void KeywordCollector::scrollAndPause() {
    write([&] { view_.scrollToEnd(); });
    if (!options_.pauseAfterRow) return;
    waitPumping([&] { return stopped_.load(); }, kRowPause);
    write([&] { view_.scrollToEnd(); });
}

KeywordCollector::Outcome KeywordCollector::run() {
    Run run;
    const std::string keywordText = view_.keywordText();
    const std::string layerText = view_.layerText();
    if (keywordText.empty()) {
        write([&] {
            view_.enableStart();
            view_.setStatus(kNoKeywordsStatus);
        });
        return Outcome::NoKeywords;
    }
    write([&] { view_.clearRows(); });
    if (!backend_.refreshPageTargets()) {
        const bool shown = write([&] {
            view_.showError(kNoBrowserMessage);
            view_.enableStart();
        });
        return shown ? Outcome::NoBrowser : Outcome::Stopped;
    }
    run.cookieHeader = backend_.cookieHeader();
    run.seeds = splitSeedText(keywordText);
    run.layers = parseLayerCount(layerText);
    run.slots = std::make_unique<FetchSlots>(options_.parallel, options_.delay, stopped_);
    for (size_t i = 0; i < run.seeds.size(); ++i) {
        if (!collectSeed(run, run.seeds[i], static_cast<int>(i + 1))) break;
    }
    run.slots.reset();  // the slots' fetches end promptly after a stop (the backend cancels)
    if (stopped_) return Outcome::Stopped;
    if (run.blocked) {
        write([&] { view_.enableStart(); });
        return Outcome::Blocked;
    }
    scrollAndPause();
    const bool finished = write([&] {
        view_.enableStart();
        view_.setStatus(kDoneStatus);
    });
    return finished ? Outcome::Completed : Outcome::Stopped;
}

bool KeywordCollector::collectSeed(Run& run, const std::string& seed, int seedNumber) {
    run.foundWords.clear();
    run.foundWords.add(seed);
    run.layerWords = run.foundWords.keys();
    run.parents.clear();
    const std::size_t slots = static_cast<std::size_t>(std::max(options_.parallel, 1));
    for (int layer = 1; layer <= run.layers; ++layer) {
        if (stopped_) return false;
        // Words of this layer are fetched from a snapshot: the set grows while they are fetched.
        const std::vector<std::string> snapshot = run.layerWords;
        std::deque<PendingPage> pending;
        std::size_t next = 0;
        // Fetches start in word order, each announced by its status line, and up to `slots`
        // run at once; results are taken in the same order below.
        auto startFetches = [&] {
            while (next < snapshot.size() && pending.size() < slots && !stopped_) {
                const std::string& word = snapshot[next];
                write([&] {
                    view_.setStatus(collectStatusText(run.seeds.size(), seedNumber, seed, layer,
                                                      next + 1, snapshot.size()));
                });
                PendingPage fetch;
                fetch.index = run.pageIndex++;
                if (journal_ != nullptr) fetch.saved = journal_->savedPage(fetch.index, word);
                if (!fetch.saved) {
                    fetch.cookieGeneration = run.cookieGeneration;
                    fetch.page = run.slots->start(
                        [this, word, cookies = run.cookieHeader](RegexObject& regex) {
                            return backend_.fetchRelated(word, cookies, regex);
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
        startFetches();
        for (std::size_t k = 0; k < snapshot.size(); ++k) {
            if (stopped_ || pending.empty()) return false;
            PendingPage fetch = std::move(pending.front());
            pending.pop_front();
            std::vector<std::string> words;
            if (fetch.saved) {
                words = std::move(*fetch.saved);
            } else {
                RelatedPage page = fetch.page.get();
                if (stopped_) return false;
                if (page.blocked && fetch.cookieGeneration != run.cookieGeneration) {
                    page = backend_.fetchRelated(snapshot[k], run.cookieHeader, run.regex);
                }
                if (page.blocked && !passBlock(run, snapshot[k], page)) return false;
                ++pagesFetched_;
                if (journal_ != nullptr)
                    journal_->pageFetched(fetch.index, snapshot[k], page.words);
                words = std::move(page.words);
            }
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
        if (wordsAdded) run.layerWords = run.foundWords.keys();
        if (run.layerWords.empty()) continue;
        listLayerWords(run, seed, layer);
    }
    return !stopped_;
}

bool KeywordCollector::passBlock(Run& run, const std::string& word, RelatedPage& page) {
    write([&] {
        view_.setStatus(kBlockStatus);
        view_.showBlockPage(page.url);
    });
    if (options_.onBlock == BlockAction::Stop) {
        run.blocked = true;
        return false;
    }
    while (true) {
        {
            std::unique_lock lock(retryMutex_);
            retrySignal_.wait_for(lock, kBlockPoll, [&] { return retryAsked_ || stopped_.load(); });
            retryAsked_ = false;
        }
        if (stopped_) return false;
        // The check passed in the browser shows as a new cookie.
        if (backend_.refreshPageTargets()) {
            run.cookieHeader = backend_.cookieHeader();
            ++run.cookieGeneration;
        }
        page = backend_.fetchRelated(word, run.cookieHeader, run.regex);
        if (stopped_) return false;
        if (!page.blocked) {
            write([&] { view_.blockPassed(); });
            return true;
        }
    }
}

bool KeywordCollector::shown(const std::string& word, RegexObject& regex) const {
    const std::size_t length = characterCount(word);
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

void KeywordCollector::listLayerWords(Run& run, const std::string& seed, int layer) {
    for (const std::string& word : run.layerWords) {
        if (stopped_) return;
        if (!run.listedWords.add(word)) continue;
        // A word left out by the filters still counts as listed: the walk does not change.
        if (shown(word, run.regex)) {
            std::vector<std::string> cells = {std::to_string(++run.shownRows), word, seed,
                                              std::to_string(layer)};
            if (journal_ != nullptr) journal_->rowListed(cells);
            if (options_.withParent) {
                // The seed listed as its own row came from no page.
                const auto parent = run.parents.find(word);
                cells.push_back(word == seed || parent == run.parents.end() ? std::string()
                                                                            : parent->second);
            }
            write([&] { view_.appendRow(cells); });
            scrollAndPause();
        }
        run.foundWords.remove(word);
    }
}

}  // namespace qm
