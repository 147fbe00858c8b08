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

// The body of a request as bytes: from its entries (the exact bytes, base64), else asked
// for. The event's "postData" text is not used: the browser makes it text, and a body that is
// not UTF-8 would come back repaired. Empty when a part of it cannot be had (a file part
// carries no bytes): a body handed over in part could be "changed" into a corrupt upload.
std::optional<std::string> postDataOf(const JsonDocument& event, HttpClientId client,
                                      const std::string& sessionId) {
    JsonValue entries = event.getByPointer("/params/request/postDataEntries", true);
    if (entries && entries.size() > 0) {
        std::string bytes;
        for (size_t i = 0; i < entries.size(); ++i) {
            JsonValue part = entries.at(i).findMember("bytes", true);
            if (!part) return std::nullopt;
            bytes += TextCodec::base64Decode(part.getStringView());
        }
        return bytes;
    }
    if (!event.getByPointer("/params/request/hasPostData", true).getBool()) {
        // A body small enough for the text alone.
        return event.getByPointer("/params/request/postData", true).getString(true);
    }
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

// A type whose body may never end (server events, a camera's picture stream, a log).
bool isStreamingType(JsonValue responseHeaders) {
    const std::string type = headerValue(responseHeaders, "Content-Type");
    for (const char* streaming :
         {"text/event-stream", "multipart/x-mixed-replace", "application/x-ndjson"}) {
        if (containsNoCase(type, streaming)) return true;
    }
    return false;
}

// How a held response's body was had.
enum class BodyRead {
    NotRead,   // left to the browser: the request can go on as it is
    Read,      // Fetch.getResponseBody: the browser keeps the body too
    Taken,     // read through a stream: the browser no longer has it, only a fulfil answers
    TooLarge,  // a stream that went past the limit: the request can only fail
    Deferred,  // a read not answered in time: the request goes on once the browser answers it
};

struct ResponseBody {
    std::string text;
    bool base64 = false;
    BodyRead read = BodyRead::NotRead;
    std::string whyNotRead;  // empty when the body was read
};

// Whether `url` matches a Fetch URL pattern: "*" any run of characters, "?" one, "\" makes
// the next one plain.
bool matchesUrlPattern(std::string_view url, std::string_view pattern) {
    size_t u = 0;
    size_t p = 0;
    size_t starAt = std::string_view::npos;
    size_t starUrl = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starUrl = u;
            continue;
        }
        if (p < pattern.size()) {
            const bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
            const char wanted = escaped ? pattern[p + 1] : pattern[p];
            if ((!escaped && wanted == '?') || wanted == url[u]) {
                p += escaped ? 2 : 1;
                ++u;
                continue;
            }
        }
        if (starAt == std::string_view::npos) return false;
        p = starAt + 1;
        u = ++starUrl;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Whether a rule of the connection that reads every body (kInterceptAtResponseReadingAll)
// holds this request.
bool ruleReadsEveryBody(int32_t connectionKey, const JsonDocument& event) {
    const std::string url = event.getByPointer("/params/request/url", true).getString(true);
    const std::string type = event.getByPointer("/params/resourceType", true).getString(true);
    return sessionTables().interceptionRules.with([&](const auto& records) {
        for (const auto& r : records) {
            if (r.connectionKey == connectionKey &&
                r.requestStage == kInterceptAtResponseReadingAll &&
                (r.resourceType.empty() || r.resourceType == type) &&
                (r.urlPattern.empty() || matchesUrlPattern(url, r.urlPattern))) {
                return true;
            }
        }
        return false;
    });
}

// What a read shares with the callback of its answer; it lives as long as the later of them.
struct PendingRead {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    std::optional<std::string> response;
};

// Fetch.getResponseBody, waited for up to the response wait. An answer that comes later
// releases the request itself (`continueLater`), so that no request goes on while the
// browser still reads its body. nullopt on time-out.
std::optional<StatusOr<CommandAnswer>> askBody(const std::string& command, HttpClientId client,
                                               std::string continueLater) {
    auto read = std::make_shared<PendingRead>();
    const bool sent = DevToolsConnection::postCommand(
        command, client,
        [read, client, continueLater = std::move(continueLater)](std::optional<std::string> r) {
            bool late = false;
            {
                std::lock_guard lock(read->mutex);
                read->done = true;
                late = read->abandoned;
                if (!late) read->response = std::move(r);
            }
            read->answered.notify_all();
            if (late && r) (void)DevToolsConnection::postCommand(continueLater, client);
        });
    if (!sent) return StatusOr<CommandAnswer>(Status(StatusCode::NotSent, "not sent"));
    std::unique_lock lock(read->mutex);
    if (!read->answered.wait_for(lock, std::chrono::milliseconds(responseWaitMs()),
                                 [&] { return read->done; })) {
        read->abandoned = true;
        return std::nullopt;
    }
    if (!read->response) {
        return StatusOr<CommandAnswer>(
            Status(StatusCode::ConnectionClosed, "the connection closed"));
    }
    return CommandAnswer::parse(std::move(*read->response));
}

// Reads a body through Fetch.takeResponseBodyAsStream and IO.read, a chunk at a time, and
// stops past the limit: no more than the limit and one chunk is ever held.
void streamBody(const std::string& requestId, HttpClientId client, const std::string& sessionId,
                uint64_t limit, ResponseBody& body) {
    constexpr int kChunkBytes = 1 << 20;
    CommandWriter take;
    take.member("method", "Fetch.takeResponseBodyAsStream")
        .session(sessionId)
        .beginObject("params")
        .member("requestId", requestId)
        .endObject();
    const StatusOr<CommandAnswer> taken = DevToolsConnection::exchange(take.text(), client);
    if (!taken || taken->isError()) {
        body.whyNotRead = "Fetch.takeResponseBodyAsStream: " +
                          (taken ? taken->errorText() : taken.status().text());
        return;
    }
    // From here on the browser has handed the body over: only a fulfil or a failure answers.
    body.read = BodyRead::Taken;
    const std::string handle = taken->text("/result/stream");
    std::string bytes;
    for (;;) {
        CommandWriter next;
        next.member("method", "IO.read")
            .session(sessionId)
            .beginObject("params")
            .member("handle", handle)
            .memberInt("size", kChunkBytes)
            .endObject();
        const StatusOr<CommandAnswer> chunk = DevToolsConnection::exchange(next.text(), client);
        if (!chunk || chunk->isError()) {
            body.read = BodyRead::TooLarge;
            body.whyNotRead = "IO.read: " + (chunk ? chunk->errorText() : chunk.status().text());
            break;
        }
        const std::string_view data = chunk->at("/result/data").getStringView();
        bytes += chunk->flag("/result/base64Encoded") ? TextCodec::base64Decode(data)
                                                      : std::string(data);
        if (bytes.size() > limit) {
            body.read = BodyRead::TooLarge;
            body.whyNotRead = "the body went past the limit of " + std::to_string(limit) + " bytes";
            break;
        }
        if (chunk->flag("/result/eof")) break;
    }
    CommandWriter close;
    close.member("method", "IO.close")
        .session(sessionId)
        .beginObject("params")
        .member("handle", handle)
        .endObject();
    (void)DevToolsConnection::postCommand(close.text(), client);
    if (body.read != BodyRead::Taken) return;
    if (TextCodec::isValidUtf8(bytes)) {
        body.text = std::move(bytes);
    } else {
        body.text = TextCodec::base64Encode(bytes);
        body.base64 = true;
    }
}

// Reads the held response's body once, unless it cannot or must not be read. A body whose
// size is known and within the limit is read whole; one of unknown length, with a
// Content-Encoding (which may inflate far past its length) or of a streaming type only when a
// rule asks for every body, and then through a stream that stops past the limit.
ResponseBody readResponseBody(const JsonDocument& event, HttpClientId client, int32_t connectionKey,
                              const std::string& sessionId) {
    ResponseBody body;
    JsonValue headers = event.getByPointer("/params/responseHeaders", true);
    const int64_t status = event.getByPointer("/params/responseStatusCode", true).getInt64();
    const uint64_t limit = devToolsSettings().interceptionBodyLimit;
    const std::string length = headerValue(headers, "Content-Length");
    const std::string encoding = headerValue(headers, "Content-Encoding");
    uint64_t declared = 0;
    const bool known =
        !length.empty() &&
        std::from_chars(length.data(), length.data() + length.size(), declared).ec == std::errc();
    const bool encoded = !encoding.empty() && !equalsNoCase(encoding, "identity");
    const bool unbounded = !known || encoded || isStreamingType(headers);
    const std::string requestId = event.getByPointer("/params/requestId", true).getString(true);
    if (event.getByPointer("/params/responseErrorReason", true)) {
        body.whyNotRead = "the response failed";
    } else if (status >= 300 && status < 400 && !headerValue(headers, "Location").empty()) {
        body.whyNotRead = "a redirect has no body";
    } else if (known && !encoded && declared > limit) {
        body.whyNotRead = "Content-Length " + length + " is above the limit";
    } else if (unbounded && !ruleReadsEveryBody(connectionKey, event)) {
        body.whyNotRead =
            "a body of unknown length, encoded or streaming, and no rule asks "
            "for every body";
    }
    if (!body.whyNotRead.empty()) return body;
    if (unbounded) {
        streamBody(requestId, client, sessionId, limit, body);
        return body;
    }

    CommandWriter ask;
    ask.member("method", "Fetch.getResponseBody")
        .session(sessionId)
        .beginObject("params")
        .member("requestId", requestId)
        .endObject();
    std::optional<StatusOr<CommandAnswer>> answer =
        askBody(ask.text(), client, continueCommand(requestId, sessionId));
    if (!answer) {
        body.read = BodyRead::Deferred;
        body.whyNotRead = "Fetch.getResponseBody gave no answer in time";
        return body;
    }
    if (!*answer || (*answer)->isError()) {
        body.whyNotRead = "Fetch.getResponseBody: " +
                          (*answer ? (*answer)->errorText() : answer->status().text());
        return body;
    }
    body.read = BodyRead::Read;
    // Read in place: the answer's text is the only copy of the body until it is decoded.
    const std::string_view read = (*answer)->at("/result/body").getStringView();
    const bool base64 = (*answer)->flag("/result/base64Encoded");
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
                          int32_t connectionKey, const std::string& sessionId, BodyRead& read) {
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
        if (postData && TextCodec::isValidUtf8(*postData)) {
            w.member("postData", *postData);
        } else if (postData) {
            // Bytes that are not text travel as base64, and come back so when changed.
            w.member("postData", TextCodec::base64Encode(*postData));
            w.memberBool("postDataBase64", true);
        } else {
            w.memberBool("postDataUnavailable", true);
        }
    }
    if (!responseStage) return w.text();
    const ResponseBody body = readResponseBody(event, client, connectionKey, sessionId);
    read = body.read;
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
                                       bool requestStage, bool bodyTaken) {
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

    const bool bodyChanged = bodyTaken || changed("ztnr") || changed("isbase64");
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
    if (given.hasMember("postData", true) && (changed("postData") || changed("postDataBase64"))) {
        verdict.postDataChanged = true;
        verdict.postData = textOf(reply.findMember("postData", true));
        if (value("postDataBase64").getBool()) {
            verdict.postData = TextCodec::base64Decode(verdict.postData);
        }
    }
    return verdict;
}

