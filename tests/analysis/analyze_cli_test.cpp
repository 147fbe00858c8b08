// `quillmoor analyze` and `quillmoor compare` through the program: every format, the mind maps,
// the exit statuses, a bad labels file or group resolution and incomplete run files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Folder of the fixed runs (week1, week2, with their .tsv and .state files) that the tests read.
const std::string kData = std::string(QM_TEST_DATA_DIR) + "/analysis/";

struct Outcome {
    int status = -1;
    std::string text;  // standard output or standard error, as asked
};

// The program with `args`, no user labels file, and what it printed on one stream.
Outcome runProgram(const Args& args, test::Capture capture = test::Capture::Output) {
    // One temporary config folder is shared by every run in the process; pointing XDG_CONFIG_HOME
    // at it keeps a user's own labels file out of the results.
    static const test::TempDir config;
    Args argv = {std::string(QM_BINARY_DIR) + "/app/quillmoor"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess program(
        argv, {.capture = capture, .environment = {"XDG_CONFIG_HOME=" + config.path()}});
    Outcome outcome;
    // The stream is read to its end before waiting, so the child cannot stay blocked on a full
    // pipe; each step is limited to 30 seconds.
    outcome.text = program.readAll(std::chrono::seconds(30));
    outcome.status = program.wait(std::chrono::seconds(30));
    return outcome;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The 手机 words are one topic; 平板, which no fetched page lists, is tied to none.
const std::string kWeek1Rows =
    "1\t手机价格\t手机\t1\t手机\t3\t1\t价格\t\t手机价格\n"
    "2\t手机排行榜\t手机\t1\t手机\t1\t2\t对比\t\t手机价格\n"
    "3\t苹果手机\t手机\t1\t手机\t3\t2\t\t\t手机价格\n"
    "4\t手机价格表\t手机\t2\t手机价格\t2\t1\t价格\t\t手机价格\n"
    "5\t手机排行榜前十名\t手机\t2\t手机排行榜\t1\t1\t对比\t\t手机价格\n"
    "6\t苹果手机价格\t手机\t2\t苹果手机\t1\t1\t价格\t\t手机价格\n"
    "7\t苹果 手机\t手机\t2\t苹果手机\t1\t4\t\t苹果手机\t手机价格\n"
    "8\t平板\t平板\t1\t\t0\t\t\t\t其他\n";

TEST(AnalyzeCli, PrintsTheRowsWithTheirAnalysisInEveryFormat) {
    const std::string run = kData + "week1.tsv";
    Outcome tsv = runProgram({"analyze", run});
    EXPECT_EQ(tsv.status, 0);
    // TSV has no header row and ends lines with LF only, so the whole output must equal the eight
    // rows.
    EXPECT_EQ(tsv.text, kWeek1Rows);

    const Outcome csv = runProgram({"analyze", "--format", "csv", run});
    EXPECT_EQ(csv.status, 0);
    // CSV, unlike TSV, opens with a header row and ends lines with CRLF; the empty variant column
    // shows as two commas.
    EXPECT_TRUE(csv.text.starts_with(
        "ID,今日头条相关词,关键词,层数,上级词,出现次数,最佳位置,意图,变体,分组\r\n"
        "1,手机价格,手机,1,手机,3,1,价格,,手机价格\r\n"))
        << csv.text;

    const Outcome json = runProgram({"analyze", "--format=json", run});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(json.text.starts_with(
        "{\"id\":1,\"word\":\"手机价格\",\"seed\":\"手机\",\"layer\":1,\"parent\":\"手机\","
        "\"mentions\":3,\"position\":1,\"label\":\"价格\",\"variant_of\":null,\"group\":"
        "\"手机价格\"}\n"))
        << json.text;
    // In JSON empty columns become null, except the parent of row 8, which stays "" while its
    // mentions stay the number 0.
    EXPECT_NE(json.text.find("{\"id\":7,\"word\":\"苹果 手机\",\"seed\":\"手机\",\"layer\":2,"
                             "\"parent\":\"苹果手机\",\"mentions\":1,\"position\":4,\"label\":null,"
                             "\"variant_of\":\"苹果手机\",\"group\":\"手机价格\"}\n"
                             "{\"id\":8,\"word\":\"平板\",\"seed\":\"平板\",\"layer\":1,\"parent\":"
                             "\"\",\"mentions\":0,\"position\":null,\"label\":null,"
                             "\"variant_of\":null,\"group\":\"其他\"}\n"),
              std::string::npos)
        << json.text;

    test::TempDir folder;
    const std::string xlsx = folder.path() + "/week1.xlsx";
    // xlsx is binary, so it goes to a file given with -o; without one the program refuses (see
    // UsageAndReadErrors).
    EXPECT_EQ(runProgram({"analyze", run, "--format", "xlsx", "-o", xlsx}).status, 0);
    // The figures are numbers, the words text (Debian's python3-openpyxl reads it back); the
    // second sheet sums up the groups.
    test::ChildProcess reader({"/usr/bin/python3", "-c",
                               "import openpyxl,sys\n"
                               "book = openpyxl.load_workbook(sys.argv[1])\n"
                               "print(book.sheetnames[1:])\n"
                               "ws = book.worksheets[0]\n"
                               "for row in ws.iter_rows(min_row=7, max_row=9, values_only=True):\n"
                               "    print(repr(row))\n"
                               "for row in book['分组'].iter_rows(values_only=True):\n"
                               "    print(repr(row))\n",
                               xlsx},
                              {.capture = test::Capture::Output});
    // With the header on sheet row 1 and ids 1..8 on rows 2..9, min_row=7 gives ids 6 to 8; empty
    // cells read back as None. The summary's 12 is the mentions of ids 1 to 7: 3+1+3+2+1+1+1.
    EXPECT_EQ(reader.readAll(),
              "['分组']\n"
              "(6, '苹果手机价格', '手机', 2, '苹果手机', 1, 1, '价格', None, '手机价格')\n"
              "(7, '苹果 手机', '手机', 2, '苹果手机', 1, 4, None, '苹果手机', '手机价格')\n"
              "(8, '平板', '平板', 1, None, 0, None, None, None, '其他')\n"
              "('分组', '词数', '出现次数合计', '关键词')\n"
              "('手机价格', 7, 12, '手机价格、手机排行榜、苹果手机、手机价格表、手机排行榜前十名、"
              "苹果手机价格、苹果 手机')\n"
              "('其他', 1, 0, '平板')\n");
    // The reader's own status is checked, so a failed openpyxl import shows up as well as a wrong
    // text.
    EXPECT_EQ(reader.wait(std::chrono::seconds(30)), 0);
    // The long --output form with a TSV path writes the same bytes that go to standard output.
    const std::string tsvFile = folder.path() + "/week1-analysis.tsv";
    EXPECT_EQ(runProgram({"analyze", run, "--output", tsvFile}).status, 0);
    EXPECT_EQ(readText(tsvFile), kWeek1Rows);
}

TEST(AnalyzeCli, MindMapsOfTheWordsAndOfTheGroups) {
    const std::string run = kData + "week1.tsv";
    const std::string groupedOutline =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<opml version=\"2.0\">\n"
        "  <head>\n"
        "    <title>week1</title>\n"
        "  </head>\n"
        "  <body>\n"
        "    <outline text=\"week1\">\n"
        "      <outline text=\"手机价格\">\n"
        "        <outline text=\"手机价格\"/>\n"
        "        <outline text=\"手机排行榜\"/>\n"
        "        <outline text=\"苹果手机\"/>\n"
        "        <outline text=\"手机价格表\"/>\n"
        "        <outline text=\"手机排行榜前十名\"/>\n"
        "        <outline text=\"苹果手机价格\"/>\n"
        "        <outline text=\"苹果 手机\"/>\n"
        "      </outline>\n"
        "      <outline text=\"其他\">\n"
        "        <outline text=\"平板\"/>\n"
        "      </outline>\n"
        "    </outline>\n"
        "  </body>\n"
        "</opml>\n";
    // Each case gives the map's opening and a later piece; an empty piece always matches, because
    // find("") returns 0.
    const struct {
        Args args;
        std::string starts;  // the map's first lines
        std::string holds;   // a part of it further on
    } cases[] = {
        {{"--tree", "groups", "--format", "opml"}, groupedOutline, ""},
        // --tree alone is FreeMind's map: the run, its groups (手机价格, 其他), their words.
        {{"--tree=groups"},
         "<map version=\"1.0.1\">\n"
         "<node TEXT=\"week1\">\n"
         "  <node TEXT=\"&#x624B;&#x673A;&#x4EF7;&#x683C;\">\n"
         "    <node TEXT=\"&#x624B;&#x673A;&#x4EF7;&#x683C;\"/>\n",
         "  </node>\n"
         "  <node TEXT=\"&#x5176;&#x4ED6;\">\n"
         "    <node TEXT=\"&#x5E73;&#x677F;\"/>\n"
         "  </node>\n"
         "</node>\n"
         "</map>\n"},
        // The words' tree is the one collect writes: the seeds, each word under the word that
        // gave it.
        {{"--format", "opml"},
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
         "  <body>\n"
         "    <outline text=\"手机\">\n"
         "      <outline text=\"手机价格\">\n"},
    };
    for (const auto& c : cases) {
        // The first added argument tells the cases apart in a failure message.
        SCOPED_TRACE(c.args.front());
        Args args = {"analyze", run};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome map = runProgram(args);
        EXPECT_EQ(map.status, 0);
        // The FreeMind case expects non-ASCII words as hexadecimal character references, while
        // OPML keeps them as UTF-8.
        EXPECT_TRUE(map.text.starts_with(c.starts)) << map.text;
        EXPECT_NE(map.text.find(c.holds), std::string::npos) << map.text;
    }
    // Written with -o, the grouped OPML must be byte for byte what standard output gives.
    test::TempDir folder;
    const std::string file = folder.path() + "/groups.opml";
    EXPECT_EQ(
        runProgram({"analyze", run, "--tree", "groups", "--format", "opml", "-o", file}).status, 0);
    EXPECT_EQ(readText(file), groupedOutline);
}

TEST(AnalyzeCli, LabelsFromAFileAndABadOneThatChangesNothing) {
    test::TempDir folder;
    const std::string labels = folder.path() + "/labels.tsv";
    // The file replaces the built-in labels: row 3 gains 苹果 and row 1 loses its 价格 label.
    std::ofstream(labels) << "苹果\t苹果\n";
    const Outcome mine = runProgram({"analyze", kData + "week1.tsv", "--labels", labels});
    EXPECT_EQ(mine.status, 0);
    EXPECT_NE(mine.text.find("3\t苹果手机\t手机\t1\t手机\t3\t2\t苹果\t\t"), std::string::npos);
    EXPECT_NE(mine.text.find("1\t手机价格\t手机\t1\t手机\t3\t1\t\t\t"), std::string::npos);

    std::ofstream(labels) << "苹果\t苹果\n# a comment\n价格 价格\n";
    const std::string output = folder.path() + "/out.tsv";
    const Outcome bad = runProgram(
        {"analyze", kData + "week1.tsv", "--labels", labels, "-o", output}, test::Capture::Errors);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.text.find("quillmoor analyze: " + labels +
                            " line 3: no TAB between the label and the pattern\n"),
              std::string::npos)
        << bad.text;
    // A bad labels file stops the run before anything is written, so the output file never
    // appears.
    EXPECT_FALSE(fs::exists(output));
}

TEST(AnalyzeCli, IncompleteFilesPrintTheirWholeRowsAndExitWithOne) {
    test::TempDir folder;
    const std::string state = readText(kData + "week1.state");
    const std::string rows = readText(kData + "week1.tsv");
    std::ofstream(folder.path() + "/run.state", std::ios::binary)
        << state.substr(0, state.find("outcome\t"));
    std::ofstream(folder.path() + "/run.tsv", std::ios::binary) << rows << "9\t手机报";
    const std::string run = folder.path() + "/run.tsv";

    // The eight whole rows are still printed; the cut-off row 9 is left out.
    EXPECT_EQ(runProgram({"analyze", run}).text, kWeek1Rows);
    // The same run again with standard error captured: the exit status is 1 and each fault is
    // named.
    const Outcome errors = runProgram({"analyze", run}, test::Capture::Errors);
    EXPECT_EQ(errors.status, 1);
    EXPECT_NE(errors.text.find("the run's files are incomplete:\n"), std::string::npos);
    EXPECT_NE(errors.text.find("the run has not ended"), std::string::npos) << errors.text;
    EXPECT_NE(errors.text.find("line 9 of " + run + " is cut short"), std::string::npos);
    // Read, never changed, and never the output.
    EXPECT_EQ(readText(run), rows + "9\t手机报");
    // Refused as output: both of the run's files, and the same path written with "/./", which must
    // still count as the run's file.
    for (const char* own : {"/run.tsv", "/run.state", "/./run.tsv"}) {
        const Outcome refused =
            runProgram({"analyze", run, "-o", folder.path() + own}, test::Capture::Errors);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.text.find("is the run's own file"), std::string::npos) << refused.text;
    }
    // compare refuses an output that is one of its inputs, and the file stays unchanged.
    EXPECT_EQ(runProgram({"compare", kData + "week1.tsv", run, "-o", run}).status, 2);
    EXPECT_EQ(readText(run), rows + "9\t手机报");

    // Incomplete input to compare gives status 1 and names the incomplete run.
    const Outcome compared =
        runProgram({"compare", kData + "week1.tsv", run}, test::Capture::Errors);
    EXPECT_EQ(compared.status, 1);
    EXPECT_NE(compared.text.find("the files of " + run + " are incomplete"), std::string::npos);
}

