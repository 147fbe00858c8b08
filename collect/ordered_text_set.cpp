/*
 * Keeps insertion order with a vector of entries plus a parallel live flag, and finds texts
 * through a hash map from text to entry position. Removing a text only marks a hole and frees its
 * copy; compact later rebuilds the vector and rewrites every position in the map.
 */
#include "collect/ordered_text_set.h"

namespace qm {

bool OrderedTextSet::add(std::string_view text) {
    auto [it, inserted] = index_.try_emplace(std::string(text), entries_.size());
    if (!inserted) return false;
    entries_.emplace_back(text);
    live_.push_back(true);
    return true;
}

void OrderedTextSet::remove(std::string_view text) {
    auto it = index_.find(std::string(text));
    if (it == index_.end()) return;
    live_[it->second] = false;
    entries_[it->second].clear();
    index_.erase(it);
    // Compacts only past 32 slots and only once live entries drop below half: with 40 slots, the
    // removal that leaves 19 live texts triggers it.
    if (entries_.size() > 32 && index_.size() * 2 < entries_.size()) compact();
}

std::vector<std::string> OrderedTextSet::keys() const {
    std::vector<std::string> out;
    out.reserve(index_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (live_[i]) out.push_back(entries_[i]);
    }
    return out;
}

bool OrderedTextSet::contains(std::string_view text) const {
    return index_.find(std::string(text)) != index_.end();
}

void OrderedTextSet::clear() {
    entries_.clear();
    live_.clear();
    index_.clear();
}

void OrderedTextSet::compact() {
    std::vector<std::string> kept;
    kept.reserve(index_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!live_[i]) continue;
        index_[entries_[i]] = kept.size();
        kept.push_back(std::move(entries_[i]));
    }
    entries_ = std::move(kept);
    live_.assign(entries_.size(), true);
}

}  // namespace qm
