#pragma once

// Records of the site data, Web Storage and resource operations. The operations themselves
// are members of DevToolsConnection (browser/devtools_connection.h), defined in
// browser/page_data.cpp.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

struct PageResource {
    std::string frameHandle;  // frame id + "+-*/" + the sessionId it was found in
    std::string url;
    std::string type;
    std::string mimeType;
    int32_t contentSize = 0;  // the low 32 bits of the reported size
};

struct StorageEntry {
    std::string key;
    std::string value;
};

// The origin ("scheme://host[:port]") of an http or https address, as the site-data
// operation takes it from the top frame; empty for any other scheme.
[[nodiscard]] std::string originOfUrl(std::string_view url);

}  // namespace qm
