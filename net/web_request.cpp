#include "net/web_request.h"

#include <opencc/opencc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/curl_support.h"
#include "net/response_limits.h"
#include "support/ascii.h"
#include "support/message_pump.h"
#include "support/number_text.h"
#include "support/status.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {

namespace {

constexpr std::string_view kDefaultAcceptLine =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
constexpr std::string_view kDefaultAcceptLanguageLine = "Accept-Language: zh-cn\r\n";
constexpr std::string_view kDefaultContentTypeLine =
    "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr long kMaxRedirects = 20;
constexpr std::size_t kIdleHandleLimit = 8;
constexpr std::chrono::milliseconds kPumpSlice{2};
// How often a wait that can be cancelled looks at its flag.
constexpr std::chrono::milliseconds kCancelSlice{20};
constexpr std::chrono::seconds kThreadIdleLife{30};
constexpr curl_off_t kMaxReserve = 64 * 1024 * 1024;

// Everything one request needs, copied in before its thread starts.
struct RequestRecord {
    std::string url;
    WebUrlParts parts;
    bool post = false;
    std::string proxy;
    std::string headerText;
    std::string body;
    bool useCookieStore = false;
    bool noRedirect = false;
    std::string trustedCaFile;
    bool ignoreCertificateErrors = false;
    // Set when the transfer runs on the caller's thread: curl itself ends it at the time-out.
    long timeoutMs = 0;
};

// Shared between the caller and the request thread. After a time-out the caller drops its
// reference and reads nothing; the thread sees `stop` and ends on its own.
struct RequestState {
    RequestRecord record;
    std::atomic<bool> stop{false};
    const std::atomic<bool>* cancel = nullptr;  // the caller's, for a transfer on its thread
    bool timedOut = false;
    std::atomic<bool> done{false};
    // Wakes a caller that has no window messages to handle.
    std::mutex doneMutex;
    std::condition_variable doneSignal;

    void finish() {
        {
            std::lock_guard lock(doneMutex);
            done = true;
        }
        doneSignal.notify_all();
    }

    std::string body;
    std::string headers;
    std::string finalUrl;
    CURL* easy = nullptr;  // the running transfer's handle, for the body's declared length
    long statusCode = 0;
    bool tooLarge = false;
    Status status;  // why the transfer failed; read after `done`
    char curlError[CURL_ERROR_SIZE] = {};
};

// Easy handles keep their connections open, so pages from the same server reuse them.
class IdleHandles {
  public:
    CurlEasy take() {
        {
            std::lock_guard lock(mutex_);
            if (!handles_.empty()) {
                CurlEasy easy = std::move(handles_.back());
                handles_.pop_back();
                return easy;
            }
        }
        return makeCurlEasy();
    }
    void give(CurlEasy easy) {
        curl_easy_reset(easy.get());
        std::lock_guard lock(mutex_);
        if (handles_.size() < kIdleHandleLimit) handles_.push_back(std::move(easy));
    }

  private:
    std::mutex mutex_;
    std::vector<CurlEasy> handles_;
};

IdleHandles& idleHandles() {
    static auto* handles = new IdleHandles;  // outlives abandoned transfers at process exit
    return *handles;
}

// Request threads are parked after a request and reused by the next one: starting a thread
// costs more than a loopback page. A thread still busy with an abandoned transfer is simply
// not available; an idle one ends after a while.
class RequestThreads {
  public:
    bool run(std::function<void()> job) {
        bool spawn = false;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            spawn = jobs_.size() > idle_;
        }
        if (!spawn) {
            wake_.notify_one();
            return true;
        }
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            jobs_.pop_back();
            return false;
        }
        return true;
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            const bool got = wake_.wait_for(lock, kThreadIdleLife, [&] { return !jobs_.empty(); });
            --idle_;
            if (!got) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
};

