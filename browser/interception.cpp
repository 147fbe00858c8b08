#include "browser/interception.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_runtime.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "support/ascii.h"
#include "support/text_codec.h"
#include "support/thread_pool.h"
#include "support/trace.h"

namespace qm {

namespace {

std::string textOf(JsonValue value) {
    if (!value) return "";
    return value.isString() ? value.getString(true) : value.toString(true);
}

// Whether two values differ as texts; strings are compared in place, so a body is not copied
// to be compared.
bool differs(JsonValue a, JsonValue b) {
    if (a.isString() && b.isString()) return a.getStringView() != b.getStringView();
    return textOf(a) != textOf(b);
}

// Header objects keep one member per name; a repeated header (Set-Cookie) has its values
// joined by "\n", as the browser's own header objects do, and split again on the way back.
HeaderList headerMembers(JsonValue object) {
    HeaderList headers;
    if (!object || !object.isObject()) return headers;
    std::vector<std::string> names;
    std::vector<JsonValue> values;
    object.getMembers(&names, &values, true);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string value = textOf(values[i]);
        size_t start = 0;
        for (;;) {
            const size_t end = value.find('\n', start);
            headers.emplace_back(names[i], value.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return headers;
}

// The browser's name/value array as one object.
void writeHeaderObject(CommandWriter& w, std::string_view name, JsonValue array) {
    HeaderList joined;
    for (size_t i = 0; array && i < array.size(); ++i) {
        const std::string header = array.at(i).findMember("name", true).getString(true);
        const std::string value = array.at(i).findMember("value", true).getString(true);
        bool merged = false;
        for (auto& [n, v] : joined) {
            if (n == header) {
                v += "\n" + value;
                merged = true;
                break;
            }
        }
        if (!merged) joined.emplace_back(header, value);
    }
    w.beginObject(name);
    for (const auto& [n, v] : joined) w.member(n, v);
    w.endObject();
}

void writeHeaderArray(CommandWriter& w, std::string_view name, const HeaderList& headers) {
    w.beginArray(name);
    for (const auto& [n, v] : headers)
        w.beginObject().member("name", n).member("value", v).endObject();
    w.endArray();
}

std::string continueCommand(const std::string& requestId, const std::string& sessionId,
                            const InterceptionVerdict* changes = nullptr) {
    CommandWriter w;
    w.member("method", "Fetch.continueRequest")
        .session(sessionId)
        .beginObject("params")
        .member("requestId", requestId);
    if (changes && changes->headersChanged) writeHeaderArray(w, "headers", changes->headers);
    if (changes && changes->postDataChanged) {
        return w.textEndingWithBase64("postData", changes->postData);
    }
    w.endObject();
    return w.text();
}

// Sends the answer to a held request without waiting for the browser's response, so the
// thread goes back to other held requests at once. A refused answer (an error response)
// would leave the request held: a plain continue follows it.
void postAnswer(const std::string& command, const std::string& requestId,
                const std::string& sessionId, HttpClientId client) {
    (void)DevToolsConnection::postCommand(
        command, client, [requestId, sessionId, client](std::optional<std::string> response) {
            // No response: the socket closed, and the browser releases the request itself.
            if (!response) return;
            const StatusOr<CommandAnswer> answer = CommandAnswer::parse(std::move(*response));
            if (!answer || !answer->isError()) return;
            trace(TraceArea::DevTools, "interception: the answer was refused (" +
                                           answer->errorText() +
                                           "); the request goes on unchanged");
            (void)DevToolsConnection::postCommand(continueCommand(requestId, sessionId), client);
        });
}

std::string failCommand(const std::string& requestId, const std::string& sessionId) {
    CommandWriter w;
    w.member("method", "Fetch.failRequest")
        .beginObject("params")
        .member("requestId", requestId)
        .member("errorReason", "Failed")
        .endObject()
        .session(sessionId);
    return w.text();
}

std::string fulfillCommand(const std::string& requestId, const std::string& sessionId,
                           int statusCode, const InterceptionVerdict& verdict) {
    CommandWriter w;
    w.member("method", "Fetch.fulfillRequest")
        .session(sessionId)
        .beginObject("params")
        .member("requestId", requestId)
        .memberInt("responseCode", statusCode);
    writeHeaderArray(w, "responseHeaders", verdict.responseHeaders);
    w.member("responsePhrase", TextCodec::httpStatusText(statusCode));
    // The body goes last, encoded straight into the command.
    return w.textEndingWithBase64("body", verdict.body);
}

// Headers or status changed, the body not: the browser keeps the body it has.
std::string continueResponseCommand(const std::string& requestId, const std::string& sessionId,
                                    int statusCode, const InterceptionVerdict& verdict) {
    CommandWriter w;
    w.member("method", "Fetch.continueResponse")
        .beginObject("params")
        .member("requestId", requestId)
        .memberInt("responseCode", statusCode);
    writeHeaderArray(w, "responseHeaders", verdict.responseHeaders);
    w.endObject().session(sessionId);
    return w.text();
}

// The body of a request: in the event when small, else in its entries, else asked for.
// Empty when a part of it cannot be had (a file part carries no bytes): a body handed over
// in part could be "changed" into a corrupt upload.
std::optional<std::string> postDataOf(const JsonDocument& event, HttpClientId client,
                                      const std::string& sessionId) {
    // The event's text joins only the parts that have bytes: the entries are checked first.
    JsonValue entries = event.getByPointer("/params/request/postDataEntries", true);
    for (size_t i = 0; entries && i < entries.size(); ++i) {
        if (!entries.at(i).findMember("bytes", true)) return std::nullopt;
    }
    JsonValue text = event.getByPointer("/params/request/postData", true);
    if (text) return text.getString(true);
    if (entries && entries.size() > 0) {
        std::string bytes;
        for (size_t i = 0; i < entries.size(); ++i) {
            bytes +=
                TextCodec::base64Decode(entries.at(i).findMember("bytes", true).getString(true));
        }
        return bytes;
    }
    if (!event.getByPointer("/params/request/hasPostData", true).getBool()) return "";
    CommandWriter w;
    w.member("method", "Network.getRequestPostData")
        .session(sessionId)
        .beginObject("params")
        .member("requestId", event.getByPointer("/params/networkId", true).getString(true))
        .endObject();
    // Answered only while the Network domain is on.
    const StatusOr<CommandAnswer> answer = DevToolsConnection::exchange(w.text(), client);
    if (!answer || answer->isError()) return std::nullopt;
    const std::string data = answer->text("/result/postData");
    return answer->flag("/result/base64Encoded") ? TextCodec::base64Decode(data) : data;
}

// The value of a response header (the browser's name/value array); empty when absent.
std::string headerValue(JsonValue responseHeaders, std::string_view name) {
    for (size_t i = 0; responseHeaders && i < responseHeaders.size(); ++i) {
        JsonValue header = responseHeaders.at(i);
        if (equalsNoCase(header.findMember("name", true).getString(true), name)) {
            return header.findMember("value", true).getString(true);
        }
    }
    return "";
}

// Whether a response's content type names text (HTML, CSS, script, JSON, XML, plain).
bool isTextual(JsonValue responseHeaders) {
    const std::string type = headerValue(responseHeaders, "Content-Type");
    for (const char* textual : {"text/", "json", "javascript", "xml", "charset="}) {
        if (containsNoCase(type, textual)) return true;
    }
    return false;
}

struct ResponseBody {
    std::string text;
    bool base64 = false;
    std::string whyNotRead;  // empty when the body was read
};

// Reads the held response's body once, unless it cannot or must not be read. A body of
// unknown length (chunked) is read when it is text, as pages, scripts and data commonly
// are; other bodies without a length (media, downloads) are not.
ResponseBody readResponseBody(const JsonDocument& event, HttpClientId client,
                              const std::string& sessionId) {
    ResponseBody body;
    JsonValue headers = event.getByPointer("/params/responseHeaders", true);
    const int64_t status = event.getByPointer("/params/responseStatusCode", true).getInt64();
    const uint64_t limit = devToolsSettings().interceptionBodyLimit;
    const std::string length = headerValue(headers, "Content-Length");
    uint64_t declared = 0;
    const bool known =
        !length.empty() &&
        std::from_chars(length.data(), length.data() + length.size(), declared).ec == std::errc();
    if (event.getByPointer("/params/responseErrorReason", true)) {
        body.whyNotRead = "the response failed";
    } else if (status >= 300 && status < 400 && !headerValue(headers, "Location").empty()) {
        body.whyNotRead = "a redirect has no body";
    } else if (known && declared > limit) {
        body.whyNotRead = "Content-Length " + length + " is above the limit";
    } else if (!known && !isTextual(headers)) {
        body.whyNotRead = "a body of unknown length that is not text";
    }
    if (!body.whyNotRead.empty()) return body;

    CommandWriter ask;
    ask.member("method", "Fetch.getResponseBody")
        .session(sessionId)
        .beginObject("params")
        .member("requestId", event.getByPointer("/params/requestId", true).getString(true))
        .endObject();
    const StatusOr<CommandAnswer> answer = DevToolsConnection::exchange(ask.text(), client);
    if (!answer || answer->isError()) {
        body.whyNotRead =
            "Fetch.getResponseBody: " + (answer ? answer->errorText() : answer.status().text());
        return body;
    }
    // Read in place: the answer's text is the only copy of the body until it is decoded.
    const std::string_view read = answer->at("/result/body").getStringView();
    const bool base64 = answer->flag("/result/base64Encoded");
    // Base64 takes 4 bytes for 3: a chunked text body is measured once read.
    if ((base64 ? read.size() / 4 * 3 : read.size()) > limit) {
        body.whyNotRead = "the body read is above the limit";
        return body;
    }
    // The browser hands every body over as base64; text goes to the routine as text.
    if (base64 && isTextual(headers)) {
        std::string decoded = TextCodec::base64Decode(read);
        if (TextCodec::isValidUtf8(decoded)) {
            body.text = std::move(decoded);
            return body;
        }
    }
    body.text = read;
    body.base64 = base64;
    return body;
}

// The request object handed to the routine.
std::string requestObject(const JsonDocument& event, bool responseStage, HttpClientId client,
                          const std::string& sessionId) {
    const std::string method = event.getByPointer("/params/request/method", true).getString(true);
    CommandWriter w;
    JsonValue headers = event.getByPointer("/params/request/headers", true);
    if (headers && headers.isObject()) {
        w.memberValue("qqt", headers);
    } else {
        w.beginObject("qqt").endObject();
    }
    w.member("qqlx", method)
        .member("wjlx", event.getByPointer("/params/resourceType", true).getString(true));
    if (responseStage) {
        writeHeaderObject(w, "xyt", event.getByPointer("/params/responseHeaders", true));
        w.memberInt("ztm", event.getByPointer("/params/responseStatusCode", true).getInt64());
    }
    if (method == "POST" || event.getByPointer("/params/request/hasPostData", true).getBool()) {
        const std::optional<std::string> postData = postDataOf(event, client, sessionId);
        if (postData) {
            w.member("postData", *postData);
        } else {
            w.memberBool("postDataUnavailable", true);
        }
    }
    if (!responseStage) return w.text();
    const ResponseBody body = readResponseBody(event, client, sessionId);
    w.memberBool("isbase64", body.base64);
    if (!body.whyNotRead.empty()) {
        trace(TraceArea::DevTools, "response body not read: " + body.whyNotRead);
        w.memberBool("bodyNotRead", true);
    }
    // The body last, written straight into the request object.
    return w.textEndingWith("ztnr", body.text);
}

// What a routine call shares with the handler that waits for it: it lives as long as the
// later of the two, so a routine that answers after the wait gave up writes into its own.
struct RoutineCall {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::string answer;
};

// Runs the routine on a thread of its own and waits for it up to the time limit; past it the
// answer is empty (the request goes on unchanged). A routine that never returns holds only
// its own thread: the pool thread goes back to answering other requests.
std::string answerWithin(const HandlerRecord<InterceptionRoutine>& handler, int32_t stage,
                         std::string url, std::shared_ptr<std::string> request) {
    auto call = std::make_shared<RoutineCall>();
    auto run = [call, handler, stage, url, request]() mutable {
        std::string answer;
        try {
            handler.routine(answer, handler.userData, stage, url, *request);
        } catch (...) {
            answer.clear();  // a failed routine lets the request go on
            traceCaught(TraceArea::DevTools, "interception routine");
        }
        // Let go before answering: the waiting handler then holds the only reference and
        // may read the request in place.
        request.reset();
        {
            std::lock_guard lock(call->mutex);
            call->answer = std::move(answer);
            call->done = true;
        }
        call->finished.notify_all();
    };
    // A thread of the routine pool; a new one of its own when the pool takes no more work.
    ThreadPool* routines = interceptionRoutinePool();
    if (routines == nullptr || !routines->submit(run)) std::thread(std::move(run)).detach();
    const int limitMs = devToolsSettings().interceptionRoutineLimitMs;
    std::unique_lock lock(call->mutex);
    if (call->finished.wait_for(lock, std::chrono::milliseconds(limitMs > 0 ? limitMs : 10000),
                                [&] { return call->done; })) {
        return std::move(call->answer);
    }
    lock.unlock();
    trace(TraceArea::DevTools, "interception routine gave no answer within " +
                                   std::to_string(limitMs) + " ms: " + url + " goes on unchanged");
    return "";
}

// A status the browser takes (a made-up response without one is 200).
int validStatus(int status) {
    return status < 100 || status > 999 ? 200 : status;
}

// The command that carries out a verdict, which it consumes.
std::string answerCommand(const std::string& requestId, const std::string& sessionId,
                          InterceptionVerdict verdict) {
    switch (verdict.action) {
        case InterceptionVerdict::Action::Fail:
            return failCommand(requestId, sessionId);
        case InterceptionVerdict::Action::Fulfill:
            return fulfillCommand(requestId, sessionId, validStatus(verdict.statusCode), verdict);
        case InterceptionVerdict::Action::ContinueResponse:
            return continueResponseCommand(requestId, sessionId, validStatus(verdict.statusCode),
                                           verdict);
        case InterceptionVerdict::Action::Continue:
            break;
    }
    return continueCommand(requestId, sessionId, &verdict);
}

}  // namespace

InterceptionVerdict decideInterception(std::string requestJson, std::string answer,
                                       bool requestStage) {
    InterceptionVerdict verdict;
    // Both texts are read in place: a body in them is not copied to be looked at.
    JsonDocument reply;
    // An empty or broken answer cannot mean "strip everything": the request goes on as it is.
    if (answer.empty() || !reply.parseInPlace(answer.data()) || !reply.isObject()) return verdict;
    if (reply.findMember("mnqqsb", true).getBool()) {
        verdict.action = InterceptionVerdict::Action::Fail;
        return verdict;
    }
    JsonDocument given;
    given.parseInPlace(requestJson.data());

    // A member the answer leaves out is taken as unchanged.
    auto changed = [&](const char* member) {
        JsonValue mine = reply.findMember(member, true);
        return mine && differs(mine, given.findMember(member, true));
    };
    auto value = [&](const char* member) {
        JsonValue mine = reply.findMember(member, true);
        return mine ? mine : given.findMember(member, true);
    };

    const bool bodyChanged = changed("ztnr") || changed("isbase64");
    if (!requestStage && bodyChanged && given.findMember("bodyNotRead", true).getBool()) {
        // The page gets the body it has: one that was never read cannot be edited.
        verdict.bodyChangeRefused = true;
    } else if (bodyChanged || (requestStage && changed("xyt"))) {
        verdict.action = InterceptionVerdict::Action::Fulfill;
        for (auto& header : headerMembers(value("xyt"))) {
            // The browser measures the new body itself; at the response stage the body was
            // handed over decoded, so its old encoding no longer holds either.
            if (equalsNoCase(header.first, "Content-Length")) continue;
            if (!requestStage && equalsNoCase(header.first, "Content-Encoding")) continue;
            verdict.responseHeaders.push_back(std::move(header));
        }
        verdict.statusCode = static_cast<int>(value("ztm").getInt64());
        const bool base64 = value("isbase64").getBool();
        // The body comes from one of the two texts: the other goes first, so that a large
        // body is held twice at most (its text and the bytes taken from it).
        JsonDocument& source = reply.hasMember("ztnr", true) ? reply : given;
        (&source == &reply ? given : reply).destroy();
        std::string().swap(&source == &reply ? requestJson : answer);
        JsonValue body = source.findMember("ztnr", true);
        const std::string other = body.isString() ? std::string() : textOf(body);
        const std::string_view text = body.isString() ? body.getStringView() : other;
        verdict.body = base64 ? TextCodec::base64Decode(text) : std::string(text);
        return verdict;
    }
    const int64_t givenStatus = given.findMember("ztm", true).getInt64();
    if (!requestStage && (changed("xyt") || changed("ztm")) && givenStatus >= 300 &&
        givenStatus < 400) {
        // The browser follows a continued redirect to where it pointed before: a changed one
        // is answered whole. A redirect has no body to lose.
        verdict.action = InterceptionVerdict::Action::Fulfill;
        for (auto& header : headerMembers(value("xyt"))) {
            if (!equalsNoCase(header.first, "Content-Length")) {
                verdict.responseHeaders.push_back(std::move(header));
            }
        }
        verdict.statusCode = static_cast<int>(value("ztm").getInt64());
        return verdict;
    }
    if (!requestStage && (changed("xyt") || changed("ztm"))) {
        // Headers or status alone: the browser keeps the body, and wants the complete list.
        verdict.action = InterceptionVerdict::Action::ContinueResponse;
        verdict.responseHeaders = headerMembers(value("xyt"));
        verdict.statusCode = static_cast<int>(value("ztm").getInt64());
        return verdict;
    }
    // Only requests still on their way can have their headers or body changed.
    if (!requestStage) return verdict;
    if (changed("qqt")) {
        verdict.headersChanged = true;
        verdict.headers = headerMembers(reply.findMember("qqt", true));
    }
    if (given.hasMember("postData", true) && changed("postData")) {
        verdict.postDataChanged = true;
        verdict.postData = textOf(reply.findMember("postData", true));
    }
    return verdict;
}

void handlePausedRequest(const JsonDocument& event, HttpClientId client, int32_t connectionKey,
                         const std::string& sessionId) {
    const std::string requestId = event.getByPointer("/params/requestId", true).getString(true);
    auto handler = sessionTables().interceptionHandlers.with(
        [&](auto& records) { return firstOfConnection(records, connectionKey); });
    if (!handler.routine) {
        postAnswer(continueCommand(requestId, sessionId), requestId, sessionId, client);
        return;
    }

    JsonValue params = event.getByPointer("/params", true);
    const bool responseStage = params.hasMember("responseStatusCode", true) ||
                               params.hasMember("responseHeaders", true) ||
                               params.hasMember("responseErrorReason", true);
    auto request =
        std::make_shared<std::string>(requestObject(event, responseStage, client, sessionId));
    std::string answer =
        answerWithin(handler, responseStage ? 0 : 1,
                     event.getByPointer("/params/request/url", true).getString(true), request);

    InterceptionVerdict verdict;
    // An answer that is the request itself (a routine that passes everything on) changes
    // nothing: there is nothing to read.
    if (!answer.empty() && answer != *request) {
        // A routine that answered has let go of the request: it is read in place, not copied.
        std::string given = request.use_count() == 1 ? std::move(*request) : *request;
        request.reset();
        verdict = decideInterception(std::move(given), std::move(answer), !responseStage);
    }
    request.reset();
    if (verdict.bodyChangeRefused) {
        trace(TraceArea::DevTools,
              "interception: the routine changed a body that was not read; "
              "the response goes on with its own");
    }
    // The verdict (and a body in it) is gone once its command is written.
    const std::string command = answerCommand(requestId, sessionId, std::move(verdict));
    postAnswer(command, requestId, sessionId, client);
}

// --- Operations -----------------------------------------------------------------------------

namespace {

// The connection's rules, in the order they were added.
std::vector<InterceptionRuleSetting> storedRules(int32_t key) {
    return sessionTables().interceptionRules.with([&](auto& records) {
        std::vector<InterceptionRuleSetting> out;
        for (const auto& r : records) {
            if (r.connectionKey == key)
                out.push_back({r.urlPattern, r.resourceType, r.requestStage});
        }
        return out;
    });
}

// Puts `rules` in place of the connection's rules in both tables: the rule list and the
// stored settings that sessions attached later are given.
void storeRules(int32_t key, const std::vector<InterceptionRuleSetting>& rules) {
    sessionTables().interceptionRules.with([&](auto& records) {
        eraseConnection(records, key);
        for (const auto& r : rules) {
            records.push_back(InterceptionRule{r.urlPattern, r.resourceType, r.requestStage, key});
        }
    });
    sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        std::erase_if(t.records, [&](const SessionSetting& s) {
            return s.connectionKey == key &&
                   std::holds_alternative<InterceptionRuleSetting>(s.value);
        });
        for (const auto& r : rules) t.records.push_back(SessionSetting{key, r});
    });
}

bool sameRule(const InterceptionRuleSetting& a, const std::string& urlPattern,
              const std::string& resourceType, int32_t requestStage) {
    return a.urlPattern == urlPattern && a.resourceType == resourceType &&
           a.requestStage == requestStage;
}

}  // namespace

bool DevToolsConnection::setInterceptionHandler(InterceptionRoutine routine,
                                                const std::string& userData) {
    if (!ensureConnected()) return false;
    sessionTables().interceptionHandlers.with([&](auto& records) {
        records.push_back(
            HandlerRecord<InterceptionRoutine>{std::move(routine), userData, connectionKey_});
    });
    return true;
}

bool DevToolsConnection::replaceRules(const std::vector<InterceptionRuleSetting>& before,
                                      const std::vector<InterceptionRuleSetting>& after,
                                      std::string_view operation) {
    // Stored first, so that a session attached while the list travels gets it too.
    storeRules(connectionKey_, after);
    const Status sent =
        broadcastAccepted([&](CommandWriter& w) { writeInterception(w, after); }).status();
    if (sent.ok()) return true;
    // Refused (Chromium refuses the whole list for one bad pattern): the tables keep only what
    // the browser holds, and sessions that took the new list get the old one back.
    trace(TraceArea::DevTools, std::string(operation) + " refused: " + sent.text());
    storeRules(connectionKey_, before);
    (void)broadcast([&](CommandWriter& w) { writeInterception(w, before); });
    return false;
}

bool DevToolsConnection::addInterceptionRule(const std::string& urlPattern,
                                             const std::string& resourceType,
                                             int32_t requestStage) {
    if (!ensureConnected()) return false;
    const std::vector<InterceptionRuleSetting> before = storedRules(connectionKey_);
    for (const auto& r : before) {
        if (sameRule(r, urlPattern, resourceType, requestStage)) return true;
    }
    std::vector<InterceptionRuleSetting> after = before;
    after.push_back(InterceptionRuleSetting{urlPattern, resourceType, requestStage});
    return replaceRules(before, after, "addInterceptionRule");
}

bool DevToolsConnection::removeInterceptionRule(const std::string& urlPattern,
                                                const std::string& resourceType,
                                                int32_t requestStage) {
    if (!ensureConnected()) return false;
    const std::vector<InterceptionRuleSetting> before = storedRules(connectionKey_);
    std::vector<InterceptionRuleSetting> after = before;
    std::erase_if(after, [&](const InterceptionRuleSetting& r) {
        return sameRule(r, urlPattern, resourceType, requestStage);
    });
    return replaceRules(before, after, "removeInterceptionRule");
}

bool DevToolsConnection::clearInterceptionRules() {
    if (!ensureConnected()) return false;
    return replaceRules(storedRules(connectionKey_), {}, "clearInterceptionRules");
}

Status DevToolsConnection::followNetworkNeed(bool wasOn, bool nowOn) {
    if (wasOn == nowOn) return {};
    return broadcastAccepted([&](CommandWriter& w) {
               w.member("method", nowOn ? "Network.enable" : "Network.disable");
           })
        .status();
}

bool DevToolsConnection::enableNetwork() {
    if (!ensureConnected()) return false;
    const bool wasOn = domainStateOf(connectionKey_).networkOn();
    changeDomainState(connectionKey_, [](DomainState& d) { d.networkAsked = true; });
    // Sent even when on already: the caller asked for the domain, and its answer says so.
    const Status sent = followNetworkNeed(false, true);
    if (sent.ok()) return true;
    trace(TraceArea::DevTools, "enableNetwork: " + sent.text());
    if (!wasOn) changeDomainState(connectionKey_, [](DomainState& d) { d.networkAsked = false; });
    return false;
}

bool DevToolsConnection::disableNetwork() {
    if (!ensureConnected()) return false;
    const DomainState state =
        changeDomainState(connectionKey_, [](DomainState& d) { d.networkAsked = false; });
    if (*state.networkNeed() != '\0') {
        // Switching it off would silently undo a stored setting.
        trace(TraceArea::DevTools,
              std::string("disableNetwork: Network stays on while ") + state.networkNeed());
        return false;
    }
    const Status sent = followNetworkNeed(true, false);
    if (!sent.ok()) trace(TraceArea::DevTools, "disableNetwork: " + sent.text());
    return sent.ok();
}

bool DevToolsConnection::setCacheDisabled(bool disabled) {
    if (!ensureConnected()) return false;
    const bool wasOn = domainStateOf(connectionKey_).networkOn();
    const DomainState state =
        changeDomainState(connectionKey_, [&](DomainState& d) { d.cacheDisabled = disabled; });
    // The browser applies the setting only while the Network domain is on.
    Status sent = disabled ? followNetworkNeed(wasOn, state.networkOn()) : Status();
    // What the browser has now: the domain switched when the switch was taken.
    const bool browserOn = disabled && sent.ok() ? state.networkOn() : wasOn;
    if (sent.ok()) {
        sent = broadcastAccepted([&](CommandWriter& w) {
                   w.member("method", "Network.setCacheDisabled")
                       .beginObject("params")
                       .memberBool("cacheDisabled", disabled)
                       .endObject();
               }).status();
    }
    if (sent.ok() && !disabled) {
        sent = followNetworkNeed(wasOn, state.networkOn());
        // The cache is on again whatever the domain does: that part is the browser's now.
        if (!sent.ok()) {
            trace(TraceArea::DevTools, "setCacheDisabled: " + sent.text());
            return false;
        }
    }
    if (sent.ok()) return true;
    trace(TraceArea::DevTools, "setCacheDisabled: " + sent.text());
    const DomainState restored =
        changeDomainState(connectionKey_, [&](DomainState& d) { d.cacheDisabled = !disabled; });
    // A domain switched on for a refused setting goes off again: nothing else asked for it.
    (void)followNetworkNeed(browserOn, restored.networkOn());
    return false;
}

}  // namespace qm
