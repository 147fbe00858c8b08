/*
 * Routes every message the WebSocket client delivers, guided by the tag text that comes with it.
 * parseDispatchTag reads the connection key, the client and the kind. Kinds 1 and 2 are command
 * answers, filed with pendingCommands by their "id". All other messages are events: each is parsed
 * once into an Event and passed by its "method" to one handler. Handlers look up the routine
 * stored for the event's connection in sessionTables, call it, and may post commands back through
 * the event's client. Contexts, frame load states and per-session scripts live in the same tables.
 * Events can be handled on several pool threads at once, so handlers take a copy of a record out
 * of a table before they call routines or send.
 */
#include "browser/dispatcher.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_runtime.h"
#include "browser/interception.h"
#include "browser/pending_commands.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {

namespace {

// responseIdOf looks for the comma after the id only within this many leading bytes, so a message
// whose id runs past them yields 0.
constexpr size_t kResponsePrefixBytes = 55;
constexpr std::string_view kResponsePrefix = "{\"id\":";
constexpr int kFrameLoadedRounds = 60;
constexpr auto kFrameLoadedPause = std::chrono::milliseconds(50);

// One parsed event with the values every action reads.
struct Event {
    JsonDocument doc;
    int32_t connectionKey = 0;
    HttpClientId client = 0;
    std::string sessionId;

    [[nodiscard]] std::string text(std::string_view pointer) const {
        return doc.getByPointer(pointer).getString();
    }
    [[nodiscard]] bool flag(std::string_view pointer) const {
        return doc.getByPointer(pointer).getBool();
    }
    [[nodiscard]] int64_t integer(std::string_view pointer) const {
        JsonValue v = doc.getByPointer(pointer);
        // A value stored as a double is truncated toward zero, so 2.9 becomes 2.
        return v.isInt64() ? v.getInt64() : static_cast<int64_t>(v.getDouble());
    }
    [[nodiscard]] double number(std::string_view pointer) const {
        return doc.getByPointer(pointer).getDouble();
    }
    [[nodiscard]] std::string json(std::string_view pointer) const {
        return doc.getByPointer(pointer).toString();
    }
};

bool send(const std::string& command, HttpClientId client) {
    return DevToolsConnection::exchange(command, client).ok();
}

// --- Dialogs, file choosers, downloads, console -----------------------------------------

// A routine's answer is an object with "params", or the params alone; either way the command
// gets the method (and session) added.
void postAnswer(const std::string& answer, std::string_view method, const Event& e) {
    // Example: the answer {"accept":true} has no "params", so the whole of it becomes the params
    // of "Page.handleJavaScriptDialog". When "params" is present, every top-level member except
    // "method" and "sessionId" is copied raw. Method and session therefore always come from the
    // event, never from the routine.
    if (answer.empty()) return;
    JsonDocument doc;
    if (!doc.parse(answer) || !doc.isObject()) return;
    CommandWriter w;
    if (doc.hasMember("params")) {
        std::vector<std::string> names;
        std::vector<JsonValue> values;
        doc.getMembers(&names, &values);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] != "method" && names[i] != "sessionId") {
                w.memberRaw(names[i], values[i].toString());
            }
        }
    } else {
        w.memberRaw("params", answer);
    }
    w.member("method", method).session(e.sessionId);
    DevToolsConnection::postCommand(w.text(), e.client);
}

// A file-chooser answer ({"action":"accept","files":[...]}, or that inside "params") as
// "DOM.setFileInputFiles" for the event's input; other actions leave the input as it is.
void postChosenFiles(const std::string& answer, const Event& e) {
    JsonDocument doc;
    if (answer.empty() || !doc.parse(answer) || !doc.isObject()) return;
    // Pointers start at "/params" when the answer has that member and at the top otherwise, so
    // both shapes read "/action" and "/files" the same way.
    const std::string prefix = doc.hasMember("params") ? "/params" : "";
    if (doc.getByPointer(prefix + "/action").getString() != "accept") return;
    CommandWriter w;
    w.member("method", "DOM.setFileInputFiles")
        .session(e.sessionId)
        .beginObject("params")
        .memberRaw("files", doc.getByPointer(prefix + "/files").toString())
        .memberInt("backendNodeId", e.integer("/params/backendNodeId"))
        .endObject();
    DevToolsConnection::postCommand(w.text(), e.client);
}