RequestThreads& requestThreads() {
    static auto* threads = new RequestThreads;  // parked threads use it until the process ends
    return *threads;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<RequestState*>(user);
    if (state->body.empty() && state->easy != nullptr) {
        // One allocation for a body of declared length; a huge claim is not taken on trust.
        curl_off_t declared = -1;
        curl_easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > 0) {
            state->body.reserve(
                static_cast<std::size_t>(std::min<curl_off_t>(declared, kMaxReserve)));
        }
    }
    if (state->body.size() + size * count > kMaxResponseBodyBytes) {
        state->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    state->body.append(data, size * count);
    return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<RequestState*>(user);
    const std::string_view line(data, size * count);
    // Each response of a redirect chain starts a new block; the final one is kept.
    if (line.substr(0, 5) == "HTTP/") state->headers.clear();
    state->headers.append(line);
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* state = static_cast<RequestState*>(user);
    const bool cancelled = state->cancel != nullptr && state->cancel->load();
    return state->stop.load() || cancelled ? 1 : 0;
}

// The value of the first header line named `name` (any letter case), trimmed; nullopt when
// no line has that name.
std::optional<std::string_view> findHeader(std::string_view headerText, std::string_view name) {
    std::size_t start = 0;
    while (start < headerText.size()) {
        auto end = headerText.find("\r\n", start);
        if (end == std::string_view::npos) end = headerText.size();
        const auto line = headerText.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsNoCase(trimSpaces(line.substr(0, colon)), name)) {
            return trimSpaces(line.substr(colon + 1));
        }
        start = end + 2;
    }
    return std::nullopt;
}

bool hasHeaderName(std::string_view headerText, std::string_view name) {
    return findHeader(headerText, name).has_value();
}

std::string headerValue(std::string_view headerText, std::string_view name) {
    return std::string(findHeader(headerText, name).value_or(std::string_view()));
}

std::string withoutLineBreaks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

// The header text sent with the request: the caller's lines, then the defaults it lacks.
std::string completeHeaderText(const std::string& url, const WebRequestOptions& options) {
    std::string text = options.extraHeaders;
    if (!text.empty() && !text.ends_with("\r\n")) {
        text += "\r\n";
    }
    if (findNoCase(text, "Accept") == std::string::npos) text += kDefaultAcceptLine;
    // The url goes into a header line, so it must not be able to start another line.
    if (findNoCase(text, "Referer") == std::string::npos) {
        text += "Referer: " + withoutLineBreaks(url) + "\r\n";
    }
    if (findNoCase(text, "Accept-Language") == std::string::npos) {
        text += kDefaultAcceptLanguageLine;
    }
    if (options.method == WebMethod::Post && !options.body.empty()) {
        if (findNoCase(text, "Content-Type") == std::string::npos) text += kDefaultContentTypeLine;
        if (findNoCase(text, "Content-Length") == std::string::npos) {
            text += "Content-Length: " + std::to_string(options.body.size()) + "\r\n";
        }
    }
    const std::string cookies = withoutLineBreaks(options.cookies);
    if (!cookies.empty()) text += "Cookie: " + cookies + "\r\n\r\n";
    return text;
}

// The header text as curl header lines. curl announces the user agent itself, and lines it
// would add on its own are switched off when the text does not carry them.
bool buildHeaderList(const RequestRecord& record, CurlSlist& list, std::string& acceptEncoding) {
    std::string_view text = record.headerText;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (trimSpaces(line).empty() || colon == std::string_view::npos) continue;
        const std::string_view name = trimSpaces(line.substr(0, colon));
        if (equalsNoCase(name, "User-Agent")) continue;
        // Asking curl for the encoding makes it both send the line and decode the body.
        if (equalsNoCase(name, "Accept-Encoding")) {
            acceptEncoding = std::string(trimSpaces(line.substr(colon + 1)));
            continue;
        }
        if (!appendSlist(list, std::string(line))) return false;
    }
    for (std::string_view name : {"Accept", "Content-Type", "Expect"}) {
        if (!hasHeaderName(record.headerText, name) &&
            !appendSlist(list, std::string(name) + ":")) {
            return false;
        }
    }
    return true;
}

