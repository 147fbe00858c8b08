// Debugger breakpoints by URL (DevToolsConnection members). Each breakpoint set is recorded
// with the caller's text in the breakpoint table; the dispatcher hands that text to the
// paused routine when the debugger stops there, then resumes.
//
// The connection starts without the debugger (it would report every script parsed), and
// the browser refuses breakpoints until it is on: the first breakpoint switches it on in
// the page and the attached sessions, and the last one removed switches it off. Sessions
// attached later, and the page once the connection is opened again, get the debugger and
// every breakpoint with all its arguments (browser/session_settings.h).

#include <algorithm>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_runtime.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"
#include "support/trace.h"

namespace qm {

namespace {

bool sameBreakpoint(const BreakpointRecord& b, int32_t key, const std::string& url,
                    int32_t lineNumber, int32_t columnNumber) {
    return b.connectionKey == key && b.url == url && b.lineNumber == lineNumber &&
           b.columnNumber == columnNumber;
}

// Removes the record still waiting for its id (the one just added).
void forgetUnnamed(int32_t key, const std::string& url, int32_t lineNumber, int32_t columnNumber) {
    sessionTables().breakpoints.with([&](auto& records) {
        std::erase_if(records, [&](const BreakpointRecord& b) {
            return b.breakpointId.empty() && sameBreakpoint(b, key, url, lineNumber, columnNumber);
        });
    });
}

bool hasBreakpoints(int32_t key) {
    return sessionTables().breakpoints.with([&](auto& records) {
        return std::any_of(records.begin(), records.end(),
                           [&](const BreakpointRecord& b) { return b.connectionKey == key; });
    });
}

}  // namespace

bool DevToolsConnection::switchDebugger(bool on) {
    const int32_t key = connectionKey_;
    if (domainStateOf(key).debuggerOn == on) return true;
    // Stored first: a session attached meanwhile enables it too.
    changeDomainState(key, [&](DomainState& d) { d.debuggerOn = on; });
    // A debugger on from the start stays on: the start-up commands chose it.
    if (!on && !devToolsSettings().skipDebuggerStart) return true;
    const Status sent = broadcastAccepted([&](CommandWriter& w) {
                            w.member("method", on ? "Debugger.enable" : "Debugger.disable");
                        }).status();
    if (sent.ok() && on && domainStateOf(key).breakpointsInactive) {
        (void)broadcast([](CommandWriter& w) { writeBreakpointsActive(w, false); });
    }
    if (sent.ok()) return true;
    trace(TraceArea::DevTools,
          std::string(on ? "Debugger.enable" : "Debugger.disable") + " refused: " + sent.text());
    changeDomainState(key, [&](DomainState& d) { d.debuggerOn = !on; });
    return false;
}

bool DevToolsConnection::setBreakpointByUrl(const std::string& url, int32_t lineNumber,
                                            int32_t columnNumber, bool urlIsRegex,
                                            const std::string& condition,
                                            const std::string& userData) {
    if (!ensureConnected()) return false;
    const int32_t key = connectionKey_;
    const BreakpointRecord record{"",           userData, url,        lineNumber,
                                  columnNumber, key,      urlIsRegex, condition};
    // Recorded before it is sent: a pause at once finds it (the dispatcher knows a
    // breakpoint by the browser's id, which names its line, column and url).
    sessionTables().breakpoints.with([&](auto& records) { records.push_back(record); });
    StatusOr<CommandAnswer> answer = Status(StatusCode::NotSent, "the debugger is off");
    if (switchDebugger(true)) {
        answer = broadcastAccepted([&](CommandWriter& w) { writeBreakpoint(w, record); });
    }
    const std::string id = answer ? answer->text("/result/breakpointId") : "";
    if (id.empty()) {
        trace(TraceArea::DevTools, "setBreakpointByUrl " + url + ": " +
                                       (answer ? std::string("no breakpoint id in the answer")
                                               : answer.status().text()));
        forgetUnnamed(key, url, lineNumber, columnNumber);
        if (!hasBreakpoints(key)) (void)switchDebugger(false);
        return false;
    }
    sessionTables().breakpoints.with([&](auto& records) {
        for (auto& b : records) {
            if (b.breakpointId.empty() && sameBreakpoint(b, key, url, lineNumber, columnNumber)) {
                b.breakpointId = id;
                return;
            }
        }
    });
    return true;
}

bool DevToolsConnection::removeBreakpoint(const std::string& url, int32_t lineNumber,
                                          int32_t columnNumber) {
    const int32_t key = connectionKey_;
    const std::string id = sessionTables().breakpoints.with([&](auto& records) {
        for (const auto& b : records) {
            if (sameBreakpoint(b, key, url, lineNumber, columnNumber)) return b.breakpointId;
        }
        return std::string();
    });
    if (id.empty()) return false;
    const Status removed = broadcastAccepted([&](CommandWriter& w) {
                               w.member("method", "Debugger.removeBreakpoint")
                                   .beginObject("params")
                                   .member("breakpointId", id)
                                   .endObject();
                           }).status();
    if (!removed.ok()) {
        trace(TraceArea::DevTools, "removeBreakpoint " + url + ": " + removed.text());
        return false;
    }
    sessionTables().breakpoints.with([&](auto& records) {
        std::erase_if(records, [&](const BreakpointRecord& b) {
            return b.connectionKey == key && b.breakpointId == id;
        });
    });
    // The debugger reports every script parsed while on: off with the last breakpoint.
    if (!hasBreakpoints(key)) (void)switchDebugger(false);
    return true;
}

bool DevToolsConnection::activateBreakpoints() {
    return switchBreakpoints(true);
}

bool DevToolsConnection::deactivateBreakpoints() {
    return switchBreakpoints(false);
}

bool DevToolsConnection::switchBreakpoints(bool active) {
    if (!ensureConnected()) return false;
    const int32_t key = connectionKey_;
    // Stored first: sessions attached later and a reopened socket get the switch too.
    const DomainState state =
        changeDomainState(key, [&](DomainState& d) { d.breakpointsInactive = !active; });
    // The browser takes the switch only with the debugger on; switchDebugger sends it then.
    if (!state.debuggerOn && devToolsSettings().skipDebuggerStart) return true;
    const Status sent =
        broadcastAccepted([&](CommandWriter& w) { writeBreakpointsActive(w, active); }).status();
    if (sent.ok()) return true;
    trace(TraceArea::DevTools, "Debugger.setBreakpointsActive refused: " + sent.text());
    changeDomainState(key, [&](DomainState& d) { d.breakpointsInactive = active; });
    return false;
}

}  // namespace qm
