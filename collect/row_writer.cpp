/*
 * Writes result rows as TSV, CSV, JSON lines or an Excel workbook behind the RowWriter interface
 * of writeRow calls followed by close. It also holds the escaping each format needs. TSV escapes
 * backslash, tab, CR, LF and control bytes, so parseTsvLine restores the cells byte for byte. CSV
 * marks formula leads and quotes fields. The xlsx writer stores whole numbers in chosen columns as
 * numbers and sizes each column to its widest cell. Stream writers put each line out with one
 * fwrite and flush after every row or only at close, as RowFlush says.
 */
#include "collect/row_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>

#include "json/json.h"

namespace qm {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kCsvLineEnd = "\r\n";
// Spreadsheets take a cell that begins with one of these for a formula.
constexpr std::string_view kFormulaLeads = "=+-@\t\r";
// Put before a cell that starts with a formula lead; see formulaGuarded.
constexpr char kTextMark = '\'';
// Excel measures a column in widths of a digit; a little room beside the widest cell.
constexpr double kColumnPadding = 2.0;
// Upper bound for fitColumns: a column whose widest cell is 100 wide gets 80, one whose widest is
// 10 gets 12.
constexpr double kMaxColumnWidth = 80.0;

// The value of a cell that is a whole number in decimal digits ("12", "-3"); nullopt for
// anything else.
std::optional<long long> wholeNumber(std::string_view cell) {
    long long number = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), number);
    // from_chars stops at the first character that is not part of the number, so the end check
    // rejects "12a" and "1.5"; a leading '+' fails too.
    if (cell.empty() || error != std::errc() || end != cell.data() + cell.size()) {
        return std::nullopt;
    }
    return number;
}

