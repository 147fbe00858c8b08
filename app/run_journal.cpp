/*
 * Keeps a collection run on disk so that an interrupted run can go on. `create` makes a new pair
 * of files under a timestamp name and writes the settings header into the state file. `resume`
 * reads both files back, cutting any half-written last line, and rebuilds the settings and saved
 * pages from the state. It also counts the rows already in the rows file. During the walk,
 * `savedPage` serves a stored page when its index and word match, `pageFetched` appends each new
 * page to the state, and `rowListed` drops as many rows as the file already held before appending
 * the rest.
 */
#include "app/run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/program_paths.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

// The state file's first line must be exactly this magic and version; `resume` rejects any other
// first line.
constexpr std::string_view kStateMagic = "quillmoor-run";
constexpr std::string_view kStateVersion = "1";
constexpr std::string_view kRowsSuffix = ".tsv";
constexpr std::string_view kStateSuffix = ".state";
// The options that change the rows or how the run goes on; the proxies stay out.
const std::set<std::string> kJournaledKeys = {"parallel",   "delay",      "on-block",
                                              "include",    "exclude",    "min-length",
                                              "max-length", "with-parent"};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Creates `path` for the user alone; null when it exists or cannot be made.
File createExclusive(const std::string& path) {
    // O_EXCL makes the open fail with EEXIST when the name is taken, which `create` uses to move
    // on to the next suffix.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return File(nullptr, &std::fclose);
    File file(::fdopen(fd, "wb"), &std::fclose);
    // No FILE owns the descriptor when fdopen fails, so it is closed here.
    if (!file) ::close(fd);
    return file;
}

bool writeLine(std::FILE* file, const std::vector<std::string>& cells) {
    const std::string line = tsvLine(cells);
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // False when the write came up short or the flush failed. Flushing every line means a crash
    // can cut off at most the line being written.
    return std::fflush(file) == 0 && written;
}

// The file's complete lines; a last line without its "\n" (cut by a crash) is removed from
// the file too, so that appending goes on after a whole line.
std::optional<std::string> readWholeLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    // Everything up to and including the last newline is kept. For example, "a\nb" keeps 2 bytes
    // ("a\n"), and text with no newline keeps 0.
    const std::size_t end = content.rfind('\n');
    const std::size_t keep = end == std::string::npos ? 0 : end + 1;
    if (keep != content.size()) {
        std::error_code error;
        // The file on disk is cut as well, so the later "ab" opens append after a whole line.
        fs::resize_file(path, keep, error);
        if (error) return std::nullopt;
        content.resize(keep);
    }
    return content;
}

std::string timestampName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[32];
    // The format gives 15 characters, such as 20240101-120000, well within the 32-byte buffer.
    std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
    return name;
}

