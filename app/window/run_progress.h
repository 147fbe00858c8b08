#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace qm {

// A run's figures as the status strip's right cell shows them.
struct RunProgress {
    std::size_t rows = 0;
    std::size_t pagesFetched = 0;
    std::size_t pagesKnown = 0;
    std::size_t failedPages = 0;
    std::chrono::seconds elapsed{0};
};

// "m:ss", or "h:mm:ss" from an hour on.
[[nodiscard]] std::string elapsedText(std::chrono::seconds elapsed);

// While the run goes on: "120词 · 页45/60 · 失败0 · 0:12".
[[nodiscard]] std::string runProgressText(const RunProgress& progress);

// At the end, shorter, for the folder button beside it: "120词 45页 失败0 0:12".
[[nodiscard]] std::string runEndText(const RunProgress& progress);

}  // namespace qm
