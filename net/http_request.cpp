/*
 * Implements HttpRequest, a blocking HTTP/1.1 client built on one libcurl easy handle. The call
 * order is: a session (constructor, openSession or reset), then open() to parse the address and
 * start a request, then header, credential and option setters, then sendText/sendBytes. The send
 * applies pending options in applyOptions, runs curl_easy_perform with callbacks that gather the
 * header block and body, then readResponseHeaders and followRedirect handle Content-Length,
 * cookies and redirects. Per-object Settings are deep-copied with the object, while the
 * HttpTransport holding the handle and the last response is shared by all copies.
 */
#include "net/http_request.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include "net/cookie_store.h"
#include "net/curl_support.h"
#include "net/header_line.h"
#include "net/response_limits.h"
#include "support/ascii.h"
#include "support/status.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {

namespace {

// Initial body reservation, and the step added when the declared length is unknown or already
// passed; 1 MiB caps the first reservation and is the step used while the declared length is still
// far ahead.
constexpr std::size_t kInitialBuffer = 10240;
constexpr std::size_t kBufferStep = 10240;
constexpr std::size_t kLargeBufferStep = 1048576;
// Default for CURLOPT_MAXREDIRS. It limits only redirects that curl follows itself, and
// setOption(MaxRedirects) can change it.
constexpr long kTransportMaxRedirects = 10;

using Clock = std::chrono::steady_clock;

// Which cookie engine is installed on the easy handle: none, an in-memory one private to the
// handle, or the process-wide cookie store.
enum class CookieEngine { None, Private, Store };

struct HeaderLine {
    std::string name;
    std::string value;
};

// One "name=value" of a Set-Cookie value, with whether the server deletes it.
struct ResponseCookie {
    std::string name;
    std::string value;
    bool deleted = false;
};

// Returns at the first deciding attribute. Max-Age decides as soon as it is seen: "-1", "0" and
// "00" mean expired, while "5" means not expired, even if a later Expires lies in the past. An
// Expires whose date curl_getdate cannot parse (-1) is ignored. The loop runs while start <= size,
// so a trailing ';' gives one extra empty attribute, and that attribute is skipped.
bool expiredByAttributes(std::string_view attributes) {
    std::size_t start = 0;
    while (start <= attributes.size()) {
        auto end = attributes.find(';', start);
        if (end == std::string_view::npos) end = attributes.size();
        const auto attribute = trimSpaces(attributes.substr(start, end - start));
        start = end + 1;
        const auto equals = attribute.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = trimSpaces(attribute.substr(0, equals));
        const std::string value(trimSpaces(attribute.substr(equals + 1)));
        if (equalsNoCase(key, "max-age")) {
            return !value.empty() &&
                   (value[0] == '-' || value.find_first_not_of('0') == std::string::npos);
        }
        if (equalsNoCase(key, "expires")) {
            const time_t when = curl_getdate(value.c_str(), nullptr);
            if (when != -1 && when < std::time(nullptr)) return true;
        }
    }
    return false;
}

// Every Set-Cookie value of a raw header block, in order.
std::vector<std::string_view> setCookieValues(std::string_view headers) {
    // Only the last response's block is present here, because onHeader drops earlier blocks. A
    // status line usually has no colon and is passed over. Values keep their attributes, so
    // "Set-Cookie: a=1; Path=/" yields "a=1; Path=/".
    std::vector<std::string_view> values;
    std::size_t start = 0;
    while (start < headers.size()) {
        auto end = headers.find("\r\n", start);
        if (end == std::string_view::npos) end = headers.size();
        const auto line = headers.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsNoCase(trimSpaces(line.substr(0, colon)), "Set-Cookie")) {
            values.push_back(trimSpaces(line.substr(colon + 1)));
        }
    }
    return values;
}

ResponseCookie parseSetCookie(std::string_view value) {
    // A value without '=' before the first ';' leaves the name empty, and every caller skips
    // cookies with an empty name.
    ResponseCookie cookie;
    const auto semicolon = value.find(';');
    const auto pair = value.substr(0, semicolon);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return cookie;
    cookie.name = std::string(trimSpaces(pair.substr(0, equals)));
    cookie.value = std::string(trimSpaces(pair.substr(equals + 1)));
    // Deleted means one of three spellings of the value "deleted", or expiry by attributes.
    // Example: "sid=x; Max-Age=0" gives name "sid", value "x", deleted true.
    cookie.deleted =
        cookie.value == "deleted" || cookie.value == "DELETED" || cookie.value == "Deleted" ||
        (semicolon != std::string_view::npos && expiredByAttributes(value.substr(semicolon + 1)));
    return cookie;
}

// "a=1;b=2" into its pairs; a part without "=" becomes a name with an empty value.
std::vector<std::pair<std::string, std::string>> splitCookiePairs(std::string_view text) {
    // Everything after the first '=' stays in the value, so "t=a=b" gives ("t","a=b"). Empty parts
    // such as the middle of "a=1; ;b" are dropped.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const auto part = trimSpaces(text.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            pairs.emplace_back(std::string(part), std::string());
        } else {
            pairs.emplace_back(std::string(trimSpaces(part.substr(0, equals))),
                               std::string(trimSpaces(part.substr(equals + 1))));
        }
    }
    return pairs;
}

}  // namespace

// Value fields of the object, copied with it.
struct HttpRequest::Settings {
    std::string url;
    // 1 for http and 2 for https, set by open(). 2 limits the protocols curl may be redirected to.
    int scheme = 0;
    bool isPost = false;
    bool addDefaultHeaders = true;
    // 0: the handle keeps cookies privately. 1: the jar string below is sent as a Cookie header
    // and updated from responses. 2: the shared cookie store is used.
    int cookieMode = 0;
    // The jar always starts with "; " and ends each pair with "; ", as in "; a=1; b=2; ".
    // jarCookie and removeJarCookies find a cookie by searching for "; name=", so "b" never
    // matches inside "; ab=1".
    std::string cookieJar = "; ";
    bool noRedirect = false;
    int redirectCount = 0;
    // Proxy credentials are handed to curl once, at the next applyOptions, and the flag is then
    // cleared.
    bool proxyCredentialsPending = false;
    std::string proxyUser;
    std::string proxyPassword;
    // Both certificate settings last for one send: applyOptions clears them after copying them to
    // the handle.
    bool ignoreCertificateErrors = false;
    std::string trustedCaFile;
};

