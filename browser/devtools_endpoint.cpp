#include "browser/devtools_endpoint.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "json/json.h"
#include "net/http_request.h"
#include "support/percent_encoding.h"
#include "support/status.h"
#include "support/trace.h"

namespace qm {

namespace {

constexpr int kResolveTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;
constexpr int kReceiveTimeoutMs = 10000;

// These counts and pauses bound each poll: closing waits at most 100 ms plus 20 x 500 ms, about 10
// s, and the proxy wait is 30 x 333 ms, also about 10 s.
constexpr int kListTries = 2;
constexpr auto kCloseSettle = std::chrono::milliseconds(100);
constexpr int kCloseRounds = 20;
constexpr auto kClosePause = std::chrono::milliseconds(500);
constexpr int kProxyRounds = 30;
constexpr auto kProxyPause = std::chrono::milliseconds(333);

constexpr std::string_view kPagePrefix = "tools/page/";

// The target id inside a page's WebSocket address.
std::string idOfSocketUrl(std::string_view url) {
    size_t at = url.find(kPagePrefix);
    return at == std::string_view::npos ? std::string()
                                        : std::string(url.substr(at + kPagePrefix.size()));
}

bool parseArray(const std::string& text, JsonDocument& doc) {
    return !text.empty() && doc.parse(text) && doc.isArray();
}

// Query values are encoded so that a host or text holding "&" or "#" cannot add or hide
// parameters of the proxy page.
std::string encodeQueryValue(std::string_view text) {
    return encodePercent(text, "-._~:");
}

StatusOr<std::string> fetchFromEndpoint(const char* method, const std::string& url) {
    HttpRequest request;
    request.setTimeouts(kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs);
    // Note: the browser refuses to open tabs on GET; it wants PUT for "/json/new".
    if (!request.open(method, url)) return Status(StatusCode::InvalidInput, "not a valid address");
    // The request's own failure is passed on when it holds one. A failure status that is ok would
    // otherwise read as success, so a generic NotSent takes its place.
    if (!request.sendText()) {
        const Status& failure = request.lastFailure();
        return failure.ok() ? Status(StatusCode::NotSent, "the request could not be sent")
                            : failure;
    }
    // Any status other than 200 becomes an error carrying the code, such as "HTTP 404". A 200 with
    // an empty body still succeeds, yet callers see "" exactly as for a failure.
    if (request.statusCode() != 200) {
        return Status(StatusCode::BadAnswer, "HTTP " + std::to_string(request.statusCode()));
    }
    return request.responseText();
}

}  // namespace

std::string endpointRequest(const std::string& url, bool put) {
    const char* method = put ? "PUT" : "GET";
    StatusOr<std::string> reply = fetchFromEndpoint(method, url);
    if (!reply) {
        trace(TraceArea::DevTools,
              std::string(method) + " " + url + " failed: " + reply.status().text());
        return "";
    }
    return std::move(*reply);
}

// Entries whose "type" is not "page", and input that is not an array, add nothing. A page without
// a WebSocket address adds an empty string, and its target id is then empty too.
std::vector<std::string> pageSocketUrls(const std::string& listJson) {
    std::vector<std::string> urls;
    JsonDocument doc;
    if (!parseArray(listJson, doc)) return urls;
    for (size_t i = 0; i < doc.size(); ++i) {
        JsonValue entry = doc.at(i);
        if (entry.findMember("type").getString() == "page") {
            urls.push_back(entry.findMember("webSocketDebuggerUrl").getString());
        }
    }
    return urls;
}

void DevToolsEndpoint::setPort(int port) {
    baseUrl_ = "http://127.0.0.1:" + std::to_string(port);
}

int DevToolsEndpoint::listTargets(TargetList& targets) {
    std::string reply;
    JsonDocument doc;
    bool read = false;
    for (int attempt = 0; attempt < kListTries && !read; ++attempt) {
        reply = endpointRequest(baseUrl_ + "/json/list");
        read = parseArray(reply, doc);
    }
    if (!read) {
        // endpointRequest has already traced a request that failed, so only a reply that arrived
        // but is no array is traced here.
        if (!reply.empty()) trace(TraceArea::DevTools, baseUrl_ + "/json/list is no JSON array");
        targets.clear();
        return 0;
    }
    std::vector<std::string> newUrls = pageSocketUrls(reply);

    // Keep the objects of pages still listed; each match consumes its address.
    for (size_t i = targets.size(); i-- > 0;) {
        // Walking from the back lets an erase at i leave the lower, unvisited indexes in place.
        // Example: targets with ids A and B and a list of pages B and C. B takes its address, A is
        // erased, C is appended, and 2 is returned. A connection with an empty id, or a second one
        // with the same id, finds no address left and is dropped.
        const std::string& id = targets[i]->targetId();
        bool kept = false;
        if (!id.empty()) {
            for (auto it = newUrls.begin(); it != newUrls.end(); ++it) {
                if (idOfSocketUrl(*it) == id) {
                    newUrls.erase(it);
                    kept = true;
                    break;
                }
            }
        }
        if (!kept) targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const std::string& url : newUrls) {
        auto target = std::make_unique<DevToolsConnection>();
        target->setWebSocketUrl(url);
        targets.push_back(std::move(target));
    }
    return static_cast<int>(targets.size());
}

int DevToolsEndpoint::countTargets() {
    JsonDocument doc;
    if (!parseArray(endpointRequest(baseUrl_ + "/json/list"), doc)) return 0;
    return static_cast<int>(doc.size());
}

bool DevToolsEndpoint::closeAllTargets() {
    TargetList listed;
    listTargets(listed);
    for (const auto& target : listed) closeTarget(target->targetId());
    std::this_thread::sleep_for(kCloseSettle);
    // Note: the browser's own UI targets (type "browser_ui") are listed too and cannot be
    // closed, so only pages count here.
    for (int round = 0; round < kCloseRounds; ++round) {
        std::string reply = endpointRequest(baseUrl_ + "/json/list");
        JsonDocument doc;
        // The loop ends with true when the reply is not a JSON array at all or lists no page;
        // leftover non-page entries don't keep it going.
        if (!parseArray(reply, doc) || pageSocketUrls(reply).empty()) return true;
        std::this_thread::sleep_for(kClosePause);
    }
    return false;
}

// Example: "AB-12_c" passes, while "", "a/b" and "a?b" fail, so no caller text can change the
// endpoint path.
bool isTargetIdText(std::string_view id) {
    if (id.empty()) return false;
    for (unsigned char c : id) {
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

void DevToolsEndpoint::closeTarget(const std::string& targetId) {
    if (!isTargetIdText(targetId)) return;
    (void)endpointRequest(baseUrl_ + "/json/close/" + targetId);
}

std::string DevToolsEndpoint::newTarget(const std::string& url) {
    // The browser unescapes the query once and would otherwise cut the address at "&" or "#".
    std::string reply = endpointRequest(
        url.empty() ? baseUrl_ + "/json/new" : baseUrl_ + "/json/new?" + encodeQueryValue(url),
        true);
    JsonDocument doc;
    if (reply.empty() || !doc.parse(reply)) return "";
    return doc.findMember("id").getString();
}

void DevToolsEndpoint::activateTarget(const std::string& targetId) {
    if (!isTargetIdText(targetId)) return;
    (void)endpointRequest(baseUrl_ + "/json/activate/" + targetId);
}

bool DevToolsEndpoint::applyProxy(ProxyMode mode, const std::string& host, int port,
                                  const std::string& d, const std::string& e) {
    const std::string page = std::string("chrome-extension://") + kProxyExtensionId +
                             "/popup.html?a=" + proxyModeName(mode) +
                             "&b=" + encodeQueryValue(host) + "&c=" + std::to_string(port) +
                             "&d=" + encodeQueryValue(d) + "&e=" + encodeQueryValue(e);
    const std::string id = newTarget(page);
    if (id.empty()) return false;
    // Success means the new tab's id has gone from a non-empty list. An unreadable or empty list
    // proves nothing, so the loop waits another 333 ms, for up to 30 rounds.
    for (int round = 0; round < kProxyRounds; ++round) {
        JsonDocument doc;
        if (parseArray(endpointRequest(baseUrl_ + "/json/list"), doc) && doc.size() > 0) {
            bool open = false;
            for (size_t i = 0; i < doc.size() && !open; ++i) {
                open = doc.at(i).findMember("id").getString() == id;
            }
            if (!open) return true;
        }
        std::this_thread::sleep_for(kProxyPause);
    }
    return false;
}

// --- Target identity of a connection ------------------------------------------------------

void DevToolsConnection::setWebSocketUrl(const std::string& url) {
    freshConnection_ = 1;
    webSocketUrl_ = url;
    targetId_ = idOfSocketUrl(url);
    hostPort_.clear();
    size_t scheme = url.find("ws://");
    if (scheme != std::string::npos) {
        size_t start = scheme + 5;
        size_t end = url.find("/de", start);
        hostPort_ = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    listUrl_ = "http://" + hostPort_ + "/json/list";
}

void DevToolsConnection::refreshTargetInfo() {
    JsonDocument doc;
    // Without an id or a readable list the cached fields keep their last values, so each getter
    // returns what was read before. Otherwise entries are addressed by pointer, such as "/3/id"
    // for the fourth, and the first matching entry fills all four fields.
    if (targetId_.empty() || !parseArray(endpointRequest(listUrl_), doc)) return;
    for (size_t i = 0; i < doc.size(); ++i) {
        const std::string prefix = "/" + std::to_string(i);
        if (doc.getByPointer(prefix + "/id").getString() != targetId_) continue;
        title_ = doc.getByPointer(prefix + "/title").getString();
        type_ = doc.getByPointer(prefix + "/type").getString();
        url_ = doc.getByPointer(prefix + "/url").getString();
        description_ = doc.getByPointer(prefix + "/description").getString();
        return;
    }
}

std::string DevToolsConnection::targetTitle() {
    refreshTargetInfo();
    return title_;
}

std::string DevToolsConnection::targetUrl() {
    refreshTargetInfo();
    return url_;
}

std::string DevToolsConnection::targetType() {
    refreshTargetInfo();
    return type_;
}

std::string DevToolsConnection::targetDescription() {
    refreshTargetInfo();
    return description_;
}

}  // namespace qm