void onDialogClosed(const Event& e) {
    auto record = sessionTables().handlers.with(
        [&](HandlerTables& h) { return firstOfConnection(h.dialogClosed, e.connectionKey); });
    if (!record.routine) return;
    record.routine(e.flag("/params/result"), e.text("/params/userInput"), record.userData);
}

void onDialogOpening(const Event& e) {
    auto record = sessionTables().handlers.with(
        [&](HandlerTables& h) { return firstOfConnection(h.dialogOpening, e.connectionKey); });
    if (!record.routine) return;
    std::string answer;
    record.routine(answer, e.flag("/params/hasBrowserHandler"), e.text("/params/message"),
                   e.text("/params/type"), e.text("/params/url"), e.text("/params/defaultPrompt"),
                   record.userData);
    postAnswer(answer, "Page.handleJavaScriptDialog", e);
}

void onFileChooser(const Event& e) {
    auto record = sessionTables().handlers.with(
        [&](HandlerTables& h) { return firstOfConnection(h.fileChooser, e.connectionKey); });
    if (!record.routine) return;
    std::string answer;
    // The last argument is 0 for mode "selectMultiple" and 1 for any other mode, a missing mode
    // included.
    record.routine(answer, record.userData, e.text("/params/mode") == "selectMultiple" ? 0 : 1);
    // Browsers that name the input in the event dropped "Page.handleFileChooser"; accepted
    // files go straight into that input instead.
    if (e.doc.getByPointer("/params/backendNodeId")) {
        postChosenFiles(answer, e);
        return;
    }
    postAnswer(answer, "Page.handleFileChooser", e);
}

void onDownload(const Event& e) {
    auto record = sessionTables().handlers.with(
        [&](HandlerTables& h) { return firstOfConnection(h.download, e.connectionKey); });
    if (!record.routine) return;
    record.routine(e.text("/params/frameId"), e.text("/params/url"), record.userData);
}

void onConsole(const Event& e) {
    auto record = sessionTables().handlers.with(
        [&](HandlerTables& h) { return firstOfConnection(h.console, e.connectionKey); });
    if (!record.routine) return;
    // Only the first console argument is passed on. A "number" fills both asInt (2.5 gives 2) and
    // asDouble (2.5). Any type other than string, number or boolean leaves all four values at
    // their zero defaults, while argType still names that type.
    std::string argType = e.text("/params/args/0/type");
    std::string asText;
    int64_t asInt = 0;
    double asDouble = 0.0;
    bool asBool = false;
    if (argType == "string") {
        asText = e.text("/params/args/0/value");
    } else if (argType == "number") {
        asInt = e.integer("/params/args/0/value");
        asDouble = e.number("/params/args/0/value");
    } else if (argType == "boolean") {
        asBool = e.flag("/params/args/0/value");
    }
    record.routine(e.text("/params/type"), argType, asDouble, asInt, asText, asBool,
                   record.userData);
}

// --- Debugger -----------------------------------------------------------------------------

void onPaused(const Event& e) {
    auto record = sessionTables().pausedHandlers.with(
        [&](auto& records) { return firstOfConnection(records, e.connectionKey); });
    // The routine runs only when a stored breakpoint of this connection matches the hit, and the
    // pause is resumed afterwards in either case.
    if (record.routine) {
        const std::string hitId = e.text("/params/hitBreakpoints/0");
        std::optional<BreakpointRecord> breakpoint =
            sessionTables().breakpoints.with([&](auto& records) {
                for (const auto& b : records) {
                    if (b.connectionKey == e.connectionKey && b.breakpointId == hitId) {
                        return std::optional<BreakpointRecord>(b);
                    }
                }
                // A pause can come before the answer that names the id; the id is
                // "type:line:column:url", so the record still waiting is found by its end.
                for (const auto& b : records) {
                    const std::string tail = ":" + std::to_string(b.lineNumber) + ":" +
                                             std::to_string(b.columnNumber) + ":" + b.url;
                    if (b.connectionKey == e.connectionKey && b.breakpointId.empty() &&
                        hitId.size() >= tail.size() &&
                        hitId.compare(hitId.size() - tail.size(), tail.size(), tail) == 0) {
                        return std::optional<BreakpointRecord>(b);
                    }
                }
                return std::optional<BreakpointRecord>();
            });
        if (breakpoint) {
            record.routine(record.userData, breakpoint->userData, hitId,
                           e.text("/params/callFrames/0/callFrameId"), e.client);
        }
    }
    // A pause nobody handles would freeze the page.
    DevToolsConnection::postCommand(simpleCommand("Debugger.resume", e.sessionId), e.client);
}