// The handles and the response, shared by copies of one object.
struct HttpTransport {
    // Session.
    CurlEasy easy;
    // The handle, the options and the response live here and are shared through shared_ptr, so a
    // copy of an HttpRequest sees and replaces the same response as the original.
    std::string userAgent{kHttpRequestDefaultUserAgent};
    std::string proxy;
    int resolveMs = kHttpDefaultResolveTimeoutMs;
    int connectMs = kHttpDefaultConnectTimeoutMs;
    int sendMs = kHttpDefaultSendTimeoutMs;
    int receiveMs = kHttpDefaultReceiveTimeoutMs;
    long maxRedirects = kTransportMaxRedirects;
    CookieEngine engine = CookieEngine::None;
    // Connection.
    bool connected = false;
    std::string host;
    int port = 0;
    // Request.
    bool requestOpen = false;
    std::string method;
    std::string target;
    std::vector<HeaderLine> headers;
    std::string user;
    std::string password;
    // Chosen by setCredentials; Basic unless Digest was asked for.
    long authScheme = CURLAUTH_BASIC;
    // These per-request switches come from setOption(DisableFeature), and every open() clears
    // them.
    bool disableCookies = false;
    bool disableRedirects = false;
    // Response.
    long status = 0;
    std::string rawHeaders;  // filled while the response arrives
    std::string responseHeaders;
    // Stays 0 while a transfer runs, because it is set only by readResponseHeaders afterwards. -1
    // means the response declared no valid Content-Length.
    int contentLength = 0;
    std::string buffer;  // body bytes; `bufferSize` is its planned size
    std::size_t bufferSize = 0;
    std::size_t bytesRead = 0;
    bool bodyFailed = false;
    bool bodyTooLarge = false;
    Status failure;  // why the last transfer failed
    // Curl writes its error text here during a perform; sendBytes detaches the buffer afterwards.
    char curlError[CURL_ERROR_SIZE] = {};
    // Stall detection of the running transfer.
    Clock::time_point lastActivity;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;

    bool hasHeader(std::string_view name) const {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const HeaderLine& line) { return equalsNoCase(line.name, name); });
    }

    // Run before every attempt and by open() and close(), so a retry never mixes its bytes with
    // those of the failed try.
    void resetResponse() {
        status = 0;
        rawHeaders.clear();
        responseHeaders.clear();
        contentLength = 0;
        buffer.clear();
        bufferSize = 0;
        bytesRead = 0;
        bodyFailed = false;
        bodyTooLarge = false;
        failure = Status();
        curlError[0] = '\0';
    }

    // Sizes the buffer by the rules of the object: first to the declared length, then in
    // steps that depend on how far the declared length is from what is needed.
    // False when the body would go past the cap.
    bool appendBody(const char* data, std::size_t size) {
        // The size cap is checked before anything is appended, so the buffer never holds more than
        // kMaxResponseBodyBytes. Example of the step rule: declared 3,000,000 with 1,048,576 bytes
        // held and a 16,384-byte chunk gives needed 1,064,960. That passes the plan, and 1,935,040
        // bytes are still due, so the plan becomes needed + 1 MiB = 2,113,536.
        if (bytesRead + size > kMaxResponseBodyBytes) {
            bodyTooLarge = true;
            return false;
        }
        // The plan starts on the first chunk: 10,240 when the length is unknown, else the declared
        // length capped at 1 MiB.
        if (bufferSize == 0) {
            bufferSize = contentLength < 0
                             ? kInitialBuffer
                             : std::min<std::size_t>(static_cast<std::size_t>(contentLength),
                                                     kLargeBufferStep);
        }
        const std::size_t needed = bytesRead + size;
        if (needed > bufferSize) {
            const auto declared = static_cast<std::size_t>(std::max(contentLength, 0));
            // Unknown length, or more bytes than declared: grow by the small step only.
            if (contentLength < 0 || declared < needed) {
                bufferSize = needed + kBufferStep;
            } else if (declared - needed > kLargeBufferStep) {
                bufferSize = needed + kLargeBufferStep;
            } else {
                // The declared length is within 1 MiB, so planning exactly that many bytes lets
                // the rest of the body arrive without further reservations.
                bufferSize = declared;
            }
            // The planned size is a floor; the string still grows geometrically underneath.
            buffer.reserve(bufferSize);
        }
        buffer.append(data, size);
        bytesRead = needed;
        return true;
    }
};

namespace {

// Writes one Net trace line such as "GET <target>: HTTP 200, 512 bytes", with the failure text
// first when the transfer failed.
void traceTransfer(const HttpTransport& t) {
    if (!traceOn(TraceArea::Net)) return;
    std::string line = t.method + " " + t.target + ": ";
    if (!t.failure.ok()) line += "failed: " + t.failure.text() + "; ";
    if (t.status > 0) line += "HTTP " + std::to_string(t.status) + ", ";
    line += std::to_string(t.bytesRead) + " bytes";
    trace(TraceArea::Net, line);
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    // The user pointer is the HttpTransport that sendBytes registers as WRITEDATA.
    auto* transport = static_cast<HttpTransport*>(user);
    // Less than given ends the transfer with a write error.
    return transport->appendBody(data, size * count) ? size * count : 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    // Called once per header line, including the status line.
    auto* transport = static_cast<HttpTransport*>(user);
    const std::string_view line(data, size * count);
    // A new status line starts a new block, so interim answers such as 100 Continue and the hops
    // that curl follows itself leave only the final response's headers.
    if (line.substr(0, 5) == "HTTP/") transport->rawHeaders.clear();
    transport->rawHeaders.append(line);
    // Headers count as activity, so a slow header stream does not look like a stall to onProgress.
    transport->lastActivity = Clock::now();
    return size * count;
}

// The send and receive time-outs bound how long the transfer may stand still.
int onProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow) {
    // Returning non-zero makes curl abort the transfer, which perform reports as a failure.
    auto* transport = static_cast<HttpTransport*>(user);
    const auto now = Clock::now();
    // Any movement of either counter restarts the stall clock.
    if (downNow != transport->lastDown || upNow != transport->lastUp) {
        transport->lastDown = downNow;
        transport->lastUp = upNow;
        transport->lastActivity = now;
        return 0;
    }
    // Sending counts only while the upload size is known and unfinished. Example: upTotal 1000,
    // upNow 400 applies sendMs. Once the upload is done, or when there is none, receiveMs applies.
    const bool sending = upTotal > 0 && upNow < upTotal;
    const auto limit =
        std::chrono::milliseconds(sending ? transport->sendMs : transport->receiveMs);
    return now - transport->lastActivity > limit ? 1 : 0;
}

}  // namespace

