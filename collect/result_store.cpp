/*
 * Turns result rows into cells and back, and keeps a run's rows behind one mutex that each call
 * holds only while it copies. append copies the listener list under the lock and calls the
 * listeners after releasing it, so a listener may read the store without deadlocking. The
 * shared_ptr keeps each listener alive through a call even if it is unsubscribed meanwhile.
 */
#include "collect/result_store.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace qm {
namespace {

constexpr std::size_t kCellsWithoutParent = 4;

template <typename Number>
std::optional<Number> parsedNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, overflow and trailing characters: "12x" and "" both give nullopt.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<std::string> resultCells(const ResultRow& row, bool withParent) {
    std::vector<std::string> cells = {std::to_string(row.number), row.word, row.seed,
                                      std::to_string(row.layer)};
    if (withParent) cells.push_back(row.parent);
    return cells;
}

std::optional<ResultRow> resultRowFromCells(const std::vector<std::string>& cells) {
    if (cells.size() < kCellsWithoutParent) return std::nullopt;
    const std::optional<std::size_t> number = parsedNumber<std::size_t>(cells[0]);
    const std::optional<int> layer = parsedNumber<int>(cells[3]);
    if (!number || !layer) return std::nullopt;
    ResultRow row{*number, cells[1], cells[2], *layer, {}};
    // Cells beyond the fifth are ignored.
    if (cells.size() > kCellsWithoutParent) row.parent = cells[kCellsWithoutParent];
    return row;
}

void ResultStore::append(ResultRow row) {
    std::vector<std::shared_ptr<const Listener>> listeners;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        rows_.push_back(std::move(row));
        count = rows_.size();
        listeners.reserve(listeners_.size());
        for (const auto& entry : listeners_) listeners.push_back(entry.second);
    }
    // Listeners run on the appending thread with the count taken under the lock; a listener that
    // reads rows may see more than that count if another append followed.
    for (const auto& listener : listeners) (*listener)(count);
}

std::size_t ResultStore::size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

std::vector<ResultRow> ResultStore::rows(std::size_t first, std::size_t count) const {
    std::lock_guard lock(mutex_);
    if (first >= rows_.size()) return {};
    // min clamps count to what remains: with 10 rows, rows(8, 5) returns rows 8 and 9.
    const std::size_t end = first + std::min(count, rows_.size() - first);
    return {rows_.begin() + static_cast<std::ptrdiff_t>(first),
            rows_.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::vector<ResultRow> ResultStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

ResultStore::ListenerId ResultStore::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    const ListenerId id = nextListener_++;
    listeners_.emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
    return id;
}

void ResultStore::unsubscribe(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace qm
