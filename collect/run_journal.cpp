/*
 * Keeps a collection run on disk as two files that share a timestamp stem: a .tsv of rows and a
 * .state log of TSV lines (magic header, settings and options, then page, failed, resumed, slowed
 * and outcome records). A new run calls forNewRun and then begin, which creates both files
 * exclusively. resume and read load both files, keep only whole lines, and rebuild each word's
 * saved copies from the state so that savedPage can serve them back. While rows are listed again,
 * rowListed compares them with the old file and switches to a .new file at the first difference.
 * finish then renames that file over the old one, or drops it when fewer rows were listed, and
 * appends the outcome line; listPastRuns and deletePastRun work on the folder of such pairs.
 */
#include "collect/run_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "support/file_text.h"
#include "support/program_paths.h"
#include "support/split_text.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

// The first state line must be exactly these two cells; parseRunState and readPastRun reject any
// state that does not start with them.
constexpr std::string_view kStateMagic = "quillmoor-run";
constexpr std::string_view kStateVersion = "1";
constexpr std::string_view kRowsSuffix = ".tsv";
constexpr std::string_view kStateSuffix = ".state";
// The options that change the rows or how the run goes on; the proxies stay out.
const std::set<std::string> kJournaledKeys = {"parallel",    "delay",      "on-block",
                                              "after-block", "include",    "exclude",
                                              "min-length",  "max-length", "with-parent"};

// Appended to the rows path to name the rewritten rows file, which sits beside the .tsv until
// finish renames it over it or removes it.
constexpr std::string_view kRewriteSuffix = ".new";

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Reads errno at the time of the call, so callers use it directly after the failing call, before
// anything else can change errno.
std::string errnoText() {
    return std::strerror(errno);
}

// Creates `path` for the user alone; null when it exists or cannot be made (errno says why).
File createExclusive(const std::string& path, int extraFlags = O_EXCL) {
    // `extraFlags` replaces O_EXCL: startRewrite passes O_TRUNC, so a .new left by an earlier
    // stopped rewrite is overwritten instead of refused; O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0600);
    if (fd < 0) return File(nullptr, &std::fclose);
    File file(::fdopen(fd, "wb"), &std::fclose);
    // fdopen failed, so no FILE owns the descriptor yet and it must be closed here.
    if (!file) ::close(fd);
    return file;
}

Status writeText(std::FILE* file, const std::string& text, const std::string& path) {
    // Success needs both a whole write and a working flush, so a line only counts as written once
    // it has left the stdio buffer.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fflush(file) == 0 && written) return {};
    return Status(StatusCode::TransferFailed, "cannot write " + path + ": " + errnoText());
}

// The file's complete lines. A last line without its "\n" (cut by a crash, or being written)
// is left out; with `truncate` it is removed from the file too, so that appending goes on
// after a whole line.
std::optional<std::string> readWholeLines(const std::string& path, bool truncate) {
    std::optional<std::string> read = readFileText(path);
    if (!read) return std::nullopt;
    std::string content = std::move(*read);
    const std::size_t end = content.rfind('\n');
    // Example: "a\nb\nc" gives rfind 3 and keep 4, so "c" is dropped; text with no "\n" at all
    // gives keep 0 and nothing is kept.
    const std::size_t keep = end == std::string::npos ? 0 : end + 1;
    if (keep != content.size()) {
        if (truncate) {
            std::error_code error;
            // Shortening the file on disk lets the later "ab" opens in begin append right after
            // the last whole line.
            fs::resize_file(path, keep, error);
            if (error) return std::nullopt;
        }
        content.resize(keep);
    }
    return content;
}

std::string timestampName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[32];
    // Gives names such as "20261213-161800"; two runs started in the same second get the same
    // stem, which createFiles resolves with a numbered suffix.
    std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
    return name;
}

