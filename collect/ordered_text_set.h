#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

// An insertion-ordered set of texts compared byte for byte. Removal leaves a hole that `keys`
// skips, so add and remove stay O(1) however long a run grows; holes are compacted when they
// outnumber the live entries.
class OrderedTextSet {
  public:
    // Appends `text` unless an equal text is present; true when it was added.
    bool add(std::string_view text);
    // Removes the equal text if present; later texts keep their order.
    void remove(std::string_view text);
    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] size_t size() const { return index_.size(); }
    [[nodiscard]] bool contains(std::string_view text) const;
    void clear();

  private:
    void compact();

    std::vector<std::string> entries_;  // insertion order; removed entries are empty
    std::vector<bool> live_;
    std::unordered_map<std::string, size_t> index_;  // text -> position in entries_
};

}  // namespace qm