// The constructor leaves a ready session with default settings. When curl gives no handle,
// hasSession() stays false and later calls fail.
HttpRequest::HttpRequest()
    : settings_(std::make_unique<Settings>()), transport_(std::make_shared<HttpTransport>()) {
    openSession();
    setDefaults();
}

HttpRequest::~HttpRequest() = default;

// Settings are duplicated but the transport is shared, so the copy has its own address, cookie jar
// and mode while using the same handle and response.
HttpRequest::HttpRequest(const HttpRequest& other)
    : settings_(std::make_unique<Settings>(*other.settings_)), transport_(other.transport_) {}

HttpRequest& HttpRequest::operator=(const HttpRequest& other) {
    if (this != &other) {
        settings_ = std::make_unique<Settings>(*other.settings_);
        transport_ = other.transport_;
    }
    return *this;
}

// A moved-from object holds null pointers. Accessors then return empty values, and openSession or
// reset rebuilds both parts.
HttpRequest::HttpRequest(HttpRequest&& other) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&& other) noexcept = default;

// An existing handle is kept, and only a missing one is created. Returns whether a handle exists
// afterwards.
bool HttpRequest::openSession(std::optional<std::string_view> userAgent) {
    if (!settings_ || !transport_) {
        settings_ = std::make_unique<Settings>();
        transport_ = std::make_shared<HttpTransport>();
    }
    HttpTransport& t = *transport_;
    // A user agent that would not fit on one header line is ignored, and the previous one stays.
    if (userAgent && fitsOneHeaderLine(*userAgent)) t.userAgent = std::string(*userAgent);
    if (!t.easy) t.easy = makeCurlEasy();
    t.engine = CookieEngine::None;
    t.buffer.reserve(kInitialBuffer);
    return t.easy != nullptr;
}

// Dropping the handle makes hasSession() false until openSession or reset. The cookie jar and
// cookie mode in Settings survive.
void HttpRequest::close() {
    if (!transport_) return;
    HttpTransport& t = *transport_;
    t.easy.reset();
    t.engine = CookieEngine::None;
    t.connected = false;
    t.host.clear();
    t.port = 0;
    t.requestOpen = false;
    t.headers.clear();
    t.resetResponse();
    // Releases the body memory that a large response left behind.
    t.buffer.shrink_to_fit();
    settings_->url.clear();
    settings_->redirectCount = 0;
}

// Also restores the four time-outs to their defaults through setTimeouts. False when there is no
// session, although the flags above are still reset.
bool HttpRequest::setDefaults() {
    if (!settings_) return false;
    settings_->addDefaultHeaders = true;
    settings_->cookieMode = 0;
    settings_->ignoreCertificateErrors = false;
    settings_->cookieJar = "; ";
    return setTimeouts();
}

// Mode 1: each Set-Cookie of the last response updates the jar. A deleted cookie is removed unless
// keepExpired asks to keep it with its last value.
void HttpRequest::mergeResponseCookies(bool keepExpired) {
    if (!transport_) return;
    std::string pairs;
    for (std::string_view value : setCookieValues(transport_->responseHeaders)) {
        const ResponseCookie cookie = parseSetCookie(value);
        if (cookie.name.empty()) continue;
        if (cookie.deleted && !keepExpired) {
            removeJarCookies(cookie.name);
        } else {
            putJarCookies(cookie.name + "=" + cookie.value);
        }
    }
}

// For the shared store: a deletion is written as "name=; Max-Age=0" so the store drops it. With
// keepExpired, only name and value are stored, without the expiring attributes. Any other cookie
// is passed on with all its attributes.
void HttpRequest::storeResponseCookies(bool keepExpired) {
    if (!transport_) return;
    for (std::string_view value : setCookieValues(transport_->responseHeaders)) {
        const ResponseCookie cookie = parseSetCookie(value);
        if (cookie.name.empty()) continue;
        if (cookie.deleted && !keepExpired) {
            storeSetCookie(settings_->url, cookie.name + "=; Max-Age=0");
        } else if (cookie.deleted) {
            storeCookie(settings_->url, cookie.name, cookie.value);
        } else {
            storeSetCookie(settings_->url, value);
        }
    }
}

// Stores each pair under the current address. Fails when no address was opened yet.
bool HttpRequest::storeCookies(std::string_view cookies) {
    if (!settings_ || settings_->url.empty()) return false;
    bool all = true;
    for (const auto& [name, value] : splitCookiePairs(cookies)) {
        // storeCookie comes first so every pair is tried even after one fails; the result is false
        // if any failed.
        all = storeCookie(settings_->url, name, value) && all;
    }
    return all;
}

// An empty jar removes any Cookie header, so a header from an earlier setCookieHeader is not sent
// in its place.
bool HttpRequest::addJarCookieHeader() {
    const std::string jar = cookieJarText();
    if (jar.empty()) {
        removeRequestHeader("Cookie");
        return true;
    }
    return setRequestHeader("Cookie", jar);
}

bool HttpRequest::addStoreCookieHeader() {
    if (!settings_) return false;
    const std::string cookies = storedCookiesFor(settings_->url);
    // Nothing stored for this address means nothing to add; that counts as success.
    if (cookies.empty()) return true;
    return setRequestHeader("Cookie", cookies);
}

