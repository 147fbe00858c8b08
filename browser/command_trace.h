#pragma once

// How DevTools commands and answers appear in the trace (QM_TRACE=devtools): secrets masked,
// long texts cut, so that a trace can be pasted into a report.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// Longer commands and answers (screenshots, page text) are cut to this many bytes.
inline constexpr size_t kTraceTextLimit = 2000;

// `json` (a command, an answer to `method`, or an event) with secrets replaced by their
// length wherever they appear: the Cookie, Set-Cookie, Authorization and Proxy-Authorization
// headers as object members, as {"name","value"} entries and as lines of a raw "headersText";
// cookie records (objects with a name, a value and a domain); every "value" when the method
// concerns cookies; a "password"; the base64 "binaryResponseHeaders". Text that is not JSON is
// shown as it is, cut.
[[nodiscard]] std::string traceableJson(std::string_view method, std::string_view json);

// The "method" of a command; empty when it has none.
[[nodiscard]] std::string commandMethod(std::string_view command);

}  // namespace qm
