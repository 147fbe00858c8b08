#pragma once

// The one way both front ends set a collection run up from its options: the backend with its
// search base, proxy and fetch time-out, the browser started with its proxy, and the checks of
// the options. The built-in demo search service is started on the app side
// (app/demo_search_run.h).

#include <memory>
#include <string>
#include <string_view>

#include "collect/browser_backend.h"
#include "collect/collect_options.h"
#include "collect/run_journal.h"
#include "support/status.h"

namespace qm {

// The search base a run's state names for the built-in demo search service, whose address
// changes from process to process.
inline constexpr std::string_view kDemoSearchBase = "demo";

// QM_FETCH_RETRY_PAUSES, milliseconds separated by commas ("10,40"), sets the pauses before the
// later tries of a failed fetch in place of 1 s and 4 s (tests shorten them; empty: one try).
// A value that is not such a list is passed over with a warning line on standard error.
void applyRetryPausesFromEnvironment(CollectOptions& options);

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
