#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qm {

// A regular expression executed once over one subject, whose matches and capture groups are
// then read by 1-based index.
//
// Semantics follow ECMAScript's RegExp with the unicode flag: positions and lengths count
// characters, "." matches any character but a line feed, "^" and "$" match at line feeds in
// multi-line mode, "$" without it matches only at the very end, a backreference to a group
// that did not take part matches the empty text, and after an empty match a global search
// moves on by one character. Texts in and out are program text (UTF-8).
//
// An invalid pattern makes execute() return false and leaves no matches. A pattern that runs
// into the engine's match or depth limits ends the search there: the matches found before it
// are kept, and a search that found none reports none.
//
// A copy shares the results of the last execute(); execute() on either object replaces only
// that object's results. One object is used by one thread at a time. The object keeps its last
// compiled pattern, so executing the same pattern over many subjects compiles it once.
class RegexObject {
  public:
    RegexObject();
    ~RegexObject();
    RegexObject(const RegexObject& other);
    RegexObject& operator=(const RegexObject& other);
    RegexObject(RegexObject&& other) noexcept;
    RegexObject& operator=(RegexObject&& other) noexcept;

    // The text "#引号" in a pattern stands for one double quote when quotePlaceholder is set.
    static constexpr std::string_view kQuotePlaceholder = "#引号";

    // Compiles `pattern` and finds its matches in `subject` (all of them when `global`, else
    // the first). Returns true when the pattern compiled, also when nothing matched.
    bool execute(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
                 bool multiline = true, bool global = true, bool quotePlaceholder = false);

    // The pattern of the last execute() after placeholder replacement; empty before the first.
    [[nodiscard]] std::string pattern() const;

    // The subject of the last execute() with its matches replaced by `replacement`, in which
    // $1..$99 stand for a group, $& for the match, $` and $' for the text before and after it
    // and $$ for "$"; any other "$" is literal. Empty when the last execute() failed or there
    // was none.
    [[nodiscard]] std::string replace(std::string_view replacement) const;

    // The number of matches of the last execute(); 0 before the first or after a failed one.
    [[nodiscard]] int matchCount() const;
    // The text of match `matchIndex` (1-based); empty when out of range.
    [[nodiscard]] std::string matchText(int matchIndex) const;
    // The text of capture group `groupIndex` (1-based) of match `matchIndex` (1-based); empty
    // when out of range or when the group took no part in the match.
    [[nodiscard]] std::string submatchText(int matchIndex, int groupIndex) const;
    // The number of capture groups of the first match; 0 when there is no match.
    [[nodiscard]] int submatchCount() const;

  private:
    struct Result;
    struct Compiled;
    std::shared_ptr<const Result> result_;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace qm
