#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collect/keyword_collector.h"
#include "collect/row_writer.h"

namespace qm {

// What a run is, as far as its rows depend on it: what an interrupted run goes on with.
struct RunSettings {
    std::string keywordText;  // seeds joined with "\r\n"
    std::string layers;
    std::string searchBase;  // "demo" for the built-in demo service
    // Options as key and text (collectOptionTexts), without the proxies: they do not change
    // the rows, and their passwords stay out of files.
    std::vector<std::pair<std::string, std::string>> options;
};

// The options of `options` that a run's state keeps.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> journaledOptions(
    const CollectOptions& options);

// Every run keeps its rows and its state beside each other in <data folder>/runs/:
//   YYYYmmdd-HHMMSS.tsv    the rows as they are listed: number, word, seed, layer, TAB-separated,
//                          escaped by the TSV row writer, no header, flushed per row;
//   YYYYmmdd-HHMMSS.state  the run's settings, then each page fetched with its words, flushed
//                          per page, and a last line with the run's outcome (format in
//                          docs/collection.md); a state without it was interrupted.
// A second run in the same second takes "-2", "-3", ... Both files are the user's alone
// (mode 0600). Used by the run's thread only.
class RunJournal final : public CollectorJournal {
  public:
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // A new run's journal; its files are made in `folder` (created when missing) by `begin`.
    [[nodiscard]] static std::unique_ptr<RunJournal> forNewRun(std::string folder,
                                                               RunSettings settings);
    // Reads the files of an earlier run to go on with it: `rowsPath` is its .tsv. A line cut
    // short by a crash is dropped, from the files too; the saved pages are served to the walk
    // again, and `begin` opens the files to go on writing.
    // InvalidInput names what cannot be used.
    [[nodiscard]] static StatusOr<std::unique_ptr<RunJournal>> resume(const std::string& rowsPath);
    // Reads the files of a run as `resume` does but changes nothing: the run may still be
    // writing them, and a last line without its line end is taken for their end. Such a journal
    // serves its saved pages; it must not `begin`.
    [[nodiscard]] static StatusOr<std::unique_ptr<RunJournal>> read(const std::string& rowsPath);

    [[nodiscard]] const RunSettings& settings() const { return settings_; }
    // The rows file: known at once for a resumed run, after `begin` for a new one.
    [[nodiscard]] const std::string& rowsPath() const { return rowsPath_; }
    // Saved pages with words not yet served.
    [[nodiscard]] std::size_t savedPages() const;
    // How the run ended last time, as its state's last line says ("complete", "stopped",
    // "blocked", "failed-pages N"); "interrupted" without that line.
    [[nodiscard]] const std::string& previousOutcome() const { return previousOutcome_; }

    // A resumed run's `begin` writes a "resumed" line and an option line for each option
    // (journaledOptions) that differs from the state's, so the state says what the resume
    // changed; later readers take the latest value.
    [[nodiscard]] Status begin(const CollectOptions& options) override;
    [[nodiscard]] std::string location() const override { return rowsPath_; }
    // The word's copies are served in the order the state holds them, one per call, so a walk
    // that fetches a word several times gets each answer where the run got it; none once they
    // run out, or where the run's page failed (it is fetched again).
    std::optional<std::vector<std::string>> savedPage(const std::string& word) override;
    [[nodiscard]] Status pageFetched(std::size_t index, const std::string& word,
                                     const std::vector<std::string>& words) override;
    [[nodiscard]] Status pageFailed(std::size_t index, const std::string& word) override;
    [[nodiscard]] Status slowedDown(int parallel, DelayRange delay) override;
    // Rows the file already holds (from before a resume) are not written again; once a row
    // differs from the file's (a page that failed before gave words now), the rows go to a new
    // file that `finish` renames over the old one, so the file always equals the output (a run
    // stopped before it listed as many rows as the old file holds keeps the old file).
    [[nodiscard]] Status rowListed(const std::vector<std::string>& cells) override;
    [[nodiscard]] Status finish(const RunSummary& summary) override;

  private:
    // One copy of a word's page as the state holds it: its words, or none for a page that
    // failed. `segment` counts the runs of the state (a resume begins a new one).
    struct SavedCopy {
        std::optional<std::vector<std::string>> words;
        int segment = 0;
    };
    RunJournal() = default;
    static StatusOr<std::unique_ptr<RunJournal>> load(const std::string& rowsPath, bool truncate);
    // A page line of `segment`: a later run's answer for a page that failed in an earlier one
    // takes that page's place (the later run fetched it when the copy came up), any other
    // copy goes last.
    void addCopy(const std::string& word, std::optional<std::vector<std::string>> words,
                 int segment);
    Status createFiles();
    Status startRewrite();
    Status writeState(const std::vector<std::string>& cells);

    using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    std::string folder_;  // a new run's, until its files are made
    RunSettings settings_;
    std::string rowsPath_;
    std::string statePath_;
    File rows_{nullptr, &std::fclose};
    File state_{nullptr, &std::fclose};
    std::map<std::string, std::deque<SavedCopy>> saved_;  // by the page's word, in state order
    std::string previousOutcome_ = "interrupted";
    // A resumed run: the lines the rows file held, how many of them this run listed again,
    // and whether the rows go to a new file since one differed.
    std::vector<std::string> fileRows_;
    std::size_t rowsListed_ = 0;
    bool rewriting_ = false;
    std::string rewritePath_;  // the new rows file while rewriting, named once
};

// <data folder>/runs.
[[nodiscard]] std::string runsFolder();

// One `page` or `failed` line of a run's state: the page's place in the walk, its word and its
// related words as the run extracted them.
struct SavedPage {
    std::size_t index = 0;
    std::string word;
    std::vector<std::string> related;
    bool failed = false;  // a `failed` line: the page was tried and gave nothing
    int segment = 0;      // the run of the state (a resume begins a new one) that wrote it
};

// A run's state as its file holds it.
struct RunState {
    RunSettings settings;
    std::vector<SavedPage> pages;  // every page line in file order (a word may come again)
    // The last outcome line ("complete", "stopped", "blocked", "failed-pages N"), or
    // "interrupted" when none follows the last page.
    std::string outcome = "interrupted";
    // The 1-based number of the first line that is cut short (no "\n" at the end of the file)
    // or damaged; nothing from it on is read. 0 when every line was read.
    std::size_t badLine = 0;
};

// Reads the state at `statePath` without changing it (a run may still be writing it).
// InvalidInput when it cannot be read or is no run's state.
[[nodiscard]] StatusOr<RunState> readRunState(const std::string& statePath);

// One earlier run as its files tell it, read without changing them (a run may still be writing
// them).
struct PastRun {
    std::string rowsPath;  // its .tsv
    std::string statePath;
    std::string started;  // "YYYY-mm-dd HH:MM:SS", from the files' name
    RunSettings settings;
    std::size_t rows = 0;  // complete lines of the rows file
    // The state's last outcome line ("complete", "stopped", "blocked", "failed-pages N"), or
    // "interrupted" when none follows the last pages.
    std::string outcome = "interrupted";
};

// The runs of `folder` with a state and a rows file, the newest first; files that are not a
// run's state are left out. An empty list when the folder is missing.
[[nodiscard]] std::vector<PastRun> listPastRuns(const std::string& folder);

// Removes both files of the run whose rows file is `rowsPath`.
[[nodiscard]] Status deletePastRun(const std::string& rowsPath);

}  // namespace qm
