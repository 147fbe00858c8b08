#include "support/regex_object.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "support/text_codec.h"

namespace qm {
namespace {

// Bounds that stop a runaway pattern (nested quantifiers over a long subject) instead of
// letting it hang the collection. They are far above what a sane pattern needs on a page.
constexpr std::uint32_t kMatchLimit = 50'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackDeleter {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, CompileContextDeleter>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, JitStackDeleter>;

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The white space and line terminators of ECMAScript's \s, in the engine's own syntax (the
// engine's \s alone would leave out no-break and ideographic spaces).
constexpr std::u16string_view kSpaceMembers = u"\\t\\n\\x0b\\f\\r\\p{Zs}\\ufeff\\u2028\\u2029";

// Rewrites the escapes whose meaning differs between ECMAScript and the engine: \v is the
// vertical tab (not a class of vertical spaces) and \s / \S include the Unicode spaces.
// \S inside a character class keeps the engine's ASCII meaning.
std::u16string translatePattern(std::u16string_view pattern) {
    std::u16string out;
    out.reserve(pattern.size() + 16);
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            const char16_t next = pattern[++i];
            if (next == u'v') {
                out += u"\\x0b";
            } else if (next == u's') {
                out += inClass ? std::u16string(kSpaceMembers)
                               : u"[" + std::u16string(kSpaceMembers) + u"]";
            } else if (next == u'S' && !inClass) {
                out += u"[^" + std::u16string(kSpaceMembers) + u"]";
            } else {
                out += c;
                out += next;
            }
            continue;
        }
        if (!inClass && c == u'[') {
            inClass = true;
            out += c;
            // A "]" straight after "[" or "[^" closes an empty class, as in ECMAScript.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == u']') {
                out += pattern[++i];
                inClass = false;
            }
            continue;
        }
        if (inClass && c == u']') inClass = false;
        out += c;
    }
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t found; (found = text.find(from, pos)) != std::string_view::npos;
         pos = found + from.size()) {
        out.append(text.substr(pos, found - pos)).append(to);
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

// The outcome of one execute(): immutable, so copies of the object share it.
struct RegexObject::Result {
    std::string pattern;
    bool compiled = false;
    std::u16string subject;
    int groupCount = 0;
    // Per match, (groupCount + 1) pairs of start/end offsets; an unset group holds npos.
    std::vector<std::size_t> offsets;

    [[nodiscard]] int count() const {
        return static_cast<int>(offsets.size() / (2 * static_cast<std::size_t>(groupCount + 1)));
    }
    // The span of group `group` of match `match` (both 0-based), or false when unset.
    bool span(int match, int group, std::size_t& start, std::size_t& end) const {
        const std::size_t base =
            (static_cast<std::size_t>(match) * static_cast<std::size_t>(groupCount + 1) +
             static_cast<std::size_t>(group)) *
            2;
        start = offsets[base];
        end = offsets[base + 1];
        return start != PCRE2_UNSET && end >= start;
    }
    [[nodiscard]] std::u16string_view groupText(int match, int group) const {
        std::size_t start = 0;
        std::size_t end = 0;
        if (!span(match, group, start, end)) return {};
        return std::u16string_view(subject).substr(start, end - start);
    }
};

// The last pattern an object compiled, with the flags it was compiled with. Matching only
// reads the code, so copies may share it.
struct RegexObject::Compiled {
    std::string pattern;
    bool caseSensitive = false;
    bool multiline = false;
    CodePtr code;
};

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject& other) = default;
RegexObject& RegexObject::operator=(const RegexObject& other) = default;
RegexObject::RegexObject(RegexObject&& other) noexcept = default;
RegexObject& RegexObject::operator=(RegexObject&& other) noexcept = default;

namespace {

CodePtr compilePattern(std::u16string_view pattern, bool caseSensitive, bool multiline) {
    const CompileContextPtr context(pcre2_compile_context_create(nullptr));
    if (!context) return nullptr;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_ALT_BSUX);
    std::uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_BSUX |
                            PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                            PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    if (!caseSensitive) options |= PCRE2_CASELESS;
    if (multiline) options |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    const std::u16string translated = translatePattern(pattern);
    CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                               options, &error, &errorOffset, context.get()));
    // Without JIT (unsupported CPU, no executable memory) the interpreter still works.
    if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

}  // namespace