std::string curlUrl(const WebUrlParts& parts) {
    return std::string(parts.secure ? "https://" : "http://") + parts.host + ":" +
           std::to_string(parts.port) + parts.path;
}

void runRequest(const std::shared_ptr<RequestState>& state) {
    const RequestRecord& record = state->record;
    CurlEasy easy = idleHandles().take();
    if (!easy || record.parts.host.empty() || record.parts.port <= 0) {
        state->status = !easy ? Status(StatusCode::NotSent, "libcurl made no handle")
                              : Status(StatusCode::InvalidInput, "no host or no valid port");
        state->finish();
        return;
    }
    CURL* handle = easy.get();
    state->easy = handle;
    CurlSlist headers;
    std::string acceptEncoding;
    bool ready = buildHeaderList(record, headers, acceptEncoding);
    const std::string target = curlUrl(record.parts);
    const std::string userAgent = userAgentFromHeaders(record.headerText);
    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!acceptEncoding.empty())
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, acceptEncoding.c_str());
    if (record.post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(record.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, record.body.data());
    }
    // An empty proxy also keeps proxies from the environment out of a direct connection.
    std::string proxy;
    if (!record.proxy.empty()) {
        proxy =
            record.proxy.find("://") == std::string::npos ? "http://" + record.proxy : record.proxy;
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (record.useCookieStore) {
        attachCookieStore(handle);
    } else {
        curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
    }
    if (!record.noRedirect) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
        // A plain page may move to https; a secure one never falls back to plain http.
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                         record.parts.secure ? "https" : "http,https");
    }
    if (!record.trustedCaFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, record.trustedCaFile.c_str());
    }
    if (record.ignoreCertificateErrors) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, state.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, state.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, state->curlError);
    if (record.timeoutMs > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, record.timeoutMs);
    CURLcode result = CURLE_OUT_OF_MEMORY;
    if (ready) result = curl_easy_perform(handle);
    state->timedOut = result == CURLE_OPERATION_TIMEDOUT;
    if (char* finalUrl = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl) {
        state->finalUrl = finalUrl;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &state->statusCode);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    // Detach before the handle goes back to the pool, so no later request sees the store.
    curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
    state->easy = nullptr;
    // Note: a reset handle keeps (and leaks) the cookie-file list that switched its cookie
    // engine on, so only handles that never used the store go back to the pool.
    if (result == CURLE_OK && !record.useCookieStore) {
        idleHandles().give(std::move(easy));
    }
    if (state->tooLarge) {
        state->status =
            Status(StatusCode::TooLarge,
                   "the body went past " + std::to_string(kMaxResponseBodyBytes) + " bytes");
    } else if (result != CURLE_OK) {
        state->status =
            Status(StatusCode::TransferFailed, curlFailureText(result, state->curlError));
    }
    // A failed read keeps what arrived before it; a request that never got an answer, or
    // one whose body went past the cap, has an empty body.
    if (state->tooLarge || (result != CURLE_OK && state->headers.empty())) {
        state->body = std::string();
    }
    state->finish();
}

std::string simplifiedChinese(const std::string& utf8) {
    static std::mutex mutex;
    static opencc_t converter = opencc_open("t2s.json");
    if (converter == reinterpret_cast<opencc_t>(-1)) return utf8;
    std::lock_guard lock(mutex);
    char* converted = opencc_convert_utf8(converter, utf8.data(), utf8.size());
    if (converted == nullptr) return utf8;
    std::string out(converted);
    opencc_convert_utf8_free(converted);
    return out;
}

std::string convertBody(std::string&& body, WebConversion conversion) {
    switch (conversion) {
        case WebConversion::Utf8:
            // Pages are nearly always valid UTF-8: then the bytes are the text already.
            if (TextCodec::isValidUtf8(body)) return std::move(body);
            return TextCodec::repairUtf8(body);
        case WebConversion::Big5:
            return simplifiedChinese(TextCodec::toUtf8(body, CodePage::big5));
        case WebConversion::None:
            break;
    }
    return std::move(body);
}

