/*
 * Serves a collection run through a browser on a DevTools port. `launch` starts the browser and
 * attaches, and `refreshPageTargets` lists its page targets. `cookieHeader` reads the first
 * target's cookies, and `relatedWords` fetches a search page with that header and extracts its
 * related words. `cookieHeader` reads the list `refreshPageTargets` fills, so it is empty until a
 * refresh has found a target.
 */
#include "app/browser_backend.h"

#include "app/search_extraction.h"
#include "browser/browser_launcher.h"
#include "net/web_request.h"

namespace qm {

// The port is set here and set again before each target listing.
BrowserCollectorBackend::BrowserCollectorBackend(int port) : port_(port) {
    endpoint_.setPort(port);
}

bool BrowserCollectorBackend::launch(const std::string& browserPath, const std::string& homePage,
                                     bool headless) {
    // A path with spaces stays one argument of the command text.
    const std::string commandText = "\"" + browserPath + "\" " + homePage;
    // Headless runs (tests, the demo without a display) stay off the network they do not need.
    const std::string moreSwitches =
        headless ? "--headless=new --disable-background-networking --disable-component-update" : "";
    return launchAndAttach(endpoint_, commandText, port_, moreSwitches);
}

// The close result is ignored; the caller gets no outcome.
void BrowserCollectorBackend::closeBrowser() {
    (void)qm::closeBrowser(endpoint_);
}

bool BrowserCollectorBackend::refreshPageTargets() {
    endpoint_.setPort(port_);
    // True only when at least one page target was listed.
    return endpoint_.listTargets(targets_) > 0;
}

std::string joinCookieHeader(const std::vector<BrowserCookie>& cookies) {
    std::string header;
    for (const BrowserCookie& cookie : cookies) {
        header += cookie.name;
        header += '=';
        header += cookie.value;
        // Every cookie ends with ';', the last one too. For example, a=1 and b=2 give "a=1;b=2;".
        header += ';';
    }
    return header;
}

std::string BrowserCollectorBackend::cookieHeader() {
    // No targets, or a null first target, gives an empty header rather than an error.
    if (targets_.empty() || !targets_.front()) return {};
    std::vector<BrowserCookie> cookies;
    // A count of zero or less gives an empty header.
    if (targets_.front()->getCookies({}, cookies) <= 0) return {};
    return joinCookieHeader(cookies);
}

std::vector<std::string> BrowserCollectorBackend::relatedWords(const std::string& word,
                                                               const std::string& cookieHeader,
                                                               RegexObject& regex) {
    WebRequestOptions options;
    options.cookies = cookieHeader;
    options.conversion = kConversionUtf8;
    // Hands over the flag `cancel` sets, so the request can see a cancellation made while it runs.
    options.cancel = &cancelled_;
    const std::string page = webRequest(searchAddress(word, searchBase()), options);
    return extractRelatedWords(relatedPartOf(page), regex);
}

}  // namespace qm