std::vector<std::vector<std::string>> stateHeader(const RunSettings& settings) {
    // The magic line comes first because the parsers reject a state that does not open with it.
    std::vector<std::vector<std::string>> lines = {
        {std::string(kStateMagic), std::string(kStateVersion)},
        {"seeds", settings.keywordText},
        {"layers", settings.layers},
        {"search-base", settings.searchBase},
    };
    // Each option becomes its own three-cell "option" line, the shape parseRunState accepts.
    for (const auto& [key, value] : settings.options) lines.push_back({"option", key, value});
    return lines;
}

std::vector<std::string> outcomeLine(const RunSummary& summary) {
    switch (summary.outcome) {
        case RunOutcome::Completed:
            if (summary.failedPages == 0) return {"outcome", "complete"};
            // The count becomes a third cell; the readers join the cells after "outcome" with
            // spaces, so this reads back as "failed-pages 3" for three failed pages.
            return {"outcome", "failed-pages", std::to_string(summary.failedPages)};
        case RunOutcome::Blocked:
            return {"outcome", "blocked"};
        case RunOutcome::PageFormatChanged:
            return {"outcome", "format-changed"};
        default:
            // Every outcome not named above is recorded as "stopped".
            return {"outcome", "stopped"};
    }
}

// The whole lines of `text`, each with its "\n".
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    // The final "\n" is removed before splitting so that no empty piece follows it; a last line
    // without "\n" is kept and gets one added. Example: "a\nb\n" gives "a\n" and "b\n".
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    else if (text.empty())
        return lines;
    for (const std::string_view line : splitText(text, "\n"))
        lines.push_back(std::string(line) + "\n");
    return lines;
}

// The state's lines up to the first one that is cut short or damaged: nothing after it is
// trusted. Nullopt when the text does not start as a run's state.
std::optional<RunState> parseRunState(std::string_view text) {
    RunState state;
    bool header = false;
    int segment = 0;  // the runs of this state so far: a resume or an outcome begins the next
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find('\n', start);
        // A last line without its "\n" counts as cut short: badLine marks it, and the lines parsed
        // before it stay.
        if (end == std::string_view::npos) {
            state.badLine = lineNumber;
            break;
        }
        const auto cells = parseTsvLine(text.substr(start, end - start));
        start = end + 1;
        if (!cells || cells->empty()) {
            state.badLine = lineNumber;
            break;
        }
        const std::vector<std::string>& line = *cells;
        RunSettings& settings = state.settings;
        std::string outcome;
        if (!header) {
            // A first line that is not the magic header ends parsing with `header` false, so the
            // function returns nullopt.
            header = line.size() == 2 && line[0] == kStateMagic && line[1] == kStateVersion;
            if (!header) break;
        } else if (line[0] == "seeds" && line.size() == 2) {
            settings.keywordText = line[1];
        } else if (line[0] == "layers" && line.size() == 2) {
            settings.layers = line[1];
        } else if (line[0] == "search-base" && line.size() == 2) {
            settings.searchBase = line[1];
        } else if (line[0] == "option" && line.size() == 3) {
            // A resume's changed option follows the run's own: the latest holds.
            auto& options = settings.options;
            const auto same = std::ranges::find_if(
                options, [&](const auto& option) { return option.first == line[1]; });
            if (same == options.end()) {
                options.emplace_back(line[1], line[2]);
            } else {
                same->second = line[2];
            }
        } else if ((line[0] == "page" && line.size() >= 3) ||
                   (line[0] == "failed" && line.size() == 3)) {
            std::size_t index = 0;
            const auto [last, failure] =
                std::from_chars(line[1].data(), line[1].data() + line[1].size(), index);
            // The index must be all digits: "12x" stops at 'x', so `last` falls short of the end
            // and the line is marked bad.
            if (failure != std::errc() || last != line[1].data() + line[1].size()) {
                state.badLine = lineNumber;
                break;
            }
            // Related words are the cells after the third; a "failed" line has exactly three
            // cells, so its list is empty. `segment` records which run of this state fetched the
            // page.
            state.pages.push_back({.index = index,
                                   .word = line[2],
                                   .related = {line.begin() + 3, line.end()},
                                   .failed = line[0] == "failed",
                                   .segment = segment});
        } else if (line[0] == "resumed" || line[0] == "slowed") {
            // Both records are accepted with any number of cells; only "resumed" starts a new
            // segment, while "slowed" changes nothing the parse keeps.
            if (line[0] == "resumed") ++segment;
        } else if (line[0] == "outcome" && line.size() >= 2) {
            // A resumed run's pages follow the outcome of the run before it.
            ++segment;
            outcome = line[1];
            for (std::size_t i = 2; i < line.size(); ++i) outcome += " " + line[i];
        } else {
            state.badLine = lineNumber;
            break;
        }
        // `outcome` is empty on every line but an outcome line, so any accepted line after an
        // outcome (a resume, a page) turns the state back to "interrupted"; only an outcome on the
        // last accepted line stands. A bad line breaks first and leaves the previous value.
        state.outcome = outcome.empty() ? "interrupted" : outcome;
    }
    // Empty text also ends here, since no header was ever read.
    if (!header) return std::nullopt;
    return state;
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