std::size_t authorityEnd(std::string_view url, std::size_t from) {
    const auto end = url.find_first_of("/?#", from);
    return end == std::string_view::npos ? url.size() : end;
}

// A thread with windows keeps handling their messages; any other thread just sleeps until
// the request ends.
bool waitForRequest(RequestState& state, std::chrono::milliseconds timeout,
                    const std::atomic<bool>* cancel) {
    auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    if (hasThreadMessagePump()) {
        return waitPumping([&] { return state.done.load() || cancelled(); }, timeout, kPumpSlice) &&
               !cancelled();
    }
    std::unique_lock lock(state.doneMutex);
    if (cancel == nullptr) {
        return state.doneSignal.wait_for(lock, timeout, [&] { return state.done.load(); });
    }
    // The canceller cannot reach this request's signal, so the wait looks at its flag in slices.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!state.done.load() && !cancelled()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        state.doneSignal.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kCancelSlice));
    }
    return !cancelled();
}

}  // namespace

WebUrlParts splitWebUrl(std::string_view url) {
    WebUrlParts parts;
    parts.secure = equalsNoCase(url.substr(0, std::min<std::size_t>(5, url.size())), "https");

    // The authority runs from after "scheme://" to the first "/", "?" or "#"; the path is
    // everything after it.
    const auto schemeEnd = url.find("://");
    const std::string_view rest =
        schemeEnd == std::string_view::npos ? url : url.substr(schemeEnd + 3);
    const std::size_t pathAt = authorityEnd(rest, 0);
    const std::string authority = toLowerAscii(rest.substr(0, pathAt));
    const std::string_view path = rest.substr(pathAt);
    if (path.empty()) {
        parts.path = "/";
    } else if (path.front() != '/') {
        parts.path = "/" + std::string(path);  // a query right after the host
    } else {
        parts.path = std::string(path);
    }

    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // An unclosed bracket names no host: the request is refused.
        if (close != std::string::npos) parts.host = authority.substr(0, close + 1);
        const std::string_view afterHost = close == std::string::npos
                                               ? std::string_view{}
                                               : std::string_view(authority).substr(close + 1);
        if (afterHost.starts_with(':')) portText = afterHost.substr(1);
    } else {
        const auto colon = authority.find(':');
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = std::string_view(authority).substr(colon + 1);
    }

    // The port of the url is used for both schemes; without one, the scheme's own.
    parts.port = parts.secure ? 443 : 80;
    if (!portText.empty()) {
        parts.port = static_cast<int>(parseWholeNumber(portText, 0, 65535).value_or(-1));
    }
    return parts;
}

std::string userAgentFromHeaders(std::string_view extraHeaders) {
    if (findNoCase(extraHeaders, "User-Agent:") == std::string_view::npos) {
        return std::string(kWebRequestDefaultUserAgent);
    }
    const auto exact = extraHeaders.find("User-Agent:");
    if (exact != std::string_view::npos) {
        const auto start = exact + 11;
        const auto end = extraHeaders.find("\r\n", start);
        if (end != std::string_view::npos) {
            const auto value = trimSpaces(extraHeaders.substr(start, end - start));
            if (!value.empty()) return std::string(value);
        }
    }
    // Other spellings: the value of that header line (never text of another line).
    const std::string value = headerValue(extraHeaders, "User-Agent");
    return value.empty() ? std::string(kWebRequestDefaultUserAgent) : value;
}

std::string cookiesFromSetCookie(std::string_view headerBlock) {
    std::string out;
    std::size_t start = 0;
    while (start < headerBlock.size()) {
        auto end = headerBlock.find("\r\n", start);
        if (end == std::string_view::npos) end = headerBlock.size();
        const auto line = headerBlock.substr(start, end - start);
        start = end + 2;
        // The header's name in any letter case, at the start of the line; the value follows
        // its colon and optional blanks.
        constexpr std::string_view kName = "Set-Cookie:";
        if (!startsWithNoCase(line, kName)) continue;
        // A value without attributes ends at the line's end.
        const auto value = line.substr(kName.size());
        const auto pair = trimSpaces(value.substr(0, value.find(';')));
        if (pair.empty()) continue;
        out.append(pair).append(";");
    }
    return out;
}

