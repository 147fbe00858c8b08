#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser_launcher.h"
#include "browser/cookies.h"
#include "browser/devtools_endpoint.h"
#include "collect/collect_options.h"
#include "collect/keyword_collector.h"
#include "collect/search_extraction.h"

namespace qm {

// The collection run's browser and search service: the page targets and cookies of the browser
// on a DevTools port, and search pages fetched with those cookies.
// How search pages are fetched: from which service, through which proxy, how long at most.
struct SearchFetchSettings {
    std::string searchBase{kDefaultSearchBase};  // as normalizedSearchBase gives it
    std::string proxy{};                         // a proxy URL; empty: direct
    int timeoutSeconds = kDefaultFetchTimeoutSeconds;
};

class BrowserCollectorBackend final : public CollectorBackend {
  public:
    explicit BrowserCollectorBackend(int port, SearchFetchSettings fetch = {});

    [[nodiscard]] const std::string& searchBase() const { return fetch_.searchBase; }

    // Starts the browser at `browserPath` with `homePage` and attaches to it, as the
    // "open browser" button does, with the proxy extension set to `proxy` when its mode is
    // not off; the launcher's reason when no page target answered.
    [[nodiscard]] Status launch(const std::string& browserPath, const std::string& homePage,
                                bool headless, const ProxyExtensionSettings& proxy = {});
    // Asks the browser on the port to end (pages closed alone leave a headless one running).
    void closeBrowser();

    bool refreshPageTargets() override;
    std::string cookieHeader() override;
    RelatedPage fetchRelated(const std::string& word, const std::string& cookieHeader,
                             RegexObject& regex) override;
    void cancel() override { cancelled_ = true; }

  private:
    int port_;
    DevToolsEndpoint endpoint_;
    TargetList targets_;
    SearchFetchSettings fetch_;
    std::atomic<bool> cancelled_{false};
};

// "name=value;" for each cookie, in order, without spaces.
[[nodiscard]] std::string joinCookieHeader(const std::vector<BrowserCookie>& cookies);

}  // namespace qm
