/*
 * Tests RegexObject, which runs a pattern over a subject and then answers queries about the
 * matches, their groups and a replacement built from them. Match and group indices start at 1, and
 * any index outside the results reads as empty text. The fixed cases cover the defaults (case
 * ignored, multi-line, all matches), invalid patterns, invalid UTF-8, runaway backtracking, and
 * copies used across threads. The last test writes a table of rows as JSON and runs a node script
 * on it. It then compares the script's output line for each row with the same fields built from
 * RegexObject.
 */
#include "support/regex_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/text_codec.h"
#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {

// Group 1 takes 1 to 30 characters between "text":" and ","gid. Because "." also matches quotes,
// entries written close together could run into one match.
constexpr std::string_view kWordPattern = "\"text\":\"(.{1,30})\",\"gid";

// --- Cases with fixed expectations ---

TEST(RegexObject, QueriesBeforeAnyExecuteAreNeutral) {
    // Before any execute, every count is 0 and every text, pattern and replacement is empty.
    const RegexObject regex;
    EXPECT_EQ(regex.matchCount(), 0);
    EXPECT_EQ(regex.submatchCount(), 0);
    EXPECT_EQ(regex.matchText(1), "");
    EXPECT_EQ(regex.submatchText(1, 1), "");
    EXPECT_EQ(regex.pattern(), "");
    EXPECT_EQ(regex.replace("x"), "");
}

TEST(RegexObject, NoMatchIsASuccessfulExecution) {
    RegexObject regex;
    // A valid pattern with no match still returns true, and replace then gives the subject
    // unchanged.
    EXPECT_TRUE(regex.execute("xyz", "abc"));
    EXPECT_EQ(regex.matchCount(), 0);
    EXPECT_EQ(regex.submatchCount(), 0);
    EXPECT_EQ(regex.replace("-"), "abc");
}

TEST(RegexObject, DefaultsIgnoreCaseAndFindAllMatches) {
    RegexObject regex;
    // The defaults find all three spellings. With caseSensitive true, only the lower-case one
    // matches.
    ASSERT_TRUE(regex.execute("word", "WORD Word word"));
    EXPECT_EQ(regex.matchCount(), 3);
    EXPECT_EQ(regex.matchText(1), "WORD");
    EXPECT_EQ(regex.matchText(3), "word");
    ASSERT_TRUE(regex.execute("word", "WORD Word word", /*caseSensitive=*/true));
    EXPECT_EQ(regex.matchCount(), 1);
    // With global false only the first match is kept. Multi-line "^w" would otherwise match at
    // both line starts.
    ASSERT_TRUE(regex.execute("^w", "word\nwire", false, /*multiline=*/true, /*global=*/false));
    EXPECT_EQ(regex.matchCount(), 1);
}

// Only a line feed ends a line: "." takes a carriage return and U+2028, unlike JavaScript.
TEST(RegexObject, DotMatchesEverythingButALineFeed) {
    RegexObject regex;
    ASSERT_TRUE(regex.execute(".+",
                              "a\rb\xE2\x80\xA8"
                              "c\nd"));
    ASSERT_EQ(regex.matchCount(), 2);
    EXPECT_EQ(regex.matchText(1),
              "a\rb\xE2\x80\xA8"
              "c");
    // "$" does not match before "\r", so in "b\r\nb" only the final "b" matches.
    ASSERT_TRUE(regex.execute("b$", "b\r\nb"));
    EXPECT_EQ(regex.matchCount(), 1);
}

TEST(RegexObject, QuotePlaceholderStandsForADoubleQuote) {
    RegexObject regex;
    // With quotePlaceholder true, each "#引号" in the pattern becomes a double quote before
    // compiling, and pattern() reports the rewritten text. Without it, the placeholder is literal,
    // and only the "yo" between placeholders matches.
    ASSERT_TRUE(regex.execute("#引号(\\w+)#引号", "say \"hi\" and #引号yo#引号", false, true, true,
                              /*quotePlaceholder=*/true));
    EXPECT_EQ(regex.pattern(), "\"(\\w+)\"");
    ASSERT_EQ(regex.matchCount(), 1);
    EXPECT_EQ(regex.submatchText(1, 1), "hi");

    ASSERT_TRUE(regex.execute("#引号(\\w+)#引号", "say \"hi\" and #引号yo#引号"));
    EXPECT_EQ(regex.pattern(), "#引号(\\w+)#引号");
    ASSERT_EQ(regex.matchCount(), 1);
    EXPECT_EQ(regex.submatchText(1, 1), "yo");
}

