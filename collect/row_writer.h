#pragma once

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Every way the run's rows leave the program goes through one of these writers, so that a
// word taken from a page can never shift a column or reach a terminal as a control sequence.
// Mm and Opml are no rows but the run's keyword tree (collect/keyword_tree.h), written once the
// run has ended. Json is JSON Lines: one object a row.
enum class RowFormat { Tsv, Csv, Xlsx, Mm, Opml, Json };

// "tsv", "csv", "xlsx", "mm", "opml" or "json"; nullopt for anything else.
[[nodiscard]] std::optional<RowFormat> rowFormatNamed(std::string_view name);

// A TSV cell: backslash, TAB, CR and LF become \\, \t, \r and \n; every other control
// character (C0, DEL and the C1 range U+0080..U+009F) becomes \xNN, one per byte.
[[nodiscard]] std::string tsvCell(std::string_view text);
// `text` with control characters (C0 but CR and LF, DEL, C1) as \xNN, as the other formats
// write them; for formats that escape CR and LF their own way.
[[nodiscard]] std::string controlsEscaped(std::string_view text);
// The reverse of `tsvCell`; nullopt when the cell holds an escape `tsvCell` never writes.
[[nodiscard]] std::optional<std::string> tsvUnescape(std::string_view cell);
// One TSV line (cells escaped, TAB-separated, "\n" at the end) and its reverse (the line
// without its "\n"; nullopt on a bad escape).
[[nodiscard]] std::string tsvLine(const std::vector<std::string>& cells);
[[nodiscard]] std::optional<std::vector<std::string>> parseTsvLine(std::string_view line);

// A CSV field as RFC 4180 asks (quoted when it holds a comma, quote, CR or LF, quotes
// doubled); other control characters are written as \xNN as in TSV. A text that begins with
// `=`, `+`, `-`, `@`, TAB or CR gets a leading `'`, so that a spreadsheet shows it as text
// instead of running it as a formula.
[[nodiscard]] std::string csvField(std::string_view text);
// `text` with the leading `'` that `csvField` gives a text a spreadsheet would run as a formula;
// for text bound for a spreadsheet by other ways (the clipboard).
[[nodiscard]] std::string formulaGuarded(std::string_view text);

// The header of a table with these columns (CSV and XLSX have one; TSV none).
[[nodiscard]] std::vector<std::string> rowHeader(bool withParent);

// How a JSON Lines writer writes a column's cells: as a string or a number, or as either with
// null for an empty cell.
enum class JsonCell { Text, Number, TextOrNull, NumberOrNull };
struct JsonColumn {
    std::string key;
    JsonCell kind = JsonCell::Text;
};
// The keys of the collection's rows: id, word, seed, layer (and parent).
[[nodiscard]] std::vector<JsonColumn> rowJsonColumns(bool withParent);

// Writes rows as they come. TSV, CSV and JSON Lines go to a stream, flushed after every row
// unless the caller writes a finished table at once (RowFlush::AtClose); XLSX is a file that is
// complete once `close` has run.
class RowWriter {
  public:
    virtual ~RowWriter() = default;
    // False when the row could not be written.
    virtual bool writeRow(const std::vector<std::string>& cells) = 0;
    // Ends the output (the XLSX file is written here); later rows are dropped.
    virtual bool close() = 0;
};

// When a stream writer flushes: after every row, so that a reader sees each row as it is found,
// or only at `close`, for a table written at once.
enum class RowFlush { EveryRow, AtClose };

// TSV or CSV rows on `out` (not owned). CSV starts with `header` and ends lines in CRLF.
[[nodiscard]] std::unique_ptr<RowWriter> makeStreamRowWriter(RowFormat format, std::FILE* out,
                                                             std::vector<std::string> header,
                                                             RowFlush flush = RowFlush::EveryRow);
// JSON Lines on `out` (not owned), flushed after every row: one object a row with the keys of
// `columns` in their order. A number cell that is not a whole number is written as a string,
// so no cell can break the object.
[[nodiscard]] std::unique_ptr<RowWriter> makeJsonLinesRowWriter(
    std::FILE* out, std::vector<JsonColumn> columns, RowFlush flush = RowFlush::EveryRow);
// A further sheet of an XLSX workbook, whole when the workbook is made: its name, its header
// and rows, and its columns (0-based) whose whole numbers are numbers.
struct XlsxSheet {
    std::string name;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> numberColumns;
};

// An XLSX workbook at `path`: a sheet of rows with `header` as its first row, then the sheets of
// `moreSheets`; column widths fit the longest cell (a CJK character counts twice). The cells of
// `numberColumns` (0-based) that hold a whole number are numbers, every other cell is text.
// Null when the file cannot be created.
inline constexpr std::size_t kRowNumberColumns[] = {0, 3};  // the row's number and layer
[[nodiscard]] std::unique_ptr<RowWriter> makeXlsxRowWriter(
    const std::string& path, std::vector<std::string> header,
    std::vector<std::size_t> numberColumns = {std::begin(kRowNumberColumns),
                                              std::end(kRowNumberColumns)},
    std::vector<XlsxSheet> moreSheets = {});

}  // namespace qm
