#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/keyword_collector.h"
#include "app/row_writer.h"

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
//                          per page (format in docs/collection.md).
// A second run in the same second takes "-2", "-3", ... Both files are the user's alone
// (mode 0600). Used by the run's thread only.
class RunJournal final : public CollectorJournal {
  public:
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Starts the files of a new run in `folder` (created when missing).
    [[nodiscard]] static std::unique_ptr<RunJournal> create(const std::string& folder,
                                                            const RunSettings& settings,
                                                            std::string& error);
    // Opens the files of an interrupted run to go on with it: `rowsPath` is its .tsv. A line
    // cut short by a crash is dropped; the saved pages are served to the walk again.
    [[nodiscard]] static std::unique_ptr<RunJournal> resume(const std::string& rowsPath,
                                                            std::string& error);

    [[nodiscard]] const RunSettings& settings() const { return settings_; }
    [[nodiscard]] const std::string& rowsPath() const { return rowsPath_; }
    [[nodiscard]] std::size_t savedPages() const { return saved_.size(); }

    std::optional<std::vector<std::string>> savedPage(std::size_t index,
                                                      const std::string& word) override;
    void pageFetched(std::size_t index, const std::string& word,
                     const std::vector<std::string>& words) override;
    // Rows the file already holds (from before a resume) are not written again.
    void rowListed(const std::vector<std::string>& cells) override;

  private:
    RunJournal() = default;

    struct SavedPage {
        std::string word;
        std::vector<std::string> words;
    };
    RunSettings settings_;
    std::string rowsPath_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> rows_{nullptr, &std::fclose};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> state_{nullptr, &std::fclose};
    std::map<std::size_t, SavedPage> saved_;
    std::size_t rowsToSkip_ = 0;
};

// <data folder>/runs.
[[nodiscard]] std::string runsFolder();

}  // namespace qm
