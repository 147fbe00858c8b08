#pragma once

// A run's keyword tree: every listed word under the word whose page first gave it, as the
// parent column says, and its export as a FreeMind map and as OPML.

#include <string>
#include <vector>

#include "support/status.h"

namespace qm {

// One word of the tree with the words it gave. The tree's top nodes are the run's seeds.
struct KeywordTreeNode {
    std::string word;
    std::vector<KeywordTreeNode> children{};
};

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
