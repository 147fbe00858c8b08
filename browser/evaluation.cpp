#include "browser/evaluation.h"

#include <charconv>
#include <string_view>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_runtime.h"
#include "browser/frames.h"
#include "browser/session_tables.h"
#include "support/text_codec.h"

namespace qm {

namespace {

constexpr std::string_view kComplete = "complete";

// The decimal context id of a context text; 0 when it does not start with one.
int64_t contextIdOf(std::string_view context) {
    const std::string first = TextCodec::firstPart(context);
    int64_t id = 0;
    std::from_chars(first.data(), first.data() + first.size(), id);
    return id;
}

void readResult(const CommandAnswer& answer, EvaluateResult& r) {
    r.className = answer.text("/result/result/className");
    r.description = answer.text("/result/result/description");
    r.type = answer.text("/result/result/type");
    r.subtype = answer.text("/result/result/subtype");
    r.exceptionThrown = answer.at("/result").hasMember("exceptionDetails");
    const JsonValue value = answer.at("/result/result/value");
    if (r.type == "string") {
        r.stringValue = value.getString();
    } else if (r.type == "number") {
        r.intValue = static_cast<int32_t>(static_cast<uint32_t>(value.getInt64()));
        r.numberValue = value.getDouble();
    } else if (r.type == "boolean") {
        r.boolValue = value.getBool();
    }
}

// Evaluates a check in a frame's context; true when it yields exactly `expected`.
bool frameYields(DevToolsConnection& c, const FrameInfo& frame, const char* check,
                 std::string_view expected) {
    if (frame.context.empty() || contextIdOf(frame.context) < 1) return false;
    EvaluateResult r;
    return c.evaluate(check, frame.context, &r) && r.stringValue == expected;
}

}  // namespace

std::string evaluateCommand(const std::string& expression, const std::string& context) {
    CommandWriter w;
    w.member("method", "Runtime.evaluate").beginObject("params").member("expression", expression);
    if (!context.empty()) w.memberInt("contextId", contextIdOf(context));
    w.member("objectGroup", "")
        .memberBool("includeCommandLineAPI", true)
        .memberBool("silent", false)
        .memberBool("returnByValue", false)
        .memberBool("generatePreview", true)
        .memberBool("userGesture", true)
        .memberBool("awaitPromise", false)
        .endObject();
    // An empty session (the page's own target) is sent as such: the browser takes it as the
    // page itself.
    if (hasSecondPart(context)) w.member("sessionId", secondPart(context));
    return w.text();
}

bool DevToolsConnection::evaluate(const std::string& expression, const std::string& context,
                                  EvaluateResult* result) {
    if (result) *result = EvaluateResult{};
    StatusOr<CommandAnswer> answer = execute(evaluateCommand(expression, context));
    if (!answer) return false;
    if (result != nullptr) readResult(*answer, *result);
    return true;
}

bool DevToolsConnection::stopLoading() {
    return execute(R"({"method":"Page.stopLoading"})").ok();
}

bool DevToolsConnection::navigate(const std::string& url, const std::string& referrer) {
    freshConnection_ = 0;
    if (!stopLoading()) return false;
    pruneFrameState({}, false);
    if (!evaluate(kNavigationMarker)) return false;
    CommandWriter w;
    w.member("method", "Page.navigate").beginObject("params").member("url", url);
    if (!referrer.empty()) w.member("referrer", referrer);
    w.endObject();
    return execute(w.text()).ok();
}

bool DevToolsConnection::reload() {
    freshConnection_ = 0;
    pruneFrameState({}, false);
    if (!evaluate(kNavigationMarker)) return false;
    if (!stopLoading()) return false;
    return execute(R"({"method":"Page.reload"})").ok();
}

bool DevToolsConnection::isLoadComplete() {
    EvaluateResult check;
    if (!evaluate(kLoadCheck, {}, &check) || check.stringValue.rfind(kComplete, 0) != 0) {
        return false;
    }
    const bool fresh = freshConnection();
    if (!fresh && check.stringValue.find("old") != std::string::npos) return false;

    std::vector<FrameInfo> frames;
    if (!getFrameTree(frames)) return false;
    bool complete = false;
    if (fresh) {
        complete = allFramesComplete(frames);
    } else {
        complete = sessionTables().frameLoads.with([&](const std::vector<FrameLoadRecord>& loads) {
            for (const auto& frame : frames) {
                const std::string id = TextCodec::firstPart(frame.handle);
                const FrameLoadRecord* entry = nullptr;
                for (const auto& r : loads) {
                    if (r.connectionKey == connectionKey_ && r.frameId == id) {
                        entry = &r;
                        break;
                    }
                }
                if (entry == nullptr || entry->loaded == kFrameLoading) return false;
            }
            return true;
        });
    }
    if (complete) pruneFrameState(frames, true);
    return complete;
}

bool DevToolsConnection::allFramesComplete(std::vector<FrameInfo>& frames) {
    fillFrameContexts(frames);
    if (frames.empty()) return false;
    for (const auto& frame : frames) {
        if (!frameYields(*this, frame, kReadyStateCheck, kComplete)) return false;
    }
    return true;
}

int DevToolsConnection::connectionState() const {
    if (client_ <= 0) return 0;
    const HttpClient* http = devToolsHttp();
    return http != nullptr && http->isConnected(client_) ? 2 : 1;
}

bool DevToolsConnection::stopClient() {
    HttpClient* http = devToolsHttp();
    return http != nullptr && client_ > 0 && http->stop(client_);
}

bool DevToolsConnection::setDocumentMarker(const std::vector<FrameInfo>& frames, bool perFrame) {
    if (!perFrame) return evaluate(kDocumentMarker);
    if (frames.empty()) return false;
    for (const auto& frame : frames) {
        if (!evaluate(kDocumentMarker, frame.context)) return false;
    }
    return true;
}

bool DevToolsConnection::isNewDocumentComplete() {
    std::vector<FrameInfo> frames;
    if (!getFrameTree(frames)) return false;
    fillFrameContexts(frames);
    if (frames.empty()) return false;
    for (const auto& frame : frames) {
        if (!frameYields(*this, frame, kNewDocumentCheck, kComplete)) return false;
    }
    return true;
}

}  // namespace qm
