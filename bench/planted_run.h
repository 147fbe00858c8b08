#pragma once

// A collection run over the planted-topics graph, in the process: the run's own walk
// (KeywordCollector: seeds, layers, de-duplication) with a backend that reads the planted pages
// directly instead of over HTTP, its pages and rows kept as the run's files would keep them.
// The topic-groups test and bench both score groups on it.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analysis/topic_groups.h"
#include "collect/keyword_collector.h"
#include "demo/planted_topics.h"

namespace qm::bench {

struct PlantedRunOptions {
    PlantedTopicsOptions planted{};
    int wordsPerPage = 10;
    int layers = 3;
};

struct PlantedRun {
    TopicGroupInput input;          // rows with their mentions, pages, layer-1 seeds
    std::vector<int> plantedTopic;  // per row
};

namespace planted_run_detail {

class PlantedBackend : public CollectorBackend {
  public:
    explicit PlantedBackend(const PlantedRunOptions& options) : options_(options) {}
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    RelatedPage fetchRelated(const std::string& word, const std::string& /*cookieHeader*/,
                             RegexObject& /*regex*/) override {
        RelatedPage page;
        page.words = planted_topics::relatedWords(word, options_.wordsPerPage, options_.planted);
        return page;
    }

  private:
    const PlantedRunOptions& options_;
};

class RowsView : public RunEvents {
  public:
    void rowListed(const std::vector<std::string>& cells) override { rows.push_back(cells); }

    std::vector<std::vector<std::string>> rows;  // number, word, seed, layer
};

class PagesJournal : public CollectorJournal {
  public:
    Status begin(const CollectOptions& /*options*/) override { return {}; }
    std::string location() const override { return {}; }
    std::optional<std::vector<std::string>> savedPage(const std::string& /*word*/) override {
        return std::nullopt;
    }
    Status pageFetched(std::size_t /*index*/, const std::string& word,
                       const std::vector<std::string>& words) override {
        pages.push_back(FetchedPage{word, words});
        return {};
    }
    Status rowListed(const std::vector<std::string>& /*cells*/) override { return {}; }
    Status finish(const RunSummary& /*summary*/) override { return {}; }

    std::vector<FetchedPage> pages;
};

}  // namespace planted_run_detail

// Walks every topic's seed (its name); empty when the options are not valid.
inline PlantedRun walkPlantedTopics(const PlantedRunOptions& options) {
    PlantedRun run;
    std::vector<std::string> seeds = planted_topics::seedWords(options.planted);
    if (seeds.empty()) return run;
    std::string keywords;
    for (const std::string& seed : seeds) keywords += (keywords.empty() ? "" : "\r\n") + seed;
    planted_run_detail::RowsView view;
    planted_run_detail::PlantedBackend backend(options);
    planted_run_detail::PagesJournal journal;
    CollectOptions collect;
    collect.pauseAfterRow = false;
    KeywordCollector collector(view, backend, runPlanOf(keywords, std::to_string(options.layers)),
                               collect, &journal);
    if (collector.run() != RunOutcome::Completed) return run;

    std::vector<std::string> words;
    for (const std::vector<std::string>& row : view.rows) {
        words.push_back(row[1]);
        if (row[3] == "1" && std::find(run.input.seeds.begin(), run.input.seeds.end(), row[2]) ==
                                 run.input.seeds.end()) {
            run.input.seeds.push_back(row[2]);
        }
        run.plantedTopic.push_back(planted_topics::topicOf(row[1], options.planted));
    }
    std::vector<std::size_t> mentions = countMentions(words, journal.pages);
    for (std::size_t row = 0; row < words.size(); ++row) {
        run.input.words.push_back(ListedWord{words[row], mentions[row]});
    }
    run.input.pages = std::move(journal.pages);
    return run;
}

}  // namespace qm::bench