// --- Contexts and frame load states -----------------------------------------------------

void onContextCreated(const Event& e) {
    const std::string frameId = e.text("/params/context/auxData/frameId");
    // Both keys join an id with the session through compositeKey: the context key holds the
    // context id and the frame key holds the frame id. firstPart of frameKey therefore gives back
    // the bare frame id.
    ContextRecord record{
        TextCodec::compositeKey(std::to_string(e.integer("/params/context/id")), e.sessionId),
        TextCodec::compositeKey(frameId, e.sessionId), e.connectionKey};
    // A frame keeps only its latest context per connection, whatever the session.
    sessionTables().contexts.with([&](std::vector<ContextRecord>& records) {
        for (auto& r : records) {
            // Matching ignores the session, so a context created for the same frame in another
            // session overwrites the old record, session included.
            if (r.connectionKey == e.connectionKey && TextCodec::firstPart(r.frameKey) == frameId) {
                r = std::move(record);
                return;
            }
        }
        records.push_back(std::move(record));
    });
}

void onFrameStartedLoading(const Event& e) {
    const std::string frameId = e.text("/params/frameId");
    sessionTables().frameLoads.with([&](std::vector<FrameLoadRecord>& records) {
        for (auto& r : records) {
            if (r.connectionKey == e.connectionKey && r.frameId == frameId) {
                r.loaded = kFrameLoading;
                return;
            }
        }
        records.push_back(FrameLoadRecord{frameId, kFrameLoading, e.connectionKey});
    });
}

void onFrameStoppedLoading(const Event& e) {
    const std::string frameId = e.text("/params/frameId");
    // The started event of the same frame may still be in work on another pool thread.
    for (int round = 0; round < kFrameLoadedRounds; ++round) {
        // Only a record in the loading state is marked stopped. A missing record, or one already
        // stopped, is tried again every 50 ms for 60 rounds, about 3 s, while this pool thread
        // waits. After that the event is dropped.
        bool marked = sessionTables().frameLoads.with([&](std::vector<FrameLoadRecord>& records) {
            for (auto& r : records) {
                if (r.connectionKey == e.connectionKey && r.frameId == frameId) {
                    if (r.loaded != kFrameLoading) return false;
                    r.loaded = kFrameStopped;
                    return true;
                }
            }
            return false;
        });
        if (marked) return;
        std::this_thread::sleep_for(kFrameLoadedPause);
    }
}

void onTargetDestroyed(const Event& e) {
    const std::string targetId = e.text("/params/targetId");
    const int32_t key = e.connectionKey;
    // Only the per-session script copies of the destroyed target are removed. The page's own
    // scripts have an empty sessionId and stay, so later sessions can still receive them.
    sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        std::erase_if(t.records, [&](const SessionSetting& s) {
            auto* script = std::get_if<ScriptSetting>(&s.value);
            return s.connectionKey == key && script && !script->sessionId.empty() &&
                   script->targetId == targetId;
        });
    });
    // Frame load records and contexts go where their frame id equals the destroyed target's id.
    sessionTables().frameLoads.with([&](std::vector<FrameLoadRecord>& records) {
        std::erase_if(records, [&](const FrameLoadRecord& r) {
            return r.connectionKey == key && r.frameId == targetId;
        });
    });
    sessionTables().contexts.with([&](std::vector<ContextRecord>& records) {
        std::erase_if(records, [&](const ContextRecord& r) {
            return r.connectionKey == key && TextCodec::firstPart(r.frameKey) == targetId;
        });
    });
}

// --- Attached targets ---------------------------------------------------------------------

