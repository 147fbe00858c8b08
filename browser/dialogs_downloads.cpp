#include "browser/dialogs_downloads.h"

#include "browser/broadcast.h"
#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/frames.h"
#include "json/json.h"

namespace qm {

namespace {

// JSON-RPC's "method not found": what a browser answers for a command it has dropped.
constexpr int64_t kMethodNotFound = -32601;

bool methodMissing(const std::string& response) {
    JsonDocument doc;
    return doc.parse(response, true) &&
           doc.getByPointer("/error/code", true).getInt64() == kMethodNotFound;
}

template <typename Routine>
bool storeHandler(DevToolsConnection& page,
                  std::vector<HandlerRecord<Routine>> HandlerTables::*table, Routine routine,
                  const std::string& userData) {
    if (!page.ensureConnected()) return false;
    sessionTables().handlers.with([&](HandlerTables& h) {
        replaceOrAppend(h.*table,
                        HandlerRecord<Routine>{std::move(routine), userData, page.connectionKey()});
    });
    return true;
}

// Sends `command` and returns the text at `pointer` of the answer ("" when none came).
std::string answerText(const DevToolsConnection& page, const std::string& command,
                       std::string_view pointer) {
    std::string response;
    if (page.sendCommand(command, response) != kCommandAnswered) return "";
    JsonDocument doc;
    if (!doc.parse(response, true)) return "";
    return doc.getByPointer(pointer, true).getString(true);
}

// The same for an integer id; 0 (no node) when none came.
int64_t answerId(const DevToolsConnection& page, const std::string& command,
                 std::string_view pointer) {
    std::string response;
    if (page.sendCommand(command, response) != kCommandAnswered) return 0;
    JsonDocument doc;
    if (!doc.parse(response, true)) return 0;
    return doc.getByPointer(pointer, true).getInt64();
}

}  // namespace

bool DevToolsConnection::handleDialog(bool accept, const std::string& promptText) {
    return broadcastCommand(*this, [&](CommandWriter& w) {
        w.member("method", "Page.handleJavaScriptDialog")
            .beginObject("params")
            .memberBool("accept", accept);
        if (!promptText.empty()) w.member("promptText", promptText);
        w.endObject();
    });
}

bool DevToolsConnection::setDialogOpeningHandler(DialogOpeningRoutine routine,
                                                 const std::string& userData) {
    return storeHandler(*this, &HandlerTables::dialogOpening, std::move(routine), userData);
}

bool DevToolsConnection::setDialogClosedHandler(DialogClosedRoutine routine,
                                                const std::string& userData) {
    return storeHandler(*this, &HandlerTables::dialogClosed, std::move(routine), userData);
}

bool DevToolsConnection::setDownloadHandler(DownloadRoutine routine, const std::string& userData) {
    return storeHandler(*this, &HandlerTables::download, std::move(routine), userData);
}

bool DevToolsConnection::setFileChooserHandler(FileChooserRoutine routine,
                                               const std::string& userData) {
    return storeHandler(*this, &HandlerTables::fileChooser, std::move(routine), userData);
}

bool DevToolsConnection::setDownloadBehavior(int32_t mode, const std::string& path) {
    const bool allowInto = mode == kDownloadAllow && !path.empty();
    const char* behavior = allowInto ? "allow" : mode == kDownloadDeny ? "deny" : "default";
    auto writeParams = [&](CommandWriter& w) {
        w.beginObject("params");
        if (allowInto) w.member("downloadPath", path);
        w.member("behavior", behavior).endObject();
    };
    std::string response;
    if (!broadcastCommand(
            *this,
            [&](CommandWriter& w) {
                w.member("method", "Page.setDownloadBehavior");
                writeParams(w);
            },
            &response)) {
        return false;
    }
    if (!methodMissing(response)) return true;
    // Browsers that dropped the page-level command take the browser-wide one, which applies
    // to every frame at once.
    CommandWriter w;
    w.member("method", "Browser.setDownloadBehavior");
    writeParams(w);
    return sendCommand(w.text(), response) == kCommandAnswered;
}

bool DevToolsConnection::setFileInputFiles(const std::vector<std::string>& files,
                                           const std::string& query, int32_t index,
                                           const std::string& frameContext) {
    const std::string session = secondPart(frameContext);
    if (!ensureConnected()) return false;
    (void)answerId(*this, simpleCommand("DOM.getDocument", session), "/result/root/nodeId");

    CommandWriter search;
    search.member("method", "DOM.performSearch")
        .session(session)
        .beginObject("params")
        .member("query", query)
        .endObject();
    const std::string searchId = answerText(*this, search.text(), "/result/searchId");
    if (searchId.empty()) return false;

    CommandWriter results;
    results.member("method", "DOM.getSearchResults")
        .session(session)
        .beginObject("params")
        .member("searchId", searchId)
        .memberInt("fromIndex", index)
        .memberInt("toIndex", static_cast<int64_t>(index) + 1)
        .endObject();
    const int64_t nodeId = answerId(*this, results.text(), "/result/nodeIds/0");
    if (nodeId == 0) return false;

    CommandWriter set;
    set.member("method", "DOM.setFileInputFiles")
        .session(session)
        .beginObject("params")
        .memberInt("nodeId", nodeId)
        .beginArray("files");
    for (const std::string& file : files) set.element(file);
    set.endArray().endObject();
    std::string response;
    return sendCommand(set.text(), response) == kCommandAnswered;
}

bool DevToolsConnection::setInterceptFileChooser(bool enabled) {
    return broadcastCommand(*this, [&](CommandWriter& w) {
        w.member("method", "Page.setInterceptFileChooserDialog")
            .beginObject("params")
            .memberBool("enabled", enabled)
            .endObject();
    });
}

bool DevToolsConnection::setExtraHeaders(const std::vector<HttpHeader>& headers) {
    CommandWriter w;
    w.member("method", "Network.setExtraHTTPHeaders").beginObject("params").beginObject("headers");
    for (const HttpHeader& h : headers) w.member(h.name, h.value);
    w.endObject().endObject();
    const std::string command = w.text();
    if (!ensureConnected()) return false;
    std::string response;
    // The browser keeps extra headers but sends them only while the network domain is on.
    if (sendCommand(simpleCommand("Network.enable"), response) != kCommandAnswered) return false;
    return sendCommand(command, response) == kCommandAnswered;
}

}  // namespace qm