bool RegexObject::execute(std::string_view pattern, std::string_view subject, bool caseSensitive,
                          bool multiline, bool global, bool quotePlaceholder) {
    auto result = std::make_shared<Result>();
    result->pattern = TextCodec::repairUtf8(
        quotePlaceholder ? replaceAll(pattern, kQuotePlaceholder, "\"") : std::string(pattern));
    result_ = result;  // a failed compile still leaves the pattern readable

    if (!compiled_ || compiled_->pattern != result->pattern ||
        compiled_->caseSensitive != caseSensitive || compiled_->multiline != multiline) {
        auto compiled = std::make_shared<Compiled>();
        compiled->pattern = result->pattern;
        compiled->caseSensitive = caseSensitive;
        compiled->multiline = multiline;
        compiled->code =
            compilePattern(TextCodec::utf8ToUtf16(result->pattern), caseSensitive, multiline);
        compiled_ = std::move(compiled);
    }
    const CodePtr& code = compiled_->code;
    if (!code) return false;
    std::uint32_t captures = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    result->groupCount = static_cast<int>(captures);
    result->subject = TextCodec::utf8ToUtf16(subject);
    result->compiled = true;

    const MatchDataPtr matchData(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    const MatchContextPtr matchContext(pcre2_match_context_create(nullptr));
    // Made only when a match needs more than the JIT's own stack: creating one maps and unmaps
    // megabytes, which would cost far more than matching a short word.
    JitStackPtr jitStack;
    if (!matchData || !matchContext) return true;
    pcre2_set_match_limit(matchContext.get(), kMatchLimit);
    pcre2_set_depth_limit(matchContext.get(), kDepthLimit);
    pcre2_set_heap_limit(matchContext.get(), kHeapLimitKiB);

    const std::u16string& text = result->subject;
    const auto* textData = reinterpret_cast<PCRE2_SPTR>(text.data());
    const auto pairs = static_cast<std::size_t>(result->groupCount + 1);
    std::size_t start = 0;
    while (start <= text.size()) {
        int rc = pcre2_match(code.get(), textData, text.size(), start, PCRE2_NO_UTF_CHECK,
                             matchData.get(), matchContext.get());
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && !jitStack) {
            jitStack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
            if (jitStack) {
                pcre2_jit_stack_assign(matchContext.get(), nullptr, jitStack.get());
                rc = pcre2_match(code.get(), textData, text.size(), start, PCRE2_NO_UTF_CHECK,
                                 matchData.get(), matchContext.get());
            }
        }
        // No match, or a limit reached: either way the search ends with what it found.
        if (rc < 0) break;
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(matchData.get());
        const std::uint32_t vectorPairs = pcre2_get_ovector_count(matchData.get());
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            const bool set = pair < vectorPairs && static_cast<int>(pair) < rc;
            result->offsets.push_back(set ? vector[2 * pair] : PCRE2_UNSET);
            result->offsets.push_back(set ? vector[2 * pair + 1] : PCRE2_UNSET);
        }
        if (!global) break;
        const std::size_t end = vector[1];
        // Note: \K in a lookahead can end a match before its start; never move backwards.
        start = end > vector[0] ? end : vector[0] + 1;
        if (end <= vector[0] && start < text.size() && isHighSurrogate(text[start - 1]))
            ++start;  // step over a whole character after an empty match
    }
    return true;
}

std::string RegexObject::pattern() const {
    return result_ ? result_->pattern : std::string();
}

std::string RegexObject::replace(std::string_view replacement) const {
    if (!result_ || !result_->compiled) return {};
    const Result& result = *result_;
    const std::u16string_view subject = result.subject;
    const std::u16string with = TextCodec::utf8ToUtf16(replacement);
    std::u16string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    for (int match = 0; match < result.count(); ++match) {
        std::size_t matchStart = 0;
        std::size_t matchEnd = 0;
        result.span(match, 0, matchStart, matchEnd);
        matchEnd = std::max(matchStart, matchEnd);
        out.append(subject.substr(copied, matchStart - copied));
        for (std::size_t i = 0; i < with.size(); ++i) {
            const char16_t c = with[i];
            const char16_t next = i + 1 < with.size() ? with[i + 1] : u'\0';
            if (c != u'$' || next == u'\0') {
                out += c;
            } else if (next == u'$') {
                out += u'$';
                ++i;
            } else if (next == u'&') {
                out.append(subject.substr(matchStart, matchEnd - matchStart));
                ++i;
            } else if (next == u'`') {
                out.append(subject.substr(0, matchStart));
                ++i;
            } else if (next == u'\'') {
                out.append(subject.substr(matchEnd));
                ++i;
            } else if (next >= u'0' && next <= u'9') {
                // Two digits when they name a group, else one digit when it does, else literal.
                const int one = next - u'0';
                const char16_t third = i + 2 < with.size() ? with[i + 2] : u'\0';
                const int two = third >= u'0' && third <= u'9' ? one * 10 + (third - u'0') : -1;
                if (two >= 1 && two <= result.groupCount) {
                    out.append(result.groupText(match, two));
                    i += 2;
                } else if (one >= 1 && one <= result.groupCount) {
                    out.append(result.groupText(match, one));
                    ++i;
                } else {
                    out += c;
                }
            } else {
                out += c;
            }
        }
        copied = matchEnd;
    }
    out.append(subject.substr(copied));
    return TextCodec::utf16ToUtf8(out);
}

int RegexObject::matchCount() const {
    return result_ && result_->compiled ? result_->count() : 0;
}

std::string RegexObject::matchText(int matchIndex) const {
    if (matchIndex < 1 || matchIndex > matchCount()) return {};
    return TextCodec::utf16ToUtf8(result_->groupText(matchIndex - 1, 0));
}

std::string RegexObject::submatchText(int matchIndex, int groupIndex) const {
    if (matchIndex < 1 || matchIndex > matchCount()) return {};
    if (groupIndex < 1 || groupIndex > result_->groupCount) return {};
    return TextCodec::utf16ToUtf8(result_->groupText(matchIndex - 1, groupIndex));
}

int RegexObject::submatchCount() const {
    return matchCount() > 0 ? result_->groupCount : 0;
}

}  // namespace qm
