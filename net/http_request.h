#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/status.h"

namespace qm {

struct HttpTransport;

// Which part of a request object an option applies to (`setOption`).
enum class HttpHandleKind { Session, Connection, Request };

// Options that `setOption` understands; the numbers are fixed, as callers and saved settings
// pass them as plain numbers.
enum class HttpOption : int {
    ResolveTimeout = 2,   // ms
    ConnectTimeout = 3,   // ms
    SendTimeout = 5,      // ms
    ReceiveTimeout = 6,   // ms
    SecurityFlags = 31,   // non-zero = ignore certificate errors on the next request
    UserAgent = 41,       // text
    DisableFeature = 63,  // 1 = own cookie handling off, 2 = own redirect handling off
    MaxRedirects = 89,    // redirects followed by the transport itself
};

// Modifier flags of `setRequestHeader` (may be combined).
inline constexpr unsigned kHeaderAddIfNew = 0x10000000u;
inline constexpr unsigned kHeaderAdd = 0x20000000u;
inline constexpr unsigned kHeaderReplace = 0x80000000u;
inline constexpr unsigned kHeaderAddOrReplace = kHeaderAdd | kHeaderReplace;

// Who `setCredentials` authenticates against, and how.
inline constexpr int kCredentialsServer = 0;
inline constexpr int kCredentialsProxy = 1;
inline constexpr int kAuthBasic = 1;
inline constexpr int kAuthDigest = 8;

inline constexpr std::string_view kHttpRequestDefaultUserAgent =
    "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)";
inline constexpr int kHttpDefaultResolveTimeoutMs = 10000;
inline constexpr int kHttpDefaultConnectTimeoutMs = 15000;
inline constexpr int kHttpDefaultSendTimeoutMs = 120000;
inline constexpr int kHttpDefaultReceiveTimeoutMs = 300000;
inline constexpr int kHttpMaxRedirects = 20;

// A reusable HTTP client object: one session, one connection kept while host and port stay
// the same, one request at a time. Used by one thread at a time; it has no locks.
//
// Cookie modes: 0 = the transport handles cookies itself per exchange, 1 = the object's
// cookie jar text, 2 = the process-wide cookie store (net/cookie_store.h). In modes 1 and 2
// the object follows redirects itself (at most 20).
//
// Server certificates are checked unless `setIgnoreCertificateErrors(true)` is called; that
// switch applies to the next sent request only.
class HttpRequest {
  public:
    HttpRequest();
    ~HttpRequest();
    // A copy has the same settings and texts and shares the session, connection, request and
    // body buffer of `other`.
    HttpRequest(const HttpRequest& other);
    HttpRequest& operator=(const HttpRequest& other);
    HttpRequest(HttpRequest&& other) noexcept;
    HttpRequest& operator=(HttpRequest&& other) noexcept;

    bool openSession(std::optional<std::string_view> userAgent = std::nullopt);
    void close();
    bool setDefaults();
    void mergeResponseCookies(bool keepExpired);
    void storeResponseCookies(bool keepExpired);
    bool storeCookies(std::string_view cookies);
    bool addJarCookieHeader();
    bool addStoreCookieHeader();
    bool addDefaultRequestHeaders(bool hasBody);
    bool applyOptions();
    bool readResponseHeaders(bool keepExpired);
    bool followRedirect(bool keepExpired = false, std::optional<int> retries = std::nullopt);

    // Whether the session, the connection and the current request exist.
    [[nodiscard]] bool hasSession() const;
    [[nodiscard]] bool hasConnection() const;
    [[nodiscard]] bool hasRequest() const;

    bool setAddDefaultHeaders(std::optional<bool> add = std::nullopt);
    int setCookieMode(std::optional<int> mode = std::nullopt);
    bool reset(std::optional<std::string_view> userAgent = std::nullopt);

    bool open(std::string_view url);
    bool open(std::optional<std::string_view> method, std::string_view url);
    bool sendText(std::string_view body = {}, bool keepExpired = false,
                  std::optional<int> retries = std::nullopt);
    bool sendBytes(std::string_view body = {}, bool keepExpired = false,
                   std::optional<int> retries = std::nullopt);

    [[nodiscard]] std::string responseBytes();
    [[nodiscard]] std::string responseRawText();
    [[nodiscard]] std::string responseText();
    [[nodiscard]] int statusCode() const;
    [[nodiscard]] std::string statusText() const;
    [[nodiscard]] std::string responseHeaderText() const;
    [[nodiscard]] std::string responseHeader(std::string_view name) const;
    [[nodiscard]] std::string responseCookies() const;
    [[nodiscard]] std::string responseCookie(std::string_view name) const;
    [[nodiscard]] std::string redirectLocation(bool makeAbsolute = false) const;

    bool setTimeouts(std::optional<int> resolveMs = std::nullopt,
                     std::optional<int> connectMs = std::nullopt,
                     std::optional<int> sendMs = std::nullopt,
                     std::optional<int> receiveMs = std::nullopt);
    bool setProxy(std::string_view server, std::string_view user = {},
                  std::string_view password = {});
    bool setCredentials(std::string_view user, std::string_view password,
                        int target = kCredentialsServer, int scheme = kAuthBasic);
    bool setOption(HttpHandleKind kind, HttpOption option, long value);
    bool setOption(HttpHandleKind kind, HttpOption option, std::string_view value);
    bool allowRedirects(std::optional<bool> allow = std::nullopt);

    bool setRequestHeader(std::string_view name, std::string_view value,
                          unsigned modifiers = kHeaderAddOrReplace);
    bool removeRequestHeader(std::string_view name);
    bool setCookieHeader(std::string_view cookies);
    bool setUserAgent(std::optional<std::string_view> value = std::nullopt);
    bool setReferer(std::optional<std::string_view> value = std::nullopt);
    bool setAccept(std::optional<std::string_view> value = std::nullopt);
    bool setAcceptLanguage(std::optional<std::string_view> value = std::nullopt);
    bool setContentType(std::optional<std::string_view> value = std::nullopt);
    bool markAsXmlHttpRequest();
    bool setForwardedFor(std::string_view address);

    // With a text: sets the jar (normalised to "; a=1; b=2; ") and returns it in the short
    // form. Without: returns the jar without its enclosing "; ".
    std::string cookieJarText(std::optional<std::string_view> text = std::nullopt);
    [[nodiscard]] std::string jarCookie(std::string_view name, bool withName = false) const;
    bool putJarCookies(std::string_view cookies);
    bool removeJarCookies(std::string_view names);

    // Certificate checks (on by default): switch them off for the next request only, or
    // trust an extra CA bundle (PEM file) for the next request only.
    void setIgnoreCertificateErrors(bool ignore);
    void setTrustedCaFile(std::string_view path);

    // Why the last send failed (libcurl's reason, or a body past the cap); ok after a send
    // that got its answer.
    [[nodiscard]] const Status& lastFailure() const;

    [[nodiscard]] const std::string& url() const;
    [[nodiscard]] int contentLength() const;
    [[nodiscard]] int redirectCount() const;
    [[nodiscard]] int cookieMode() const;

  private:
    struct Settings;
    std::unique_ptr<Settings> settings_;
    std::shared_ptr<HttpTransport> transport_;
};

}  // namespace qm