// Usage mistakes end with status 2, files that cannot be read or written with 1, as the cases
// below expect.
TEST(AnalyzeCli, UsageAndReadErrors) {
    const struct {
        Args args;
        int status;
        const char* error;
    } cases[] = {
        {{"analyze"}, 2, "quillmoor analyze: give one run's .tsv file\n"},
        {{"analyze", "a.tsv", "b.tsv"}, 2, "give one run's .tsv file"},
        {{"analyze", "a.tsv", "--format", "pdf"},
         2,
         "unknown format 'pdf' (use tsv, csv, xlsx, json, mm or opml)"},
        {{"compare", "a.tsv", "b.tsv", "--format", "mm"},
         2,
         "unknown format 'mm' (use tsv, csv, xlsx or json)"},
        {{"analyze", "a.tsv", "--tree", "seeds"}, 2, "unknown tree 'seeds' (use words or groups)"},
        {{"analyze", "a.tsv", "--tree", "groups", "--format", "csv"},
         2,
         "--tree picks the mind map of --format mm or opml"},
        {{"compare", "a.tsv", "b.tsv", "--tree", "groups"}, 2, "unknown option '--tree'"},
        {{"analyze", "a.tsv", "--format", "xlsx"},
         2,
         "--format xlsx writes a file: give it with --output"},
        {{"analyze", "a.tsv", "--labels"}, 2, "option '--labels' needs a value"},
        {{"analyze", "a.tsv", "--layers", "2"}, 2, "unknown option '--layers'"},
        {{"analyze", "/nonexistent/a.tsv"}, 1, "cannot read '/nonexistent/a.state'"},
        {{"analyze", kData + "week1.state"}, 1, "is not a run's .tsv file"},
        {{"analyze", kData + "week1.tsv", "-o", "/nonexistent/out.tsv"},
         1,
         "cannot write '/nonexistent/out.tsv'"},
        {{"compare", kData + "week1.tsv"}, 2, "give two runs' .tsv files: OLD and NEW"},
        {{"compare", "a.tsv", "b.tsv", "--labels", "l.tsv"}, 2, "unknown option '--labels'"},
    };
    // Out of range, not a number, or a number with something after it: refused before the run is
    // read.
    for (const char* resolution : {"0", "0.04", "20.5", "-1", "nan", "inf", "1x", "", "1,5"}) {
        // The cases test the edges of 0.05 to 20: 0.04 is just below, 20.5 just above, and "1,5"
        // does not count as a decimal.
        SCOPED_TRACE(resolution);
        const Outcome outcome =
            runProgram({"analyze", kData + "week1.tsv", "--group-resolution", resolution},
                       test::Capture::Errors);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.text.find("quillmoor analyze: --group-resolution '" +
                                    std::string(resolution) + "' is not a number from 0.05 to 20"),
                  std::string::npos)
            << outcome.text;
    }
    for (const auto& c : cases) {
        // Several cases share a last argument; the message text still separates them.
        SCOPED_TRACE(c.args.back());
        const Outcome outcome = runProgram(c.args, test::Capture::Errors);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.text.find(c.error), std::string::npos) << outcome.text;
    }
    // --help is printed on standard output with status 0 and opens with the command's usage line.
    for (const char* command : {"analyze", "compare"}) {
        const Outcome help = runProgram({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.text.starts_with(std::string("Usage: quillmoor ") + command)) << help.text;
    }
}