// The page scripts of a connection (the page's own records; each session's copy is apart).
std::vector<SessionSetting> pageScripts(int32_t connectionKey) {
    // Copies are returned, so applyScript sends its commands later with no table access in
    // progress.
    return sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        std::vector<SessionSetting> out;
        for (const auto& s : t.records) {
            auto* script = std::get_if<ScriptSetting>(&s.value);
            if (s.connectionKey == connectionKey && script && script->sessionId.empty()) {
                out.push_back(s);
            }
        }
        return out;
    });
}

void applyScript(const SessionSetting& page, const Event& e, const std::string& sessionId,
                 const std::string& targetId) {
    const auto& script = std::get<ScriptSetting>(page.value);
    CommandWriter w;
    w.member("method", "Page.addScriptToEvaluateOnNewDocument")
        .session(sessionId)
        .beginObject("params")
        .member("source", script.source)
        .endObject();
    StatusOr<CommandAnswer> answer = DevToolsConnection::exchange(w.text(), e.client);
    // A script the session refused, or an answer that never came, leaves no copy behind. A copy
    // keeps the session and target ids, so onTargetDestroyed can remove it when that target goes.
    std::string identifier = answer ? answer->text("/result/identifier") : "";
    if (identifier.empty()) return;
    SessionSetting copy{page.connectionKey,
                        ScriptSetting{"", sessionId, targetId, identifier, script.registration}};
    sessionTables().sessionSettings.with(
        [&](SessionSettingsTable& t) { t.records.push_back(std::move(copy)); });
}

// Prepares a target the browser attached and holds (waitForDebuggerOnStart) until it is
// told to run: the domains, nested auto-attach, the connection's stored settings.
void setUpSession(const Event& e, const std::string& sessionId, const std::string& targetId) {
    // If sending Page.enable, Runtime.enable, Debugger.enable or Target.setAutoAttach fails, the
    // function returns at once, before runIfWaitingForDebugger is sent. Failures of the script and
    // setting commands below are passed over.
    if (!send(simpleCommand("Page.enable", sessionId), e.client)) return;
    if (!send(simpleCommand("Runtime.enable", sessionId), e.client)) return;
    // With the debugger on from the start every session gets it; else it comes with the
    // stored breakpoints below.
    if (!devToolsSettings().skipDebuggerStart && !domainStateOf(e.connectionKey).debuggerOn &&
        !send(simpleCommand("Debugger.enable", sessionId), e.client)) {
        return;
    }
    // waitForDebuggerOnStart makes the browser hold this target's own children too, so each of
    // them comes through onAttachedToTarget and this set-up in turn.
    CommandWriter autoAttach;
    autoAttach.member("method", "Target.setAutoAttach")
        .session(sessionId)
        .beginObject("params")
        .memberBool("autoAttach", true)
        .memberBool("waitForDebuggerOnStart", true)
        .memberBool("flatten", true)
        .endObject();
    if (!send(autoAttach.text(), e.client)) return;

    for (const auto& script : pageScripts(e.connectionKey)) {
        applyScript(script, e, sessionId, targetId);
    }
    // Every stored setting before the target runs: its first request and script see them.
    for (const std::string& command : storedSettingCommands(e.connectionKey, sessionId)) {
        send(command, e.client);
    }
    // This is sent last, so the target starts running only after every command above has had its
    // answer, whether it succeeded or not.
    send(simpleCommand("Runtime.runIfWaitingForDebugger", sessionId), e.client);
}

void onAttachedToTarget(const Event& e) {
    const std::string type = e.text("/params/targetInfo/type");
    const std::string sessionId = e.text("/params/sessionId");
    // Frames and both worker kinds get the full set-up, under the target id given in the event.
    if (type == "iframe" || type == "service_worker" || type == "worker") {
        setUpSession(e, sessionId, e.text("/params/targetInfo/targetId"));
    } else if (!sessionId.empty() && e.flag("/params/waitingForDebugger")) {
        // Other kinds (shared workers, worklets) need no set-up, but would stay held forever.
        DevToolsConnection::postCommand(simpleCommand("Runtime.runIfWaitingForDebugger", sessionId),
                                        e.client);
    }
}

// --- Page WebSocket events ----------------------------------------------------------------

