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

// The options that decide which rows a run lists (the filters and the parent column): a resume
// takes them from the run's state, since the rows it already listed follow them.
inline constexpr std::string_view kRowOptionKeys[] = {"include", "exclude", "min-length",
                                                      "max-length", "with-parent"};

// The options of a resumed run: the row options from its state, everything else (parallel,
// delay, on-block, after-block, the proxies, the format, the fetch time-out) from `inForce`,
// the settings in force now (the settings file's as a start reads them, and on the command
// line its flags), so a resume may slow down. BadAnswer when the state holds a bad option.
[[nodiscard]] StatusOr<CollectOptions> resumedRunOptions(const RunSettings& state,
                                                         const CollectOptions& inForce);

// The same with the settings file at `settingsPath` in force. A bad file refuses the resume
// with the error a start gets: loadCollectSettings's InvalidInput, unchanged. `warning` is no
// longer filled; the form stays until the window moves to the one above.
[[nodiscard]] StatusOr<CollectOptions> resumedRunOptions(const RunSettings& state,
                                                         const std::string& settingsPath,
                                                         std::string& warning);

}  // namespace qm
