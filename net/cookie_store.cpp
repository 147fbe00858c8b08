/*
 * Keeps cookies in curl's shared cookie store, reaching it by attaching a fresh easy handle for
 * each operation. Each public call first parses the URL with curl's own parser into a lowercased
 * host, a path and an https flag. storeCookie and storeSetCookie turn their input into one line
 * that curl takes through CURLOPT_COOKIELIST. storedCookiesFor reads every stored line back,
 * splits it into tab fields, keeps the cookies whose domain, path, secure flag and expiry fit the
 * URL, and joins them as name=value pairs. clearCookieStore sends curl the ALL command.
 */
#include "net/cookie_store.h"

#include <ctime>
#include <vector>

#include "net/curl_support.h"
#include "support/ascii.h"

namespace qm {

namespace {

struct UrlHostPath {
    std::string host;
    std::string path;
    bool secure = false;
};

// Host, path and scheme of `url` through curl's own parser, so the store and the transfers
// agree on what the host is.
bool parseUrl(std::string_view url, UrlHostPath& out) {
    ensureCurlGlobalInit();
    CURLU* handle = curl_url();
    if (handle == nullptr) return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> owner(handle, curl_url_cleanup);
    const std::string text(url);
    // CURLU_DEFAULT_SCHEME lets a URL without a scheme parse instead of failing.
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK) {
        return false;
    }
    auto part = [&](CURLUPart which, std::string& into) {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return false;
        into = value;
        curl_free(value);
        return true;
    };
    std::string scheme;
    if (!part(CURLUPART_HOST, out.host) || !part(CURLUPART_SCHEME, scheme)) return false;
    // A missing or empty path becomes "/".
    if (!part(CURLUPART_PATH, out.path) || out.path.empty()) out.path = "/";
    out.host = toLowerAscii(out.host);
    out.secure = scheme == "https";
    return !out.host.empty();
}

bool validCookiePart(std::string_view text) {
    for (char c : text) {
        // Tabs, line breaks and NUL would break the one-line store form, and ';' would break the
        // header form.
        if (c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '\0') return false;
    }
    return true;
}

// Hands one line (Netscape cookie-file form or "Set-Cookie:" form) to the shared store.
bool addToStore(const std::string& line) {
    CurlEasy easy = makeCurlEasy();
    if (!easy) return false;
    attachCookieStore(easy.get());
    return curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

// Every cookie of the store, one Netscape cookie-file line each.
std::vector<std::string> allStoredCookies() {
    std::vector<std::string> lines;
    CurlEasy easy = makeCurlEasy();
    if (!easy) return lines;
    attachCookieStore(easy.get());
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return lines;
    CurlSlist owner(list);
    for (curl_slist* item = list; item != nullptr; item = item->next)
        lines.emplace_back(item->data);
    return lines;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        // For the last field, npos as the length takes the rest of the line. For example, "a\t\tb"
        // gives "a", "" and "b".
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

bool domainMatches(std::string_view host, std::string_view domain, bool includeSubdomains) {
    // A leading dot only marks subdomain matching, so it is dropped before comparing.
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (equalsNoCase(host, domain)) return true;
    if (!includeSubdomains || host.size() <= domain.size()) return false;
    // The suffix must start right after a dot. "a.example.com" matches "example.com", but
    // "badexample.com" fails because host[2] is 'd'.
    return host[host.size() - domain.size() - 1] == '.' &&
           equalsNoCase(host.substr(host.size() - domain.size()), domain);
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (cookiePath.empty() || cookiePath == "/") return true;
    if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
    // The prefix must end at a path boundary. Cookie path "/a" matches "/a" and "/a/b", but not
    // "/ab".
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

}  // namespace

bool storeCookie(std::string_view url, std::string_view name, std::string_view value) {
    UrlHostPath parts;
    name = trimSpaces(name);
    if (name.empty() || !validCookiePart(name) || !validCookiePart(value)) return false;
    if (!parseUrl(url, parts)) return false;
    // Netscape form: domain, include-subdomains, path, secure, expiry (0 = session), name, value.
    std::string line = parts.host + "\tFALSE\t/\tFALSE\t0\t";
    line.append(name).append("\t").append(value);
    return addToStore(line);
}

bool storeSetCookie(std::string_view url, std::string_view setCookieValue) {
    UrlHostPath parts;
    if (!parseUrl(url, parts)) return false;
    if (setCookieValue.find_first_of("\r\n") != std::string_view::npos) return false;
    // Without a Domain attribute curl would keep the cookie for no host; give it the
    // request's host, as a browser does, unless the value names a domain itself.
    std::string line = "Set-Cookie: ";
    line.append(setCookieValue);
    const auto domainAt = findNoCase(setCookieValue, "domain=");
    if (domainAt == std::string_view::npos) {
        line.append("; domain=").append(parts.host);
    } else {
        // A server may set cookies for its own domain and its parents, never for another host.
        std::string_view domain = setCookieValue.substr(domainAt + 7);
        // Takes the text up to the next ';'. For example, "a=b; Domain=.example.com; Path=/" gives
        // ".example.com", which domainMatches compares as example.com.
        domain = trimSpaces(domain.substr(0, domain.find(';')));
        if (!domainMatches(parts.host, domain, true)) return false;
    }
    return addToStore(line);
}

std::string storedCookiesFor(std::string_view url) {
    UrlHostPath parts;
    if (!parseUrl(url, parts)) return {};
    const auto now = static_cast<long long>(std::time(nullptr));
    std::string out;
    for (const std::string& line : allStoredCookies()) {
        auto fields = splitTabs(line);
        if (fields.size() < 7) continue;
        std::string_view domain = fields[0];
        constexpr std::string_view kHttpOnly = "#HttpOnly_";
        // Lines for HttpOnly cookies carry this prefix on the domain field, so it is stripped
        // before matching.
        if (domain.substr(0, kHttpOnly.size()) == kHttpOnly) domain.remove_prefix(kHttpOnly.size());
        const long long expires = std::atoll(std::string(fields[4]).c_str());
        if (!domainMatches(parts.host, domain, fields[1] == "TRUE")) continue;
        if (!pathMatches(parts.path, fields[2])) continue;
        if (fields[3] == "TRUE" && !parts.secure) continue;
        // Expiry 0 marks a session cookie, which is always kept.
        if (expires != 0 && expires < now) continue;
        if (!out.empty()) out += "; ";
        // Fields 5 and 6 hold the name and the value, and pairs are joined with "; " as in a
        // Cookie header.
        out.append(fields[5]).append("=").append(fields[6]);
    }
    return out;
}

void clearCookieStore() {
    // Sends ALL to empty the store; whether curl took it is not reported.
    addToStore("ALL");
}

}  // namespace qm
