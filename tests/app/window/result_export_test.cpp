// The window's exports read a run's result store: their headers follow the table's columns
// (Excel read back by openpyxl), text bound for a spreadsheet has formula-like words guarded as
// the CSV writer guards them, and the tree export refuses a run whose files miss words its
// store holds.
#include "app/window/result_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "collect/keyword_collector.h"
#include "collect/row_writer.h"
#include "collect/run_journal.h"
#include "demo/demo_search_service.h"
#include "demo/word_graph.h"
#include "tests/common/child_process.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ResultExport : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = ::testing::TempDir() + "export_" + std::to_string(::getpid());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string folder_;
};

const ResultTable kTable{{{1, "=1+2", "手机", 1, "手机"}, {2, "-手机", "手机", 2, "=1+2"}}, false};

TEST_F(ResultExport, HeadersFollowTheColumnsInCsvAndExcel) {
    for (const bool withParent : {false, true}) {
        SCOPED_TRACE(withParent);
        ResultTable table = kTable;
        table.withParent = withParent;
        const std::time_t when = withParent ? 1 : 0;
        const StatusOr<std::string> csv = exportCsv(table, folder_, when);
        ASSERT_TRUE(csv) << csv.status().text();
        const std::string parentHeader = withParent ? ",上级词" : "";
        const std::string parentCell = withParent ? ",手机" : "";
        const std::string secondParent = withParent ? ",'=1+2" : "";
        EXPECT_EQ(readFile(*csv), "\xEF\xBB\xBFID,今日头条相关词,关键词,层数" + parentHeader +
                                      "\r\n1,'=1+2,手机,1" + parentCell + "\r\n2,'-手机,手机,2" +
                                      secondParent + "\r\n");

        const StatusOr<std::string> xlsx = exportXlsx(table, folder_, when);
        ASSERT_TRUE(xlsx) << xlsx.status().text();
        // Every row as wide as the header, the header the table's columns (Debian's
        // python3-openpyxl belongs to the system Python).
        test::ChildProcess reader(
            {"/usr/bin/python3", "-c",
             "import openpyxl,sys\n"
             "rows = list(openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True))\n"
             "for r in rows: print('|'.join('' if c is None else str(c) for c in r))\n",
             *xlsx},
            {.capture = test::Capture::Output});
        const std::string out = reader.readAll();
        EXPECT_EQ(reader.wait(30s), 0);
        EXPECT_EQ(out, "ID|今日头条相关词|关键词|层数" + std::string(withParent ? "|上级词" : "") +
                           "\n1|=1+2|手机|1" + (withParent ? "|手机" : "") + "\n2|-手机|手机|2" +
                           (withParent ? "|=1+2" : "") + "\n");
    }
}

TEST_F(ResultExport, ClipboardTextGuardsFormulaLikeWords) {
    EXPECT_EQ(rowsAsTsv(kTable), "1\t'=1+2\t手机\t1\n2\t'-手机\t手机\t2\n");
    ResultTable withParent = kTable;
    withParent.withParent = true;
    EXPECT_EQ(rowsAsTsv(withParent), "1\t'=1+2\t手机\t1\t手机\n2\t'-手机\t手机\t2\t'=1+2\n");
    EXPECT_EQ(wordsAsLines(kTable), "'=1+2\n'-手机\n");
    const ResultTable plain{{{1, "手机壳", "手机", 1, {}}, {2, "@home", "手机", 1, {}}}, false};
    EXPECT_EQ(wordsAsLines(plain), "手机壳\n'@home\n");
}

// A whole run's files give the tree of its store; a store holding a word its files do not
// (the files failed on the way) gets a refusal, and no file is written.
TEST_F(ResultExport, TheTreeExportRefusesFilesThatMissTheStoresWords) {
    class GraphBackend final : public CollectorBackend {
      public:
        bool refreshPageTargets() override { return true; }
        std::string cookieHeader() override { return {}; }
        RelatedPage fetchRelated(const std::string& word, const std::string&,
                                 RegexObject&) override {
            return {.words = word_graph::relatedWords(word, DemoSearchOptions{}.wordsPerPage)};
        }
    } backend;
    class View final : public RunEvents {
      public:
        void rowListed(const std::vector<std::string>& cells) override {
            table.rows.push_back(*resultRowFromCells(cells));
        }
        ResultTable table;
    } view;
    std::unique_ptr<RunJournal> journal =
        RunJournal::forNewRun(folder_ + "/runs", {"手机", "2", "demo", {}});
    CollectOptions options;
    options.pauseAfterRow = false;
    KeywordCollector collector(view, backend, runPlanOf("手机", "2"), options, journal.get());
    ASSERT_EQ(collector.run(), RunOutcome::Completed);
    const std::string rowsPath = journal->rowsPath();
    journal.reset();
    ASSERT_GT(view.table.rows.size(), 3u);

    const StatusOr<TreeFiles> whole = exportKeywordTree(rowsPath, view.table, folder_, 0);
    ASSERT_TRUE(whole) << whole.status().text();
    EXPECT_TRUE(fs::exists(whole->freeMind));

    ResultTable more = view.table;
    more.rows.push_back({more.rows.size() + 1, "不在文件中", "手机", 2, {}});
    const StatusOr<TreeFiles> partial = exportKeywordTree(rowsPath, more, folder_, 1);
    ASSERT_FALSE(partial);
    EXPECT_NE(partial.status().text().find("1 of its words"), std::string::npos)
        << partial.status().text();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 3)
        << "runs/ and the whole tree's two files only";
}

}  // namespace
}  // namespace qm
