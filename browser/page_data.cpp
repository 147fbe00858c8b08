/*
 * Implements DevToolsConnection's site-data, Web Storage and resource operations by building
 * DevTools commands with CommandWriter and sending them through execute. Every storage command
 * shares one storageId shape. clearSiteData sends a fixed sequence of commands for one origin.
 * getResources walks the resource tree of the page and of each attached session. Each resource
 * carries a frame handle that joins a frame id with its session id, and getResourceContent splits
 * that handle again to address the same frame through the same session.
 */
#include "browser/page_data.h"

#include <algorithm>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/frames.h"
#include "json/json.h"
#include "support/text_codec.h"

namespace qm {

namespace {

// The storage kinds Storage.clearDataForOrigin clears, passed as one comma-separated text.
constexpr const char* kClearedStorageTypes =
    "appcache,cache_storage,cookies,indexeddb,local_storage,service_workers,websql";

// Writes {"storageId":{"securityOrigin":..,"isLocalStorage":..}} members into open params.
void writeStorageId(CommandWriter& w, const std::string& origin, bool isLocalStorage) {
    // Leaves params open, so a caller can add members such as key before or after it and must
    // close params itself.
    w.beginObject("storageId")
        .member("securityOrigin", origin)
        .memberBool("isLocalStorage", isLocalStorage)
        .endObject();
}

// A command whose params hold a single member naming the origin; the member name varies because
// some commands call it origin and others securityOrigin.
std::string originCommand(const char* method, const char* member, const std::string& origin) {
    CommandWriter w;
    w.member("method", method).beginObject("params").member(member, origin).endObject();
    return w.text();
}

// One frame node of a resource tree and its children, children first (each after its own
// children), so that the top frame's resources come last.
void collectResources(JsonValue node, const std::string& sessionId,
                      std::vector<PageResource>& out) {
    JsonValue children = node.findMember("childFrames");
    for (size_t i = 0; i < children.size(); ++i) collectResources(children.at(i), sessionId, out);
    JsonValue frame = node.findMember("frame");
    // A node without a frame adds no resources of its own, though its children were already
    // collected above.
    if (!frame) return;
    // The handle pairs the frame id with the session id, so a resource found through an attached
    // session is later read through that session.
    const std::string handle =
        TextCodec::compositeKey(frame.findMember("id").getString(), sessionId);
    JsonValue resources = node.findMember("resources");
    for (size_t i = 0; i < resources.size(); ++i) {
        JsonValue r = resources.at(i);
        PageResource resource;
        resource.frameHandle = handle;
        resource.url = r.findMember("url").getString();
        resource.type = r.findMember("type").getString();
        resource.mimeType = r.findMember("mimeType").getString();
        // Only the low 32 bits are kept: a size of 4294967297 becomes 1, and 2147483648 reads back
        // as -2147483648.
        resource.contentSize =
            static_cast<int32_t>(static_cast<uint32_t>(r.findMember("contentSize").getInt64()));
        out.push_back(std::move(resource));
    }
}

}  // namespace

std::string originOfUrl(std::string_view url) {
    std::string_view scheme;
    if (url.substr(0, 5) == "https") {
        scheme = "https://";
    } else if (url.substr(0, 5) == "http:") {
        scheme = "http://";
    } else {
        return "";
    }
    const size_t start = url.find("://");
    if (start == std::string_view::npos) return "";
    std::string_view rest = url.substr(start + 3);
    // The host part ends at the first "/" or "?", whichever comes first.
    const size_t end = std::min(rest.find('/'), rest.find('?'));
    return std::string(scheme) + std::string(rest.substr(0, end));
}

// With emptyOrigin set, the origin lookup is skipped and every command carries an empty origin.
// Otherwise an empty origin falls back to the top frame's address, and a top frame that is not
// http or https fails the call before it connects.
bool DevToolsConnection::clearSiteData(bool clearBrowserCookiesToo, const std::string& origin,
                                       bool emptyOrigin) {
    std::string site;
    if (!emptyOrigin) {
        site = origin.empty() ? originOfUrl(getMainFrame().url) : origin;
        if (site.empty()) return false;
    }
    if (!connect().ok()) return false;

    // Builds DOMStorage.clear for the site; it is used twice below, once for local storage and
    // once for session storage.
    auto storageClear = [&](bool isLocalStorage) {
        CommandWriter w;
        w.member("method", "DOMStorage.clear").beginObject("params");
        writeStorageId(w, site, isLocalStorage);
        w.endObject();
        return w.text();
    };
    CommandWriter clearData;
    clearData.member("method", "Storage.clearDataForOrigin")
        .beginObject("params")
        .member("origin", site)
        .member("storageTypes", kClearedStorageTypes)
        .endObject();
    const std::string commands[] = {
        clearData.text(),
        originCommand("Storage.untrackIndexedDBForOrigin", "origin", site),
        originCommand("IndexedDB.requestDatabaseNames", "securityOrigin", site),
        originCommand("Storage.trackIndexedDBForOrigin", "origin", site),
        storageClear(true),
        storageClear(false),
        simpleCommand("Database.disable"),
        simpleCommand("Database.enable"),
        originCommand("Storage.untrackCacheStorageForOrigin", "origin", site),
        originCommand("CacheStorage.requestCacheNames", "securityOrigin", site),
        originCommand("Storage.trackCacheStorageForOrigin", "origin", site),
    };
    // Commands are sent in this order and their answers ignored, so once connected the call
    // returns true even when some of them fail.
    for (const std::string& command : commands) (void)execute(command);
    if (clearBrowserCookiesToo) (void)clearBrowserCookies();
    return true;
}

// Returns the number found, or -1 when not connected or when the page's own tree cannot be read.
// An attached session that fails is skipped. resources is replaced only when the call succeeds.
int DevToolsConnection::getResources(std::vector<PageResource>& resources) {
    if (!connect().ok()) return -1;
    std::vector<std::string> attached;
    attachedSessionIds(attached);
    // The empty session id addresses the page, so only its failure ends the call.
    std::vector<std::string> sessions(1);  // the page itself first
    for (auto& id : attached) sessions.push_back(std::move(id));

    std::vector<PageResource> found;
    for (size_t i = 0; i < sessions.size(); ++i) {
        StatusOr<CommandAnswer> answer =
            execute(simpleCommand("Page.getResourceTree", sessions[i]));
        if (!answer) {
            if (i == 0) return -1;
            continue;
        }
        collectResources(answer->at("/result/frameTree"), sessions[i], found);
    }
    resources = std::move(found);
    return static_cast<int>(resources.size());
}

std::string DevToolsConnection::getResourceContent(const std::string& frameHandle,
                                                   const std::string& url, bool& base64Encoded) {
    base64Encoded = false;
    // Splits the handle that collectResources built: the first part is the frame id, and the
    // second is the session the command goes to.
    const std::string frameId = TextCodec::firstPart(frameHandle);
    const std::string session = secondPart(frameHandle);
    CommandWriter w;
    w.member("method", "Page.getResourceContent")
        .beginObject("params")
        .member("frameId", frameId)
        .member("url", url)
        .endObject()
        .session(session);
    StatusOr<CommandAnswer> answer = execute(w.text());
    // A failed command gives an empty text with base64Encoded false, the same as an empty resource
    // would.
    if (!answer) return "";
    base64Encoded = answer->flag("/result/base64Encoded");
    return answer->text("/result/content");
}

bool DevToolsConnection::clearDomStorage(bool isLocalStorage, const std::string& origin) {
    CommandWriter w;
    w.member("method", "DOMStorage.clear").beginObject("params");
    writeStorageId(w, origin, isLocalStorage);
    w.endObject();
    return execute(w.text()).ok();
}

bool DevToolsConnection::setDomStorageItem(bool isLocalStorage, const std::string& origin,
                                           const std::string& key, const std::string& value) {
    CommandWriter w;
    w.member("method", "DOMStorage.setDOMStorageItem")
        .beginObject("params")
        .member("key", key)
        .member("value", value);
    writeStorageId(w, origin, isLocalStorage);
    w.endObject();
    return execute(w.text()).ok();
}

// Each entry arrives as a two-element array holding the key and then the value. A failed command
// returns -1 and leaves entries untouched; otherwise entries is replaced.
int DevToolsConnection::getDomStorageItems(bool isLocalStorage, const std::string& origin,
                                           std::vector<StorageEntry>& entries) {
    CommandWriter w;
    w.member("method", "DOMStorage.getDOMStorageItems").beginObject("params");
    writeStorageId(w, origin, isLocalStorage);
    w.endObject();
    StatusOr<CommandAnswer> answer = execute(w.text());
    if (!answer) return -1;
    const size_t n = answer->at("/result/entries").size();
    std::vector<StorageEntry> read(n);
    for (size_t k = 0; k < n; ++k) {
        const std::string prefix = "/result/entries/" + std::to_string(k);
        read[k].key = answer->text(prefix + "/0");
        read[k].value = answer->text(prefix + "/1");
    }
    entries = std::move(read);
    return static_cast<int>(n);
}

bool DevToolsConnection::removeDomStorageItem(bool isLocalStorage, const std::string& origin,
                                              const std::string& key) {
    CommandWriter w;
    w.member("method", "DOMStorage.removeDOMStorageItem").beginObject("params");
    writeStorageId(w, origin, isLocalStorage);
    w.member("key", key).endObject();
    return execute(w.text()).ok();
}

}  // namespace qm