StatusOr<RunState> readRunState(const std::string& statePath) {
    // Unlike load, this reads the whole file, so a cut last line is reported through badLine
    // rather than dropped.
    const std::optional<std::string> text = readFileText(statePath);
    if (!text) return Status(StatusCode::InvalidInput, "cannot read '" + statePath + "'");
    std::optional<RunState> state = parseRunState(*text);
    if (!state) {
        return Status(StatusCode::InvalidInput, "'" + statePath + "' is not the state of a run");
    }
    return std::move(*state);
}

RunJournal::~RunJournal() = default;

// rowsPath_ stays empty, which is how begin tells a new run from a loaded one.
std::unique_ptr<RunJournal> RunJournal::forNewRun(std::string folder, RunSettings settings) {
    std::unique_ptr<RunJournal> journal(new RunJournal);
    journal->folder_ = std::move(folder);
    journal->settings_ = std::move(settings);
    return journal;
}

Status RunJournal::begin(const CollectOptions& options) {
    if (!rowsPath_.empty()) {
        // A resumed run writes on after what its files hold.
        rows_.reset(std::fopen(rowsPath_.c_str(), "ab"));
        state_.reset(std::fopen(statePath_.c_str(), "ab"));
        if (!rows_ || !state_) {
            return Status(StatusCode::NotSent,
                          "cannot write to the run '" + rowsPath_ + "': " + errnoText());
        }
        // What this resume changed: the options its run had in the state go on unless named.
        std::string record = tsvLine({"resumed"});
        for (const auto& [key, value] : journaledOptions(options)) {
            const auto kept = std::ranges::find_if(
                settings_.options, [&](const auto& option) { return option.first == key; });
            // Only options that are new or changed are recorded. Example: the state holds parallel
            // 4 and this resume passes parallel 2, so "option parallel 2" follows "resumed", and
            // parseRunState's latest-holds rule applies it on the next read.
            if (kept == settings_.options.end() || kept->second != value) {
                record += tsvLine({"option", key, value});
            }
        }
        // "resumed" and its options go out in one write, so they land together.
        return writeText(state_.get(), record, statePath_);
    }
    return createFiles();
}

Status RunJournal::createFiles() {
    std::error_code made;
    // A failure here is not reported on its own; it shows up as createExclusive failing below.
    fs::create_directories(folder_, made);
    const std::string stem = folder_ + "/" + timestampName();
    // Tries the stem, then stem-2 up to stem-999, moving on only when the name exists; the loop
    // ends once a rows file has been created, whether or not its state file could be.
    for (int attempt = 1; attempt < 1000 && !rows_; ++attempt) {
        const std::string base = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        rows_ = createExclusive(base + std::string(kRowsSuffix));
        // errno is tested directly after the failing open, before any other call can change it.
        if (!rows_ && errno != EEXIST) break;
        if (rows_) {
            rowsPath_ = base + std::string(kRowsSuffix);
            statePath_ = base + std::string(kStateSuffix);
            state_ = createExclusive(statePath_);
        }
    }
    if (!rows_ || !state_) {
        return Status(StatusCode::NotSent,
                      "cannot create the run's files in " + folder_ + ": " + errnoText());
    }
    std::string header;
    // The whole header goes out in one write.
    for (const auto& line : stateHeader(settings_)) header += tsvLine(line);
    return writeText(state_.get(), header, statePath_);
}

