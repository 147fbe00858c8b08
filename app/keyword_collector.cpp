#include "app/keyword_collector.h"

#include <chrono>
#include <cstdlib>

#include "app/ordered_text_set.h"
#include "support/message_pump.h"
#include "support/regex_object.h"

namespace qm {
namespace {
constexpr std::chrono::milliseconds kRowPause{10};
}

struct KeywordCollector::Run {
    std::vector<std::string> seeds;
    std::string cookieHeader;
    OrderedTextSet listedWords;
    OrderedTextSet foundWords;
    std::vector<std::string> layerWords;
    RegexObject regex;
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

KeywordCollector::KeywordCollector(CollectorView& view, CollectorBackend& backend)
    : view_(view), backend_(backend) {}

template <typename Write>
bool KeywordCollector::write(Write&& write) {
    std::lock_guard lock(gate_);
    if (stopped_.load()) return false;
    write();
    return true;
}

void KeywordCollector::requestStop() {
    {
        std::lock_guard lock(gate_);
        stopped_.store(true);
    }
    backend_.cancel();
}

void KeywordCollector::scrollAndPause() {
    write([&] { view_.scrollToEnd(); });
    waitPumping([&] { return stopped_.load(); }, kRowPause);
    write([&] { view_.scrollToEnd(); });
}

KeywordCollector::Outcome KeywordCollector::run() {
    Run run;
    if (view_.keywordText().empty()) {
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
    run.seeds = splitSeedText(view_.keywordText());
    for (size_t i = 0; i < run.seeds.size() && !stopped_; ++i) {
        collectSeed(run, run.seeds[i], static_cast<int>(i + 1));
    }
    if (stopped_) return Outcome::Stopped;
    scrollAndPause();
    const bool finished = write([&] {
        view_.enableStart();
        view_.setStatus(kDoneStatus);
    });
    return finished ? Outcome::Completed : Outcome::Stopped;
}

void KeywordCollector::collectSeed(Run& run, const std::string& seed, int seedNumber) {
    run.foundWords.clear();
    run.foundWords.add(seed);
    run.layerWords = run.foundWords.keys();
    const int layers = parseLayerCount(view_.layerText());
    for (int layer = 1; layer <= layers && !stopped_; ++layer) {
        // Words of this layer are fetched from a snapshot: the set grows while they are fetched.
        const std::vector<std::string> snapshot = run.layerWords;
        // The layer's words follow the found set after every related word. Nothing else
        // changes the set until the layer is listed, so one copy after the fetches is the same
        // list without copying the whole set per word.
        bool wordsAdded = false;
        for (size_t k = 0; k < snapshot.size() && !stopped_; ++k) {
            write([&] {
                view_.setStatus(collectStatusText(run.seeds.size(), seedNumber, seed, layer, k + 1,
                                                  snapshot.size()));
            });
            for (const std::string& word :
                 backend_.relatedWords(snapshot[k], run.cookieHeader, run.regex)) {
                if (stopped_) return;
                run.foundWords.add(word);
                run.foundWords.remove(seed);
                wordsAdded = true;
            }
        }
        if (stopped_) return;
        if (wordsAdded) run.layerWords = run.foundWords.keys();
        if (run.layerWords.empty()) continue;
        listLayerWords(run, seed, layer);
    }
}

void KeywordCollector::listLayerWords(Run& run, const std::string& seed, int layer) {
    for (const std::string& word : run.layerWords) {
        if (stopped_) return;
        if (!run.listedWords.add(word)) continue;
        write([&] {
            const int number = view_.rowCount() + 1;
            view_.appendRow({std::to_string(number), word, seed, std::to_string(layer)});
        });
        scrollAndPause();
        run.foundWords.remove(word);
    }
}

}  // namespace qm