bool isC0OrDel(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// U+0080..U+009F are C1 controls (CSI among them): two bytes, 0xC2 then 0x80..0x9F.
bool isC1At(std::string_view text, std::size_t at) {
    // The lead byte is tested before the bounds check, so a lone 0xC2 at the very end is not taken
    // for C1 and is copied as it is.
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

void appendHexByte(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

// Copies `text` to `out`, writing control characters as \xNN; `escapeNamed` also takes
// backslash, TAB, CR and LF (TSV); without it they are copied (CSV quotes them).
void appendEscaped(std::string& out, std::string_view text, bool escapeNamed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (escapeNamed) {
            const char* named = byte == '\\'   ? "\\\\"
                                : byte == '\t' ? "\\t"
                                : byte == '\r' ? "\\r"
                                : byte == '\n' ? "\\n"
                                               : nullptr;
            if (named != nullptr) {
                out += named;
                continue;
            }
        } else if (byte == '\r' || byte == '\n') {
            // CSV keeps CR and LF raw; csvField then quotes the field that holds them.
            out += text[i];
            continue;
        }
        // C0 controls and DEL become \xNN, so 0x1B is written as \x1B; in TSV mode tab, CR and LF
        // were already taken above.
        if (isC0OrDel(byte)) {
            appendHexByte(out, byte);
        } else if (isC1At(text, i)) {
            appendHexByte(out, byte);
            // Both bytes of a C1 character are escaped and the index skips the second: U+009B
            // becomes \xC2\x9B.
            appendHexByte(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Columns a cell takes on screen: CJK and other wide characters two, the rest one.
double displayWidth(std::string_view text) {
    double width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte alone: "a" is 1 byte, "é" 2, "中" 3, an emoji 4; 3-
        // and 4-byte characters count as two columns.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;  // U+0800 and up: CJK, kana, hangul, full-width forms
        i += length;
    }
    return width;
}

// Writes one whole line with one write, so that an interrupt that flushes the stream never cuts
// a row; flushed at once unless the writer flushes at its close.
bool writeWholeLine(std::FILE* out, const std::string& line, RowFlush flush) {
    // One fwrite for the whole line keeps a row in one piece; the result reflects both the write
    // and any flush.
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    // With AtClose no flush happens here, and a failed write surfaces only through ferror in
    // closeStream.
    return (flush == RowFlush::AtClose || std::fflush(out) == 0) && written;
}

// The end of a stream's rows; a writer that flushes only here also reports a write that failed
// on the way.
bool closeStream(std::FILE* out, RowFlush flush) {
    // EveryRow already reported each row's write, so only AtClose needs ferror to catch an earlier
    // failure.
    return std::fflush(out) == 0 && (flush == RowFlush::EveryRow || std::ferror(out) == 0);
}

class StreamRowWriter final : public RowWriter {
  public:
    StreamRowWriter(RowFormat format, std::FILE* out, std::vector<std::string> header,
                    RowFlush flush)
        : csv_(format == RowFormat::Csv), out_(out), header_(std::move(header)), flush_(flush) {}

    bool writeRow(const std::vector<std::string>& cells) override {
        if (closed_) return false;
        // The header goes out with the first row, so a CSV with no rows has no header line; TSV
        // writes no header at all.
        if (csv_ && !headerWritten_) {
            headerWritten_ = true;
            if (!writeLine(header_)) return false;
        }
        return writeLine(cells);
    }
    bool close() override {
        // After close every writeRow returns false; the FILE is flushed here but not closed.
        closed_ = true;
        return closeStream(out_, flush_);
    }

  private:
    bool writeLine(const std::vector<std::string>& cells) {
        std::string line;
        if (csv_) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0) line += ',';
                line += csvField(cells[i]);
            }
            line += kCsvLineEnd;
        } else {
            line = tsvLine(cells);
        }
        return writeWholeLine(out_, line, flush_);
    }

    bool csv_;
    std::FILE* out_;
    std::vector<std::string> header_;
    RowFlush flush_;
    bool headerWritten_ = false;
    bool closed_ = false;
};

struct WorkbookCloser {
    // Lets unique_ptr close a workbook that close never released; workbook_close is where the file
    // gets written.
    void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};

// One sheet's cells as they are written, and the widths its columns need.
class XlsxSheetCells {
  public:
    XlsxSheetCells(lxw_worksheet* sheet, std::vector<std::size_t> numberColumns)
        : sheet_(sheet), numberColumns_(std::move(numberColumns)) {}

    [[nodiscard]] bool ok() const { return sheet_ != nullptr; }

    bool writeRow(const std::vector<std::string>& cells) {
        // A worksheet that could not be added leaves sheet_ null, and every row written to it then
        // fails.
        if (sheet_ == nullptr) return false;
        if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
        bool written = true;
        for (std::size_t column = 0; column < cells.size(); ++column) {
            const std::string& cell = cells[column];
            const auto col = static_cast<lxw_col_t>(column);
            widths_[column] = std::max(widths_[column], displayWidth(cell));
            // A header is text, and so is a word such as "007".
            const std::optional<long long> number =
                row_ > 0 && std::ranges::find(numberColumns_, column) != numberColumns_.end()
                    ? wholeNumber(cell)
                    : std::nullopt;
            // A cell not stored as a number has its control characters escaped, with CR and LF
            // kept, before it is stored as a string.
            const lxw_error result =
                number ? worksheet_write_number(sheet_, row_, col, static_cast<double>(*number),
                                                nullptr)
                       : worksheet_write_string(sheet_, row_, col, controlsEscaped(cell).c_str(),
                                                nullptr);
            // The row's other cells are still written after a failed one; failure is reported for
            // the whole row.
            written = written && result == LXW_NO_ERROR;
        }
        // The row advances even when a cell failed, so later rows keep their places.
        ++row_;
        return written;
    }

    void fitColumns() {
        for (std::size_t column = 0; column < widths_.size(); ++column) {
            const auto col = static_cast<lxw_col_t>(column);
            // Adds padding to the widest cell: a column whose widest cell is "中文" (width 4) gets
            // 6.
            worksheet_set_column(sheet_, col, col,
                                 std::min(widths_[column] + kColumnPadding, kMaxColumnWidth),
                                 nullptr);
        }
    }

  private:
    lxw_worksheet* sheet_;
    std::vector<std::size_t> numberColumns_;
    lxw_row_t row_ = 0;
    std::vector<double> widths_;
};

class XlsxRowWriter final : public RowWriter {
  public:
    XlsxRowWriter(lxw_workbook* workbook, std::vector<std::string> header,
                  std::vector<std::size_t> numberColumns, std::vector<XlsxSheet> moreSheets)
        : workbook_(workbook),
          rows_(workbook_add_worksheet(workbook, nullptr), std::move(numberColumns)) {
        // The header is written at construction, so it is row 0 and every writeRow lands below it.
        written_ = rows_.writeRow(header);
        // The further sheets are whole already; they follow the rows' sheet in the workbook.
        for (XlsxSheet& more : moreSheets) {
            XlsxSheetCells sheet(workbook_add_worksheet(workbook, more.name.c_str()),
                                 std::move(more.numberColumns));
            // written_ gathers the header's and the further sheets' results; writing goes on past
            // a failure, and only close reports it.
            written_ = sheet.ok() && sheet.writeRow(more.header) && written_;
            for (const std::vector<std::string>& row : more.rows) {
                written_ = sheet.writeRow(row) && written_;
            }
            sheet.fitColumns();
        }
    }
    // A close that already ran leaves workbook_ empty, so the destructor's close returns false
    // without touching the workbook.
    ~XlsxRowWriter() override { close(); }

    bool writeRow(const std::vector<std::string>& cells) override {
        if (!workbook_) return false;
        return rows_.writeRow(cells);
    }

    bool close() override {
        if (!workbook_) return false;
        rows_.fitColumns();
        // release hands the pointer to workbook_close, so the deleter does not close it a second
        // time.
        return workbook_close(workbook_.release()) == LXW_NO_ERROR && written_;
    }

  private:
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook_;
    XlsxSheetCells rows_;
    bool written_ = true;  // the header and the further sheets
};

class JsonLinesRowWriter final : public RowWriter {
  public:
    JsonLinesRowWriter(std::FILE* out, std::vector<JsonColumn> columns, RowFlush flush)
        : out_(out), columns_(std::move(columns)), flush_(flush) {}

    bool writeRow(const std::vector<std::string>& cells) override {
        if (closed_) return false;
        std::string line = "{";
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            // Missing cells read as empty: null for the OrNull kinds, the empty string otherwise.
            const std::string_view cell = i < cells.size() ? cells[i] : std::string_view();
            const JsonCell kind = columns_[i].kind;
            if (i > 0) line += ',';
            appendJsonString(line, columns_[i].key);
            line += ':';
            const bool orNull = kind == JsonCell::TextOrNull || kind == JsonCell::NumberOrNull;
            const bool numeric = kind == JsonCell::Number || kind == JsonCell::NumberOrNull;
            if (orNull && cell.empty()) {
                line += "null";
            } else if (numeric && wholeNumber(cell)) {
                line += std::to_string(*wholeNumber(cell));
            } else if (!appendJsonString(line, cell)) {
                return false;
            }
        }
        // One JSON object per line, each ended by a newline.
        line += "}\n";
        return writeWholeLine(out_, line, flush_);
    }
    bool close() override {
        closed_ = true;
        return closeStream(out_, flush_);
    }

  private:
    std::FILE* out_;
    std::vector<JsonColumn> columns_;
    RowFlush flush_;
    bool closed_ = false;
};

}  // namespace

