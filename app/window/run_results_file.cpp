/*
 * Rebuilds a past run's result store from its rows file. The run journal supplies the run's saved
 * settings. When the parent column was on, the run's keyword tree supplies each row's parent.
 */
#include "app/window/run_results_file.h"

#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/collect_options.h"
#include "collect/keyword_tree.h"
#include "collect/row_writer.h"
#include "collect/run_journal.h"
#include "support/file_text.h"

namespace qm {
namespace {

// (seed, word) to the word the tree hangs it under; a seed's top words hang under the seed.
using TreeParents = std::map<std::pair<std::string, std::string>, std::string>;

void collectParents(const KeywordTreeNode& node, const std::string& seed, TreeParents& parents) {
    for (const KeywordTreeNode& child : node.children) {
        // try_emplace keeps the first parent met in the walk for a repeated (seed, word). A seed's
        // children map to the seed's own word.
        parents.try_emplace({seed, child.word}, node.word);
        collectParents(child, seed, parents);
    }
}

}  // namespace

StatusOr<std::shared_ptr<ResultStore>> readRunResults(const std::string& rowsPath) {
    const StatusOr<std::unique_ptr<RunJournal>> run = RunJournal::resume(rowsPath);
    if (!run) return run.status();
    CollectOptions kept;
    for (const auto& [key, value] : (*run)->settings().options) {
        // Only the parent-column setting matters for reading rows back, so every other option is
        // skipped.
        if (key == "with-parent") (void)setCollectOption(kept, key, value);
    }
    const bool withParent = kept.withParent;
    const std::optional<std::string> text = readFileText(rowsPath);
    if (!text) return Status(StatusCode::InvalidInput, "cannot read " + rowsPath);
    TreeParents parents;
    if (withParent) {
        const StatusOr<std::vector<KeywordTreeNode>> tree = keywordTreeOfRun(rowsPath);
        if (!tree) return tree.status();
        for (const KeywordTreeNode& seed : *tree) collectParents(seed, seed.word, parents);
    }
    auto results = std::make_shared<ResultStore>(withParent);
    std::size_t start = 0;
    // Only text ending in a newline is parsed, so a last line cut short without one is left out.
    // An empty file gives an empty store.
    for (std::size_t end = text->find('\n'); end != std::string::npos;
         start = end + 1, end = text->find('\n', start)) {
        const std::optional<std::vector<std::string>> cells =
            parseTsvLine(std::string_view(*text).substr(start, end - start));
        std::optional<ResultRow> row = cells ? resultRowFromCells(*cells) : std::nullopt;
        // Any complete line that is not a result row fails the whole read.
        if (!row) {
            return Status(StatusCode::InvalidInput,
                          "'" + rowsPath + "' holds a line that is no result row");
        }
        if (withParent) {
            const auto parent = parents.find({row->seed, row->word});
            // A row the tree does not hold gets an empty parent.
            row->parent = parent != parents.end() ? parent->second : std::string();
        }
        results->append(std::move(*row));
    }
    return results;
}

}  // namespace qm
