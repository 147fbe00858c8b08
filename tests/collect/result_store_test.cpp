// A run's result store: rows as cells and back, reads that copy under the store's lock while
// other threads append, and listeners told of every append after the lock is released.

#include "collect/result_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

TEST(ResultStore, RowsTurnIntoCellsAndBack) {
    const ResultRow row{12, "手机壳", "手机", 2, "手机配件"};
    EXPECT_EQ(resultCells(row, false), (std::vector<std::string>{"12", "手机壳", "手机", "2"}));
    EXPECT_EQ(resultCells(row, true),
              (std::vector<std::string>{"12", "手机壳", "手机", "2", "手机配件"}));
    EXPECT_EQ(resultRowFromCells(resultCells(row, true)), row);
    ResultRow withoutParent = row;
    withoutParent.parent.clear();
    EXPECT_EQ(resultRowFromCells(resultCells(row, false)), withoutParent);

    // Cells that are no row: too few, or a number or layer that is not one.
    const std::vector<std::vector<std::string>> bad = {{},
                                                       {"1", "a", "b"},
                                                       {"x", "a", "b", "1"},
                                                       {"1", "a", "b", "one"},
                                                       {"-1", "a", "b", "1"},
                                                       {"1", "a", "b", "1 "},
                                                       {"", "a", "b", "1"}};
    for (const auto& cells : bad) {
        EXPECT_FALSE(resultRowFromCells(cells)) << ::testing::PrintToString(cells);
    }
}

TEST(ResultStore, ReadsClipAtTheEnd) {
    ResultStore store(true);
    EXPECT_TRUE(store.withParent());
    for (std::size_t n = 1; n <= 5; ++n) store.append({n, "w" + std::to_string(n), "s", 1, "s"});
    EXPECT_EQ(store.size(), 5u);
    const std::vector<ResultRow> middle = store.rows(1, 2);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(middle[0].word, "w2");
    EXPECT_EQ(middle[1].word, "w3");
    EXPECT_EQ(store.rows(4, 10).size(), 1u);
    EXPECT_TRUE(store.rows(5, 1).empty());
    EXPECT_TRUE(store.rows(99, 1).empty());
    EXPECT_EQ(store.snapshot().size(), 5u);
}

// Writers append from their threads while a reader copies; every listener call sees a count
// the store has reached, a listener may read the store (the lock is released by then), and an
// unsubscribed listener hears nothing more.
TEST(ResultStore, AppendsFromThreadsReachReadersAndListeners) {
    ResultStore store;
    std::atomic<std::size_t> calls{0};
    std::atomic<std::size_t> highest{0};
    std::atomic<bool> countBehind{false};
    const ResultStore::ListenerId id = store.subscribe([&](std::size_t rows) {
        ++calls;
        if (store.size() < rows) countBehind = true;
        std::size_t seen = highest.load();
        while (seen < rows && !highest.compare_exchange_weak(seen, rows)) {
        }
    });
    constexpr int kWriters = 4;
    constexpr std::size_t kRowsEach = 500;
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            const std::vector<ResultRow> rows = store.snapshot();
            for (const ResultRow& row : rows) ASSERT_FALSE(row.word.empty());
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&store, w] {
            for (std::size_t n = 1; n <= kRowsEach; ++n) {
                store.append({n, "w" + std::to_string(w), "s", 1, {}});
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    writing = false;
    reader.join();
    EXPECT_EQ(store.size(), kWriters * kRowsEach);
    EXPECT_EQ(calls.load(), kWriters * kRowsEach);
    EXPECT_EQ(highest.load(), kWriters * kRowsEach);
    EXPECT_FALSE(countBehind.load());

    store.unsubscribe(id);
    store.append({1, "after", "s", 1, {}});
    EXPECT_EQ(calls.load(), kWriters * kRowsEach);
}

}  // namespace
}  // namespace qm