// Names match exactly and in lower case only; "TSV" gives nullopt.
std::optional<RowFormat> rowFormatNamed(std::string_view name) {
    if (name == "tsv") return RowFormat::Tsv;
    if (name == "csv") return RowFormat::Csv;
    if (name == "xlsx") return RowFormat::Xlsx;
    if (name == "mm") return RowFormat::Mm;
    if (name == "opml") return RowFormat::Opml;
    if (name == "json") return RowFormat::Json;
    return std::nullopt;
}

std::string controlsEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Used for xlsx cells: control characters become \xNN while CR and LF stay as they are.
    appendEscaped(out, text, false);
    return out;
}

std::string tsvCell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, true);
    return out;
}

std::optional<std::string> tsvUnescape(std::string_view cell) {
    std::string out;
    out.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] != '\\') {
            out += cell[i];
            continue;
        }
        // A backslash as the last character makes the cell invalid.
        if (++i >= cell.size()) return std::nullopt;
        switch (cell[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 'x': {
                // Two hex digits must follow the x, in either case; "\x4" at the end fails.
                if (i + 2 >= cell.size()) return std::nullopt;
                const int high = hexValue(cell[i + 1]);
                const int low = hexValue(cell[i + 2]);
                if (high < 0 || low < 0) return std::nullopt;
                // Rebuilds the exact byte, so "\x1B" yields 0x1B and "\xC2\x9B" yields the two
                // bytes of U+009B.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::string tsvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += '\t';
        appendEscaped(line, cells[i], true);
    }
    line += '\n';
    return line;
}

std::optional<std::vector<std::string>> parseTsvLine(std::string_view line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
        // Every tab splits cells, since tsvLine escaped the literal ones; "a<TAB>b<TAB>" gives
        // three cells, the last one empty, and an empty line gives one empty cell.
        const std::size_t tab = line.find('\t', start);
        const std::string_view raw = line.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        std::optional<std::string> cell = tsvUnescape(raw);
        if (!cell) return std::nullopt;
        cells.push_back(std::move(*cell));
        if (tab == std::string_view::npos) return cells;
        start = tab + 1;
    }
}

