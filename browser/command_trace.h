#pragma once

// How DevTools commands and answers appear in the trace (QM_TRACE=devtools): secrets masked,
// long texts cut, so that a trace can be pasted into a report.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// Longer commands and answers (screenshots, page text) are cut to this many bytes.
inline constexpr size_t kTraceTextLimit = 2000;

// `json` (a command, or the answer to `method`) with cookie values replaced by their length:
// every "value" member when the method concerns cookies, and every member named "cookie" or
// "set-cookie" (a header) anywhere. Text that is not JSON is shown as it is, cut.
[[nodiscard]] std::string traceableJson(std::string_view method, std::string_view json);

// The "method" of a command; empty when it has none.
[[nodiscard]] std::string commandMethod(std::string_view command);

}  // namespace qm
