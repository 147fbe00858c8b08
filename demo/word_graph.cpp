/*
 * Builds the plain related-search graph without storing anything: each keyword's page comes from
 * splitmix draws seeded by the FNV-1a hash of the keyword. relatedWords fixes the keyword's topic
 * with topicOf, turns each draw into a word with wordFrom, and applies the suffix rules around
 * that loop. gidOf derives each word's id from the same hash with its own basis.
 */
#include "demo/word_graph.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "demo/search_vocabulary.h"

namespace qm::word_graph {
namespace {

constexpr std::array<std::string_view, 32> kTopics = {
    "手机", "电脑", "耳机", "相机", "汽车", "旅游", "美食", "健身", "英语", "装修", "宠物",
    "游戏", "电影", "音乐", "股票", "基金", "房价", "考研", "减肥", "护肤", "摄影", "编程",
    "篮球", "足球", "钢琴", "绘画", "咖啡", "茶叶", "家电", "跑步", "露营", "烘焙"};

using search_vocabulary::kAspects;
using search_vocabulary::kQualifiers;

constexpr std::uint64_t kFnvBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
// Three in four related words stay on the keyword's own topic.
constexpr std::uint64_t kOwnTopicMask = 3;
// Bounds the search for distinct words when the page asks for more than the graph can give.
constexpr int kTriesPerWord = 8;

std::size_t topicOf(std::string_view keyword, std::uint64_t hash) {
    for (std::size_t i = 0; i < kTopics.size(); ++i) {
        // Matches prefixes in table order; a keyword shorter than a topic yields a shorter
        // substring and cannot match.
        if (keyword.substr(0, kTopics[i].size()) == kTopics[i]) return i;
    }
    return hash % kTopics.size();
}

std::string wordFrom(std::uint64_t random, std::size_t ownTopic) {
    // Bits 0-1 keep the own topic unless both are zero, and even then the other-topic pick can
    // land on the own topic. Bit 8 adds a qualifier chosen from bits 9-12, and the aspect comes
    // from bits 13 up.
    std::size_t topic = (random & kOwnTopicMask) != 0 ? ownTopic : (random >> 2) % kTopics.size();
    bool qualified = ((random >> 8) & 1) != 0;
    std::string word(kTopics[topic]);
    if (qualified) word += kQualifiers[(random >> 9) % kQualifiers.size()];
    word += kAspects[(random >> 13) % kAspects.size()];
    return word;
}

}  // namespace

std::uint64_t hashText(std::string_view text, std::uint64_t basis) {
    // Basis 0 leaves plain FNV-1a. Bytes are taken unsigned, so high bytes hash alike whatever
    // char's signedness.
    std::uint64_t hash = kFnvBasis ^ basis;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

std::uint64_t nextRandom(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::vector<std::string> relatedWords(std::string_view keyword, int count) {
    std::vector<std::string> words;
    if (count <= 0 || keyword.empty() || keyword.ends_with(kNoWordsSuffix)) return words;

    std::uint64_t state = hashText(keyword);
    std::size_t ownTopic = topicOf(keyword, state);
    auto wanted = static_cast<std::size_t>(count);
    bool withComma = keyword.ends_with(kCommaSuffix);
    // Reserves the last place for the comma word, so the page stays within count; count 1 gives
    // only the comma word.
    if (withComma) --wanted;
    if (keyword.ends_with(kSelfLoopSuffix) && words.size() < wanted) words.emplace_back(keyword);

    for (int tries = count * kTriesPerWord; words.size() < wanted && tries > 0; --tries) {
        std::string word = wordFrom(nextRandom(state), ownTopic);
        if (word == keyword || std::find(words.begin(), words.end(), word) != words.end()) {
            continue;
        }
        words.push_back(std::move(word));
    }
    if (withComma) {
        // No table entry holds a comma, so this word never duplicates an earlier one.
        std::string word(kTopics[ownTopic]);
        word += ',';
        word += kAspects[nextRandom(state) % kAspects.size()];
        words.push_back(std::move(word));
    }
    return words;
}

std::string gidOf(std::string_view word) {
    constexpr std::uint64_t kEighteenDigits = 1000000000000000000ULL;
    char digits[24];
    // A leading 7, then the remainder zero-padded to 18 digits: remainder 42 gives
    // "7000000000000000042", 19 characters plus the terminator, within 24.
    std::snprintf(digits, sizeof digits, "7%018llu",
                  static_cast<unsigned long long>(hashText(word, 0x676964) % kEighteenDigits));
    return digits;
}

}  // namespace qm::word_graph
