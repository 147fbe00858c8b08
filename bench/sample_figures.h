#pragma once

// Figures of a plain benchmark program's samples (those that print their own JSON).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace qm::bench {

using Clock = std::chrono::steady_clock;

[[nodiscard]] inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The sample at quantile `q` (0: the least, 1: the greatest); 0 without samples.
[[nodiscard]] inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace qm::bench
