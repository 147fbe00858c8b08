#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Every way the run's rows leave the program goes through one of these writers, so that a
// word taken from a page can never shift a column or reach a terminal as a control sequence.
// Mm and Opml are no rows but the run's keyword tree (collect/keyword_tree.h), written once the
// run has ended.
enum class RowFormat { Tsv, Csv, Xlsx, Mm, Opml };

// "tsv", "csv", "xlsx", "mm" or "opml"; nullopt for anything else.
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

// Writes rows as they come. TSV and CSV go to a stream, flushed after every row; XLSX is a
// file that is complete once `close` has run.
class RowWriter {
  public:
    virtual ~RowWriter() = default;
    // False when the row could not be written.
    virtual bool writeRow(const std::vector<std::string>& cells) = 0;
    // Ends the output (the XLSX file is written here); later rows are dropped.
    virtual bool close() = 0;
};

// TSV or CSV rows on `out` (not owned). CSV starts with `header` and ends lines in CRLF.
[[nodiscard]] std::unique_ptr<RowWriter> makeStreamRowWriter(RowFormat format, std::FILE* out,
                                                             std::vector<std::string> header);
// An XLSX workbook at `path` with one sheet, `header` as its first row and column widths that
// fit the longest cell (a CJK character counts twice). Null when the file cannot be created.
[[nodiscard]] std::unique_ptr<RowWriter> makeXlsxRowWriter(const std::string& path,
                                                           std::vector<std::string> header);

}  // namespace qm