// kHeaderAddIfNew lets headers the caller already set win over these defaults. Content-Type is
// added for a request marked POST or one that carries a body.
bool HttpRequest::addDefaultRequestHeaders(bool hasBody) {
    if (!hasRequest()) return false;
    // The && ok placement keeps every call running even after one fails.
    bool ok = setRequestHeader("Accept", "*/*", kHeaderAddIfNew);
    ok = setRequestHeader("Accept-Language", "zh-cn", kHeaderAddIfNew) && ok;
    ok = setRequestHeader("Cache-Control", "no-cache", kHeaderAddIfNew) && ok;
    if (settings_->isPost || hasBody) {
        ok = setRequestHeader("Content-Type", "application/x-www-form-urlencoded",
                              kHeaderAddIfNew) &&
             ok;
    }
    return ok;
}

// Runs at the start of each send. It installs the cookie engine the mode needs, applies pending
// proxy credentials, redirect rules and one-shot certificate settings, and in mode 1 writes the
// jar into the Cookie header.
bool HttpRequest::applyOptions() {
    if (!hasRequest()) return false;
    Settings& s = *settings_;
    HttpTransport& t = *transport_;
    CURL* easy = t.easy.get();
    // Cookies: mode 0 keeps them per session, mode 1 sends the jar, mode 2 lets the cookie
    // engine read and write the process store.
    CookieEngine wanted = CookieEngine::None;
    if (!t.disableCookies) {
        // Mode 1 needs no engine on the handle, because the jar travels as a plain header.
        wanted = s.cookieMode == 0   ? CookieEngine::Private
                 : s.cookieMode == 2 ? CookieEngine::Store
                                     : CookieEngine::None;
    }
    if (wanted != t.engine) {
        // A cookie engine cannot be switched off on a handle, so a fresh handle starts clean.
        if (t.engine != CookieEngine::None) {
            t.easy = makeCurlEasy();
            if (!t.easy) return false;
            easy = t.easy.get();
            t.engine = CookieEngine::None;
            // The recursion runs once more: t.engine is now None, so the second pass only installs
            // the wanted engine.
            return applyOptions();
        }
        if (wanted == CookieEngine::Store) attachCookieStore(easy);
        // An empty file name turns on curl's in-memory cookie engine without reading any file.
        if (wanted == CookieEngine::Private) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        t.engine = wanted;
    }
    if (s.proxyCredentialsPending) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, s.proxyUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, s.proxyPassword.c_str());
        s.proxyCredentialsPending = false;
    }
    // Curl follows redirects only in mode 0. In modes 1 and 2 followRedirect does it, so the
    // cookies of each hop pass through the jar or the store.
    const bool noTransportRedirects = s.noRedirect || s.cookieMode > 0 || t.disableRedirects;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, noTransportRedirects ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, t.maxRedirects);
    // An https request may only be redirected to https, never down to plain http.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, s.scheme == 2 ? "https" : "http,https");

    if (!s.trustedCaFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, s.trustedCaFile.c_str());
    if (s.ignoreCertificateErrors) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    s.ignoreCertificateErrors = false;
    s.trustedCaFile.clear();

    if (s.cookieMode == 1) addJarCookieHeader();
    return true;
}

// Fills responseHeaders from the raw block with its UTF-8 repaired, sets contentLength, and
// applies Set-Cookie for modes 1 and 2. With no headers it returns false and leaves the length at
// -1.
bool HttpRequest::readResponseHeaders(bool keepExpired) {
    if (!transport_) return false;
    HttpTransport& t = *transport_;
    if (t.rawHeaders.empty()) {
        t.contentLength = -1;
        return false;
    }
    t.responseHeaders = TextCodec::repairUtf8(t.rawHeaders);
    t.contentLength = -1;
    // The first occurrence wins. 15 is the length of "Content-Length:".
    const auto at = findNoCase(t.responseHeaders, "Content-Length:");
    if (at != std::string::npos) {
        auto end = t.responseHeaders.find("\r\n", at);
        if (end == std::string::npos) end = t.responseHeaders.size();
        const std::string digits(
            trimSpaces(std::string_view(t.responseHeaders).substr(at + 15, end - at - 15)));
        char* stop = nullptr;
        const long long value = std::strtoll(digits.c_str(), &stop, 10);
        // Only a whole non-negative number up to INT_MAX counts. "512" gives 512, while "12abc" or
        // "-1" leave -1.
        if (!digits.empty() && stop != nullptr && *stop == '\0' && value >= 0 &&
            value <= 0x7fffffff) {
            t.contentLength = static_cast<int>(value);
        }
    }
    if (settings_->cookieMode == 1) {
        mergeResponseCookies(keepExpired);
    } else if (settings_->cookieMode == 2) {
        // The cookie engine stored the cookies already; only deletions need a word.
        for (std::string_view value : setCookieValues(t.responseHeaders)) {
            const ResponseCookie cookie = parseSetCookie(value);
            if (!cookie.name.empty() && cookie.deleted && !keepExpired) {
                storeSetCookie(settings_->url, cookie.name + "=; Max-Age=0");
            }
        }
    }
    return true;
}

// Only modes 1 and 2 follow redirects here. Each hop calls open() with no method, so it becomes a
// GET of the resolved Location with no body, and open() clears headers set for the first request.
// The function recurses through sendText once per hop, and its result becomes the result of the
// original send.
bool HttpRequest::followRedirect(bool keepExpired, std::optional<int> retries) {
    if (!settings_ || settings_->cookieMode == 0 || settings_->noRedirect) return true;
    const int status = statusCode();
    const std::string location =
        (status >= 300 && status < 400) ? redirectLocation(true) : std::string();
    // A non-3xx response, or a 3xx without Location, ends the chain and restarts the count.
    if (location.empty()) {
        settings_->redirectCount = 0;
        return true;
    }
    // Past kHttpMaxRedirects hops the chain stops with failure, and the count is cleared for the
    // next request.
    if (++settings_->redirectCount > kHttpMaxRedirects) {
        settings_->redirectCount = 0;
        return false;
    }
    if (!open(std::nullopt, location)) return false;
    return sendText({}, keepExpired, retries);
}

