/*
 * Turns a run's options into what carries it out: retry pauses from the environment, the browser
 * backend with its search settings, and the browser's proxy extension settings and launch at the
 * search home page. A resume rebuilds its options from the state's saved option texts, taking only
 * the row options from them and the rest from the settings in force, either given or loaded from
 * the settings file.
 */
#include "collect/run_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "collect/proxy_url.h"
#include "support/number_text.h"
#include "support/split_text.h"

namespace qm {

void applyRetryPausesFromEnvironment(CollectOptions& options) {
    const char* text = std::getenv("QM_FETCH_RETRY_PAUSES");
    // An unset variable leaves the options' pauses as they were; only a set one replaces them.
    if (text == nullptr) return;
    std::vector<std::chrono::milliseconds> pauses;
    const std::string_view list = text;
    // An empty list is a single try.
    for (const std::string_view item :
         list.empty() ? std::vector<std::string_view>{} : splitText(list, ",")) {
        // Each item must be a whole number from 0 to kMaxDelayMs; "10,40" gives pauses of 10 ms
        // and 40 ms.
        const std::optional<long long> ms = parseWholeNumber(item, 0, kMaxDelayMs);
        if (!ms) {
            std::fprintf(stderr,
                         "quillmoor: QM_FETCH_RETRY_PAUSES '%s' is not a list of "
                         "milliseconds; keeping 1000,4000\n",
                         text);
            // One bad item drops the whole list: the options keep their earlier pauses, not the
            // items parsed before it.
            return;
        }
        pauses.emplace_back(*ms);
    }
    options.retryPauses = std::move(pauses);
}

std::unique_ptr<BrowserCollectorBackend> makeRunBackend(int port, std::string searchBase,
                                                        const CollectOptions& options) {
    return std::make_unique<BrowserCollectorBackend>(
        port, SearchFetchSettings{.searchBase = std::move(searchBase),
                                  .proxy = options.proxy,
                                  .timeoutSeconds = options.fetchTimeoutSeconds});
}

ProxyExtensionSettings browserProxySettings(const std::string& url) {
    const StatusOr<ProxyUrl> proxy = parseProxyUrl(url);
    if (!proxy) return {};
    ProxyExtensionSettings settings;
    // Any scheme other than http and https is taken as SOCKS5; the port is the URL's effective
    // one.
    settings.mode = proxy->scheme == "http"    ? ProxyMode::Http
                    : proxy->scheme == "https" ? ProxyMode::Https
                                               : ProxyMode::Socks5;
    settings.host = proxy->host;
    settings.port = proxy->effectivePort();
    settings.user = proxy->user;
    settings.password = proxy->password;
    return settings;
}

Status launchRunBrowser(BrowserCollectorBackend& backend, const std::string& browserPath,
                        bool headless, const CollectOptions& options) {
    return backend.launch(browserPath, backend.searchBase() + "/", headless,
                          browserProxySettings(options.browserProxy));
}

StatusOr<CollectOptions> resumedRunOptions(const RunSettings& state,
                                           const CollectOptions& inForce) {
    // A key the state lacks has its default, as it had when the state was written.
    CollectOptions fromState;
    // Options start from their defaults and each saved key is set in turn, so the first key
    // setCollectOption refuses ends the resume.
    for (const auto& [key, value] : state.options) {
        if (const Status set = setCollectOption(fromState, key, value); !set.ok()) {
            return Status(StatusCode::BadAnswer,
                          "the run's state has a bad option " + key + ": " + set.text());
        }
    }
    CollectOptions options = inForce;
    // These five fields are the ones kRowOptionKeys names; a key added there needs its field
    // copied here as well.
    options.include = fromState.include;
    options.exclude = fromState.exclude;
    options.minLength = fromState.minLength;
    options.maxLength = fromState.maxLength;
    options.withParent = fromState.withParent;
    return options;
}

StatusOr<CollectOptions> resumedRunOptions(const RunSettings& state,
                                           const std::string& settingsPath,
                                           std::string& /*warning*/) {
    CollectOptions inForce;
    // Settings load onto default options, so a key the file lacks keeps its default.
    if (const Status loaded = loadCollectSettings(settingsPath, inForce); !loaded.ok()) {
        return loaded;
    }
    return resumedRunOptions(state, inForce);
}

}  // namespace qm
