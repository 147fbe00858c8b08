#pragma once

#include <cstdio>
#include <string>

#include "app/keyword_collector.h"

namespace qm {

enum class RowFormat { Tsv, Csv };

// Quotes one CSV field as RFC 4180 asks: only when it holds a comma, quote or line break.
std::string csvField(const std::string& text);

// The collection run's view on a terminal: rows go to `rows` as they are listed, every status
// text and error to `messages`, each on a line of its own.
class StreamCollectorView final : public CollectorView {
  public:
    StreamCollectorView(std::string keywordText, std::string layerText, std::FILE* rows,
                        std::FILE* messages, RowFormat format);

    std::string keywordText() override { return keywordText_; }
    std::string layerText() override { return layerText_; }
    void clearRows() override;
    void appendRow(const std::vector<std::string>& cells) override;
    int rowCount() override { return rowCount_; }
    void scrollToEnd() override {}
    void setStatus(const std::string& text) override;
    void enableStart() override {}
    void showError(const std::string& text) override;

    [[nodiscard]] const std::string& lastStatus() const { return lastStatus_; }
    [[nodiscard]] bool errorShown() const { return errorShown_; }

  private:
    std::string keywordText_;
    std::string layerText_;
    std::FILE* rows_;
    std::FILE* messages_;
    RowFormat format_;
    int rowCount_ = 0;
    bool headerWritten_ = false;
    std::string lastStatus_;
    bool errorShown_ = false;
};

}  // namespace qm
