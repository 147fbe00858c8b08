#pragma once

// A run's keyword tree: every listed word under the word whose page first gave it, as the
// parent column says, and its export as a FreeMind map and as OPML.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "collect/run_journal.h"
#include "support/status.h"

namespace qm {

// One word of the tree with the words it gave. The tree's top nodes are the run's seeds.
struct KeywordTreeNode {
    std::string word;
    std::vector<KeywordTreeNode> children{};
};

// For each seed, the parent of every word its walk listed: the word whose page first gave it
// (the seed for layer 1; empty for a seed listed as its own row), as `--with-parent` prints it.
using WalkParents = std::map<std::string, std::unordered_map<std::string, std::string>>;

// A run's saved page of a word; nullopt when the run saved none.
using SavedPageLookup =
    std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

// The walk of the run `settings` describe, replayed from its saved pages without filters, so
// that every word's parent is known whatever the run's with-parent and filters said. A page the
// run did not save counts as failed, as it did in the run. InvalidInput for an option the run's
// state holds that cannot be read.
[[nodiscard]] StatusOr<WalkParents> replayWalkParents(const RunSettings& settings,
                                                      const SavedPageLookup& savedPage);

// The tree of the run whose rows file is `rowsPath` (a .tsv in the runs folder with its .state
// beside it). The walk is replayed from the state's saved pages, without filters, to learn
// every word's parent (the word whose page first gave it, within the same seed), whatever the
// run's with-parent said; the tree holds the words of the rows file. A word whose parent is not
// in the rows (a filter left it out) hangs under its nearest ancestor that is, or under its
// seed. InvalidInput when the files are not a run's.
[[nodiscard]] StatusOr<std::vector<KeywordTreeNode>> keywordTreeOfRun(const std::string& rowsPath);

// The tree as a FreeMind map (.mm): one root node (the seed, or "关键词" above several seeds),
// every text XML-escaped, non-ASCII characters as character references so that any importer
// reads it whatever encoding it assumes.
[[nodiscard]] std::string freeMindMap(const std::vector<KeywordTreeNode>& seeds);
// The tree as an OPML 2.0 outline in UTF-8, titled `title`.
[[nodiscard]] std::string opmlOutline(const std::vector<KeywordTreeNode>& seeds,
                                      const std::string& title);

// Writes `text` to `path` (replaced when it exists); NotSent with the reason, as the run's files
// report it.
[[nodiscard]] Status writeTextFile(const std::string& path, const std::string& text);

}  // namespace qm
