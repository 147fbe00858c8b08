/*
 * Rebuilds the keyword tree of a collection run from its saved files and writes it out as a
 * FreeMind map or an OPML outline. keywordTreeOfRun reads the run's journal and rows file, then
 * replayWalkParents walks the run again through KeywordCollector with a backend that fetches
 * nothing and a journal that serves only the saved pages, so each word's parent comes from the
 * replayed rows. Listed words are then hung under their nearest listed ancestor in a flat
 * index-linked node list, and unflatten copies that into KeywordTreeNode values for the XML
 * writers and writeTextFile.
 */
#include "collect/keyword_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "collect/keyword_collector.h"
#include "collect/row_writer.h"
#include "collect/run_journal.h"
#include "support/file_text.h"
#include "support/split_text.h"
#include "support/text_codec.h"

namespace qm {
namespace {

// freeMindMap puts the seeds under a node of this word when there are none or several, so the map
// keeps one root.
constexpr const char* kSeveralSeedsRoot = "关键词";
// Rows file cells: number, word, seed, layer.
constexpr std::size_t kWordCell = 1;
constexpr std::size_t kSeedCell = 2;
// Present only when rows are listed with the parent column (withParent), which the replay turns
// on.
constexpr std::size_t kParentCell = 4;

// The parents of the replayed walk's rows, taken from their parent column as they come, and
// nothing written anywhere.
class ReplayView final : public RunEvents {
  public:
    // A row shorter than the parent column gives no parent; a later row of the same word under the
    // same seed replaces the earlier row's parent.
    void rowListed(const std::vector<std::string>& cells) override {
        if (cells.size() > kParentCell)
            parents[cells[kSeedCell]][cells[kWordCell]] = cells[kParentCell];
    }

    // Seed, then word, to the parent word the replayed row named.
    WalkParents parents;
};

// Pages the run saved and nothing else: a page it never fetched is a failed page here too.
class SavedPagesBackend final : public CollectorBackend {
  public:
    // Answering true keeps the run from ending NoBrowser before it reads any saved page.
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    RelatedPage fetchRelated(const std::string& /*word*/, const std::string& /*cookies*/,
                             RegexObject& /*regex*/) override {
        // Any page the journal does not serve fails here, so the walk goes on without the words
        // that page would have given.
        return RelatedPage{.failure = "not among the run's saved pages"};
    }
};

// Serves the saved pages of the run and keeps its files as they are.
class ReadOnlyJournal final : public CollectorJournal {
  public:
    explicit ReadOnlyJournal(const SavedPageLookup& saved) : saved_(saved) {}
    // Succeeds without making a file, so the run starts its walk.
    Status begin(const CollectOptions&) override { return {}; }
    std::string location() const override { return {}; }
    std::optional<std::vector<std::string>> savedPage(const std::string& word) override {
        return saved_(word);
    }
    Status pageFetched(std::size_t, const std::string&, const std::vector<std::string>&) override {
        return {};
    }
    Status rowListed(const std::vector<std::string>&) override { return {}; }
    Status finish(const RunSummary&) override { return {}; }

