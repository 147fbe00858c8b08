/*
 * Drives a browser reached over a DevTools port and fetches search pages for the collector. launch
 * starts the browser and attaches endpoint_. refreshPageTargets fills targets_, and cookieHeader
 * reads the first target's cookies into one request header, so it needs a refresh before it.
 * fetchRelated sends that header with a web request and sorts the answer into cancelled, failed,
 * blocked or a page of related words. The atomic cancelled_ flag goes to each request through its
 * options, so cancel can end a transfer under way.
 */
#include "collect/browser_backend.h"

#include "browser/browser_launcher.h"
#include "browser/cookies.h"
#include "collect/block_page.h"
#include "collect/search_extraction.h"
#include "net/web_request.h"
#include "support/trace.h"

namespace qm {

BrowserCollectorBackend::BrowserCollectorBackend(int port, SearchFetchSettings fetch)
    : port_(port), fetch_(std::move(fetch)) {
    endpoint_.setPort(port);
}

Status BrowserCollectorBackend::launch(const std::string& browserPath, const std::string& homePage,
                                       bool headless, const ProxyExtensionSettings& proxy) {
    // A path with spaces stays one argument of the command text.
    const std::string commandText = "\"" + browserPath + "\" " + homePage;
    // Headless runs (tests, the demo without a display) stay off the network they do not need.
    const std::string moreSwitches =
        headless ? "--headless=new --disable-background-networking --disable-component-update" : "";
    Status failure;
    // launchAndAttach fills failure only when it returns false; on success an empty (OK) status is
    // returned.
    if (launchAndAttach(endpoint_, commandText, port_, moreSwitches, proxy, &failure)) return {};
    return failure;
}

void BrowserCollectorBackend::closeBrowser() {
    (void)qm::closeBrowser(endpoint_);
}

bool BrowserCollectorBackend::refreshPageTargets() {
    // The port is set again before each listing, so the endpoint always asks the port this backend
    // was built with.
    endpoint_.setPort(port_);
    // A count of zero or less leaves no page to read cookies from, so the caller gets false.
    const int pages = endpoint_.listTargets(targets_);
    trace(TraceArea::Collect, std::to_string(pages) + " browser pages at " + endpoint_.baseUrl());
    return pages > 0;
}

// Each cookie adds name, '=', value and ';'. Cookies a=1 and b=2 give "a=1;b=2;", trailing ';'
// included, and an empty list gives an empty string.
std::string joinCookieHeader(const std::vector<BrowserCookie>& cookies) {
    std::string header;
    for (const BrowserCookie& cookie : cookies) {
        header += cookie.name;
        header += '=';
        header += cookie.value;
        header += ';';
    }
    return header;
}

std::string BrowserCollectorBackend::cookieHeader() {
    // Cookies come from the first page target only; with no target, or a null first one, no cookie
    // header is sent.
    if (targets_.empty() || !targets_.front()) return {};
    std::vector<BrowserCookie> cookies;
    const int count = targets_.front()->getCookies({}, cookies);
    trace(TraceArea::Collect, count < 0 ? std::string("the browser gave no cookies")
                                        : std::to_string(count) + " browser cookies");
    // A negative count (no answer) and zero both give an empty header; only a positive count joins
    // the cookies.
    if (count <= 0) return {};
    return joinCookieHeader(cookies);
}

RelatedPage BrowserCollectorBackend::fetchRelated(const std::string& word,
                                                  const std::string& cookieHeader,
                                                  RegexObject& regex) {
    const std::string address = searchAddress(word, fetch_.searchBase);
    std::string headers;
    Status transfer;
    RelatedPage related;
    WebRequestOptions options;
    options.cookies = cookieHeader;
    options.conversion = WebConversion::Utf8;
    options.cancel = &cancelled_;
    options.proxy = fetch_.proxy;
    options.timeoutSeconds = fetch_.timeoutSeconds;
    options.responseHeadersOut = &headers;
    options.finalUrlOut = &related.url;
    options.statusOut = &transfer;
    const std::string page = webRequest(address, options);
    // When finalUrlOut was left empty, the requested address is used, so the block check and the
    // traces always have an address.
    if (related.url.empty()) related.url = address;
    // A stopped fetch is neither a page nor a failure: the run ends without it.
    if (cancelled_) return related;
    // A failed page returns before the block check, so it carries no words and blocked stays
    // false.
    related.failure = fetchFailure(transfer, headers);
    if (related.failed()) {
        trace(TraceArea::Collect, "\"" + word + "\": failed: " + related.failure);
        return related;
    }
    related.blocked = isBlockPage(headers, related.url, urlPath(address), page);
    if (!related.blocked) related.words = extractRelatedWords(relatedPartOf(page), regex);
    // Only a page that is not a verification page can be reported as lacking the related-searches
    // heading.
    related.withoutHeading = !related.blocked && !hasRelatedHeading(page);
    trace(TraceArea::Collect,
          "\"" + word + "\": " +
              (related.blocked ? std::string("a verification page")
                               : std::to_string(related.words.size()) + " related words") +
              " in a page of " + std::to_string(page.size()) + " bytes");
    return related;
}

}  // namespace qm