StatusOr<std::unique_ptr<RunJournal>> RunJournal::resume(const std::string& rowsPath) {
    return load(rowsPath, true);
}

StatusOr<std::unique_ptr<RunJournal>> RunJournal::read(const std::string& rowsPath) {
    return load(rowsPath, false);
}

// A word can have several copies, one for each time a run fetched it. A failed copy (no words)
// from an earlier segment is replaced in place by a later copy. Example: failed in segment 0 and
// fetched in segment 1 gives one copy with words, while two copies from the same segment stay two.
void RunJournal::addCopy(const std::string& word, std::optional<std::vector<std::string>> words,
                         int segment) {
    std::deque<SavedCopy>& copies = saved_[word];
    for (SavedCopy& copy : copies) {
        if (!copy.words && copy.segment < segment) {
            copy = {std::move(words), segment};
            return;
        }
    }
    copies.push_back({std::move(words), segment});
}

StatusOr<std::unique_ptr<RunJournal>> RunJournal::load(const std::string& rowsPath, bool truncate) {
    if (!rowsPath.ends_with(kRowsSuffix)) {
        return Status(StatusCode::InvalidInput, "'" + rowsPath + "' is not a run's .tsv file");
    }
    const std::string statePath =
        rowsPath.substr(0, rowsPath.size() - kRowsSuffix.size()) + std::string(kStateSuffix);
    // The state is read before the rows; both are truncated to whole lines only when resuming, so
    // read leaves the files untouched.
    const std::optional<std::string> state = readWholeLines(statePath, truncate);
    const std::optional<std::string> rows = readWholeLines(rowsPath, truncate);
    if (!state || !rows) {
        return Status(StatusCode::InvalidInput,
                      "cannot read the run '" + rowsPath + "' and its state '" + statePath + "'");
    }
    std::unique_ptr<RunJournal> journal(new RunJournal);
    journal->rowsPath_ = rowsPath;
    journal->statePath_ = statePath;
    std::optional<RunState> parsed = parseRunState(*state);
    if (!parsed) {
        return Status(StatusCode::InvalidInput, "'" + statePath + "' is not the state of a run");
    }
    // Paths and settings come from the files, so a later begin takes the append branch.
    journal->settings_ = std::move(parsed->settings);
    // Each word's copies in the order the state holds them, served in that order.
    for (SavedPage& page : parsed->pages) {
        std::optional<std::vector<std::string>> words;
        // A failed page is stored as nullopt, so savedPage returns nullopt for it just as it does
        // when no copy is left; either way the copy is used up.
        if (!page.failed) words = std::move(page.related);
        journal->addCopy(page.word, std::move(words), page.segment);
    }
    journal->previousOutcome_ = std::move(parsed->outcome);
    // Rows keep their "\n" just as tsvLine writes them, so rowListed can compare whole lines
    // directly.
    journal->fileRows_ = splitLines(*rows);
    return journal;
}

std::size_t RunJournal::savedPages() const {
    std::size_t pages = 0;
    for (const auto& [word, copies] : saved_) {
        // Failed copies are not counted; only copies that hold words are.
        pages += static_cast<std::size_t>(std::ranges::count_if(
            copies, [](const SavedCopy& copy) { return copy.words.has_value(); }));
    }
    return pages;
}

std::optional<std::vector<std::string>> RunJournal::savedPage(const std::string& word) {
    const auto copies = saved_.find(word);
    if (copies == saved_.end() || copies->second.empty()) return std::nullopt;
    // Each call takes the front copy, so asking for the same word again gives its next copy in
    // state order.
    std::optional<std::vector<std::string>> words = std::move(copies->second.front().words);
    copies->second.pop_front();
    return words;
}

