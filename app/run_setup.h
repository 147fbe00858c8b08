#pragma once

// The one way both front ends set a collection run up from its options: the search service
// (the built-in demo one or a base address), the backend with its proxy and fetch time-out, the
// browser started with its proxy, and the checks of the options.

#include <memory>
#include <string>
#include <string_view>

#include "app/browser_backend.h"
#include "app/collect_options.h"
#include "app/run_journal.h"
#include "support/status.h"

namespace qm {

class DemoSearchService;

// The DevTools port of the browser a run borrows its cookies from.
inline constexpr int kDefaultDevToolsPort = 9999;

// The search base a run's state names for the built-in demo search service, whose address
// changes from process to process.
inline constexpr std::string_view kDemoSearchBase = "demo";

// Starts the built-in demo search service into `service`; its base address.
[[nodiscard]] StatusOr<std::string> startDemoSearch(std::unique_ptr<DemoSearchService>& service);

// QM_FETCH_RETRY_PAUSES, milliseconds separated by commas ("10,40"), sets the pauses before the
// later tries of a failed fetch in place of 1 s and 4 s (tests shorten them; empty: one try).
// A value that is not such a list is passed over with a warning line on standard error.
void applyRetryPausesFromEnvironment(CollectOptions& options);

// The options' checks beyond single values (checkCollectOptions), as a Status.
[[nodiscard]] Status checkRunOptions(const CollectOptions& options);

// The backend of a run on `port`: search pages from `searchBase` (a base address) through the
// options' proxy, each within the options' fetch time-out.
[[nodiscard]] std::unique_ptr<BrowserCollectorBackend> makeRunBackend(
    int port, std::string searchBase, const CollectOptions& options);

// The proxy extension's settings for a browser proxy URL (mode off for an empty or bad one).
[[nodiscard]] ProxyExtensionSettings browserProxySettings(const std::string& url);

// Starts the browser at `browserPath` with the search service's home page, through the
// options' browser proxy, and attaches the backend to it.
[[nodiscard]] Status launchRunBrowser(BrowserCollectorBackend& backend,
                                      const std::string& browserPath, bool headless,
                                      const CollectOptions& options);

// The options of a resumed run: those its state keeps, over the settings file's, which
// supply what a state does not keep (the proxies, the format, the fetch time-out). A bad
// settings file never keeps a run from going on: it is passed over and `warning` says why.
[[nodiscard]] StatusOr<CollectOptions> resumedRunOptions(const RunSettings& state,
                                                         const std::string& settingsPath,
                                                         std::string& warning);

}  // namespace qm