void onWebSocketEvent(const Event& e, std::string_view method) {
    // The record is copied out of the table. Each branch checks its routine before calling it, so
    // a routine that was never set is skipped.
    const WebSocketEventHandlers record = sessionTables().webSocketHandlers.with(
        [&](auto& records) { return firstOfConnection(records, e.connectionKey); });
    const WebSocketEventRoutines& routines = record.routines;
    const std::string requestId = e.text("/params/requestId");
    const std::string& userData = record.userData;
    if (method == "Network.webSocketClosed") {
        if (routines.closed) routines.closed(requestId, userData);
    } else if (method == "Network.webSocketCreated") {
        if (routines.created) routines.created(requestId, userData, e.text("/params/url"));
    } else if (method == "Network.webSocketFrameError") {
        if (routines.frameError) {
            routines.frameError(requestId, userData, e.text("/params/errorMessage"));
        }
    } else if (method == "Network.webSocketFrameReceived" ||
               method == "Network.webSocketFrameSent") {
        // One branch serves both directions of a frame: the method picks frameSent or
        // frameReceived, which take the same arguments.
        auto& routine =
            method == "Network.webSocketFrameSent" ? routines.frameSent : routines.frameReceived;
        if (routine) {
            routine(requestId, userData, static_cast<int32_t>(e.integer("/params/response/opcode")),
                    e.flag("/params/response/mask"), e.text("/params/response/payloadData"));
        }
    } else if (method == "Network.webSocketHandshakeResponseReceived") {
        if (routines.handshakeResponse) {
            routines.handshakeResponse(requestId, userData, e.json("/params/response"));
        }
    } else if (method == "Network.webSocketWillSendHandshakeRequest") {
        if (routines.willSendHandshake) {
            routines.willSendHandshake(requestId, userData, e.json("/params/request"));
        }
    }
}

void dispatchEvent(std::string message, const DispatchTag& tag) {
    // Read in place: the event's strings stay in `message`, which outlives `e`.
    Event e;
    // parseInPlace works on message's own buffer. A message that is not a JSON object is dropped.
    if (!e.doc.parseInPlace(message.data()) || !e.doc.isObject()) return;
    e.connectionKey = tag.connectionKey;
    e.client = tag.client;
    e.sessionId = e.text("/sessionId");
    const std::string method = e.text("/method");

    if (method == "Page.javascriptDialogClosed") {
        onDialogClosed(e);
    } else if (method == "Page.javascriptDialogOpening") {
        onDialogOpening(e);
    } else if (method == "Target.targetDestroyed") {
        onTargetDestroyed(e);
    } else if (method == "Target.attachedToTarget") {
        onAttachedToTarget(e);
    } else if (method == "Page.downloadWillBegin") {
        onDownload(e);
    } else if (method == "Runtime.executionContextCreated") {
        onContextCreated(e);
    } else if (method == "Page.frameStoppedLoading") {
        onFrameStoppedLoading(e);
    } else if (method == "Page.frameStartedLoading") {
        onFrameStartedLoading(e);
    } else if (method == "Fetch.requestPaused") {
        handlePausedRequest(e.doc, e.client, e.connectionKey, e.sessionId);
    } else if (method == "Runtime.consoleAPICalled") {
        onConsole(e);
    } else if (method == "Debugger.paused") {
        onPaused(e);
    } else if (method.rfind("Network.webSocket", 0) == 0) {
        // Every method starting with "Network.webSocket" goes there, and onWebSocketEvent ignores
        // the names it doesn't list. Unlisted methods in general fall through and are ignored.
        onWebSocketEvent(e, method);
    } else if (method == "Page.fileChooserOpened") {
        onFileChooser(e);
    }
}

