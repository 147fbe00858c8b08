#pragma once

#include <cstddef>

namespace qm {

// The largest response body a request reads. Search pages are well under 1 MiB; without a cap
// a hostile server could fill memory for the whole time-out. A larger body is a failed
// request.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{32} << 20;

}  // namespace qm
