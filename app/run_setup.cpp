/*
 * Helpers shared by both front ends to set up a run: they start the demo service, check the
 * options, build the backend and launch the browser. They also map a proxy URL to the extension's
 * settings and merge a resumed run's saved options over the settings file.
 */
#include "app/run_setup.h"

#include "app/proxy_url.h"
#include "demo/demo_search_service.h"

namespace qm {

StatusOr<std::string> startDemoSearch(std::unique_ptr<DemoSearchService>& service) {
    service = std::make_unique<DemoSearchService>();
    if (!service->start()) {
        // The caller's pointer is cleared so that it never holds a service that failed to start.
        service.reset();
        return Status(StatusCode::NotConnected, "the demo search service could not start");
    }
    return service->baseUrl();
}

Status checkRunOptions(const CollectOptions& options) {
    std::string error;
    // A default Status means the options passed.
    if (checkCollectOptions(options, error)) return {};
    return Status(StatusCode::InvalidInput, error);
}

std::unique_ptr<BrowserCollectorBackend> makeRunBackend(int port, std::string searchBase,
                                                        const CollectOptions& options) {
    return std::make_unique<BrowserCollectorBackend>(
        port, SearchFetchSettings{.searchBase = std::move(searchBase),
                                  .proxy = options.proxy,
                                  .timeoutSeconds = options.fetchTimeoutSeconds});
}

ProxyExtensionSettings browserProxySettings(const std::string& url) {
    std::string error;
    const std::optional<ProxyUrl> proxy = parseProxyUrl(url, error);
    // An empty or unparseable URL gives default-constructed settings.
    if (!proxy) return {};
    ProxyExtensionSettings settings;
    // Any scheme other than http or https maps to Socks5.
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
    // The browser opens the service's home page, which is the base plus "/".
    if (backend.launch(browserPath, backend.searchBase() + "/", headless,
                       browserProxySettings(options.browserProxy))) {
        return {};
    }
    return Status(StatusCode::NotConnected,
                  "no browser page answered after starting " + browserPath);
}

StatusOr<CollectOptions> resumedRunOptions(const RunSettings& state,
                                           const std::string& settingsPath, std::string& warning) {
    CollectOptions options;
    // If the settings file fails, the options start from defaults; `warning` carries the reason.
    if (!loadCollectSettings(settingsPath, options, warning)) options = {};
    for (const auto& [key, value] : state.options) {
        std::string error;
        // The state's options are applied last, so they override the file's. The first bad one
        // stops the resume.
        if (!setCollectOption(options, key, value, error)) {
            return Status(StatusCode::BadAnswer,
                          "the run's state has a bad option " + key + ": " + error);
        }
    }
    return options;
}

}  // namespace qm
