#pragma once

// Intent labels: which kind of search a word is (a question, a price, a comparison...), by the
// first rule of a rules file whose pattern matches the word.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex_object.h"
#include "support/status.h"

namespace qm {

// One line of a rules file: `LABEL<TAB>PATTERN`.
struct IntentRule {
    std::string label;
    std::string pattern;   // the project's regular expressions, case-sensitive, matched anywhere
    std::size_t line = 0;  // 1-based, in its file
};

// The rules file that ships with the program (data/intent_labels.tsv), built in.
extern const std::string_view kDefaultIntentLabels;

class IntentLabels {
  public:
    // The rules of a file's text: one rule a line, `LABEL<TAB>PATTERN` (the pattern is all that
    // follows the first TAB), blank lines and lines starting with "#" ignored; a BOM and CR LF
    // line ends are read too. InvalidInput "SOURCE line N: REASON" for the first bad line, and
    // then no rule at all.
    [[nodiscard]] static StatusOr<IntentLabels> parse(std::string_view text,
                                                      const std::string& source);
    // The rules of the file at `path`; InvalidInput naming it when it cannot be read.
    [[nodiscard]] static StatusOr<IntentLabels> load(const std::string& path);
    // The built-in rules.
    [[nodiscard]] static IntentLabels defaults();

    // The label of the first rule, in file order, whose pattern matches `word`; empty when
    // none does. Not for two threads at once (each rule keeps its compiled pattern).
    [[nodiscard]] std::string labelOf(const std::string& word);

    [[nodiscard]] const std::vector<IntentRule>& rules() const { return rules_; }

  private:
    std::vector<IntentRule> rules_;
    std::vector<RegexObject> matchers_;  // one per rule, so each compiles once
};

// The user's rules file: labels.tsv beside the settings file (~/.config/quillmoor/labels.tsv,
// $XDG_CONFIG_HOME when set); empty when there is no config folder.
[[nodiscard]] std::string userIntentLabelsPath();

// The rules an analysis uses: the file at `path` when one is given, else the user's
// labels.tsv when it exists, else the built-in rules. A file replaces the built-in rules
// rather than adding to them, so that its order alone decides.
[[nodiscard]] StatusOr<IntentLabels> loadIntentLabels(const std::string& path);

}  // namespace qm
