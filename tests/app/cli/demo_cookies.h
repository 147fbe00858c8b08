#pragma once

// The shared browser and the demo search service's cookies.

#include <algorithm>
#include <chrono>
#include <string>

#include "browser/devtools_endpoint.h"
#include "collect/browser_backend.h"
#include "demo/demo_search_service.h"
#include "support/message_pump.h"
#include "tests/browser/chromium_fixture.h"

namespace qm::test {

// Opens the demo service's home page in the shared browser and waits (up to 15 s) until the
// browser holds every cookie the page sets; false when it does not.
inline bool browserTookDemoCookies(const DemoSearchService& demo) {
    DevToolsEndpoint endpoint;
    endpoint.setPort(sharedChromium().port());
    if (endpoint.newTarget(demo.baseUrl() + "/").empty()) return false;
    return waitPumping(
        [&] {
            BrowserCollectorBackend probe(sharedChromium().port());
            if (!probe.refreshPageTargets()) return false;
            const std::string header = probe.cookieHeader();
            return std::ranges::all_of(demo.cookies(), [&](const std::string& cookie) {
                return header.find(cookie + ";") != std::string::npos;
            });
        },
        std::chrono::seconds(15), std::chrono::milliseconds(100));
}

}  // namespace qm::test
