#pragma once

// A run's results, kept once: the run appends its rows from its own thread, and every reader
// (the window's list, the clipboard, the CSV, Excel and mind-map exports, the past runs'
// figures) reads them here, so that none of them can tell a different story of the run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// One listed word.
struct ResultRow {
    std::size_t number = 0;  // the run's listing order, from 1
    std::string word;
    std::string seed;
    int layer = 0;
    // The word whose page first gave this one; empty for a seed's own row and for a run
    // without the parent column.
    std::string parent;

    bool operator==(const ResultRow&) const = default;
};

// The row as cells (number, word, seed, layer and, with the parent column, the parent), as
// the rows file, the list and the exports lay it out.
[[nodiscard]] std::vector<std::string> resultCells(const ResultRow& row, bool withParent);
// The reverse; nullopt for fewer than four cells or a number or layer that is not one. A
// fifth cell is the parent.
[[nodiscard]] std::optional<ResultRow> resultRowFromCells(const std::vector<std::string>& cells);

// The rows of one run, in the order they were listed. Any thread: every call takes the store's
// own lock for its copy and nothing else; listeners run after it is released.
class ResultStore {
  public:
    // `withParent`: the rows carry the parent column (fixed for the run).
    explicit ResultStore(bool withParent = false) : withParent_(withParent) {}
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    [[nodiscard]] bool withParent() const { return withParent_; }

    // Adds a row at the end and tells the listeners (on this thread) the new row count.
    void append(ResultRow row);
    [[nodiscard]] std::size_t size() const;
    // Rows `first` .. `first + count - 1` (0-based); fewer at the end.
    [[nodiscard]] std::vector<ResultRow> rows(std::size_t first, std::size_t count) const;
    // Every row, as a copy taken at once.
    [[nodiscard]] std::vector<ResultRow> snapshot() const;

    // Told of every append with the row count after it. A listener must not wait for a thread
    // that may be appending; a call under way may still finish after `unsubscribe`.
    using Listener = std::function<void(std::size_t rowCount)>;
    using ListenerId = std::uint64_t;
    [[nodiscard]] ListenerId subscribe(Listener listener);
    void unsubscribe(ListenerId id);

  private:
    const bool withParent_;
    mutable std::mutex mutex_;
    std::vector<ResultRow> rows_;
    std::vector<std::pair<ListenerId, std::shared_ptr<const Listener>>> listeners_;
    ListenerId nextListener_ = 1;
};

}  // namespace qm
