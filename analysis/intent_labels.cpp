/*
 * Reads intent rules from TSV text, a file or the built-in table, and labels a word by the first
 * rule whose pattern matches it. parse walks the text line by line and checks each rule's pattern
 * with a throwaway matcher, stopping at the first bad line. labelOf then runs each rule through
 * its own RegexObject, kept in matchers_, in file order. loadIntentLabels picks the rules: an
 * explicit path, else labels.tsv beside the settings file, else the built-ins.
 */
#include "analysis/intent_labels.h"

#include <filesystem>
#include <optional>

#include "collect/collect_options.h"
#include "support/file_text.h"
#include "support/text_codec.h"

namespace qm {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kLabelsFileName = "labels.tsv";

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The rule on `line`, or the reason it is none.
StatusOr<IntentRule> parseRule(std::string_view line) {
    // Only the first TAB splits: for "q\tA\tB" the label is "q" and the pattern is "A\tB".
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return Status(StatusCode::InvalidInput, "no TAB between the label and the pattern");
    }
    IntentRule rule{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))};
    if (isBlank(rule.label)) return Status(StatusCode::InvalidInput, "the label is empty");
    if (rule.pattern.empty()) return Status(StatusCode::InvalidInput, "the pattern is empty");
    // The pattern is run once against the empty string; a false return is taken as a pattern that
    // does not compile.
    RegexObject check;
    if (!check.execute(rule.pattern, "", true, false, false)) {
        return Status(StatusCode::InvalidInput,
                      "'" + rule.pattern + "' is not a valid regular expression");
    }
    return rule;
}

}  // namespace

StatusOr<IntentLabels> IntentLabels::parse(std::string_view text, const std::string& source) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    IntentLabels labels;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++lineNumber;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // start moves past the newline before any skip, so a blank or comment line still advances,
        // and a last line with no newline ends the loop at text.size().
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (isBlank(line) || line.starts_with('#')) continue;
        const auto bad = [&](const std::string& reason) {
            return Status(StatusCode::InvalidInput,
                          source + " line " + std::to_string(lineNumber) + ": " + reason);
        };
        if (!TextCodec::isValidUtf8(line)) return bad("not UTF-8 text");
        StatusOr<IntentRule> rule = parseRule(line);
        if (!rule) return bad(rule.status().text());
        rule->line = lineNumber;
        labels.rules_.push_back(std::move(*rule));
    }
    // One matcher per rule, so labelOf can index rules_ and matchers_ by the same i.
    labels.matchers_.resize(labels.rules_.size());
    return labels;
}

StatusOr<IntentLabels> IntentLabels::load(const std::string& path) {
    const std::optional<std::string> text = readFileText(path);
    if (!text) return Status(StatusCode::InvalidInput, path + ": cannot be read");
    return parse(*text, path);
}

IntentLabels IntentLabels::defaults() {
    StatusOr<IntentLabels> labels = parse(kDefaultIntentLabels, "intent_labels.tsv");
    // The built-in file is checked by its test; a bad one would leave every word unlabelled.
    return labels ? std::move(*labels) : IntentLabels();
}

std::string IntentLabels::labelOf(const std::string& word) {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        // A successful run with no match returns nothing; only a positive match count picks the
        // rule.
        if (matchers_[i].execute(rules_[i].pattern, word, true, false, false) &&
            matchers_[i].matchCount() > 0) {
            return rules_[i].label;
        }
    }
    return {};
}

std::string userIntentLabelsPath() {
    const std::string settings = collectSettingsPath();
    if (settings.empty()) return {};
    return (std::filesystem::path(settings).parent_path() / kLabelsFileName).string();
}

StatusOr<IntentLabels> loadIntentLabels(const std::string& path) {
    if (!path.empty()) return IntentLabels::load(path);
    const std::string user = userIntentLabelsPath();
    std::error_code error;
    // exists fills error instead of throwing, so a path it cannot check falls through to the
    // built-in rules.
    if (!user.empty() && std::filesystem::exists(user, error)) return IntentLabels::load(user);
    return IntentLabels::defaults();
}

}  // namespace qm
