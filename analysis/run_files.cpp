#include "analysis/run_files.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "collect/keyword_tree.h"
#include "collect/row_writer.h"
#include "support/file_text.h"

namespace qm {
namespace {

constexpr std::string_view kRowsSuffix = ".tsv";
constexpr std::string_view kStateSuffix = ".state";
// Rows file cells: number, word, seed, layer.
constexpr std::size_t kRowCells = 4;

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<RunRow> parseRow(std::string_view line) {
    const auto cells = parseTsvLine(line);
    if (!cells || cells->size() < kRowCells) return std::nullopt;
    const auto number = parseNumber<std::size_t>((*cells)[0]);
    const auto layer = parseNumber<int>((*cells)[3]);
    if (!number || !layer) return std::nullopt;
    return RunRow{*number, (*cells)[1], (*cells)[2], *layer, {}};
}

// The rows before the first line that is cut short or damaged; that line's problem, if any.
std::vector<RunRow> parseRows(std::string_view text, const std::string& path,
                              std::vector<std::string>& problems) {
    std::vector<RunRow> rows;
    std::size_t start = 0;
    for (std::size_t line = 1; start < text.size(); ++line) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            problems.push_back("line " + std::to_string(line) + " of " + path +
                               " is cut short (a run killed while writing it)");
            break;
        }
        std::optional<RunRow> row = parseRow(text.substr(start, end - start));
        if (!row) {
            problems.push_back("line " + std::to_string(line) + " of " + path +
                               " is not a row; the rows after it are left out");
            break;
        }
        rows.push_back(std::move(*row));
        start = end + 1;
    }
    return rows;
}

// Each word's first page only: a word fetched again (in a later layer, or by a resume) is
// counted once.
std::vector<SavedPage> firstPages(std::vector<SavedPage> pages) {
    std::unordered_set<std::string> seen;
    std::vector<SavedPage> first;
    first.reserve(pages.size());
    for (SavedPage& page : pages) {
        if (page.failed) continue;  // tried and gave nothing: no page to count
        if (seen.insert(page.word).second) first.push_back(std::move(page));
    }
    return first;
}

}  // namespace

StatusOr<RunFiles> readRunFiles(const std::string& rowsPath) {
    if (!rowsPath.ends_with(kRowsSuffix)) {
        return Status(StatusCode::InvalidInput, "'" + rowsPath + "' is not a run's .tsv file");
    }
    RunFiles files;
    files.rowsPath = rowsPath;
    files.statePath =
        rowsPath.substr(0, rowsPath.size() - kRowsSuffix.size()) + std::string(kStateSuffix);
    // The state first: rows listed after it was read are then only more rows, never a row
    // whose page is missing.
    StatusOr<RunState> state = readRunState(files.statePath);
    if (!state) return state.status();
    const std::optional<std::string> rowsText = readFileText(rowsPath);
    if (!rowsText) return Status(StatusCode::InvalidInput, "cannot read '" + rowsPath + "'");

    files.settings = std::move(state->settings);
    files.outcome = state->outcome;
    files.pages = firstPages(std::move(state->pages));
    if (state->badLine != 0) {
        files.problems.push_back("line " + std::to_string(state->badLine) + " of " +
                                 files.statePath + " is cut short or damaged");
    }
    if (files.outcome == "interrupted") {
        files.problems.push_back("the run has not ended: " + files.statePath +
                                 " holds no outcome after its last page (an interrupted run "
                                 "goes on with 'quillmoor collect --resume " +
                                 rowsPath + "')");
    }
    files.rows = parseRows(*rowsText, rowsPath, files.problems);
    return files;
}

Status fillRowParents(RunFiles& files) {
    // The walk replayed as the run made it: each word's saved copies in the order the run
    // fetched them, read without touching the files of a run that may still be writing.
    StatusOr<std::unique_ptr<RunJournal>> saved = RunJournal::read(files.rowsPath);
    if (!saved) return saved.status();
    RunJournal& journal = **saved;
    const StatusOr<WalkParents> parents = replayWalkParents(
        files.settings, [&journal](const std::string& word) { return journal.savedPage(word); });
    if (!parents) return parents.status();
    for (RunRow& row : files.rows) {
        const auto seed = parents->find(row.seed);
        if (seed == parents->end()) continue;
        if (const auto parent = seed->second.find(row.word); parent != seed->second.end()) {
            row.parent = parent->second;
        }
    }
    return {};
}

}  // namespace qm