namespace {

void answerPausedRequest(const JsonDocument& event, HttpClientId client, int32_t connectionKey,
                         const std::string& sessionId, const std::string& requestId) {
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
    BodyRead read = BodyRead::NotRead;
    auto request = std::make_shared<std::string>(
        requestObject(event, responseStage, client, connectionKey, sessionId, read));
    const std::string url = event.getByPointer("/params/request/url", true).getString(true);
    if (read == BodyRead::Deferred) {
        // The read's late answer lets the request go on: answering now would continue a
        // request whose body the browser is still reading.
        trace(TraceArea::DevTools, "interception: " + url + " goes on once its body is read");
        return;
    }
    if (read == BodyRead::TooLarge) {
        // The browser handed the body over and it is not all here: the page cannot get it.
        trace(TraceArea::DevTools, "interception: the body of " + url +
                                       " went past the limit or broke off; the request fails");
        postAnswer(failCommand(requestId, sessionId), requestId, sessionId, client);
        return;
    }
    std::string answer = answerWithin(handler, responseStage ? 0 : 1, url, request);

    InterceptionVerdict verdict;
    const bool bodyTaken = read == BodyRead::Taken;
    // A taken body must be given back (an answer of its own: members left out are unchanged).
    if (bodyTaken && (answer.empty() || answer == *request)) answer = "{}";
    // An answer that is the request itself (a routine that passes everything on) changes
    // nothing: there is nothing to read.
    if (!answer.empty() && answer != *request) {
        // A routine that answered has let go of the request: it is read in place, not copied.
        std::string given = request.use_count() == 1 ? std::move(*request) : *request;
        request.reset();
        verdict =
            decideInterception(std::move(given), std::move(answer), !responseStage, bodyTaken);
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

}  // namespace

void handlePausedRequest(const JsonDocument& event, HttpClientId client, int32_t connectionKey,
                         const std::string& sessionId) {
    const std::string requestId = event.getByPointer("/params/requestId", true).getString(true);
    // Whatever goes wrong while a request is answered (memory for a large body, a broken
    // event), the browser must not hold it for ever: it goes on as it came.
    try {
        answerPausedRequest(event, client, connectionKey, sessionId, requestId);
        return;
    } catch (...) {
        traceCaught(TraceArea::DevTools, "interception of request " + requestId);
    }
    trace(TraceArea::DevTools, "interception: request " + requestId + " goes on unchanged");
    (void)DevToolsConnection::postCommand(continueCommand(requestId, sessionId), client);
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