  private:
    // Held by reference: the lookup must outlive this journal, as replayWalkParents' parameter
    // does.
    const SavedPageLookup& saved_;
};

// The rows file's (word, seed) pairs; a line cut short by a crash (no "\n") is left out.
std::optional<std::vector<std::pair<std::string, std::string>>> listedWords(
    const std::string& rowsPath) {
    // An unreadable file gives nullopt, which keywordTreeOfRun reports as holding no run's rows.
    const std::optional<std::string> text = readFileText(rowsPath);
    if (!text) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> words;
    std::vector<std::string_view> lines = splitText(*text, "\n");
    // Example: "1\tfoo\tbar\t1\n2\tba" splits into the full row and "2\tba"; dropping the last
    // piece keeps only the pair (foo, bar).
    lines.pop_back();  // after the last "\n": empty, or a line still being written
    for (const std::string_view line : lines) {
        const auto cells = parseTsvLine(line);
        // One unparsable row, or one without a seed cell, rejects the whole file instead of being
        // skipped.
        if (!cells || cells->size() <= kSeedCell) return std::nullopt;
        words.emplace_back((*cells)[kWordCell], (*cells)[kSeedCell]);
    }
    return words;
}

void appendXmlText(std::string& out, std::string_view text, bool asciiOnly) {
    // Bad UTF-8 is repaired first so the lead-byte length below covers a whole sequence; control
    // characters are escaped before the XML escapes.
    const std::string escaped = controlsEscaped(TextCodec::repairUtf8(text));
    std::size_t i = 0;
    while (i < escaped.size()) {
        const auto byte = static_cast<unsigned char>(escaped[i]);
        switch (byte) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // Written as references because an XML parser turns a raw line break in an attribute
            // value into a space.
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                // ASCII bytes, and every byte when non-ASCII text may pass, are copied unchanged.
                if (byte < 0x80 || !asciiOnly) {
                    out += escaped[i];
                    break;
                }
                {
                    // Valid UTF-8 after the repair: the lead byte gives the length.
                    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
                    // Example: "中" is E4 B8 AD, a 3-byte sequence and one UTF-16 unit 0x4E2D,
                    // written "&#x4E2D;".
                    const std::u16string wide =
                        TextCodec::utf8ToUtf16(std::string_view(escaped).substr(i, length));
                    char32_t code = wide.empty() ? 0xFFFD : wide[0];
                    // A surrogate pair is joined into one code point: D83D DE00 gives 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600.
                    if (wide.size() == 2) {
                        code = 0x10000 + ((static_cast<char32_t>(wide[0]) - 0xD800) << 10) +
                               (static_cast<char32_t>(wide[1]) - 0xDC00);
                    }
                    // Sixteen bytes hold the longest reference, "&#x10FFFF;", with its terminator.
                    char reference[16];
                    std::snprintf(reference, sizeof reference, "&#x%X;",
                                  static_cast<unsigned>(code));
                    out += reference;
                    // Skips the whole sequence; the continue passes over the single-byte step at
                    // the loop's end.
                    i += length;
                    continue;
                }
        }
        ++i;
    }
}

// Two spaces per level of depth.
void appendIndent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A FreeMind node element with the word in TEXT, non-ASCII written as character references since
// the map declares no encoding; a leaf is self-closed, children go one level deeper.
void appendMapNode(std::string& out, const KeywordTreeNode& node, int depth) {
    appendIndent(out, depth);
    out += "<node TEXT=\"";
    appendXmlText(out, node.word, true);
    if (node.children.empty()) {
        out += "\"/>\n";
        return;
    }
    out += "\">\n";
    for (const KeywordTreeNode& child : node.children) appendMapNode(out, child, depth + 1);
    appendIndent(out, depth);
    out += "</node>\n";
}

// An OPML outline element; the word stays UTF-8, as the document's header declares.
void appendOutline(std::string& out, const KeywordTreeNode& node, int depth) {
    appendIndent(out, depth);
    out += "<outline text=\"";
    appendXmlText(out, node.word, false);
    if (node.children.empty()) {
        out += "\"/>\n";
        return;
    }
    out += "\">\n";
    for (const KeywordTreeNode& child : node.children) appendOutline(out, child, depth + 1);
    appendIndent(out, depth);
    out += "</outline>\n";
}

// A node of the tree under construction: children by index, so that adding never moves one.
struct FlatNode {
    std::string word;
    std::vector<std::size_t> children{};
};

// Deep-copies the node at `index` and its whole subtree, children in the order they were added.
KeywordTreeNode unflatten(const std::vector<FlatNode>& nodes, std::size_t index) {
    KeywordTreeNode node{nodes[index].word};
    node.children.reserve(nodes[index].children.size());
    for (std::size_t child : nodes[index].children)
        node.children.push_back(unflatten(nodes, child));
    return node;
}

}  // namespace

StatusOr<WalkParents> replayWalkParents(const RunSettings& settings,
                                        const SavedPageLookup& savedPage) {
    ReplayView view;
    SavedPagesBackend backend;
    ReadOnlyJournal journal(savedPage);
    CollectOptions options;
    for (const auto& [key, value] : settings.options) {
        // A stored option that setCollectOption rejects fails the replay, naming its key.
        if (Status set = setCollectOption(options, key, value); !set.ok()) {
            return Status(StatusCode::InvalidInput, "the run's option " + key + ": " + set.text());
        }
    }
    // Every word of the walk with its parent: the filters never change the walk.
    options.include.clear();
    options.exclude.clear();
    options.minLength = 0;
    options.maxLength = 0;
    // Makes each row carry the parent cell that ReplayView reads.
    options.withParent = true;
    // One fetch at a time, no pauses or back-offs: every unsaved page fails at once, so waits
    // would only slow the replay.
    options.parallel = 1;
    options.delay = {};
    options.retryPauses.clear();
    options.pauseAfterRow = false;
    KeywordCollector collector(view, backend, runPlanOf(settings.keywordText, settings.layers),
                               options, &journal);
    (void)collector.run();
    return std::move(view.parents);
}

