#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "app/keyword_collector.h"
#include "browser/browser_launcher.h"
#include "browser/devtools_endpoint.h"

namespace qm {

// The collection run's browser and search service: the page targets and cookies of the browser
// on a DevTools port, and search pages fetched with those cookies.
class BrowserCollectorBackend final : public CollectorBackend {
  public:
    explicit BrowserCollectorBackend(int port);

    // Search pages are fetched through this proxy (a URL; empty: direct).
    void setProxy(std::string proxy) { proxy_ = std::move(proxy); }

    // Starts the browser at `browserPath` with `homePage` and attaches to it, as the
    // "open browser" button does, with the proxy extension set to `proxy` when its mode is
    // not off; false when no page target answered, with the launcher's reason in `*failure`
    // when given.
    bool launch(const std::string& browserPath, const std::string& homePage, bool headless,
                const ProxyExtensionSettings& proxy = {}, Status* failure = nullptr);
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
    std::string proxy_;
    std::atomic<bool> cancelled_{false};
};

// "name=value;" for each cookie, in order, without spaces.
[[nodiscard]] std::string joinCookieHeader(const std::vector<BrowserCookie>& cookies);

}  // namespace qm
