/*
 * Parses settings-file text line by line. splitIniText removes a UTF-8 byte order mark and one
 * final newline, then splits at "\n". parseIniLine sorts each line into blank, comment, section,
 * setting or bad, and checkSettingValue refuses values the parser would not give back unchanged.
 * Both the parser and the check use inlineCommentStart, a ';' after a blank, so they agree on what
 * starts a comment.
 */
#include "collect/ini_text.h"

#include "support/split_text.h"
#include "support/text_codec.h"

namespace qm {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Where the inline comment of `text` begins (the blanks before its ";"); npos without one.
std::size_t inlineCommentStart(std::string_view text) {
    // The search starts at 1 because a ';' needs a blank before it. In "a  ; x" the ';' at 4
    // follows a blank, start backs up to 1, and the comment is "  ; x".
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != ';' || !isBlank(text[i - 1])) continue;
        std::size_t start = i;
        while (start > 0 && isBlank(text[start - 1])) --start;
        return start;
    }
    return std::string_view::npos;
}

}  // namespace

IniLine parseIniLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view text = trimmed(line);
    if (text.empty()) return {};
    // The line was trimmed first, so a ';' or '#' after leading blanks still marks a comment.
    if (text.front() == ';' || text.front() == '#') return {.kind = IniLine::Kind::Comment};
    if (text.front() == '[') {
        const std::size_t comment = inlineCommentStart(text);
        const std::string_view header = trimmed(text.substr(0, comment));
        // "[ collect ] ; note" gives the section collect; an opening '[' without a closing ']'
        // makes the line bad.
        if (header.size() >= 2 && header.back() == ']') {
            return {.kind = IniLine::Kind::Section,
                    .name = std::string(trimmed(header.substr(1, header.size() - 2)))};
        }
        return {.kind = IniLine::Kind::Bad};
    }
    const std::size_t separator = text.find_first_of("=:");
    if (separator == std::string_view::npos || separator == 0) return {.kind = IniLine::Kind::Bad};
    std::string_view rest = text.substr(separator + 1);
    std::string comment;
    if (const std::size_t start = inlineCommentStart(rest); start != std::string_view::npos) {
        comment = std::string(rest.substr(start));
        rest = rest.substr(0, start);
    }
    return {.kind = IniLine::Kind::Setting,
            .name = std::string(trimmed(text.substr(0, separator))),
            .value = std::string(trimmed(rest)),
            .comment = std::move(comment)};
}

IniText splitIniText(std::string_view text) {
    IniText ini;
    if (text.starts_with(TextCodec::kUtf8ByteOrderMark)) {
        ini.byteOrderMark = true;
        text.remove_prefix(TextCodec::kUtf8ByteOrderMark.size());
    }
    // Only one final newline is removed, so a file ending in a newline gets no empty last line;
    // empty text gives no lines.
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.empty()) return ini;
    for (const std::string_view line : splitText(text, "\n")) ini.lines.emplace_back(line);
    return ini;
}

Status checkSettingValue(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        return Status(StatusCode::InvalidInput, "a line break cannot be saved");
    }
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) {
        return Status(StatusCode::InvalidInput,
                      "blanks at the start or end cannot be saved (the file trims them)");
    }
    if (inlineCommentStart(value) != std::string_view::npos) {
        return Status(StatusCode::InvalidInput,
                      "a ';' after a blank cannot be saved (the file reads it as a comment)");
    }
    return {};
}

}  // namespace qm
