/*
 * Assembles the demo service's HTML pages as strings and supplies the escaping they need.
 * searchPage escapes the keyword once, then appends the head and form, the hot words as script
 * data, the result entries, and the related words as script data. The keyword and every listed
 * word pass through repairUtf8, by way of escapeHtml or escapeScriptString, before they reach the
 * page.
 */
#include "demo/search_page.h"

#include <cstdio>

#include "demo/word_graph.h"

namespace qm::demo {
namespace {

// The UTF-8 bytes of U+FFFD, which repairUtf8 writes once for each rejected byte.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The number of entries written whatever minBytes is.
constexpr int kResultEntries = 6;

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
std::size_t validSequenceLength(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Leads from 0x80 to 0xC1, and from 0xF5 up, fall to the last branch: continuation bytes
    // cannot start a sequence, and 0xC0 and 0xC1 could only begin overlong forms.
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is rejected whole. Only the second byte has a
    // narrowed range; the rest must be plain continuation bytes.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// safeKeyword must already be HTML-escaped, since it goes into the entry twice unchanged.
void appendResult(std::string& page, const std::string& safeKeyword, int number) {
    page += "<div class=\"result\"><a class=\"result-title\" href=\"/article/";
    page += std::to_string(number);
    page += "\">";
    page += safeKeyword;
    page += " 的第 ";
    page += std::to_string(number);
    page += " 条结果</a><p class=\"result-abstract\">关于";
    page += safeKeyword;
    page += "的资讯、问答与视频，内容由演示服务生成，仅供测试使用。</p></div>\n";
}

void appendWordData(std::string& page, std::string_view variable,
                    const std::vector<std::string>& words) {
    page += "<script>window.";
    page += variable;
    page += "={\"data\":[";
    int rank = 1;
    for (const std::string& word : words) {
        if (rank > 1) page += ',';
        page += "{\"text\":\"";
        page += escapeScriptString(word);
        page += "\",\"gid\":\"";
        // gidOf yields only digits, so it needs no escaping. variable is written raw and so must
        // be a plain identifier.
        page += word_graph::gidOf(word);
        page += "\",\"rank\":";
        page += std::to_string(rank++);
        page += '}';
    }
    page += "]};</script>\n";
}

}  // namespace

std::string repairUtf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = validSequenceLength(text);
        if (length == 0) {
            repaired += kReplacement;
            // Skipping a single byte, not the claimed length, lets a valid sequence after a bad
            // lead survive; a three-byte sequence cut after two bytes becomes two replacements.
            length = 1;
        } else {
            repaired += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return repaired;
}

std::string escapeHtml(std::string_view text) {
    std::string escaped;
    // Bytes of multi-byte sequences are all 0x80 or above, so they never match a case and pass
    // through whole.
    for (char c : repairUtf8(text)) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string escapeScriptString(std::string_view text) {
    std::string escaped;
    for (char c : repairUtf8(text)) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

const std::vector<std::string>& hotWords() {
    static const std::vector<std::string> words = {"今日热点新闻", "热门话题榜", "实时热搜",
                                                   "本周热门视频"};
    return words;
}

std::string searchPage(const SearchPageContent& content) {
    std::string safeKeyword = escapeHtml(content.keyword);
    std::string page;
    page.reserve(content.minBytes + 4096);
    page += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">\n<title>";
    page += safeKeyword;
    page +=
        " - 演示搜索</title>\n<link rel=\"stylesheet\" href=\"/static/search.css\"></head>\n"
        "<body><div class=\"search-header\"><form action=\"/search\" method=\"get\">"
        "<input type=\"hidden\" name=\"dvpf\" value=\"pc\"><input type=\"hidden\" name=\"source\" "
        "value=\"input\"><input class=\"search-box\" name=\"keyword\" value=\"";
    page += safeKeyword;
    page += "\"><button type=\"submit\">搜索</button></form></div>\n";
    appendWordData(page, "__HOT_LIST__", hotWords());
    page += "<div class=\"result-list\">\n";
    int number = 1;
    // Six entries come first, then the next loop adds more until the page so far reaches minBytes.
    // The heading, related data and footer follow, so the finished page exceeds minBytes.
    for (; number <= kResultEntries; ++number) appendResult(page, safeKeyword, number);
    while (page.size() < content.minBytes) appendResult(page, safeKeyword, number++);
    page += "</div>\n<div class=\"related\">";
    // Without the heading, the related data still appears, but nothing marks where it starts after
    // the hot panel's data.
    if (content.withHeading) page += kRelatedHeading;
    page += "<div class=\"related-list\" id=\"related\"></div></div>\n";
    appendWordData(page, "__RELATED__", content.words);
    page +=
        "<div class=\"footer\"><span>演示搜索服务</span> <a href=\"/\">首页</a></div>\n"
        "</body></html>\n";
    return page;
}

std::string homePage() {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<title>演示搜索</title></head>\n<body><form action=\"/search\" method=\"get\">"
           "<input type=\"hidden\" name=\"dvpf\" value=\"pc\"><input type=\"hidden\" "
           "name=\"source\" value=\"input\"><input name=\"keyword\" autofocus>"
           "<button type=\"submit\">搜索</button></form></body></html>\n";
}

}  // namespace qm::demo
