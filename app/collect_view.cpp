#include "app/collect_view.h"

namespace qm {
namespace {
constexpr const char* kCsvHeader = "ID,今日头条相关词,关键词,层数";

void writeLine(std::FILE* out, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}
}  // namespace

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

StreamCollectorView::StreamCollectorView(std::string keywordText, std::string layerText,
                                         std::FILE* rows, std::FILE* messages, RowFormat format)
    : keywordText_(std::move(keywordText)),
      layerText_(std::move(layerText)),
      rows_(rows),
      messages_(messages),
      format_(format) {}

void StreamCollectorView::clearRows() {
    // Rows already printed stay printed; numbering starts again as in the window's list.
    rowCount_ = 0;
    if (format_ == RowFormat::Csv && !headerWritten_) {
        writeLine(rows_, std::string(kCsvHeader) + "\r");  // RFC 4180 lines end in CRLF
        headerWritten_ = true;
    }
}

void StreamCollectorView::appendRow(const std::vector<std::string>& cells) {
    ++rowCount_;
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += format_ == RowFormat::Csv ? ',' : '\t';
        line += format_ == RowFormat::Csv ? csvField(cells[i]) : cells[i];
    }
    if (format_ == RowFormat::Csv) line += '\r';
    writeLine(rows_, line);
}

void StreamCollectorView::setStatus(const std::string& text) {
    lastStatus_ = text;
    writeLine(messages_, text);
}

void StreamCollectorView::showError(const std::string& text) {
    errorShown_ = true;
    writeLine(messages_, text);
}

}  // namespace qm
