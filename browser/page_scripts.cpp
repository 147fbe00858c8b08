/*
 * Keeps scripts the browser runs in each new document, recording each one in the shared session
 * settings table under this connection's key, with a registration number drawn from the table's
 * counter. A record with an empty sessionId belongs to the page; records with a sessionId are
 * copies in attached sessions. The handle given to callers joins the page's first identifier with
 * the registration number. Because reapplyPageScripts stores new identifiers after a reconnect,
 * removal looks up the current identifier by registration rather than relying on the one in the
 * handle.
 */
#include "browser/page_scripts.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/frames.h"
#include "browser/session_tables.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {

namespace {

// Called with an empty sessionId for the page's own record and with a copy's sessionId for a
// session copy.
std::string removeCommand(const std::string& identifier, const std::string& sessionId) {
    CommandWriter w;
    w.member("method", "Page.removeScriptToEvaluateOnNewDocument")
        .session(sessionId)
        .beginObject("params")
        .member("identifier", identifier)
        .endObject();
    return w.text();
}

std::string addCommand(const std::string& source) {
    CommandWriter w;
    w.member("method", "Page.addScriptToEvaluateOnNewDocument")
        .beginObject("params")
        .member("source", source)
        .endObject();
    return w.text();
}

// The page's current identifier of a registration; empty when it is not stored.
std::string pageIdentifierOf(int32_t key, int32_t registration) {
    return sessionTables().sessionSettings.with([&](SessionSettingsTable& table) {
        for (const SessionSetting& s : table.records) {
            const auto* script = std::get_if<ScriptSetting>(&s.value);
            if (s.connectionKey == key && script && script->sessionId.empty() &&
                script->registration == registration) {
                return script->identifier;
            }
        }
        return std::string();
    });
}

}  // namespace

std::string scriptHandle(const std::string& identifier, int32_t registration) {
    return TextCodec::compositeKey(identifier, std::to_string(registration));
}

// Returns an empty handle and records nothing when the command fails or answers no identifier.
std::string DevToolsConnection::addScriptOnNewDocument(const std::string& source) {
    StatusOr<CommandAnswer> answer = execute(addCommand(source));
    const std::string identifier = answer ? answer->text("/result/identifier") : "";
    if (identifier.empty()) return {};

    const int32_t key = connectionKey_;
    const int32_t registration =
        sessionTables().sessionSettings.with([&](SessionSettingsTable& table) {
            // The number is taken and the record pushed in the same with call, so each
            // registration gets the next counter value whichever connection asks.
            const int32_t number = ++table.registrationCounter;
            table.records.push_back(
                SessionSetting{key, ScriptSetting{source, "", "", identifier, number}});
            return number;
        });
    std::string handle = scriptHandle(identifier, registration);
    // scriptHandles_ holds this connection's handles for removeAllScriptsOnNewDocument.
    scriptHandles_.push_back(handle);
    return handle;
}

bool DevToolsConnection::removeScriptOnNewDocument(const std::string& handle) {
    // Exactly two parts: one separator.
    constexpr std::string_view kSeparator = TextCodec::kCompositeSeparator;
    const size_t separator = handle.find(kSeparator);
    if (separator == std::string::npos) return false;
    if (hasSecondPart(std::string_view(handle).substr(separator + kSeparator.size()))) {
        return false;
    }
    const std::string number = secondPart(handle);
    int32_t registration = 0;
    // A number that does not parse leaves registration at 0.
    std::from_chars(number.data(), number.data() + number.size(), registration);
    if (!connect().ok()) return false;
    // A reopened socket registered the script again under a new identifier.
    std::string identifier = pageIdentifierOf(connectionKey_, registration);
    // Without a stored page record, the identifier in the handle is used as it stands.
    if (identifier.empty()) identifier = TextCodec::firstPart(handle);

    bool removed = false;
    // Only a removal the page accepts drops the handle from scriptHandles_ and makes the call
    // return true.
    if (execute(removeCommand(identifier, ""))) {
        auto it = std::find(scriptHandles_.begin(), scriptHandles_.end(), handle);
        if (it != scriptHandles_.end()) scriptHandles_.erase(it);
        removed = true;
    }

    // The page's record and its session copies go whatever the page answered.
    const int32_t key = connectionKey_;
    std::vector<ScriptSetting> moved;
    sessionTables().sessionSettings.with([&](SessionSettingsTable& table) {
        // Walking backwards keeps the indices not yet visited valid while records are erased.
        for (size_t i = table.records.size(); i-- > 0;) {
            const SessionSetting& s = table.records[i];
            const auto* script = std::get_if<ScriptSetting>(&s.value);
            if (s.connectionKey == key && script && script->registration == registration) {
                moved.push_back(*script);
                table.records.erase(table.records.begin() + static_cast<ptrdiff_t>(i));
            }
        }
    });
    // Session copies are removed after the with call returns, by posting without waiting; the page
    // record, with its empty sessionId, needs no command here.
    for (const auto& copy : moved) {
        if (!copy.sessionId.empty()) postCommand(removeCommand(copy.identifier, copy.sessionId));
    }
    return removed;
}

// Returns true when there are no handles; otherwise it returns whether any removal succeeded. The
// list is cleared even when some removals failed.
bool DevToolsConnection::removeAllScriptsOnNewDocument() {
    if (scriptHandles_.empty()) return true;
    // Each removal edits the list; work on a copy.
    const std::vector<std::string> handles = scriptHandles_;
    bool any = false;
    // any sits on the right, so every handle is tried even after one removal succeeds.
    for (const auto& handle : handles) any = removeScriptOnNewDocument(handle) || any;
    scriptHandles_.clear();
    return any;
}

// Drops this connection's session copies but keeps its page records, which reapplyPageScripts
// reads.
void DevToolsConnection::forgetSessionScriptCopies() {
    const int32_t key = connectionKey_;
    sessionTables().sessionSettings.with([&](SessionSettingsTable& table) {
        std::erase_if(table.records, [&](const SessionSetting& s) {
            const auto* script = std::get_if<ScriptSetting>(&s.value);
            return s.connectionKey == key && script && !script->sessionId.empty();
        });
    });
}

// Registers each page record again through exchange on client_ and stores the new identifier under
// the same registration, so existing handles still remove it. A script the page refuses is traced
// and keeps its old identifier.
void DevToolsConnection::reapplyPageScripts() {
    const int32_t key = connectionKey_;
    // The records are copied out first, so commands are sent outside the table's with call.
    std::vector<ScriptSetting> scripts;
    sessionTables().sessionSettings.with([&](SessionSettingsTable& table) {
        for (const SessionSetting& s : table.records) {
            const auto* script = std::get_if<ScriptSetting>(&s.value);
            if (s.connectionKey == key && script && script->sessionId.empty()) {
                scripts.push_back(*script);
            }
        }
    });
    for (const ScriptSetting& script : scripts) {
        StatusOr<CommandAnswer> answer = exchange(addCommand(script.source), client_);
        const std::string identifier = answer ? answer->text("/result/identifier") : "";
        if (identifier.empty()) {
            trace(TraceArea::DevTools, "re-applying page script " +
                                           std::to_string(script.registration) + ": " +
                                           (answer ? answer->errorText() : answer.status().text()));
            continue;
        }
        sessionTables().sessionSettings.with([&](SessionSettingsTable& table) {
            for (SessionSetting& s : table.records) {
                auto* stored = std::get_if<ScriptSetting>(&s.value);
                if (s.connectionKey == key && stored && stored->sessionId.empty() &&
                    stored->registration == script.registration) {
                    stored->identifier = identifier;
                }
            }
        });
    }
}

}  // namespace qm
