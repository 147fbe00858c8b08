#include "collect/seed_text.h"

#include <sstream>

namespace qm {

std::vector<std::string> splitSeedText(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return pieces;
}

std::string seedTextFromLines(const std::string& fileText) {
    std::string text;
    // A byte order mark that an editor put at the start is no part of the first seed.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::istringstream lines(fileText.starts_with(kByteOrderMark)
                                 ? fileText.substr(kByteOrderMark.size())
                                 : fileText);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!first) text += "\r\n";
        text += line;
        first = false;
    }
    return text;
}

std::string seedTextFromArguments(const std::vector<std::string>& seeds) {
    std::string text;
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += seeds[i];
    }
    return text;
}

}  // namespace qm
