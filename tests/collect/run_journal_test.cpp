// The run's files: what a new run writes, what a resume reads back and rewrites, and what a run
// does when the files cannot be written (a file-size limit stands in for a full disk).

#include "collect/run_journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "collect/keyword_collector.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string tsv(const Rows& rows) {
    std::string text;
    for (const auto& row : rows) text += tsvLine(row);
    return text;
}

std::string statePath(const std::string& rowsPath) {
    return rowsPath.substr(0, rowsPath.size() - 4) + ".state";
}

const RunSettings kSettings{"s", "2", "demo", {{"parallel", "1"}}};

TEST(RunJournal, FilesAppearOnlyWhenTheRunBegins) {
    test::TempDir folder;
    const std::string runs = folder.path() + "/runs";
    auto journal = RunJournal::forNewRun(runs, kSettings);
    EXPECT_FALSE(std::filesystem::exists(runs));
    ASSERT_TRUE(journal->begin({}).ok());
    EXPECT_TRUE(std::filesystem::exists(journal->rowsPath()));
    EXPECT_EQ(std::filesystem::status(journal->rowsPath()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A run with a failed page, then its resume, in which that page gives a word: the rows file is
// replaced by one that equals the resumed run's rows, and each state ends with its outcome.
TEST(RunJournal, AResumeThatListsOtherRowsRewritesTheRowsFile) {
    test::TempDir folder;
    const Rows first = {{"1", "a", "s", "1"}, {"2", "b", "s", "1"}, {"3", "d", "s", "2"}};
    const Rows second = {
        {"1", "a", "s", "1"}, {"2", "b", "s", "1"}, {"3", "c", "s", "2"}, {"4", "d", "s", "2"}};
    std::string rowsPath;
    {
        auto journal = RunJournal::forNewRun(folder.path(), kSettings);
        ASSERT_TRUE(journal->begin({}).ok());
        rowsPath = journal->rowsPath();
        ASSERT_TRUE(journal->pageFetched(0, "s", {"a", "b"}).ok());
        ASSERT_TRUE(journal->pageFetched(2, "b", {"d"}).ok());
        for (const auto& row : first) ASSERT_TRUE(journal->rowListed(row).ok());
        ASSERT_TRUE(journal->finish({.outcome = RunOutcome::Completed, .failedPages = 1}).ok());
    }
    EXPECT_EQ(readText(rowsPath), tsv(first));
    EXPECT_TRUE(readText(statePath(rowsPath)).ends_with("outcome\tfailed-pages\t1\n"));

    auto resumedOrFailure = RunJournal::resume(rowsPath);
    ASSERT_TRUE(resumedOrFailure) << resumedOrFailure.status().text();
    std::unique_ptr<RunJournal> resumed = std::move(*resumedOrFailure);
    EXPECT_EQ(resumed->previousOutcome(), "failed-pages 1");
    EXPECT_EQ(resumed->settings().searchBase, "demo");
    EXPECT_EQ(resumed->savedPage("s"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(resumed->savedPage("a"), std::nullopt) << "the failed page is fetched again";
    ASSERT_TRUE(resumed->begin({}).ok());
    ASSERT_TRUE(resumed->pageFetched(1, "a", {"c"}).ok());
    for (const auto& row : second) ASSERT_TRUE(resumed->rowListed(row).ok());
    EXPECT_EQ(readText(rowsPath), tsv(first)) << "the old rows stay until the run ends";
    ASSERT_TRUE(resumed->finish({.outcome = RunOutcome::Completed}).ok());
    EXPECT_EQ(readText(rowsPath), tsv(second));
    EXPECT_FALSE(std::filesystem::exists(rowsPath + ".new"));

    auto againOrFailure = RunJournal::resume(rowsPath);
    ASSERT_TRUE(againOrFailure) << againOrFailure.status().text();
    std::unique_ptr<RunJournal> again = std::move(*againOrFailure);
    EXPECT_EQ(again->previousOutcome(), "complete");
    EXPECT_EQ(again->savedPage("a"), (std::vector<std::string>{"c"}));

    // Stopped after a differing row, with fewer rows than the file holds: the file stays.
    ASSERT_TRUE(again->begin({}).ok());
    ASSERT_TRUE(again->rowListed({"1", "x", "s", "1"}).ok());
    ASSERT_TRUE(again->finish({.outcome = RunOutcome::Stopped}).ok());
    EXPECT_EQ(readText(rowsPath), tsv(second));
    EXPECT_FALSE(std::filesystem::exists(rowsPath + ".new"));
}

TEST(RunJournal, AnInterruptedStateSaysSo) {
    test::TempDir folder;
    auto journal = RunJournal::forNewRun(folder.path(), kSettings);
    ASSERT_TRUE(journal->begin({}).ok());
    ASSERT_TRUE(journal->pageFetched(0, "s", {"a"}).ok());
    auto resumed = RunJournal::resume(journal->rowsPath());
    ASSERT_TRUE(resumed) << resumed.status().text();
    EXPECT_EQ((*resumed)->previousOutcome(), "interrupted");
}

// A word's copies are served in the order the state holds them, a failed copy as a page to
// fetch; a later run's answer for a failed copy takes that copy's place.
TEST(RunJournal, CopiesOfAWordAreServedInStateOrder) {
    test::TempDir folder;
    std::string rowsPath;
    {
        auto journal = RunJournal::forNewRun(folder.path(), kSettings);
        ASSERT_TRUE(journal->begin({}).ok());
        rowsPath = journal->rowsPath();
        ASSERT_TRUE(journal->pageFetched(0, "w", {"a"}).ok());
        ASSERT_TRUE(journal->pageFailed(3, "w").ok());
        ASSERT_TRUE(journal->pageFetched(7, "w", {"c"}).ok());
        ASSERT_TRUE(journal->finish({.outcome = RunOutcome::Completed, .failedPages = 1}).ok());
    }
    using Page = std::optional<std::vector<std::string>>;
    {
        auto read = RunJournal::read(rowsPath);
        ASSERT_TRUE(read) << read.status().text();
        EXPECT_EQ((*read)->savedPages(), 2u);
        const Page served[] = {(*read)->savedPage("w"), (*read)->savedPage("w"),
                               (*read)->savedPage("w"), (*read)->savedPage("w")};
        EXPECT_EQ(served[0], (std::vector<std::string>{"a"}));
        EXPECT_EQ(served[1], std::nullopt) << "the failed copy is fetched again";
        EXPECT_EQ(served[2], (std::vector<std::string>{"c"}));
        EXPECT_EQ(served[3], std::nullopt) << "the copies ran out";
    }
    {
        // The resume fetches the failed copy, which gives "b" now.
        auto resumed = RunJournal::resume(rowsPath);
        ASSERT_TRUE(resumed) << resumed.status().text();
        ASSERT_TRUE((*resumed)->begin({}).ok());
        ASSERT_TRUE((*resumed)->pageFetched(3, "w", {"b"}).ok());
        ASSERT_TRUE((*resumed)->finish({.outcome = RunOutcome::Completed}).ok());
    }
    auto again = RunJournal::read(rowsPath);
    ASSERT_TRUE(again) << again.status().text();
    EXPECT_EQ((*again)->savedPage("w"), (std::vector<std::string>{"a"}));
    EXPECT_EQ((*again)->savedPage("w"), (std::vector<std::string>{"b"}));
    EXPECT_EQ((*again)->savedPage("w"), (std::vector<std::string>{"c"}));
}

// During a run its files may end in half a line: the read-only reader takes it for the end and
// leaves the files alone; a resume cuts it off.
TEST(RunJournal, TheReadOnlyReaderNeverTruncatesALiveRun) {
    test::TempDir folder;
    auto journal = RunJournal::forNewRun(folder.path(), kSettings);
    ASSERT_TRUE(journal->begin({}).ok());
    ASSERT_TRUE(journal->pageFetched(0, "s", {"a"}).ok());
    ASSERT_TRUE(journal->rowListed({"1", "a", "s", "1"}).ok());
    const std::string rowsPath = journal->rowsPath();
    {
        std::ofstream state(statePath(rowsPath), std::ios::app | std::ios::binary);
        state << "page\t1\ta\tha";
        std::ofstream rows(rowsPath, std::ios::app | std::ios::binary);
        rows << "2\tha";
    }
    const std::string stateBefore = readText(statePath(rowsPath));
    const std::string rowsBefore = readText(rowsPath);
    auto read = RunJournal::read(rowsPath);
    ASSERT_TRUE(read) << read.status().text();
    EXPECT_EQ((*read)->savedPage("s"), (std::vector<std::string>{"a"}));
    EXPECT_EQ((*read)->savedPage("a"), std::nullopt) << "half a line is no page";
    EXPECT_EQ(readText(statePath(rowsPath)), stateBefore);
    EXPECT_EQ(readText(rowsPath), rowsBefore);
    const auto past = listPastRuns(folder.path());
    ASSERT_EQ(past.size(), 1u);
    EXPECT_EQ(past[0].rows, 1u);
    EXPECT_EQ(readText(rowsPath), rowsBefore);

    auto resumed = RunJournal::resume(rowsPath);
    ASSERT_TRUE(resumed) << resumed.status().text();
    EXPECT_EQ(readText(rowsPath), tsv({{"1", "a", "s", "1"}}));
}

// A live service answers a word differently each time. The run fetches "a" under both seeds
// (a word listed under an earlier seed stays in the later seed's walk) and gets other words
// each time; its resume, with every fetch failing, lists exactly the rows the run listed.
class ChangingBackend final : public CollectorBackend {
  public:
    std::map<std::string, std::vector<std::vector<std::string>>> answers;
    int fetches = 0;
    bool failAll = false;
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        ++fetches;
        if (failAll) return RelatedPage{.failure = "down"};
        auto& queue = answers[word];
        if (queue.empty()) return {};
        RelatedPage page{.words = queue.front()};
        if (queue.size() > 1) queue.erase(queue.begin());
        return page;
    }
};

class RowsView final : public RunEvents {
  public:
    void rowListed(const std::vector<std::string>& cells) override { rows.push_back(cells); }
    Rows rows;
};

TEST(RunJournal, AResumeReplaysEachFetchOfAWordAsTheRunGotIt) {
    test::TempDir folder;
    ChangingBackend backend;
    backend.answers = {{"s", {{"a"}}}, {"t", {{"a"}}}, {"a", {{"c"}, {"d"}}}};
    CollectOptions options;
    options.pauseAfterRow = false;
    options.retryPauses.clear();
    auto journal = RunJournal::forNewRun(folder.path(), {"s\r\nt", "2", "demo", {}});
    RowsView watched;
    {
        KeywordCollector run(watched, backend, runPlanOf("s\r\nt", "2"), options, journal.get());
        ASSERT_EQ(run.run(), RunOutcome::Completed);
    }
    ASSERT_EQ(watched.rows,
              (Rows{{"1", "a", "s", "1"}, {"2", "c", "s", "2"}, {"3", "d", "t", "2"}}));
    auto resumed = RunJournal::resume(journal->rowsPath());
    ASSERT_TRUE(resumed) << resumed.status().text();
    backend.failAll = true;
    backend.fetches = 0;
    RowsView replayed;
    KeywordCollector again(replayed, backend, runPlanOf("s\r\nt", "2"), options, resumed->get());
    EXPECT_EQ(again.run(), RunOutcome::Completed);
    EXPECT_EQ(replayed.rows, watched.rows);
    EXPECT_EQ(backend.fetches, 0);
}

// The process's file-size limit for the test's length; a write past it fails (EFBIG) instead
// of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(RunJournal, AFullDiskIsReportedWithItsReason) {
    test::TempDir folder;
    auto journal = RunJournal::forNewRun(folder.path(), kSettings);
    ASSERT_TRUE(journal->begin({}).ok());
    Status written;
    {
        FileSizeLimit limit(4096);
        for (int i = 0; i < 1000 && written.ok(); ++i) {
            written = journal->rowListed({std::to_string(i), "手机相关的一个词", "s", "1"});
        }
    }
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.text().find(journal->rowsPath()), std::string::npos) << written.text();
    EXPECT_NE(written.text().find("too large"), std::string::npos) << written.text();
}

}  // namespace
}  // namespace qm