namespace {

// The request itself: `body` receives the public result (the page, what arrived of a broken
// one, the time-out message, or nothing), the status says what happened.
Status fetch(std::string_view url, const WebRequestOptions& options, std::string& body,
             long& statusCode) {
    if (trimSpaces(url).empty()) return Status(StatusCode::InvalidInput, "no address");
    std::string address(url);
    const std::string lower = toLowerAscii(address.substr(0, 8));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        address = "http://" + address;
    }
    auto state = std::make_shared<RequestState>();
    RequestRecord& record = state->record;
    record.url = address;
    record.parts = splitWebUrl(address);
    record.post = options.method == WebMethod::Post;
    record.proxy = std::string(trimSpaces(options.proxy));
    record.headerText = completeHeaderText(address, options);
    record.body = options.body;
    // Given cookies replace the store: it is then neither read nor written.
    record.useCookieStore = trimSpaces(options.cookies).empty();
    record.noRedirect = options.noRedirect;
    record.trustedCaFile = options.trustedCaFile;
    record.ignoreCertificateErrors = options.ignoreCertificateErrors;

    const int seconds = options.timeoutSeconds.value_or(kWebRequestDefaultTimeoutSeconds);
    const auto timeout =
        std::chrono::milliseconds(static_cast<long long>(std::max(seconds, 0)) * 1000);
    // A thread with windows hands the transfer to a request thread and keeps handling its
    // messages. Any other thread has nothing to do meanwhile, so the transfer runs right here
    // and curl keeps the time-out: two thread hand-overs per page less, same result.
    const bool onThisThread = !hasThreadMessagePump() && timeout.count() > 0;
    if (onThisThread) {
        record.timeoutMs = static_cast<long>(timeout.count());
        state->cancel = options.cancel;
        runRequest(state);
    } else if (!requestThreads().run([state] { runRequest(state); })) {
        return Status(StatusCode::NotSent, "no thread for the request");
    }
    const bool cancelled = options.cancel != nullptr && options.cancel->load();
    const bool finished = onThisThread ? !state->timedOut && !cancelled
                                       : waitForRequest(*state, timeout, options.cancel);
    if (!finished) {
        state->stop = true;
        if (options.cancel != nullptr && options.cancel->load()) {
            return Status(StatusCode::NoAnswer, "cancelled");
        }
        body = std::string(kWebRequestTimeoutMessage);
        return Status(StatusCode::NoAnswer,
                      "no complete answer within " + std::to_string(seconds) + " s");
    }
    if (options.responseHeadersOut != nullptr) *options.responseHeadersOut = state->headers;
    if (options.cookiesOut != nullptr) *options.cookiesOut = cookiesFromSetCookie(state->headers);
    if (options.finalUrlOut != nullptr) *options.finalUrlOut = state->finalUrl;
    statusCode = state->statusCode;
    body = convertBody(std::move(state->body), options.conversion);
    return state->status;
}

}  // namespace

std::string webRequest(std::string_view url, const WebRequestOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    std::string body;
    long statusCode = 0;
    const Status status = fetch(url, options, body, statusCode);
    if (options.statusOut != nullptr) *options.statusOut = status;
    if (traceOn(TraceArea::Net)) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        std::string line =
            (options.method == WebMethod::Post ? "POST " : "GET ") + std::string(url) + ": ";
        if (!status.ok()) line += "failed: " + status.text() + "; ";
        if (statusCode > 0) line += "HTTP " + std::to_string(statusCode) + ", ";
        line += std::to_string(body.size()) + " bytes in " + std::to_string(ms) + " ms";
        trace(TraceArea::Net, line);
    }
    return body;
}

}  // namespace qm