TEST(CompareCli, StatusAndLayersOfEveryWordOfTwoRuns) {
    const std::string older = kData + "week1.tsv";
    const std::string newer = kData + "week2.tsv";
    const Outcome tsv = runProgram({"compare", older, newer});
    EXPECT_EQ(tsv.status, 0);
    // Each line gives the word, its status, and its layer in the old and the new run, left empty
    // where the word is absent from that run.
    EXPECT_EQ(tsv.text,
              "手机价格\t保留\t1\t1\n"
              "手机报价\t新增\t\t1\n"
              "苹果手机\t保留\t1\t1\n"
              "手机排行榜\t消失\t1\t\n"
              "手机价格表\t消失\t2\t\n"
              "手机排行榜前十名\t消失\t2\t\n"
              "苹果手机价格\t消失\t2\t\n"
              "苹果 手机\t消失\t2\t\n"
              "平板\t消失\t1\t\n");
    const Outcome json = runProgram({"compare", "--format", "json", older, newer});
    EXPECT_EQ(json.status, 0);
    // JSON writes the status as kept, added or removed, and an absent layer as null.
    EXPECT_TRUE(json.text.starts_with(
        "{\"word\":\"手机价格\",\"status\":\"kept\",\"old_layer\":1,\"new_layer\":1}\n"
        "{\"word\":\"手机报价\",\"status\":\"added\",\"old_layer\":null,\"new_layer\":1}\n"))
        << json.text;
    EXPECT_TRUE(json.text.ends_with(
        "{\"word\":\"平板\",\"status\":\"removed\",\"old_layer\":1,\"new_layer\":null}\n"));
    const Outcome csv = runProgram({"compare", "--format", "csv", older, newer});
    // The CSV form adds a header row and CRLF line ends, as analyze's does.
    EXPECT_TRUE(csv.text.starts_with("今日头条相关词,状态,旧层数,新层数\r\n手机价格,保留,1,1\r\n"));
}

}  // namespace
}  // namespace qm
