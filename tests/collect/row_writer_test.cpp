// The one row writer: escaping that keeps columns and terminals safe, reversible TSV, RFC 4180
// CSV guarded against formulas, and an XLSX file read back by an independent reader.
#include "collect/row_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/common/child_process.h"

namespace qm {
namespace {

// Writes the rows through a stream writer into an in-memory FILE from open_memstream and returns
// the bytes written. The writer lives in an inner scope, so it is destroyed before fclose. fclose
// is what finally sets buffer and size. The buffer is malloc'd and owned by the caller, which is
// why it is freed after copying.
std::string written(RowFormat format, const std::vector<std::vector<std::string>>& rows,
                    bool withParent = false) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        auto writer = makeStreamRowWriter(format, out, rowHeader(withParent));
        for (const auto& row : rows) EXPECT_TRUE(writer->writeRow(row));
        EXPECT_TRUE(writer->close());
        // Once close has succeeded, the writer must refuse further rows rather than append after
        // the end.
        EXPECT_FALSE(writer->writeRow({"late"}));
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Each pair is checked in both directions, so tsvUnescape must invert tsvCell exactly. Tab, CR, LF
// and backslash become two-character escapes. Other control bytes, including NUL, DEL and both
// bytes of a UTF-8 C1 control, become \xHH with uppercase hex. Non-control multibyte letters pass
// through unchanged. A literal "\x41" gets its backslash doubled so it cannot be read back as an
// escape.
TEST(TsvCell, EscapesWhatCouldShiftAColumnOrDriveATerminal) {
    const struct {
        std::string text;
        std::string cell;
    } cases[] = {
        {"手机", "手机"},
        {"a\tb", "a\\tb"},
        {"a\r\nb", "a\\r\\nb"},
        {"back\\slash", "back\\\\slash"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\xC2\\x9B2J"},  // the C1 control U+009B
        {"é ü", "é ü"},       // U+00E9 and U+00FC are no controls
        {"\\x41", "\\\\x41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(tsvCell(c.text), c.cell);
        EXPECT_EQ(tsvUnescape(c.cell), c.text);
    }
}

// Builds all 256 byte values plus a UTF-8 word and a C1 next-line character. The row must come
// back unchanged through tsvLine and parseTsvLine, including the empty last cell. The only newline
// allowed is the terminator. The only tabs allowed are the three separators of four cells, so the
// tab inside a cell has to be escaped.
TEST(TsvCell, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    all += "相关词\xc2\x85";
    const std::vector<std::string> row = {"1", all, "seed\twith tab", ""};
    const std::string line = tsvLine(row);
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3);
    EXPECT_EQ(parseTsvLine(line.substr(0, line.size() - 1)), row);

    // A trailing lone backslash, an unknown escape letter, \x with one hex digit and non-hex
    // digits are all rejected rather than guessed.
    for (const char* bad : {"\\", "a\\q", "\\x4", "\\xZZ"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tsvUnescape(bad));
    }
}

// TSV gets no header and leaves commas and quotes alone. CSV gets the header from rowHeader and
// CRLF line ends. A field holding a comma, quote or newline is wrapped in quotes with inner quotes
// doubled, and the newline stays raw inside them. ESC is written as \x1B in both formats.
TEST(StreamRowWriter, WritesTsvWithoutAndCsvWithAHeader) {
    const std::vector<std::vector<std::string>> rows = {{"1", "a,b", "say \"hi\"", "1"},
                                                        {"2", "x\ny", "\x1b", "2"}};
    EXPECT_EQ(written(RowFormat::Tsv, rows), "1\ta,b\tsay \"hi\"\t1\n2\tx\\ny\t\\x1B\t2\n");
    EXPECT_EQ(written(RowFormat::Csv, rows),
              "ID,今日头条相关词,关键词,层数\r\n"
              "1,\"a,b\",\"say \"\"hi\"\"\",1\r\n"
              "2,\"x\ny\",\\x1B,2\r\n");
    // The header is written together with the first row, so a writer that gets no rows leaves the
    // output empty.
    EXPECT_EQ(written(RowFormat::Csv, {}, true), "");  // no rows, no header
    EXPECT_EQ(written(RowFormat::Csv, {{"1", "w", "s", "1", "p"}}, true),
              "ID,今日头条相关词,关键词,层数,上级词\r\n1,w,s,1,p\r\n");
}

// A field whose first character is +, =, -, @, tab or CR gets an apostrophe in front. The tab is
// then written as \x09. A field that also needs quoting, because of a CR or comma, is quoted after
// the prefix is added. Other leading characters, an existing apostrophe and an empty field are
// left as they are.
TEST(CsvField, ACellThatWouldOpenAsAFormulaIsMarkedAsText) {
    const struct {
        std::string text;
        std::string field;
    } cases[] = {
        {"+86手机号", "'+86手机号"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\\x09cmd"},
        {"\r=1", "\"'\r=1\""},
        {"=a,b", "\"'=a,b\""},
        {"手机+1", "手机+1"},  // only the first character counts
        {" =1", " =1"},
        {"'quoted", "'quoted"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csvField(c.text), c.field);
    }
    // TSV and the run's files keep every word exactly.
    EXPECT_EQ(tsvCell("=1+2"), "=1+2");
}

TEST(JsonLinesRowWriter, OneObjectARowThatNoCellCanBreak) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        auto writer = makeJsonLinesRowWriter(out, {{"id", JsonCell::Number},
                                                   {"word", JsonCell::Text},
                                                   {"position", JsonCell::NumberOrNull},
                                                   {"label", JsonCell::TextOrNull}});
        EXPECT_TRUE(writer->writeRow({"1", "手机\"价格\"\n\x1B", "3", "价格"}));
        // Empty cells: null where the column allows it; a number cell that is no number is text.
        EXPECT_TRUE(writer->writeRow({"2", "", "", ""}));
        EXPECT_TRUE(writer->writeRow({"1e3", "=1", "3,4", "x"}));
        EXPECT_TRUE(writer->close());
    }
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(
        text,
        "{\"id\":1,\"word\":\"手机\\\"价格\\\"\\n\\u001B\",\"position\":3,\"label\":\"价格\"}\n"
        "{\"id\":2,\"word\":\"\",\"position\":null,\"label\":null}\n"
        "{\"id\":\"1e3\",\"word\":\"=1\",\"position\":\"3,4\",\"label\":\"x\"}\n");
}

// The pid in the file name keeps concurrent test processes from sharing a file. The workbook is
// read back with openpyxl in a child Python process. Values print as repr, so integers and strings
// can be told apart. ID and the layer column come back as integers, while text cells such as
// "0755", "1e3", "-12" and "+86" stay strings. A tab inside a word is stored as the literal text
// \x09.
TEST(XlsxRowWriter, AnIndependentReaderSeesTheRowsAndWidths) {
    const std::string path = ::testing::TempDir() + "rows_" + std::to_string(::getpid()) + ".xlsx";
    auto writer = makeXlsxRowWriter(path, rowHeader(true));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->writeRow({"1", "手机最新款价格对比", "手机", "1", "手机"}));
    ASSERT_TRUE(writer->writeRow({"2", "tab\there", "手机", "2", "手机最新款价格对比"}));
    // Words that read as numbers stay the words they are.
    ASSERT_TRUE(writer->writeRow({"3", "0755", "007", "3", "-12"}));
    ASSERT_TRUE(writer->writeRow({"4", "12", "1e3", "1", "+86"}));
    ASSERT_TRUE(writer->close());
    // A path in a folder that does not exist makes the factory return an empty writer.
    EXPECT_FALSE(makeXlsxRowWriter("/nonexistent-folder/rows.xlsx", {}));

    const std::string script =
        "import openpyxl,sys\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "for row in ws.iter_rows(values_only=True): print('|'.join(repr(v) for v in row))\n"
        "print(ws.column_dimensions['B'].width > ws.column_dimensions['A'].width)\n"
        "print(ws.column_dimensions['B'].width >= 18)\n";
    // Debian's python3-openpyxl belongs to the system Python.
    test::ChildProcess reader({"/usr/bin/python3", "-c", script, path},
                              {.capture = test::Capture::Output});
    const std::string out = reader.readAll();
    // The child must exit with status 0 within 30 seconds; a missing openpyxl or a failing script
    // makes this expectation fail.
    EXPECT_EQ(reader.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(out,
              "'ID'|'今日头条相关词'|'关键词'|'层数'|'上级词'\n"
              "1|'手机最新款价格对比'|'手机'|1|'手机'\n"
              "2|'tab\\\\x09here'|'手机'|2|'手机最新款价格对比'\n"
              "3|'0755'|'007'|3|'-12'\n"
              "4|'12'|'1e3'|1|'+86'\n"
              "True\nTrue\n");
    // Removal is reached only when none of the ASSERTs above aborted the test.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qm
