#pragma once

// Records of the dialog, download, file input and extra-header operations. The operations
// themselves are members of DevToolsConnection (browser/devtools_connection.h), defined in
// browser/dialogs_downloads.cpp.

#include <cstdint>

// HttpHeader {name, value} is the transport's header record.
#include "net/http_client.h"

namespace qm {

// Modes of setDownloadBehavior; any other number means the browser's default.
inline constexpr int32_t kDownloadAllow = 1;  // into the given folder; default without one
inline constexpr int32_t kDownloadDeny = 2;

}  // namespace qm