// Three nested levels: a session has a handle, a connection also has a host from open(), and a
// request is also open. Each level requires the one before it.
bool HttpRequest::hasSession() const {
    return transport_ && transport_->easy != nullptr;
}
bool HttpRequest::hasConnection() const {
    return hasSession() && transport_->connected;
}
bool HttpRequest::hasRequest() const {
    return hasConnection() && transport_->requestOpen;
}

bool HttpRequest::setAddDefaultHeaders(std::optional<bool> add) {
    if (!settings_) return false;
    // No argument turns the default headers back on.
    settings_->addDefaultHeaders = add.value_or(true);
    return true;
}

int HttpRequest::setCookieMode(std::optional<int> mode) {
    if (!settings_) return 0;
    // No argument selects mode 1. Values outside 0..2 fall back to 0, so setCookieMode(5) returns
    // 0.
    const int wanted = mode.value_or(1);
    settings_->cookieMode = (wanted >= 0 && wanted <= 2) ? wanted : 0;
    return settings_->cookieMode;
}

// A full restart: a new handle, defaults, and the given user agent when it fits one line.
bool HttpRequest::reset(std::optional<std::string_view> userAgent) {
    close();
    openSession(userAgent);
    return setDefaults();
}

bool HttpRequest::open(std::string_view url) {
    return open(std::nullopt, url);
}

