/*
 * Formats a run's figures for the status strip, with the elapsed time as m:ss, or h:mm:ss from an
 * hour on.
 */
#include "app/window/run_progress.h"

#include <cstdio>

namespace qm {

std::string elapsedText(std::chrono::seconds elapsed) {
    // Negative durations show as 0:00. Example: 75 s gives "1:15", and 3725 s gives "1:02:05".
    const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

std::string runProgressText(const RunProgress& progress) {
    // Pages show as fetched over known.
    return std::to_string(progress.rows) + "词 · 页" + std::to_string(progress.pagesFetched) + "/" +
           std::to_string(progress.pagesKnown) + " · 失败" + std::to_string(progress.failedPages) +
           " · " + elapsedText(progress.elapsed);
}

std::string runEndText(const RunProgress& progress) {
    return std::to_string(progress.rows) + "词 " + std::to_string(progress.pagesFetched) +
           "页 失败" + std::to_string(progress.failedPages) + " " + elapsedText(progress.elapsed);
}

}  // namespace qm
