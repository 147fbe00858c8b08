#pragma once

// How often a run's fetched pages point at a word, and how high: the demand signals of its
// rows, counted from the related lists the run saved, at no extra request.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm {

struct DemandSignal {
    // The number of distinct words whose page lists the word among its related words.
    std::size_t mentions = 0;
    // The smallest 1-based place of the word in those lists (its first place within a list);
    // 0 when mentions is 0.
    std::size_t bestPosition = 0;
};

// The signals of every word, built page by page as a run fetches them.
class DemandSignals {
  public:
    // Counts `related` as the related list of `word`'s page. A word's page counts once: a
    // later copy (the word fetched again) is ignored and false returned.
    bool addPage(const std::string& word, const std::vector<std::string>& related);

    // The signal of `word` from the pages added so far.
    [[nodiscard]] DemandSignal signalOf(const std::string& word) const;

  private:
    struct Entry {
        DemandSignal signal;
        std::size_t lastPage = 0;  // the page that counted it last (1-based), against repeats
    };
    std::unordered_set<std::string> pagesCounted_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qm