std::string formulaGuarded(std::string_view text) {
    std::string guarded;
    // Words come from pages: one that would open as a formula is marked as text instead.
    if (!text.empty() && kFormulaLeads.find(text.front()) != std::string_view::npos) {
        // Only the first character is checked: "=1+1" becomes "'=1+1" and "-3" becomes "'-3",
        // while "a=1" is kept as it is.
        guarded += kTextMark;
    }
    guarded += text;
    return guarded;
}

std::string csvField(std::string_view text) {
    std::string escaped;
    // Guarding comes before escaping and quoting, so the apostrophe ends up inside any quotes.
    appendEscaped(escaped, formulaGuarded(text), false);
    // Quoted only when a comma, quote, CR or LF is present; inner quotes are doubled, so a"b
    // becomes "a""b".
    if (escaped.find_first_of(",\"\r\n") == std::string::npos) return escaped;
    std::string quoted = "\"";
    for (char c : escaped) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::vector<std::string> rowHeader(bool withParent) {
    // The columns follow the order of resultCells: number, word, seed, layer and, with the parent
    // column, the parent.
    std::vector<std::string> header = {"ID", "今日头条相关词", "关键词", "层数"};
    if (withParent) header.emplace_back("上级词");
    return header;
}

std::vector<JsonColumn> rowJsonColumns(bool withParent) {
    // Ids and layers become JSON numbers; the parent is plain text, so an empty parent is written
    // as "" and not null.
    std::vector<JsonColumn> columns = {{"id", JsonCell::Number},
                                       {"word", JsonCell::Text},
                                       {"seed", JsonCell::Text},
                                       {"layer", JsonCell::Number}};
    if (withParent) columns.push_back({"parent", JsonCell::Text});
    return columns;
}

std::unique_ptr<RowWriter> makeJsonLinesRowWriter(std::FILE* out, std::vector<JsonColumn> columns,
                                                  RowFlush flush) {
    return std::make_unique<JsonLinesRowWriter>(out, std::move(columns), flush);
}

std::unique_ptr<RowWriter> makeStreamRowWriter(RowFormat format, std::FILE* out,
                                               std::vector<std::string> header, RowFlush flush) {
    return std::make_unique<StreamRowWriter>(format, out, std::move(header), flush);
}

std::unique_ptr<RowWriter> makeXlsxRowWriter(const std::string& path,
                                             std::vector<std::string> header,
                                             std::vector<std::size_t> numberColumns,
                                             std::vector<XlsxSheet> moreSheets) {
    // The workbook is written only at its end; a path that cannot be written fails here.
    if (std::FILE* probe = std::fopen(path.c_str(), "wb")) {
        std::fclose(probe);
    } else {
        return nullptr;
    }
    lxw_workbook* workbook = workbook_new(path.c_str());
    // A null from workbook_new gives no writer, just as a failed probe does.
    if (workbook == nullptr) return nullptr;
    return std::make_unique<XlsxRowWriter>(workbook, std::move(header), std::move(numberColumns),
                                           std::move(moreSheets));
}

}  // namespace qm
