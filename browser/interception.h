#pragma once

// Request interception: the browser holds matching requests (at the request, or once the
// response headers are in) and hands each to the connection's routine, which sees it as a
// small JSON object with short keys, may change it, and decides how it goes on.
//
// The rules travel as "Fetch.enable" patterns to the page and every attached session; the
// dispatcher re-applies them to sessions attached later. Each held request
// ("Fetch.requestPaused") gets one answer the browser takes: "Fetch.continueRequest",
// "Fetch.failRequest", "Fetch.fulfillRequest" or "Fetch.continueResponse", posted without
// waiting; when the browser refuses it, a plain "Fetch.continueRequest" follows.
//
// The request object, members in this order:
//   "qqt"       request headers (object)
//   "qqlx"      method
//   "wjlx"      resource type ("Document", "Script", "Image", ...)
//   "xyt"       response stage only: response headers (object; repeated names joined by "\n")
//   "ztm"       response stage only: the status code
//   "postData"  a request with a body: the body as text; or "postDataUnavailable": true when
//               a part of it has no bytes to hand over (a file part), and it is never replaced
//   "isbase64", "ztnr"  response stage only: whether the body is base64, and the body (last,
//               so that it is written once); with "bodyNotRead": true between them the body
//               was not read (a redirect, a failed response, Content-Length above the limit,
//               a body of unknown length that is not text, or a read that failed), "ztnr" is
//               empty and a change of it is ignored
// The answer has the same form, possibly changed, plus "mnqqsb": true to fail the request.
// At the response stage a changed body is answered with "Fetch.fulfillRequest", changed
// headers or status alone with "Fetch.continueResponse" (the browser keeps the body; a
// redirect, whose target the browser would not read again and which has no body, is
// answered with "Fetch.fulfillRequest"), and no
// change with "Fetch.continueRequest". The body limit is DevToolsSettings::interceptionBodyLimit
// (8 MiB); a text body without a length is read and dropped when it turns out above it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "net/http_client.h"

namespace qm {

// requestStage values of a rule.
inline constexpr int32_t kInterceptAtResponse = 0;
inline constexpr int32_t kInterceptAtRequest = 1;

// Answers one "Fetch.requestPaused" event of `connectionKey` (called by the dispatcher on a
// pool thread). Without a routine, or when the routine throws, gives an answer that is empty
// or not an object, or takes longer than DevToolsSettings::interceptionRoutineLimitMs (10 s),
// the request goes on unchanged. The routine runs on a thread of the routine pool
// (interceptionRoutinePool), so one that never returns holds no dispatcher thread.
void handlePausedRequest(const JsonDocument& event, HttpClientId client, int32_t connectionKey,
                         const std::string& sessionId);

// What an answer asks for, decided from the request object handed to the routine and the
// routine's answer. Exposed for tests.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct InterceptionVerdict {
    enum class Action { Continue, Fail, Fulfill, ContinueResponse } action = Action::Continue;
    // Continue: request headers and post data, each sent only when the routine changed it.
    bool headersChanged = false;
    HeaderList headers;
    bool postDataChanged = false;
    std::string postData;
    // Fulfill: the response (its length and encoding headers left to the browser).
    // ContinueResponse: the complete headers and the status; the browser keeps the body.
    HeaderList responseHeaders;
    std::string body;
    int statusCode = 0;  // 0: none given (a made-up response is 200)
    // The routine changed a body that was not read: ignored, the response keeps its own.
    bool bodyChangeRefused = false;
};
// Both texts are taken over and read in place (a body in them is not copied).
[[nodiscard]] InterceptionVerdict decideInterception(std::string requestJson, std::string answer,
                                                     bool requestStage);

}  // namespace qm