// Parses the address, resets all per-request state, and picks the method. Fails without a session,
// or for an address that curl cannot parse, that has no host or port, or whose scheme is not http
// or https.
bool HttpRequest::open(std::optional<std::string_view> method, std::string_view url) {
    if (!hasSession() || !fitsOneHeaderLine(url)) return false;
    Settings& s = *settings_;
    HttpTransport& t = *transport_;
    std::string address(url);
    const std::string lower = toLowerAscii(address);
    if (address.size() <= 7 ||
        (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0)) {
        address = "http://" + address;
    }
    s.url = address;

    CURLU* parsed = curl_url();
    if (parsed == nullptr) return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> owner(parsed, curl_url_cleanup);
    if (curl_url_set(parsed, CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart which, unsigned flags) {
        char* value = nullptr;
        std::string out;
        if (curl_url_get(parsed, which, &value, flags) == CURLUE_OK && value != nullptr) {
            out = value;
            curl_free(value);
        }
        return out;
    };
    const std::string scheme = part(CURLUPART_SCHEME, 0);
    const std::string host = toLowerAscii(part(CURLUPART_HOST, 0));
    // CURLU_DEFAULT_PORT yields 80 or 443 when the address names no port.
    const int port = std::atoi(part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    if (host.empty() || port <= 0 || (scheme != "http" && scheme != "https")) return false;

    // Headers, server credentials and feature switches from the previous request never carry over
    // into a new one.
    t.resetResponse();
    t.requestOpen = false;
    t.headers.clear();
    t.user.clear();
    t.password.clear();
    t.disableCookies = false;
    t.disableRedirects = false;
    if (!t.connected || t.host != host || t.port != port) {
        t.host = host;
        t.port = port;
        t.connected = true;
    }
    // Methods are upper-cased. An empty method, one with a space, or one spanning lines falls back
    // to GET.
    std::string verb = method ? toUpperAscii(*method) : std::string("GET");
    if (verb.empty() || !fitsOneHeaderLine(verb) || verb.find(' ') != std::string::npos)
        verb = "GET";
    if (method && s.addDefaultHeaders) s.isPost = verb == "POST";
    t.method = verb;
    s.scheme = scheme == "https" ? 2 : 1;
    // The path and query as the address gives them; "/" when it has none.
    t.target = part(CURLUPART_URL, 0);
    t.requestOpen = true;
    return true;
}

bool HttpRequest::sendText(std::string_view body, bool keepExpired, std::optional<int> retries) {
    return sendBytes(body, keepExpired, retries);
}

// Fails unless a request is open and applyOptions succeeds. The body is read only during this
// call, because perform runs before return.
bool HttpRequest::sendBytes(std::string_view body, bool keepExpired, std::optional<int> retries) {
    if (!hasRequest() || !applyOptions()) return false;
    if (settings_->addDefaultHeaders) addDefaultRequestHeaders(!body.empty());
    HttpTransport& t = *transport_;
    CURL* easy = t.easy.get();

    CurlSlist list;
    std::string acceptEncoding;
    for (const HeaderLine& line : t.headers) {
        // Accept-Encoding is handed to curl's own option instead of sent raw, so curl also decodes
        // the compressed body.
        if (equalsNoCase(line.name, "Accept-Encoding")) {
            acceptEncoding = line.value;
            continue;
        }
        if (!appendSlist(list, line.name + ": " + line.value)) return false;
    }
    // Lines curl would add by itself go out only when the request asked for them.
    for (std::string_view name : {"Accept", "Content-Type", "Expect"}) {
        // "Name:" with no value tells curl to leave out the header it would add by itself.
        if (!t.hasHeader(name) && !appendSlist(list, std::string(name) + ":")) return false;
    }
    curl_easy_setopt(easy, CURLOPT_URL, t.target.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, t.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING,
                     acceptEncoding.empty() ? nullptr : acceptEncoding.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, t.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Curl has one time-out for name lookup and connect together, so both budgets are summed.
    // Example: 5000 + 10000 gives 15000 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(t.resolveMs) + static_cast<long>(t.connectMs));
    if (!t.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, t.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, t.password.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, t.authScheme);
    } else {
        // The handle is reused, so credentials of the previous request must be cleared explicitly.
        curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    }
    // The method: GET and HEAD as such, anything else carries the body.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (t.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.method == "GET" && body.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // POSTFIELDS points straight at the caller's bytes and is not copied. That holds because
        // the perform happens below, within this call.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        if (t.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.curlError);

    // retries counts extra attempts. 2 gives 3 tries, while none or a negative number gives 1.
    const int tries = std::max(retries.value_or(0), 0) + 1;
    CURLcode result = CURLE_COULDNT_CONNECT;
    for (int attempt = 0; attempt < tries; ++attempt) {
        t.resetResponse();
        t.lastActivity = Clock::now();
        t.lastDown = 0;
        t.lastUp = 0;
        result = curl_easy_perform(easy);
        // Only failures before any answer are retried. A time-out or an HTTP error status ends the
        // loop.
        const bool connectionFailure = result == CURLE_COULDNT_CONNECT ||
                                       result == CURLE_SEND_ERROR || result == CURLE_GOT_NOTHING;
        if (!connectionFailure) break;
    }
    // Reset the per-request certificate settings for the next request.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The header list is freed when `list` leaves scope, so the handle must not keep a pointer to
    // it.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

    // Read even after a failure, so a response cut off mid-body still reports its status.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.bodyTooLarge) {
        t.failure =
            Status(StatusCode::TooLarge,
                   "the body went past " + std::to_string(kMaxResponseBodyBytes) + " bytes");
        // The partial body is thrown away and its memory freed.
        t.buffer = std::string();
        t.bodyFailed = true;
    } else if (result != CURLE_OK) {
        t.failure = Status(StatusCode::TransferFailed, curlFailureText(result, t.curlError));
    }
    traceTransfer(t);
    if (t.bodyTooLarge) return false;
    if (result != CURLE_OK) {
        // A response whose body broke off is answered, but its body is not trusted.
        if (t.status <= 0 || t.rawHeaders.empty()) return false;
        t.bodyFailed = true;
    }
    // The send's result is that of followRedirect, which is true when no redirect is followed.
    readResponseHeaders(keepExpired);
    return followRedirect(keepExpired, retries);
}

// When there is no transport, a static default Status is returned, so the reference stays valid.
const Status& HttpRequest::lastFailure() const {
    static const Status kNone;
    return transport_ ? transport_->failure : kNone;
}

std::string HttpRequest::responseBytes() {
    if (!hasRequest()) return {};
    const HttpTransport& t = *transport_;
    // Empty without an open request, for a declared length of 0, or when the body broke off or was
    // too large. Returns a copy of the buffer.
    if (t.contentLength == 0 || t.bodyFailed) return {};
    return t.buffer;
}

std::string HttpRequest::responseRawText() {
    return responseBytes();
}

std::string HttpRequest::responseText() {
    return TextCodec::repairUtf8(responseBytes());
}

int HttpRequest::statusCode() const {
    return transport_ ? static_cast<int>(transport_->status) : 0;
}

// Takes the reason phrase after the second space of the status line: "HTTP/1.1 404 Not Found"
// gives "Not Found". When the line has no phrase, the standard text for the code is used instead.
std::string HttpRequest::statusText() const {
    if (!transport_) return {};
    const std::string& headers = transport_->responseHeaders;
    const auto lineEnd = std::min(headers.find("\r\n"), headers.size());
    const auto first = headers.find(' ');
    if (first == std::string::npos || first >= lineEnd) return {};
    const auto second = headers.find(' ', first + 1);
    if (second == std::string::npos || second >= lineEnd) {
        return TextCodec::httpStatusText(statusCode());
    }
    return headers.substr(second + 1, lineEnd - second - 1);
}

std::string HttpRequest::responseHeaderText() const {
    return transport_ ? transport_->responseHeaders : std::string();
}

std::string HttpRequest::responseHeader(std::string_view name) const {
    if (!transport_ || name.empty()) return {};
    const std::string& headers = transport_->responseHeaders;
    // Searching for CRLF before the name skips the status line and only matches a name at the
    // start of a line. The first match wins, and its leading spaces are removed.
    const auto at = findNoCase(headers, "\r\n" + std::string(name) + ":");
    if (at == std::string::npos) return {};
    // Skips the CRLF, the name and the colon.
    const auto start = at + 2 + name.size() + 1;
    auto end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    std::string value = headers.substr(start, end - start);
    value.erase(0, value.find_first_not_of(' ') == std::string::npos
                       ? value.size()
                       : value.find_first_not_of(' '));
    return value;
}

// Joins the live cookies of the last response as "a=1; b=2", leaving deleted ones out.
std::string HttpRequest::responseCookies() const {
    if (!transport_) return {};
    std::string out;
    for (std::string_view value : setCookieValues(transport_->responseHeaders)) {
        const ResponseCookie cookie = parseSetCookie(value);
        if (cookie.name.empty() || cookie.deleted) continue;
        out.append(cookie.name).append("=").append(cookie.value).append("; ");
    }
    if (out.size() >= 2) out.resize(out.size() - 2);
    return out;
}

std::string HttpRequest::responseCookie(std::string_view name) const {
    if (!transport_) return {};
    // Returns the value of the first Set-Cookie with this name, deleted or not.
    for (std::string_view value : setCookieValues(transport_->responseHeaders)) {
        const ResponseCookie cookie = parseSetCookie(value);
        if (cookie.name == name) return cookie.value;
    }
    return {};
}

std::string HttpRequest::redirectLocation(bool makeAbsolute) const {
    const std::string location = responseHeader("Location");
    if (!makeAbsolute || location.empty() || !fitsOneHeaderLine(location)) return location;
    // Resolved against the current address as a browser resolves a reference.
    CURLU* base = curl_url();
    if (base == nullptr) return {};
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> owner(base, curl_url_cleanup);
    if (curl_url_set(base, CURLUPART_URL, transport_->target.c_str(), 0) != CURLUE_OK ||
        curl_url_set(base, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
        return {};
    }
    char* resolved = nullptr;
    if (curl_url_get(base, CURLUPART_URL, &resolved, 0) != CURLUE_OK || resolved == nullptr) {
        return {};
    }
    std::string out(resolved);
    curl_free(resolved);
    return out;
}

// Each argument that is missing or not positive takes its default, so setTimeouts() restores all
// four.
bool HttpRequest::setTimeouts(std::optional<int> resolveMs, std::optional<int> connectMs,
                              std::optional<int> sendMs, std::optional<int> receiveMs) {
    if (!hasSession()) return false;
    HttpTransport& t = *transport_;
    // Zero or less would mean "wait forever"; a caller that wants long waits says so.
    auto pick = [](std::optional<int> value, int fallback) {
        return value && *value > 0 ? *value : fallback;
    };
    t.resolveMs = pick(resolveMs, kHttpDefaultResolveTimeoutMs);
    t.connectMs = pick(connectMs, kHttpDefaultConnectTimeoutMs);
    t.sendMs = pick(sendMs, kHttpDefaultSendTimeoutMs);
    t.receiveMs = pick(receiveMs, kHttpDefaultReceiveTimeoutMs);
    return true;
}

bool HttpRequest::setProxy(std::string_view server, std::string_view user,
                           std::string_view password) {
    if (!hasSession() || !fitsOneHeaderLine(server)) return false;
    const std::string trimmed(trimSpaces(server));
    transport_->proxy =
        trimmed.empty() || trimmed.find("://") != std::string::npos ? trimmed : "http://" + trimmed;
    // Credentials change only when a user is given, and they go to curl at the next send.
    if (!user.empty()) {
        settings_->proxyUser = std::string(user);
        settings_->proxyPassword = std::string(password);
        settings_->proxyCredentialsPending = true;
    }
    return true;
}

// Server credentials belong to the open request and are cleared by the next open(). Proxy
// credentials stay in Settings until replaced.
bool HttpRequest::setCredentials(std::string_view user, std::string_view password, int target,
                                 int scheme) {
    if (!hasRequest()) return false;
    if (scheme != kAuthBasic && scheme != kAuthDigest) return false;
    if (target == kCredentialsProxy) {
        settings_->proxyUser = std::string(user);
        settings_->proxyPassword = std::string(password);
        settings_->proxyCredentialsPending = true;
        return true;
    }
    if (target != kCredentialsServer) return false;
    transport_->user = std::string(user);
    transport_->password = std::string(password);
    transport_->authScheme = scheme == kAuthDigest ? CURLAUTH_DIGEST : CURLAUTH_BASIC;
    return true;
}

// The handle kind must already exist. A Request kind needs an open request. SecurityFlags and
// DisableFeature are accepted only for that kind.
bool HttpRequest::setOption(HttpHandleKind kind, HttpOption option, long value) {
    const bool present = kind == HttpHandleKind::Session      ? hasSession()
                         : kind == HttpHandleKind::Connection ? hasConnection()
                                                              : hasRequest();
    if (!present) return false;
    HttpTransport& t = *transport_;
    // The clamped value is used only by the four time-outs, so a zero or negative time-out becomes
    // 1 ms.
    const int ms = static_cast<int>(std::clamp(value, 1L, 0x7fffffffL));
    switch (option) {
        case HttpOption::ResolveTimeout:
            t.resolveMs = ms;
            return true;
        case HttpOption::ConnectTimeout:
            t.connectMs = ms;
            return true;
        case HttpOption::SendTimeout:
            t.sendMs = ms;
            return true;
        case HttpOption::ReceiveTimeout:
            t.receiveMs = ms;
            return true;
        case HttpOption::SecurityFlags:
            if (kind != HttpHandleKind::Request) return false;
            // Any non-zero value skips certificate checks for the next send only.
            settings_->ignoreCertificateErrors = value != 0;
            return true;
        case HttpOption::DisableFeature:
            // Bit 1 disables cookies and bit 2 disables redirects; any other bit rejects the call.
            // 3 disables both until the next open().
            if (kind != HttpHandleKind::Request || (value & ~3L) != 0) return false;
            t.disableCookies = (value & 1) != 0;
            t.disableRedirects = (value & 2) != 0;
            return true;
        case HttpOption::MaxRedirects:
            // Affects only redirects that curl follows itself, in mode 0.
            t.maxRedirects = std::clamp(value, 0L, 100L);
            return true;
        case HttpOption::UserAgent:
            return false;
    }
    return false;
}

// Only the session user agent is a string option. A value spanning lines is refused.
bool HttpRequest::setOption(HttpHandleKind kind, HttpOption option, std::string_view value) {
    if (option != HttpOption::UserAgent || kind != HttpHandleKind::Session || !hasSession() ||
        !fitsOneHeaderLine(value)) {
        return false;
    }
    transport_->userAgent = std::string(value);
    return true;
}

bool HttpRequest::allowRedirects(std::optional<bool> allow) {
    if (!settings_) return false;
    // With no argument, value_or(false) applies, so redirects are turned off.
    settings_->noRedirect = !allow.value_or(false);
    return true;
}

// kHeaderAddIfNew fails when the name exists. kHeaderReplace changes the first match, or deletes
// it when the value is empty. kHeaderAdd appends even a duplicate but ignores empty values. With
// Replace|Add and no match, the header is added. Any other case returns false.
bool HttpRequest::setRequestHeader(std::string_view name, std::string_view value,
                                   unsigned modifiers) {
    if (!hasRequest()) return false;
    name = trimSpaces(name);
    // A header must stay one line, or a value could smuggle in further headers.
    if (name.empty() || !fitsOneHeaderLine(name) || !fitsOneHeaderLine(value) ||
        name.find(':') != std::string_view::npos) {
        return false;
    }
    auto& headers = transport_->headers;
    auto found = std::find_if(headers.begin(), headers.end(), [&](const HeaderLine& line) {
        return equalsNoCase(line.name, name);
    });
    const std::string text(trimSpaces(value));
    if ((modifiers & kHeaderAddIfNew) != 0) {
        if (found != headers.end()) return false;
        headers.push_back({std::string(name), text});
        return true;
    }
    if ((modifiers & kHeaderReplace) != 0 && found != headers.end()) {
        if (text.empty()) {
            headers.erase(found);
        } else {
            found->value = text;
        }
        return true;
    }
    if ((modifiers & kHeaderAdd) != 0) {
        if (!text.empty()) headers.push_back({std::string(name), text});
        return true;
    }
    return false;
}

bool HttpRequest::removeRequestHeader(std::string_view name) {
    if (!hasRequest()) return false;
    auto& headers = transport_->headers;
    const auto before = headers.size();
    // Removes every line with this name, in any case, and reports whether any was removed.
    std::erase_if(headers, [&](const HeaderLine& line) { return equalsNoCase(line.name, name); });
    return headers.size() != before;
}

bool HttpRequest::setCookieHeader(std::string_view cookies) {
    if (!settings_) return false;
    // The cookie mode decides where cookies go: the jar in mode 1, the store in mode 2, and a raw
    // Cookie header in mode 0.
    switch (settings_->cookieMode) {
        case 1:
            return putJarCookies(cookies);
        case 2:
            return storeCookies(cookies);
        default:
            return setRequestHeader("Cookie", cookies);
    }
}

bool HttpRequest::setUserAgent(std::optional<std::string_view> value) {
    return setRequestHeader("User-Agent", value.value_or(kHttpRequestDefaultUserAgent));
}

bool HttpRequest::setReferer(std::optional<std::string_view> value) {
    if (!settings_) return false;
    // With no argument, the current address becomes the Referer.
    const std::string fallback = settings_->url;
    return setRequestHeader("Referer", value.value_or(fallback));
}

bool HttpRequest::setAccept(std::optional<std::string_view> value) {
    return setRequestHeader("Accept", value.value_or("*/*"));
}

bool HttpRequest::setAcceptLanguage(std::optional<std::string_view> value) {
    return setRequestHeader("Accept-Language", value.value_or("zh-cn"));
}

bool HttpRequest::setContentType(std::optional<std::string_view> value) {
    return setRequestHeader("Content-Type", value.value_or("application/x-www-form-urlencoded"));
}

bool HttpRequest::markAsXmlHttpRequest() {
    return setRequestHeader("x-requested-with", "XMLHttpRequest");
}

bool HttpRequest::setForwardedFor(std::string_view address) {
    if (!fitsOneHeaderLine(address)) return false;
    bool ok = true;
    // The same address goes into all four headers, and each one is attempted even after a failure.
    for (std::string_view name : {"X-Forwarded-For", "CLIENT_IP", "VIA", "REMOTE_ADDR"}) {
        ok = setRequestHeader(name, address) && ok;
    }
    return ok;
}

// With text, the jar is replaced by its valid pairs. Either way the jar is returned without its
// outer separators: "; a=1; b=2; " gives "a=1; b=2", and an empty jar "; " gives "".
std::string HttpRequest::cookieJarText(std::optional<std::string_view> text) {
    if (!settings_) return {};
    std::string& jar = settings_->cookieJar;
    if (text) {
        jar = "; ";
        for (const auto& [name, value] : splitCookiePairs(*text)) {
            if (name.empty() || !fitsOneHeaderLine(name) || !fitsOneHeaderLine(value)) continue;
            jar.append(name).append("=").append(value).append("; ");
        }
    }
    std::string_view shortForm = jar;
    if (shortForm.substr(0, 2) == "; ") shortForm.remove_prefix(2);
    if (shortForm.size() >= 2 && shortForm.substr(shortForm.size() - 2) == "; ") {
        shortForm.remove_suffix(2);
    }
    return std::string(shortForm);
}

std::string HttpRequest::jarCookie(std::string_view name, bool withName) const {
    if (!settings_ || name.empty()) return {};
    const std::string& jar = settings_->cookieJar;
    const std::string key = "; " + std::string(name) + "=";
    const auto at = jar.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    const auto end = jar.find(';', start);
    // The value runs to the next ';' or to the end. withName gives "b=2" for "b".
    const std::string value = jar.substr(start, end == std::string::npos ? end : end - start);
    return withName ? std::string(name) + "=" + value : value;
}

// All pairs are checked before any is written, so a bad pair leaves the jar untouched. Each pair
// replaces its old entry and moves to the end: "; a=1; " plus "a=2; c=3" gives "; a=2; c=3; ".
// Empty input returns false.
bool HttpRequest::putJarCookies(std::string_view cookies) {
    if (!settings_) return false;
    const auto pairs = splitCookiePairs(cookies);
    for (const auto& [name, value] : pairs) {
        if (name.empty() || !fitsOneHeaderLine(name) || !fitsOneHeaderLine(value)) return false;
    }
    for (const auto& [name, value] : pairs) {
        removeJarCookies(name);
        settings_->cookieJar.append(name).append("=").append(value).append("; ");
    }
    return !pairs.empty();
}

bool HttpRequest::removeJarCookies(std::string_view names) {
    if (!settings_) return false;
    std::string& jar = settings_->cookieJar;
    bool removed = false;
    // The names come as "a; b"; any values given with them are ignored.
    for (const auto& [name, unused] : splitCookiePairs(names)) {
        const std::string key = "; " + name + "=";
        for (auto at = jar.find(key); at != std::string::npos; at = jar.find(key)) {
            const auto next = jar.find("; ", at + key.size());
            // Erases from "; name=" up to the next "; ". Example: removing "a" from "; a=1; b=2; "
            // erases five characters and leaves "; b=2; ". The last pair is erased to the end, and
            // the final "; " is put back.
            jar.erase(at, next == std::string::npos ? std::string::npos : next - at);
            if (next == std::string::npos) jar += "; ";
            removed = true;
        }
    }
    // Keeps the leading "; " that every lookup depends on.
    if (jar.size() < 2 || jar.substr(0, 2) != "; ") jar.insert(0, "; ");
    return removed;
}

void HttpRequest::setIgnoreCertificateErrors(bool ignore) {
    // Lasts for the next send only, because applyOptions clears it once it is applied.
    if (settings_) settings_->ignoreCertificateErrors = ignore;
}

void HttpRequest::setTrustedCaFile(std::string_view path) {
    if (settings_) settings_->trustedCaFile = std::string(path);
}

const std::string& HttpRequest::url() const {
    static const std::string empty;
    return settings_ ? settings_->url : empty;
}

// -1 when the last response declared no valid length, and 0 before any response.
int HttpRequest::contentLength() const {
    return transport_ ? transport_->contentLength : 0;
}
int HttpRequest::redirectCount() const {
    return settings_ ? settings_->redirectCount : 0;
}
int HttpRequest::cookieMode() const {
    return settings_ ? settings_->cookieMode : 0;
}

}  // namespace qm
