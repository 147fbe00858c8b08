/*
 * Implements the cookie operations of DevToolsConnection: each builds one Network command with
 * CommandWriter, runs it through execute and either reads the answer or only checks that one came.
 * Listed cookies are read by JSON pointer into BrowserCookie records, and storedCookieExpiry turns
 * a reported expiry into the stored 32-bit form.
 */
#include "browser/cookies.h"

#include <cmath>
#include <cstdint>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"

namespace qm {

namespace {

// Reads the cookie object at `prefix` (such as "/result/cookies/0"). The size goes through
// uint32_t, so only its low 32 bits are kept: a reported 4294967296 is stored as 0.
BrowserCookie readCookie(const CommandAnswer& answer, const std::string& prefix) {
    auto at = [&](const char* member) { return answer.at(prefix + member); };
    BrowserCookie c;
    c.name = at("/name").getString();
    c.path = at("/path").getString();
    c.value = at("/value").getString();
    c.domain = at("/domain").getString();
    c.secure = at("/secure").getBool();
    c.size = static_cast<int32_t>(static_cast<uint32_t>(at("/size").getInt64()));
    c.httpOnly = at("/httpOnly").getBool();
    c.expires = storedCookieExpiry(at("/expires").getDouble());
    c.session = at("/session").getBool();
    return c;
}

}  // namespace

// Non-finite input gives -1. Traced: 1700000000.9 truncates to 1700000000, which fits in 32 bits
// and is kept; 4294967297 keeps its low bits and gives 1; 2147483648 gives -2147483648; -1 passes
// through the casts unchanged, so a session cookie's -1 stays -1.
double storedCookieExpiry(double reported) {
    if (!std::isfinite(reported)) return -1.0;
    const double whole = std::trunc(reported);
    // Beyond 64 bits the low 32 bits are meaningless anyway; saturate rather than overflow.
    const int64_t seconds = whole >= 9.2e18    ? INT64_MAX
                            : whole <= -9.2e18 ? INT64_MIN
                                               : static_cast<int64_t>(whole);
    return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(seconds)));
}

int DevToolsConnection::getCookies(const std::string& url, std::vector<BrowserCookie>& cookies) {
    CommandWriter w;
    if (url.empty()) {
        w.member("method", "Network.getAllCookies");
    } else {
        w.member("method", "Network.getCookies")
            .beginObject("params")
            .beginArray("urls")
            .element(url)
            .endArray()
            .endObject();
    }
    StatusOr<CommandAnswer> answer = execute(w.text());
    // Newer browsers dropped Network.getAllCookies; Storage.getCookies answers with the same
    // cookie objects for the whole browser.
    if (answer && url.empty() && answer->errorCode() == kMethodNotFound) {
        answer = execute(R"({"method":"Storage.getCookies"})");
    }
    // Only a missing answer (not sent, not answered, no connection) gives -1. An error answer is
    // read like any other.
    if (!answer) return -1;

    const size_t n = answer->at("/result/cookies").size();
    // The list is built aside and moved in at the end, so `cookies` is replaced whole and never
    // left half-filled.
    std::vector<BrowserCookie> read;
    read.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        read.push_back(readCookie(*answer, "/result/cookies/" + std::to_string(k)));
    }
    cookies = std::move(read);
    return static_cast<int>(n);
}

bool DevToolsConnection::deleteCookiesForUrl(const std::string& url) {
    if (url.empty()) return false;
    std::vector<BrowserCookie> cookies;
    if (getCookies(url, cookies) == -1) return false;
    // Each cookie is deleted by name and domain alone. The outcome of the deletions does not
    // change the result, which only says the list could be read.
    for (const auto& c : cookies) deleteCookies(c.name, c.domain);
    return true;
}

bool DevToolsConnection::deleteCookies(const std::string& name, const std::string& domain,
                                       const std::string& url, const std::string& path) {
    CommandWriter w;
    w.member("method", "Network.deleteCookies")
        .beginObject("params")
        .member("name", name)
        .member("domain", domain);
    // Empty strings mean "not given", so these members are left out of the command instead of
    // being sent empty.
    if (!url.empty()) w.member("url", url);
    if (!path.empty()) w.member("path", path);
    w.endObject();
    return execute(w.text()).ok();
}

bool DevToolsConnection::setCookie(const std::string& name, const std::string& value,
                                   const std::string& domain, const std::string& url,
                                   const std::string& path, std::optional<bool> secure,
                                   std::optional<double> expires, std::optional<bool> httpOnly) {
    CommandWriter w;
    w.member("method", "Network.setCookie")
        .beginObject("params")
        .member("name", name)
        .member("value", value)
        .member("domain", domain);
    if (!url.empty()) w.member("url", url);
    if (!path.empty()) w.member("path", path);
    // std::optional tells "not given" apart from false or 0, so an explicit false or 0 is still
    // sent.
    if (secure) w.memberBool("secure", *secure);
    if (expires) w.memberDouble("expires", *expires);
    if (httpOnly) w.memberBool("httpOnly", *httpOnly);
    w.endObject();
    return execute(w.text()).ok();
}

bool DevToolsConnection::clearBrowserCookies() {
    return execute(R"({"method":"Network.clearBrowserCookies"})").ok();
}

}  // namespace qm