// The magic and version line, then seeds, layers, search-base and one option line per option.
// `resume` reads back exactly these keys.
std::vector<std::vector<std::string>> stateHeader(const RunSettings& settings) {
    std::vector<std::vector<std::string>> lines = {
        {std::string(kStateMagic), std::string(kStateVersion)},
        {"seeds", settings.keywordText},
        {"layers", settings.layers},
        {"search-base", settings.searchBase},
    };
    for (const auto& [key, value] : settings.options) lines.push_back({"option", key, value});
    return lines;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> journaledOptions(const CollectOptions& options) {
    std::vector<std::pair<std::string, std::string>> kept;
    // Keeps only the keys in kJournaledKeys, in the order collectOptionTexts gives them.
    for (auto& option : collectOptionTexts(options)) {
        if (kJournaledKeys.contains(option.first)) kept.push_back(std::move(option));
    }
    return kept;
}

std::string runsFolder() {
    return dataFolder() + "/runs";
}

RunJournal::~RunJournal() = default;

std::unique_ptr<RunJournal> RunJournal::create(const std::string& folder,
                                               const RunSettings& settings, std::string& error) {
    // A failure here is not checked on its own; it shows up below as files that cannot be created.
    std::error_code made;
    fs::create_directories(folder, made);
    std::unique_ptr<RunJournal> journal(new RunJournal);
    journal->settings_ = settings;
    const std::string stem = folder + "/" + timestampName();
    // Tries stem, stem-2, ... up to stem-999, and stops as soon as a rows file has been made.
    for (int attempt = 1; attempt < 1000 && !journal->rows_; ++attempt) {
        const std::string base = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        journal->rows_ = createExclusive(base + std::string(kRowsSuffix));
        // Any error other than a taken name ends the attempts.
        if (!journal->rows_ && errno != EEXIST) break;
        if (journal->rows_) {
            journal->rowsPath_ = base + std::string(kRowsSuffix);
            // The state file is made only once the rows file exists. If its name is taken, the
            // loop still ends because `rows_` is set, and the check below reports the failure.
            journal->state_ = createExclusive(base + std::string(kStateSuffix));
        }
    }
    if (!journal->rows_ || !journal->state_) {
        error = "cannot create the run's files in " + folder;
        return nullptr;
    }
    for (const auto& line : stateHeader(settings)) {
        if (!writeLine(journal->state_.get(), line)) {
            error = "cannot write the run's state in " + folder;
            return nullptr;
        }
    }
    return journal;
}

std::unique_ptr<RunJournal> RunJournal::resume(const std::string& rowsPath, std::string& error) {
    if (!rowsPath.ends_with(kRowsSuffix)) {
        error = "'" + rowsPath + "' is not a run's .tsv file";
        return nullptr;
    }
    // The state path swaps the suffix, so runs/x.tsv pairs with runs/x.state.
    const std::string statePath =
        rowsPath.substr(0, rowsPath.size() - kRowsSuffix.size()) + std::string(kStateSuffix);
    const std::optional<std::string> state = readWholeLines(statePath);
    const std::optional<std::string> rows = readWholeLines(rowsPath);
    if (!state || !rows) {
        error = "cannot read the run '" + rowsPath + "' and its state '" + statePath + "'";
        return nullptr;
    }
    std::unique_ptr<RunJournal> journal(new RunJournal);
    journal->rowsPath_ = rowsPath;
    RunSettings& settings = journal->settings_;
    std::istringstream lines(*state);
    std::string text;
    bool header = false;
    while (std::getline(lines, text)) {
        const auto cells = parseTsvLine(text);
        // Reading stops at the first line that does not parse or is empty; the lines before it
        // stay in effect.
        if (!cells || cells->empty()) break;  // nothing after a damaged line is trusted
        const std::vector<std::string>& line = *cells;
        if (!header) {
            header = line.size() == 2 && line[0] == kStateMagic && line[1] == kStateVersion;
            if (!header) break;
        } else if (line[0] == "seeds" && line.size() == 2) {
            settings.keywordText = line[1];
        } else if (line[0] == "layers" && line.size() == 2) {
            settings.layers = line[1];
        } else if (line[0] == "search-base" && line.size() == 2) {
            settings.searchBase = line[1];
        } else if (line[0] == "option" && line.size() == 3) {
            settings.options.emplace_back(line[1], line[2]);
        } else if (line[0] == "page" && line.size() >= 3) {
            std::size_t index = 0;
            const auto [end, failure] =
                std::from_chars(line[1].data(), line[1].data() + line[1].size(), index);
            // The whole cell must be a decimal number. For example, "12x" stops the reading.
            if (failure != std::errc() || end != line[1].data() + line[1].size()) break;
            // A later line with the same index replaces an earlier one.
            journal->saved_[index] = {line[2], {line.begin() + 3, line.end()}};
        } else {
            break;
        }
    }
    if (!header) {
        error = "'" + statePath + "' is not the state of a run";
        return nullptr;
    }
    // The rows text ends in a newline after trimming, so counting newlines counts whole rows.
    for (char c : *rows) journal->rowsToSkip_ += c == '\n' ? 1 : 0;
    journal->rows_.reset(std::fopen(rowsPath.c_str(), "ab"));
    journal->state_.reset(std::fopen(statePath.c_str(), "ab"));
    if (!journal->rows_ || !journal->state_) {
        error = "cannot write to the run '" + rowsPath + "'";
        return nullptr;
    }
    return journal;
}

std::optional<std::vector<std::string>> RunJournal::savedPage(std::size_t index,
                                                              const std::string& word) {
    const auto page = saved_.find(index);
    // Nothing is returned for an unknown index or a different word, so the walk fetches that page
    // again.
    if (page == saved_.end() || page->second.word != word) return std::nullopt;
    return page->second.words;
}

void RunJournal::pageFetched(std::size_t index, const std::string& word,
                             const std::vector<std::string>& words) {
    // Same cell layout that `resume` parses: "page", index, word, words.
    std::vector<std::string> line = {"page", std::to_string(index), word};
    line.insert(line.end(), words.begin(), words.end());
    (void)writeLine(state_.get(), line);
}

void RunJournal::rowListed(const std::vector<std::string>& cells) {
    // One listed row is dropped per row the file held at resume. For example, a file with 40 rows
    // drops the next 40 listed.
    if (rowsToSkip_ > 0) {
        --rowsToSkip_;
        return;
    }
    (void)writeLine(rows_.get(), cells);
}

}  // namespace qm
