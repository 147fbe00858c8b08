#pragma once

// Scripts the browser runs in every new document of a page before the page's own scripts.
// The operations are members of DevToolsConnection (browser/devtools_connection.h), defined
// in browser/page_scripts.cpp; the registry is the kind-1 part of the session settings
// (browser/session_tables.h), which the dispatcher copies to every session attached later.

#include <cstdint>
#include <string>

namespace qm {

// A script handle: the page's identifier, "+-*/" and the registration number.
[[nodiscard]] std::string scriptHandle(const std::string& identifier, int32_t registration);

}  // namespace qm