Status RunJournal::writeState(const std::vector<std::string>& cells) {
    // state_ is null until begin or createFiles has opened the state file.
    if (!state_) return Status(StatusCode::NotSent, "the run's state is not open: " + statePath_);
    return writeText(state_.get(), tsvLine(cells), statePath_);
}

Status RunJournal::pageFailed(std::size_t index, const std::string& word) {
    return writeState({"failed", std::to_string(index), word});
}

Status RunJournal::slowedDown(int parallel, DelayRange delay) {
    // Example: parallel 2 with a delay of 500 to 1500 ms writes "slowed 2 500-1500".
    return writeState({"slowed", std::to_string(parallel),
                       std::to_string(delay.minMs) + "-" + std::to_string(delay.maxMs)});
}

Status RunJournal::pageFetched(std::size_t index, const std::string& word,
                               const std::vector<std::string>& words) {
    std::vector<std::string> line = {"page", std::to_string(index), word};
    line.insert(line.end(), words.begin(), words.end());
    return writeState(line);
}

Status RunJournal::startRewrite() {
    rewritePath_ = rowsPath_ + std::string(kRewriteSuffix);
    File rewritten = createExclusive(rewritePath_, O_TRUNC);
    if (!rewritten) {
        return Status(StatusCode::NotSent, "cannot create " + rewritePath_ + ": " + errnoText());
    }
    std::string kept;
    // Copies the old rows that matched so far; from here on rows go to the .new file, whose handle
    // replaces rows_ and so closes the append handle on the old file.
    for (std::size_t i = 0; i < rowsListed_; ++i) kept += fileRows_[i];
    if (Status written = writeText(rewritten.get(), kept, rewritePath_); !written.ok()) {
        return written;
    }
    rows_ = std::move(rewritten);
    rewriting_ = true;
    return {};
}

Status RunJournal::rowListed(const std::vector<std::string>& cells) {
    const std::string line = tsvLine(cells);
    // While not rewriting and still within the old rows, an equal line is only counted; the first
    // differing line starts the rewrite and is then written to .new. Example: old rows A, B, C
    // listed as A, X: A matches, X starts a rewrite holding A and then X. Lines past the old rows
    // are appended to the file begin opened.
    if (!rewriting_ && rowsListed_ < fileRows_.size()) {
        if (fileRows_[rowsListed_] == line) {
            ++rowsListed_;
            return {};
        }
        if (Status started = startRewrite(); !started.ok()) return started;
    }
    ++rowsListed_;
    return writeText(rows_.get(), line, rewriting_ ? rewritePath_ : rowsPath_);
}

Status RunJournal::finish(const RunSummary& summary) {
    if (rewriting_) {
        const std::string& path = rewritePath_;
        rewriting_ = false;
        // With fewer rows listed, the rename would lose rows the old file still holds.
        if (rowsListed_ < fileRows_.size()) {
            // Stopped before it listed as many rows as the old file holds: the old file stays,
            // so no row leaves the disk; the next resume lists them all again.
            rows_.reset();
            std::remove(path.c_str());
        } else if (std::fflush(rows_.get()) != 0 || ::fsync(::fileno(rows_.get())) != 0 ||
                   std::rename(path.c_str(), rowsPath_.c_str()) != 0) {
            return Status(StatusCode::TransferFailed,
                          "cannot replace " + rowsPath_ + " with " + path + ": " + errnoText());
        }
    }
    // When replacing the rows fails this is not reached, so the state's last line stays a
    // non-outcome line and reads back as interrupted.
    return writeState(outcomeLine(summary));
}

}  // namespace qm

