// Debugger breakpoints by URL (DevToolsConnection members). Each breakpoint set is recorded
// with the caller's text in the breakpoint table; the dispatcher hands that text to the
// paused routine when the debugger stops there, then resumes.
//
// The connection starts without the debugger (it would report every script parsed), and
// the browser refuses breakpoints until it is on: the first breakpoint switches it on in
// the page and the attached sessions, and the dispatcher switches it on in every session
// attached while the connection has breakpoints.

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/session_tables.h"

namespace qm {

namespace {

bool sameBreakpoint(const BreakpointRecord& b, int32_t key, const std::string& url,
                    int32_t lineNumber, int32_t columnNumber) {
    return b.connectionKey == key && b.url == url && b.lineNumber == lineNumber &&
           b.columnNumber == columnNumber;
}

}  // namespace

bool DevToolsConnection::setBreakpointByUrl(const std::string& url, int32_t lineNumber,
                                            int32_t columnNumber, bool urlIsRegex,
                                            const std::string& condition,
                                            const std::string& userData) {
    if (!broadcast([](CommandWriter& w) { w.member("method", "Debugger.enable"); })) return false;
    const StatusOr<CommandAnswer> answer = broadcast([&](CommandWriter& w) {
        w.member("method", "Debugger.setBreakpointByUrl")
            .beginObject("params")
            .memberInt("lineNumber", lineNumber)
            .member(urlIsRegex ? "urlRegex" : "url", url)
            .memberInt("columnNumber", columnNumber)
            .member("condition", condition)
            .endObject();
    });
    if (!answer) return false;
    const std::string id = answer->text("/result/breakpointId");
    // Without an id a pause cannot be told apart: the breakpoint is set but not recorded.
    if (id.empty()) return true;
    sessionTables().breakpoints.with([&](auto& records) {
        records.push_back(
            BreakpointRecord{id, userData, url, lineNumber, columnNumber, connectionKey_});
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
    const bool answered = broadcast([&](CommandWriter& w) {
                              w.member("method", "Debugger.removeBreakpoint")
                                  .beginObject("params")
                                  .member("breakpointId", id)
                                  .endObject();
                          }).ok();
    if (!answered) return false;
    sessionTables().breakpoints.with([&](auto& records) {
        for (auto it = records.begin(); it != records.end(); ++it) {
            if (sameBreakpoint(*it, key, url, lineNumber, columnNumber)) {
                records.erase(it);
                return;
            }
        }
    });
    return true;
}

namespace {

CommandBody breakpointsActive(bool active) {
    return [active](CommandWriter& w) {
        w.member("method", "Debugger.setBreakpointsActive")
            .beginObject("params")
            .memberBool("active", active)
            .endObject();
    };
}

}  // namespace

bool DevToolsConnection::activateBreakpoints() {
    return broadcast(breakpointsActive(true)).ok();
}

bool DevToolsConnection::deactivateBreakpoints() {
    return broadcast(breakpointsActive(false)).ok();
}

}  // namespace qm