TEST(RegexObject, InvalidPatternLeavesNoMatches) {
    RegexObject regex;
    ASSERT_TRUE(regex.execute("a", "aaa"));
    // Each bad pattern makes execute fail and clears the results of the earlier good run.
    // pattern() still gives the rejected text.
    for (const char* bad : {"(", "[a", "a{2,1}", "*a", "(?<n>a)(?<n>b)", "\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(regex.execute(bad, "aaa"));
        EXPECT_EQ(regex.matchCount(), 0);
        EXPECT_EQ(regex.matchText(1), "");
        EXPECT_EQ(regex.replace("x"), "");
        EXPECT_EQ(regex.pattern(), bad);
    }
}

TEST(RegexObject, IndicesOutsideTheResultsGiveEmptyText) {
    RegexObject regex;
    // Over "a a" there are two matches and two groups. Group 2 never takes part, so it reads as
    // empty. Every pair in the list lies outside 1..matchCount or 1..submatchCount and also gives
    // empty text, including 1 << 30.
    ASSERT_TRUE(regex.execute("(a)(b)?", "a a"));
    ASSERT_EQ(regex.matchCount(), 2);
    EXPECT_EQ(regex.submatchCount(), 2);
    EXPECT_EQ(regex.submatchText(1, 1), "a");
    EXPECT_EQ(regex.submatchText(1, 2), "");  // group that took no part
    for (const auto& [match, group] : std::vector<std::pair<int, int>>{
             {0, 1}, {3, 1}, {-1, 1}, {1, 0}, {1, 3}, {1, -5}, {1 << 30, 1}}) {
        EXPECT_EQ(regex.submatchText(match, group), "") << match << "," << group;
    }
    EXPECT_EQ(regex.matchText(0), "");
    EXPECT_EQ(regex.matchText(3), "");
}

TEST(RegexObject, CopiesShareResultsUntilTheyExecuteAgain) {
    RegexObject source;
    ASSERT_TRUE(source.execute("\\d+", "1 22 333"));
    // The copy reads the source's results. Its own execute replaces only the copy's results, so
    // the source keeps three matches and its pattern. A moved-to object keeps the results too.
    RegexObject copy = source;
    EXPECT_EQ(copy.matchCount(), 3);
    EXPECT_EQ(copy.matchText(3), "333");
    ASSERT_TRUE(copy.execute("x", "xx"));
    EXPECT_EQ(copy.matchCount(), 2);
    EXPECT_EQ(source.matchCount(), 3);
    EXPECT_EQ(source.pattern(), "\\d+");
    RegexObject moved = std::move(source);
    EXPECT_EQ(moved.matchText(2), "22");
}

// Each collection thread has its own object; a copy's shared results may be read elsewhere.
TEST(RegexObject, ObjectsOnSeveralThreadsAndSharedCopiesAgree) {
    RegexObject shared;
    ASSERT_TRUE(shared.execute("(\\d)(\\d)", "12 34 56"));
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of shared and has its own object for the word pattern.
        // Failures go into the thread's own slot, so no counter is shared between threads.
        threads.emplace_back([t, copy = shared, &failures] {
            RegexObject own;
            for (int i = 0; i < 50; ++i) {
                const std::string word = "词" + std::to_string(t) + "-" + std::to_string(i);
                own.execute(kWordPattern, "x\"text\":\"" + word + "\",\"gid\":1");
                if (own.submatchText(1, 1) != word) ++failures[t];
                // The third match is "56", so its group 2 is "6". "$2$1" swaps each pair of
                // digits: "12 34 56" becomes "21 43 65".
                if (copy.submatchText(3, 2) != "6" || copy.replace("$2$1") != "21 43 65")
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The object keeps its last compiled pattern: the same pattern with other flags compiles anew,
// and copies that run the kept pattern on several threads share it safely.
TEST(RegexObject, TheKeptPatternServesOnlyTheSameFlags) {
    RegexObject regex;
    const struct {
        const char* pattern;
        const char* subject;
        bool caseSensitive;
        bool multiline;
        int matches;
    } cases[] = {
        {"a", "A", true, true, 0},     {"a", "A", false, true, 1},     {"a", "A", true, true, 0},
        {"^b", "a\nb", true, true, 1}, {"^b", "a\nb", true, false, 0}, {"(", "a", true, true, -1},
        {"a", "a", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + std::string(c.caseSensitive ? " cs" : "") +
                     (c.multiline ? " m" : ""));
        EXPECT_EQ(regex.execute(c.pattern, c.subject, c.caseSensitive, c.multiline),
                  c.matches >= 0);
        EXPECT_EQ(regex.matchCount(), std::max(c.matches, 0));
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // mutable lets each thread execute on its own copy. The last case left "a" compiled with
        // the same flags this call uses. Thread t expects t+1 matches over t+1 a's.
        threads.emplace_back([t, copy = regex, &failures]() mutable {
            for (int i = 0; i < 50; ++i) {
                if (!copy.execute("a", std::string(static_cast<std::size_t>(t + 1), 'a'), true) ||
                    copy.matchCount() != t + 1) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(RegexObject, InvalidUtf8InputIsRepairedBeforeMatching) {
    RegexObject regex;
    ASSERT_TRUE(regex.execute(".",
                              "a\xFF"
                              "b"));
    // "\xFF" is replaced by U+FFFD before matching, so "." takes it as one character. The second
    // of the three matches is that replacement.
    ASSERT_EQ(regex.matchCount(), 3);
    EXPECT_EQ(regex.matchText(2), "\xEF\xBF\xBD");
}

// A runaway pattern must end; what it reports is "no match" at the place it gave up.
TEST(RegexObject, CatastrophicBacktrackingEndsAsNoMatch) {
    // Forty a's and a "!" give each pattern exponentially many paths before it fails. execute must
    // still return true, with zero matches.
    const std::string subject = std::string(40, 'a') + "!";
    RegexObject regex;
    for (const char* pattern : {"(a+)+$", "(a|a)*$", "(?:a*)*b"}) {
        SCOPED_TRACE(pattern);
        EXPECT_TRUE(regex.execute(pattern, subject));
        EXPECT_EQ(regex.matchCount(), 0);
    }
}

TEST(RegexObject, DeepRepetitionOverALongSubjectDoesNotCrash) {
    const std::string subject(200000, 'a');
    RegexObject regex;
    // "(a|b)*" takes the whole 200000-character run and may add an empty match at the end, hence
    // at most 2 matches.
    EXPECT_TRUE(regex.execute("(a|b)*", subject));
    EXPECT_LE(regex.matchCount(), 2);
    // There is no "c" in the subject, so the starred group is tried across the whole run and
    // nothing matches.
    EXPECT_TRUE(regex.execute("(?:(a)|b)*c", subject));
    EXPECT_EQ(regex.matchCount(), 0);
}

// The related-words pattern as the collection uses it.
TEST(RegexObject, RelatedWordPatternTakesWordsOfUpToThirtyCharacters) {
    const std::string thirty(30, 'x');
    const std::string thirtyChinese = [] {
        std::string text;
        for (int i = 0; i < 30; ++i) text += "词";
        return text;
    }();
    // The filler keeps each entry further than 30 characters from the next one, since "."
    // also crosses quotes.
    const std::string filler = ",\"abstract\":\"" + std::string(40, '.') + "\",";
    const auto entry = [](const std::string& word) {
        return "{\"text\":\"" + word + "\",\"gid\":1}";
    };
    // Five entries should be taken, including one spelled "TEXT"/"GID", which the default
    // ignore-case finds. Thirty x's plus "y" make 31 characters, too many for group 1, so that
    // entry is skipped. Thirty Chinese characters count as 30 rather than 90 bytes, and the emoji
    // counts as one.
    const std::string page = entry("红烧肉做法") + filler + "{\"TEXT\":\"a,b\",\"GID\":2}" +
                             filler + entry(thirty + "y") + filler + entry(thirtyChinese) + filler +
                             entry("😀 word") + filler + entry("say \"hi\"");
    RegexObject regex;
    ASSERT_TRUE(regex.execute(kWordPattern, page));
    ASSERT_EQ(regex.matchCount(), 5);
    EXPECT_EQ(regex.submatchText(1, 1), "红烧肉做法");
    EXPECT_EQ(regex.submatchText(2, 1), "a,b");
    EXPECT_EQ(regex.submatchText(3, 1), thirtyChinese);
    EXPECT_EQ(regex.submatchText(4, 1), "😀 word");
    EXPECT_EQ(regex.submatchText(5, 1), "say \"hi\"");
}

TEST(RegexObject, ReplaceSubstitutesGroupsAndSpecialMarks) {
    RegexObject regex;
    // $1 and $2 insert groups. $& inserts the whole match, $` the text before it, and $' the text
    // after it. "$$" gives one "$", while "$3" (no such group), "$0" and a lone "$" stay as
    // written. With global false, only the first "a" is replaced.
    ASSERT_TRUE(regex.execute("(\\w+)@(\\w+)", "mail ann@home now"));
    EXPECT_EQ(regex.replace("<$2:$1>"), "mail <home:ann> now");
    EXPECT_EQ(regex.replace("[$`|$&|$']"), "mail [mail |ann@home| now] now");
    EXPECT_EQ(regex.replace("$$1 $3 $0 $"), "mail $1 $3 $0 $ now");
    ASSERT_TRUE(regex.execute("a", "aaa", false, true, /*global=*/false));
    EXPECT_EQ(regex.replace("b"), "baa");
}

// --- The table compared against JavaScript's RegExp ---

struct Row {
    std::string pattern;
    std::string subject;
    // These defaults mirror execute's defaults. The default replacement wraps each match in angle
    // brackets.
    bool caseSensitive = false;
    bool multiline = true;
    bool global = true;
    std::string replacement = "<$&>";
};

std::vector<Row> referenceTable() {
    const std::string nbsp = "\xC2\xA0";
    const std::string ideographicSpace = "\xE3\x80\x80";
    // Rows are filled by position, so a row that names a replacement must also spell out all three
    // flags. The last group lists patterns that both sides must reject.
    std::vector<Row> rows = {
        // flags
        {"abc", "xABCx abc"},
        {"abc", "xABCx abc", true},
        {"a", "aAa", false, true, false, "X"},
        {"é", "É é"},
        {"k", "K\xE2\x84\xAA"},  // Kelvin sign folds to k
        {"straße", "STRASSE straße"},
        // anchors with and without multi-line mode
        {"^\\w+$", "one\ntwo\nthree"},
        {"^\\w+$", "one\ntwo", false, false},
        {"^", "a\nb\n", false, true, true, "> "},
        {"$", "a\nb\n", false, true, true, "|"},
        {"x$", "x\n", false, false},
        {"x$", "x\n"},
        {"^a|b$", "ab\nab", false, false},
        {"\\bfoo\\b", "foo food foo_ foo."},
        {"\\Bo", "foo boo"},
        // classes
        {"[a-c]+", "abcdcba"},
        {"[^a-c]+", "abxyzc中文"},
        {"\\d+\\.\\d*", "v1.25 and 3."},
        {"\\s+", "a \t" + nbsp + ideographicSpace + "b\nc"},
        {"\\S+", "ab" + ideographicSpace + "cd" + nbsp + "e"},
        {"[\\s,]+", "a, " + ideographicSpace + "b"},
        {"[^\\s]+", "x" + nbsp + "y"},
        {"[^]", "ab"},
        {"[]", "ab"},
        {"\\v", "a\vb\nc\fd"},
        {"\\u4e2d", "中文"},
        {"\\u{1F600}", "x😀"},
        {"\\x41\\t", "A\tB"},
        {"\\W+", "中 文!"},
        {"[\\w-]+", "a-b_c d"},
        {"[\\]\\[]", "a[b]c"},
        // quantifiers
        {"a{2,3}", "aaaaaaa"},
        {"a{2}", "aaaaa"},
        {"a+?", "aaa"},
        {"a*", "baac", false, true, true, "-"},
        {"(?:)", "ab😀c", false, true, true, "-"},
        {"", "abc", false, true, true, "-"},
        {".{1,3}", "😀😀😀😀"},
        {"x*?", "xx", false, true, true, "-"},
        {".+", "ab\ncd"},
        {"a?", "", false, true, true, "-"},
        // groups and replacement syntax
        {"(\\d+)-(\\d+)", "10-20 30-40", false, true, true, "$2-$1 [$&] $$ $` $' $3 $0 $10 $01"},
        {"(a)|(b)", "ab", false, true, true, "[$1|$2]"},
        {"(?<year>\\d{4})-(?<m>\\d\\d)", "on 2024-05!", false, true, true, "$2/$1"},
        {"(?:ab)+", "ababab abx"},
        {"(a(b(c)))", "abc abc", false, true, true, "$3$2$1"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "abcdefghijk", false, true, true, "$11$10$1$12"},
        // alternation
        {"cat|category", "category"},
        {"红|绿|蓝", "红绿灯蓝天", false, true, true, "[$&]"},
        {"a|", "bab"},
        // backreferences
        {"(\\w)\\1", "aabbcd"},
        {"(a)?b\\1", "b ab aba"},
        {"(?<q>['\"]).*?\\k<q>", "say 'hi' and \"yo\""},
        {"(a)\\1", "aA"},
        {"(a)\\1", "aA", true},
        // lookaround
        {"foo(?=bar)", "foobar foobaz"},
        {"foo(?!bar)", "foobar foobaz"},
        {"(?<!\\$)\\b\\d+", "$10 20"},
        {"(?<=¥)\\d+", "¥100 $200"},
        // Chinese text
        {"[\\u4e00-\\u9fa5]+", "abc中文def汉字"},
        {"相关搜索(.*)", "x相关搜索ABC\n相关搜索"},
        {"(.{1,30})",
         "这是一个很长很长的中文句子，用来测试三十个字符的长度限制是否按字符计算而不是字节"},
        {std::string(kWordPattern),
         "<div>\"text\":\"北京\",\"gid\":1,\"text\":\"a,b\",\"gid\",\"text\":\"" +
             std::string(31, 'z') + "\",\"gid\"</div>",
         false, true, true, "[$1]"},
        // characters outside the BMP
        {"😀+", "😀😀a😀"},
        {"[😀-😂]", "😁x😂"},
        {"^.$", "😀\n𠀀"},
        {"[^a]", "a𠀀b"},
        // patterns both reject
        {"(", "x"},
        {"[a", "x"},
        {"a{2,1}", "x"},
        {"*a", "x"},
        {"a**", "x"},
        {"(?<n>a)(?<n>b)", "ab"},
        {"\\", "x"},
    };
    return rows;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string tableJson(const std::vector<Row>& rows) {
    std::string json = "[";
    for (const Row& row : rows) {
        // json.size() is greater than 1 only once a row has been written, so the separator goes
        // between rows.
        if (json.size() > 1) json += ",\n";
        json += "{\"pattern\":" + jsonString(row.pattern) +
                ",\"subject\":" + jsonString(row.subject) +
                ",\"caseSensitive\":" + (row.caseSensitive ? "true" : "false") +
                ",\"multiline\":" + (row.multiline ? "true" : "false") +
                ",\"global\":" + (row.global ? "true" : "false") +
                ",\"replacement\":" + jsonString(row.replacement) + "}";
    }
    return json + "]";
}

// Runs node on the reference script and returns its output; empty when it did not finish.
std::string runNode(const std::filesystem::path& input) {
    // QM_SOURCE_DIR comes from the build. The script reads the JSON file named as its argument.
    const std::string script = std::string(QM_SOURCE_DIR) + "/tests/support/regex_reference.js";
    test::ChildProcess node({"node", script, input.string()}, {.capture = test::Capture::Output});
    std::string output;
    while (const auto line = node.readLine(std::chrono::seconds(60))) output += *line + "\n";
    return node.wait() == 0 ? output : std::string();
}

std::string decodeField(const std::string& field) {
    // Fields after the third come as base64 behind a "b:" prefix. Any other form becomes "<bad
    // field>", so it shows as a mismatch.
    return field.rfind("b:", 0) == 0 ? TextCodec::base64Decode(field.substr(2)) : "<bad field>";
}

// Our result in the script's line format, decoded, so a mismatch shows readable text.
std::vector<std::string> ourResult(const Row& row) {
    RegexObject regex;
    // A rejected pattern gives the single field "0". Otherwise the fields are "1", the match
    // count, the group count, then each match's text followed by its groups, and last the
    // replacement.
    if (!regex.execute(row.pattern, row.subject, row.caseSensitive, row.multiline, row.global))
        return {"0"};
    std::vector<std::string> fields = {"1", std::to_string(regex.matchCount()),
                                       std::to_string(regex.submatchCount())};
    for (int match = 1; match <= regex.matchCount(); ++match) {
        fields.push_back(regex.matchText(match));
        for (int group = 1; group <= regex.submatchCount(); ++group)
            fields.push_back(regex.submatchText(match, group));
    }
    fields.push_back(regex.replace(row.replacement));
    return fields;
}

std::vector<std::string> referenceResult(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
        fields.push_back(fields.size() < 3 ? field : decodeField(field));
    return fields;
}

TEST(RegexObjectReference, AgreesWithJavaScriptOnTheWholeTable) {
    const std::vector<Row> rows = referenceTable();
    const test::TempDir folder;
    // An empty path means the temporary folder could not be made.
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path dir = folder.path();
    const std::filesystem::path input = dir / "table.json";
    std::ofstream(input) << tableJson(rows);
    const std::string output = runNode(input);
    ASSERT_FALSE(output.empty()) << "node did not run the reference script";

    std::istringstream lines(output);
    std::size_t index = 0;
    // Output lines and rows go in step. Extra lines fail at ASSERT_LT, and missing lines fail the
    // count check after the loop.
    for (std::string line; std::getline(lines, line); ++index) {
        ASSERT_LT(index, rows.size());
        const Row& row = rows[index];
        SCOPED_TRACE("row " + std::to_string(index) + ": /" + row.pattern + "/ on \"" +
                     row.subject + "\"");
        EXPECT_EQ(ourResult(row), referenceResult(line));
    }
    EXPECT_EQ(index, rows.size());
}

}  // namespace
}  // namespace qm