namespace qm {
namespace {

// "20261213-161800-2" -> "2026-12-13 16:18:00"; the name itself when it is not a timestamp.
std::string startedText(const std::string& stem) {
    // Only the length and the '-' at index 8 are checked; "20261213-161800-2" becomes "2026-12-13
    // 16:18:00", and the suffix is left out.
    if (stem.size() < 15 || stem[8] != '-') return stem;
    return stem.substr(0, 4) + "-" + stem.substr(4, 2) + "-" + stem.substr(6, 2) + " " +
           stem.substr(9, 2) + ":" + stem.substr(11, 2) + ":" + stem.substr(13, 2);
}

// The run's settings and outcome from its state, by the rules `resume` reads them with.
std::optional<PastRun> readPastRun(const std::string& statePath, const std::string& rowsPath) {
    // Without truncation, listing never changes a run's files.
    const std::optional<std::string> state = readWholeLines(statePath, false);
    const std::optional<std::string> rows = readWholeLines(rowsPath, false);
    if (!state || !rows) return std::nullopt;
    PastRun run;
    run.rowsPath = rowsPath;
    run.statePath = statePath;
    run.started = startedText(fs::path(rowsPath).stem().string());
    // Counts whole lines only, since readWholeLines dropped any cut last line.
    run.rows = static_cast<std::size_t>(std::count(rows->begin(), rows->end(), '\n'));
    bool header = false;
    // Unlike parseRunState, unknown lines are skipped and options are not read; only an unparsable
    // or empty line stops the loop.
    for (const std::string& text : splitLines(*state)) {
        // Each line is parsed without its "\n".
        const auto cells = parseTsvLine(std::string_view(text).substr(0, text.size() - 1));
        if (!cells || cells->empty()) break;
        const std::vector<std::string>& line = *cells;
        if (!header) {
            header = line.size() == 2 && line[0] == kStateMagic && line[1] == kStateVersion;
            if (!header) break;
        } else if (line[0] == "seeds" && line.size() == 2) {
            run.settings.keywordText = line[1];
        } else if (line[0] == "layers" && line.size() == 2) {
            run.settings.layers = line[1];
        } else if (line[0] == "search-base" && line.size() == 2) {
            run.settings.searchBase = line[1];
        } else if (line[0] == "page" || line[0] == "failed" || line[0] == "resumed") {
            run.outcome = "interrupted";  // pages after an outcome: a resume under way
        } else if (line[0] == "outcome" && line.size() >= 2) {
            run.outcome = line[1];
            for (std::size_t i = 2; i < line.size(); ++i) run.outcome += " " + line[i];
        }
    }
    if (!header) return std::nullopt;
    return run;
}

}  // namespace

std::vector<PastRun> listPastRuns(const std::string& folder) {
    std::vector<PastRun> runs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const fs::path path = entry.path();
        // Only .state files start an entry, so a .tsv without its state is not listed; pairs where
        // either file cannot be read are skipped.
        if (path.extension() != kStateSuffix) continue;
        const std::string rowsPath = fs::path(path).replace_extension(kRowsSuffix).string();
        if (std::optional<PastRun> run = readPastRun(path.string(), rowsPath)) {
            runs.push_back(std::move(*run));
        }
    }
    // The names are timestamps: the newest sorts last by name.
    std::sort(runs.begin(), runs.end(), [](const PastRun& a, const PastRun& b) {
        // Stems compare with >, so runs come in descending name order: "20261213-161800-2" before
        // "20261213-161800" before "20261212-090000".
        return fs::path(a.rowsPath).stem().string() > fs::path(b.rowsPath).stem().string();
    });
    return runs;
}

Status deletePastRun(const std::string& rowsPath) {
    if (!rowsPath.ends_with(kRowsSuffix)) {
        return Status(StatusCode::InvalidInput, "'" + rowsPath + "' is not a run's .tsv file");
    }
    const std::string statePath =
        rowsPath.substr(0, rowsPath.size() - kRowsSuffix.size()) + std::string(kStateSuffix);
    std::error_code rowsError;
    std::error_code stateError;
    // Both removals are attempted even if the first fails; a file that is already missing is not
    // an error for the error_code form of remove.
    fs::remove(rowsPath, rowsError);
    fs::remove(statePath, stateError);
    if (rowsError || stateError) {
        return Status(StatusCode::NotSent, "cannot remove the run's files: " +
                                               (rowsError ? rowsError : stateError).message());
    }
    return {};
}

}  // namespace qm