int32_t toInt32(std::string_view text) {
    int32_t value = 0;
    // Empty or non-numeric text leaves value at 0, because from_chars writes only on success;
    // "12abc" gives 12.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

DispatchTag parseDispatchTag(std::string_view tag) {
    constexpr std::string_view kSeparator = TextCodec::kCompositeSeparator;
    std::string_view parts[3];
    // Only the first two separators split the tag, and the third part takes the rest. Example:
    // "7", separator, "3", separator, "1" gives key 7, client 3 and kind 1. A tag without
    // separators fills only parts[0], so client and kind are both 0.
    for (int i = 0; i < 3; ++i) {
        size_t at = i < 2 ? tag.find(kSeparator) : std::string_view::npos;
        parts[i] = tag.substr(0, at);
        if (at == std::string_view::npos) break;
        tag.remove_prefix(at + kSeparator.size());
    }
    DispatchTag out;
    out.connectionKey = toInt32(parts[0]);
    out.client = toInt32(parts[1]);
    // Any kind text other than "1" or "2" means an event.
    out.kind = parts[2] == "1" ? 1 : parts[2] == "2" ? 2 : 0;
    return out;
}

int64_t responseIdOf(std::string_view message) {
    // Example: {"id":42,"result":{}} yields 42. A message that doesn't begin exactly with {"id":,
    // one with no comma within the first 55 bytes, or id text that doesn't parse whole as an
    // integer gives 0.
    std::string_view head = message.substr(0, kResponsePrefixBytes);
    if (head.substr(0, kResponsePrefix.size()) != kResponsePrefix) return 0;
    size_t comma = head.find(',', kResponsePrefix.size());
    if (comma == std::string_view::npos) return 0;
    std::string_view digits = head.substr(kResponsePrefix.size(), comma - kResponsePrefix.size());
    int64_t id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return error == std::errc() && end == digits.data() + digits.size() ? id : 0;
}

void fileResponse(std::string message) {
    // Ids of 0 or below are not filed, and that covers every id that could not be read.
    const int64_t id = responseIdOf(message);
    // No waiter: its sender already gave up, and the message is dropped.
    if (id > 0) pendingCommands().file(id, std::move(message));
}

void dispatchMessage(std::string message, std::string_view tagText) {
    const DispatchTag tag = parseDispatchTag(tagText);
    // Kind 1 relies on the quick prefix read of responseIdOf, which needs "id" as the first
    // member. Kind 2 parses the whole message and takes "/id" wherever it stands. Neither kind
    // ever reaches the event handlers.
    if (tag.kind == 1 || tag.kind == 2) {
        if (tag.kind == 1) {
            fileResponse(std::move(message));
            return;
        }
        JsonDocument doc;
        const int64_t id = doc.parse(message) ? doc.getByPointer("/id").getInt64() : 0;
        // No waiter: its sender already gave up, and the message is dropped.
        if (id > 0) pendingCommands().file(id, std::move(message));
        return;
    }
    dispatchEvent(std::move(message), tag);
}

bool DevToolsConnection::setConsoleHandler(ConsoleRoutine routine, const std::string& userData) {
    if (!ensureConnected()) return false;
    sessionTables().handlers.with([&](HandlerTables& h) {
        replaceOrAppend(
            h.console, HandlerRecord<ConsoleRoutine>{std::move(routine), userData, connectionKey_});
    });
    return true;
}

bool DevToolsConnection::setPausedHandler(PausedRoutine routine, const std::string& userData) {
    if (!ensureConnected()) return false;
    sessionTables().pausedHandlers.with([&](auto& records) {
        replaceOrAppend(records,
                        HandlerRecord<PausedRoutine>{std::move(routine), userData, connectionKey_});
    });
    return true;
}

bool DevToolsConnection::setWebSocketEventHandlers(WebSocketEventRoutines routines,
                                                   const std::string& userData) {
    if (!ensureConnected()) return false;
    // With no routine set, the connection's record is removed instead of stored, and
    // webSocketEvents below becomes false.
    const bool any = routines.any();
    const bool wasOn = domainStateOf(connectionKey_).networkOn();
    sessionTables().webSocketHandlers.with([&](std::vector<WebSocketEventHandlers>& records) {
        if (!any) {
            eraseConnection(records, connectionKey_);
            return;
        }
        replaceOrAppend(records,
                        WebSocketEventHandlers{std::move(routines), userData, connectionKey_});
    });
    // The browser reports WebSocket traffic only while the Network domain is on, in the
    // session of the frame that opened the socket.
    const DomainState state =
        changeDomainState(connectionKey_, [&](DomainState& d) { d.webSocketEvents = any; });
    // wasOn was read before the change, so the Network domain is switched only when
    // webSocketEvents changed what the connection needs. The handlers stay stored even when that
    // switch fails and false is returned.
    const Status sent = followNetworkNeed(wasOn, state.networkOn());
    if (!sent.ok()) trace(TraceArea::DevTools, "setWebSocketEventHandlers: " + sent.text());
    return sent.ok();
}

}  // namespace qm
