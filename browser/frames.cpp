/*
 * Builds the frame list of a page over a DevTools connection. The page's own Page.getFrameTree
 * answer is read first. Then each out-of-process iframe target found in the browser's HTTP target
 * list adds the tree read through its session, and fixParents links each parent id to a handle
 * from that combined list. Frame and context identifiers are composite keys of id plus session, so
 * helpers match on the first part wherever the same frame id may appear under another session. The
 * shared session tables, read inside with() callbacks, give each iframe's session and each frame's
 * execution context; pruneFrameState removes this connection's rows from them.
 */
#include "browser/frames.h"

#include <utility>
#include <vector>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_endpoint.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "support/text_codec.h"

namespace qm {

namespace {

// The separator is searched for as a plain substring by hasSecondPart and secondPart.
constexpr std::string_view kSeparator = TextCodec::kCompositeSeparator;

std::string text(JsonValue object, const char* member) {
    return object.findMember(member).getString();
}

// One frame record from a "frame" object of a frame tree; `session` is the sessionId of the
// tree. A parent id is tied to the session like the frame's own id.
FrameInfo frameRecord(JsonValue frame, const std::string& session, bool composeParent) {
    FrameInfo f;
    f.mimeType = text(frame, "mimeType");
    // The handle is id plus session, so one frame id read through two sessions gives two different
    // handles; code that must match across sessions compares TextCodec::firstPart instead.
    f.handle = TextCodec::compositeKey(text(frame, "id"), session);
    f.name = text(frame, "name");
    f.url = text(frame, "url");
    f.parentHandle = text(frame, "parentId");
    // With composeParent false the browser's parent id is kept uncomposed; fixParents later
    // replaces composed and plain parent ids alike by a full handle.
    if (composeParent && !f.parentHandle.empty()) {
        f.parentHandle = TextCodec::compositeKey(f.parentHandle, session);
    }
    return f;
}

// The frames of a "Page.getFrameTree" answer: the top frame first, every other frame after
// its children, siblings in order. The page's own top frame keeps its parent id as read.
bool readFrameTree(const CommandAnswer& answer, const std::string& session,
                   std::vector<FrameInfo>& out) {
    // A missing frameTree leaves out untouched and reports failure, which getFrameTree turns into
    // an empty list.
    JsonValue root = answer.at("/result/frameTree");
    if (!root) return false;

    // Children-first order by an explicit stack: nesting comes from the page.
    struct Level {
        // One childFrames array per level, with next as the index of the node being visited. A
        // node is emitted only when the walk returns to it, so children precede their parent.
        // Example: root children [A with children [A1, A2], B] give A1, A2, A, B, and the top
        // frame inserted afterwards makes root, A1, A2, A, B.
        JsonValue children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({root.findMember("childFrames"), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next < level.children.size()) {
            JsonValue node = level.children.at(level.next);
            JsonValue children = node.findMember("childFrames");
            if (children.size() > 0) {
                stack.push_back({children, 0});
                continue;  // the node itself follows once its children are out
            }
            // A node without a frame object is still walked but adds no record.
            if (node.hasMember("frame")) {
                out.push_back(frameRecord(node.findMember("frame"), session, true));
            }
            ++level.next;
            continue;
        }
        // The current level is finished; its owner is the node at parent.next, still pending
        // because next was not advanced when its children were pushed.
        stack.pop_back();
        // Popping the bottom level means the root's children are done; the root itself is added at
        // the front below rather than here.
        if (stack.empty()) break;
        Level& parent = stack.back();
        JsonValue node = parent.children.at(parent.next);
        if (node.hasMember("frame")) {
            out.push_back(frameRecord(node.findMember("frame"), session, true));
        }
        ++parent.next;
    }
    // A session tree's top frame gets its parent id composed with the session; fixParents later
    // resolves it to a full handle by id.
    out.insert(out.begin(), frameRecord(root.findMember("frame"), session, !session.empty()));
    return true;
}

// Replaces each parent id by the whole handle of the first frame with that id.
void fixParents(std::vector<FrameInfo>& frames) {
    // Each parent's browser id is matched against all frames' ids, and the earliest frame in the
    // list wins. getFrameTree puts the page's frames before session frames. A parent id with no
    // matching frame stays as it was, and the search is quadratic in the number of frames.
    for (auto& f : frames) {
        if (f.parentHandle.empty()) continue;
        const std::string parentId = TextCodec::firstPart(f.parentHandle);
        for (const auto& candidate : frames) {
            if (TextCodec::firstPart(candidate.handle) == parentId) {
                f.parentHandle = candidate.handle;
                break;
            }
        }
    }
}

}  // namespace

// True whenever the separator occurs, which tells "id" plus separator with an empty session apart
// from a bare id; secondPart returns "" for both.
bool hasSecondPart(std::string_view composite) {
    return composite.find(kSeparator) != std::string_view::npos;
}

std::string secondPart(std::string_view composite) {
    const size_t first = composite.find(kSeparator);
    if (first == std::string_view::npos) return {};
    std::string_view rest = composite.substr(first + kSeparator.size());
    return std::string(rest.substr(0, rest.find(kSeparator)));
}

// Takes the first context record on this connection with the same browser frame id, ignoring the
// session part of frameHandle. An empty result means either no such record or a record whose
// session part is empty.
std::string sessionOfFrame(std::string_view frameHandle, int32_t connectionKey) {
    const std::string frameId = TextCodec::firstPart(frameHandle);
    return sessionTables().contexts.with([&](const std::vector<ContextRecord>& records) {
        for (const auto& r : records) {
            if (r.connectionKey == connectionKey && TextCodec::firstPart(r.frameKey) == frameId) {
                return secondPart(r.frameKey);
            }
        }
        return std::string();
    });
}

// Skips records of other connections and the page's own top frame, and drops empty sessions. A
// session with several context records is pushed once per record, so ids may repeat and the
// returned count includes repeats.
int DevToolsConnection::attachedSessionIds(std::vector<std::string>& ids) {
    ids.clear();
    const std::string ownTopFrame = TextCodec::compositeKey(targetId_, "");
    sessionTables().contexts.with([&](const std::vector<ContextRecord>& records) {
        for (const auto& r : records) {
            if (r.connectionKey != connectionKey_ || r.frameKey == ownTopFrame) continue;
            std::string session = secondPart(r.frameKey);
            if (!session.empty()) ids.push_back(std::move(session));
        }
    });
    return static_cast<int>(ids.size());
}

// With keepListed false, every row of this connection goes. Otherwise only rows whose frame is
// absent from frames are removed. Load rows match by browser frame id alone, context rows by the
// whole handle, so a context of a listed id under another session is still removed.
void DevToolsConnection::pruneFrameState(const std::vector<FrameInfo>& frames, bool keepListed) {
    auto listedId = [&](const std::string& frameId) {
        for (const auto& f : frames) {
            if (TextCodec::firstPart(f.handle) == frameId) return true;
        }
        return false;
    };
    auto listedHandle = [&](const std::string& frameKey) {
        for (const auto& f : frames) {
            if (f.handle == frameKey) return true;
        }
        return false;
    };
    const int32_t key = connectionKey_;
    sessionTables().frameLoads.with([&](std::vector<FrameLoadRecord>& records) {
        // Walking from the end means erase shifts only rows already visited.
        for (size_t i = records.size(); i-- > 0;) {
            const auto& r = records[i];
            if (r.connectionKey == key && (!keepListed || !listedId(r.frameId))) {
                records.erase(records.begin() + static_cast<ptrdiff_t>(i));
            }
        }
    });
    sessionTables().contexts.with([&](std::vector<ContextRecord>& records) {
        for (size_t i = records.size(); i-- > 0;) {
            const auto& r = records[i];
            if (r.connectionKey == key && (!keepListed || !listedHandle(r.frameKey))) {
                records.erase(records.begin() + static_cast<ptrdiff_t>(i));
            }
        }
    });
}

FrameInfo DevToolsConnection::getMainFrame() {
    // Keeps only the top frame, unsessioned and with its parent id as read; a failed command or
    // missing frame yields a default FrameInfo with an empty handle.
    StatusOr<CommandAnswer> answer = execute(R"({"method":"Page.getFrameTree"})");
    if (!answer) return {};
    JsonValue frame = answer->at("/result/frameTree/frame");
    if (!frame) return {};
    std::vector<FrameInfo> one{frameRecord(frame, "", false)};
    // Goes through a one-element vector so the same lookup serves the full list.
    fillFrameContexts(one);
    return std::move(one.front());
}

int DevToolsConnection::getFramesWithContexts(std::vector<FrameInfo>& frames) {
    std::vector<FrameInfo> read;
    // A failed read leaves read empty, so frames is emptied too while lastFrames_ keeps the
    // previous non-empty list.
    getFrameTree(read);
    if (!read.empty()) fillFrameContexts(read);
    frames = read;
    if (!read.empty()) lastFrames_ = std::move(read);
    return static_cast<int>(frames.size());
}

// For each context record on this connection, the first frame with the same browser id takes its
// context key, whatever the session. When several records match one frame, the last one read wins,
// and frames with no record keep their context unchanged.
void DevToolsConnection::fillFrameContexts(std::vector<FrameInfo>& frames) {
    sessionTables().contexts.with([&](const std::vector<ContextRecord>& records) {
        for (const auto& r : records) {
            if (r.connectionKey != connectionKey_) continue;
            const std::string frameId = TextCodec::firstPart(r.frameKey);
            for (auto& f : frames) {
                if (TextCodec::firstPart(f.handle) == frameId) {
                    f.context = r.contextKey;
                    break;
                }
            }
        }
    });
}

bool DevToolsConnection::getFrameTree(std::vector<FrameInfo>& frames) {
    // Cleared first, so a failed read leaves the caller an empty list; a session tree that cannot
    // be read adds nothing and does not fail the call.
    frames.clear();
    StatusOr<CommandAnswer> answer = execute(R"({"method":"Page.getFrameTree"})");
    std::vector<FrameInfo> read;
    if (!answer || !readFrameTree(*answer, "", read)) return false;

    std::vector<IframeTarget> targets;
    listIframeTargets(targets);
    // Session trees are appended after the page's tree in target-list order, which decides which
    // record fixParents prefers.
    for (const auto& target : targets) {
        std::vector<FrameInfo> session;
        getSessionFrameTree(session, target);
        for (auto& f : session) read.push_back(std::move(f));
    }
    fixParents(read);
    frames = std::move(read);
    return true;
}

int DevToolsConnection::getSessionFrameTree(std::vector<FrameInfo>& frames,
                                            const IframeTarget& target) {
    frames.clear();
    // A target with no context record on this connection yields zero frames without sending any
    // command.
    const std::string session = sessionOfFrame(target.handle, connectionKey_);
    if (session.empty()) return 0;
    StatusOr<CommandAnswer> answer = execute(simpleCommand("Page.getFrameTree", session));
    std::vector<FrameInfo> read;
    // Reading with the session makes every handle and composed parent id of this tree carry it.
    if (!answer || !readFrameTree(*answer, session, read)) return 0;
    frames = std::move(read);
    return static_cast<int>(frames.size());
}

int DevToolsConnection::listIframeTargets(std::vector<IframeTarget>& targets) {
    targets.clear();
    JsonDocument doc;
    // An answer that does not parse, or is not an array, gives zero targets.
    if (!doc.parse(endpointRequest(listUrl_)) || !doc.isArray()) return 0;

    auto listed = [&](const std::string& id) {
        for (const auto& t : targets) {
            if (TextCodec::firstPart(t.handle) == id) return true;
        }
        return false;
    };
    // Handles carry an empty session part; getSessionFrameTree finds the session later through
    // sessionOfFrame.
    auto add = [&](JsonValue entry) {
        targets.push_back(IframeTarget{TextCodec::compositeKey(text(entry, "id"), ""), "iframe",
                                       text(entry, "title"), text(entry, "url"),
                                       text(entry, "parentId")});
    };
    // First pass: iframes whose parent is this connection's own target.
    for (size_t i = 0; i < doc.size(); ++i) {
        JsonValue entry = doc.at(i);
        if (text(entry, "type") == "iframe" && text(entry, "parentId") == targetId_) add(entry);
    }
    // Nested frames name an out-of-process frame as parent; repeat until nothing is added.
    for (bool added = true; added;) {
        added = false;
        // Each pass stops at its first addition and rescans from the start, so an entry listed
        // before its parent is still taken once the parent is in. The loop ends because every
        // addition is a new id from a finite list.
        for (size_t i = 0; i < doc.size() && !added; ++i) {
            JsonValue entry = doc.at(i);
            if (text(entry, "type") != "iframe" || listed(text(entry, "id"))) continue;
            if (listed(text(entry, "parentId"))) {
                add(entry);
                added = true;
            }
        }
    }
    return static_cast<int>(targets.size());
}

}  // namespace qm
