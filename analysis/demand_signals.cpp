/*
 * Builds each word's demand signal page by page: addPage counts a page's related list once per
 * page word, and signalOf reads the totals so far.
 */
#include "analysis/demand_signals.h"

namespace qm {

bool DemandSignals::addPage(const std::string& word, const std::vector<std::string>& related) {
    if (!pagesCounted_.insert(word).second) return false;
    // Each new page gets the next 1-based number, which lastPage is compared with to skip a word's
    // repeats within this same page.
    const std::size_t page = pagesCounted_.size();
    for (std::size_t place = 1; place <= related.size(); ++place) {
        Entry& entry = entries_[related[place - 1]];
        if (entry.lastPage == page) continue;  // a word twice in one list counts at its first place
        entry.lastPage = page;
        ++entry.signal.mentions;
        if (entry.signal.bestPosition == 0 || place < entry.signal.bestPosition) {
            entry.signal.bestPosition = place;
        }
    }
    return true;
}

DemandSignal DemandSignals::signalOf(const std::string& word) const {
    const auto entry = entries_.find(word);
    return entry == entries_.end() ? DemandSignal{} : entry->second.signal;
}

}  // namespace qm