StatusOr<std::vector<KeywordTreeNode>> keywordTreeOfRun(const std::string& rowsPath) {
    // Read-only: the run may still be writing its files.
    StatusOr<std::unique_ptr<RunJournal>> saved = RunJournal::read(rowsPath);
    if (!saved) return saved.status();
    // Both files must read: the journal for the settings and saved pages, the rows file for what
    // was listed.
    const auto listed = listedWords(rowsPath);
    if (!listed) {
        return Status(StatusCode::InvalidInput, "'" + rowsPath + "' holds no run's rows");
    }
    RunJournal& journal = **saved;
    // The lookup holds the journal by reference; `saved` keeps it alive until this function
    // returns.
    StatusOr<WalkParents> parents =
        replayWalkParents(journal.settings(),
                          [&journal](const std::string& word) { return journal.savedPage(word); });
    if (!parents) return parents.status();

    std::vector<FlatNode> nodes;
    std::vector<std::size_t> seedNodes;
    // Each seed's node and the nodes of the words listed under it, by word.
    std::map<std::string, std::unordered_map<std::string, std::size_t>> nodesBySeed;
    // Seeds in the plan's order become the roots, a repeated seed keeping its first node; each
    // seed maps to its own root, so a parent chain reaching the seed stops there.
    for (const std::string& seed : splitSeedText((*saved)->settings().keywordText)) {
        if (nodesBySeed.contains(seed)) continue;
        nodesBySeed[seed][seed] = nodes.size();
        seedNodes.push_back(nodes.size());
        nodes.push_back({seed});
    }
    for (const auto& [word, seed] : *listed) {
        auto seedWords = nodesBySeed.find(seed);
        // Rows of a seed not in the plan, and a seed's row of itself, add nothing.
        if (seedWords == nodesBySeed.end() || word == seed) continue;
        auto& wordNodes = seedWords->second;
        // operator[] gives an empty map for a seed the replay never listed, so its words go
        // straight under the seed.
        const auto& seedParents = (*parents)[seed];
        // Up the parents until one is in the tree; a parent listed under another seed, or
        // none known, leaves the seed. Each step goes to an earlier page, so the chain ends;
        // the bound keeps a damaged state from looping.
        std::size_t parentNode = wordNodes.at(seed);
        std::string ancestor = word;
        // Example: seed a, row c whose parent b was never listed and b's parent is a: the first
        // step reaches b, not in the tree, the second reaches a, so c hangs under a.
        for (std::size_t steps = 0; steps <= seedParents.size(); ++steps) {
            const auto up = seedParents.find(ancestor);
            if (up == seedParents.end() || up->second.empty()) break;
            ancestor = up->second;
            if (const auto found = wordNodes.find(ancestor); found != wordNodes.end()) {
                parentNode = found->second;
                break;
            }
        }
        // A word listed twice under the same seed keeps its first place.
        if (wordNodes.contains(word)) continue;
        wordNodes[word] = nodes.size();
        // nodes.size() before the push is the new node's index; links are indices, so growing the
        // vector moves nothing that is held.
        nodes[parentNode].children.push_back(nodes.size());
        nodes.push_back({word});
    }
    std::vector<KeywordTreeNode> tree;
    for (std::size_t seedNode : seedNodes) tree.push_back(unflatten(nodes, seedNode));
    return tree;
}

std::string freeMindMap(const std::vector<KeywordTreeNode>& seeds) {
    std::string out = "<map version=\"1.0.1\">\n";
    // One seed is the map's root; none or several go under kSeveralSeedsRoot.
    if (seeds.size() == 1) {
        appendMapNode(out, seeds.front(), 0);
    } else {
        appendMapNode(out, KeywordTreeNode{kSeveralSeedsRoot, seeds}, 0);
    }
    out += "</map>\n";
    return out;
}

std::string opmlOutline(const std::vector<KeywordTreeNode>& seeds, const std::string& title) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n";
    out += "  <head>\n    <title>";
    appendXmlText(out, title, false);
    out += "</title>\n  </head>\n  <body>\n";
    // Seeds sit at depth 2 inside body; the title is escaped like the words.
    for (const KeywordTreeNode& seed : seeds) appendOutline(out, seed, 2);
    out += "  </body>\n</opml>\n";
    return out;
}

Status writeTextFile(const std::string& path, const std::string& text) {
    // "wb" truncates an existing file and writes the bytes without newline translation.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) {
        return Status(StatusCode::NotSent, "cannot write '" + path + "': " + std::strerror(errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Released first so fclose runs once and its result is checked: a buffered write can fail only
    // when closing.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        return Status(StatusCode::NotSent, "cannot write '" + path + "'");
    }
    return {};
}

}  // namespace qm
