/*
 * Carries out dialog, download, file-input and extra-header operations on a DevToolsConnection by
 * writing DevTools commands with CommandWriter. The handler setters only store a routine, its user
 * data and the connection key in sessionTables, where the dispatcher finds them when events
 * arrive, and each needs the connection up first. setDownloadBehavior and setExtraHeaders also
 * keep the stored state and the browser's state in step. When the browser refuses, the first falls
 * back to another command and the second rolls back.
 */
#include "browser/dialogs_downloads.h"

#include <utility>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/frames.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"
#include "support/trace.h"

namespace qm {

namespace {

// All four handler kinds share this path. The member pointer picks which vector of HandlerTables
// receives the record, and the record carries the connection key that the dispatcher's lookup goes
// by. Nothing is stored when the connection cannot be made.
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

}  // namespace

bool DevToolsConnection::handleDialog(bool accept, const std::string& promptText) {
    return broadcast([&](CommandWriter& w) {
               w.member("method", "Page.handleJavaScriptDialog")
                   .beginObject("params")
                   .memberBool("accept", accept);
               // An empty promptText is left out of the command rather than sent as an empty
               // string.
               if (!promptText.empty()) w.member("promptText", promptText);
               w.endObject();
           })
        .ok();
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
    // Example: kDownloadAllow with path "" sends "default", not "allow", while kDownloadDeny sends
    // "deny" and any other mode sends "default". A downloadPath is written only together with
    // "allow".
    const bool allowInto = mode == kDownloadAllow && !path.empty();
    const char* behavior = allowInto ? "allow" : mode == kDownloadDeny ? "deny" : "default";
    auto writeParams = [&](CommandWriter& w) {
        w.beginObject("params");
        if (allowInto) w.member("downloadPath", path);
        w.member("behavior", behavior).endObject();
    };
    StatusOr<CommandAnswer> answer = broadcast([&](CommandWriter& w) {
        w.member("method", "Page.setDownloadBehavior");
        writeParams(w);
    });
    if (!answer) return false;
    // Only a method-not-found error leads on to the browser-wide command; every other answer
    // returns true, an error answer among them.
    if (answer->errorCode() != kMethodNotFound) return true;
    // Browsers that dropped the page-level command take the browser-wide one, which applies
    // to every frame at once.
    CommandWriter w;
    w.member("method", "Browser.setDownloadBehavior");
    writeParams(w);
    return execute(w.text()).ok();
}

bool DevToolsConnection::setFileInputFiles(const std::vector<std::string>& files,
                                           const std::string& query, int32_t index,
                                           const std::string& frameContext) {
    const std::string session = secondPart(frameContext);
    // Three commands then run in order on the session taken from frameContext: a search, its
    // result at `index`, and the file list set on that node.
    if (!connect().ok()) return false;
    // The search finds nothing until the document has been asked for.
    (void)execute(simpleCommand("DOM.getDocument", session));

    CommandWriter search;
    search.member("method", "DOM.performSearch")
        .session(session)
        .beginObject("params")
        .member("query", query)
        .endObject();
    StatusOr<CommandAnswer> searched = execute(search.text());
    const std::string searchId = searched ? searched->text("/result/searchId") : "";
    // An empty search id means the search failed or its answer held none, and nothing is set.
    if (searchId.empty()) return false;

    CommandWriter results;
    results.member("method", "DOM.getSearchResults")
        .session(session)
        .beginObject("params")
        .member("searchId", searchId)
        .memberInt("fromIndex", index)
        .memberInt("toIndex", static_cast<int64_t>(index) + 1)
        .endObject();
    StatusOr<CommandAnswer> found = execute(results.text());
    const int64_t nodeId = found ? found->integer("/result/nodeIds/0") : 0;
    // A node id of 0 means no result came back at that index.
    if (nodeId == 0) return false;

    CommandWriter set;
    set.member("method", "DOM.setFileInputFiles")
        .session(session)
        .beginObject("params")
        .memberInt("nodeId", nodeId)
        .beginArray("files");
    for (const std::string& file : files) set.element(file);
    set.endArray().endObject();
    return execute(set.text()).ok();
}

bool DevToolsConnection::setInterceptFileChooser(bool enabled) {
    return broadcast([&](CommandWriter& w) {
               w.member("method", "Page.setInterceptFileChooserDialog")
                   .beginObject("params")
                   .memberBool("enabled", enabled)
                   .endObject();
           })
        .ok();
}

bool DevToolsConnection::setExtraHeaders(const std::vector<HttpHeader>& headers) {
    if (!ensureConnected()) return false;
    std::vector<StoredHeader> stored;
    stored.reserve(headers.size());
    for (const HttpHeader& h : headers) stored.push_back({h.name, h.value});
    // Stored first, with their values: sessions attached later and a reopened socket get them.
    // The browser keeps extra headers but sends them only while the network domain is on.
    const bool wasOn = domainStateOf(connectionKey_).networkOn();
    std::vector<StoredHeader> previous;
    const DomainState state = changeDomainState(
        connectionKey_, [&](DomainState& d) { previous = std::exchange(d.extraHeaders, stored); });
    Status sent = followNetworkNeed(wasOn, state.networkOn());
    // What the browser has now: the domain switched when the switch was taken.
    const bool browserOn = sent.ok() ? state.networkOn() : wasOn;
    if (sent.ok()) {
        sent = broadcastAccepted([&](CommandWriter& w) { writeExtraHeaders(w, stored); }).status();
    }
    if (sent.ok()) return true;
    trace(TraceArea::DevTools, "setExtraHeaders: " + sent.text());
    const DomainState restored = changeDomainState(
        connectionKey_, [&](DomainState& d) { d.extraHeaders = std::move(previous); });
    // A domain switched on for refused headers goes off again: nothing else asked for it.
    (void)followNetworkNeed(browserOn, restored.networkOn());
    return false;
}

}  // namespace qm
