/*
 * Generates the related-word pages of the planted-topics mode from a fixed table, and provides the
 * lookups that map words back to that table's topics. relatedWords seeds a splitmix state from the
 * keyword and the options' seed and settles the page's own topic. For each place it then draws
 * whether to stay on that topic or stray to another, and builds the word with wordOf from one more
 * draw. topicOf, topicHeads and topicWords read the same table, so any change to it moves the
 * generator and the checks together.
 */
#include "demo/planted_topics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "demo/search_vocabulary.h"
#include "demo/word_graph.h"

namespace qm {
namespace {

struct PlantedTopic {
    std::string_view name;
    // Rooted topics: every head holds the name. Others: the heads share no character.
    std::array<std::string_view, 7> heads;
    // Must not exceed the filled heads: an unfilled entry is an empty view, which topicOf would
    // find in every word and wordOf would turn into a bare aspect.
    std::size_t headCount;
};

// Rooted and unrooted topics alternate, so that any number of topics in play has both kinds.
// No word built from these tables holds the heads of two topics (tests/analysis checks every
// word of every topic).
constexpr std::array<PlantedTopic, PlantedTopicsOptions::kMaxTopics> kTopics = {{
    {"手机", {"手机", "手机壳", "手机膜"}, 3},
    {"露营", {"帐篷", "睡袋", "天幕", "炉具", "防潮垫", "登山杖", "冷藏箱"}, 7},
    {"电脑", {"电脑", "电脑包", "电脑椅"}, 3},
    {"咖啡", {"拿铁", "美式", "磨豆机", "手冲壶", "摩卡", "浓缩", "奶泡"}, 7},
    {"汽车", {"汽车", "汽车贴膜", "汽车轮胎"}, 3},
    {"宠物", {"猫粮", "狗绳", "鱼缸", "仓鼠", "鸟笼", "驱虫药", "疫苗"}, 7},
    {"旅游", {"旅游", "旅游签证", "旅游保险"}, 3},
    {"健身", {"哑铃", "跑步机", "蛋白粉", "瑜伽垫", "深蹲", "拉力器", "护腕"}, 7},
    {"英语", {"英语", "英语单词", "英语口语"}, 3},
    {"装修", {"瓷砖", "地板", "油漆", "吊顶", "橱柜", "马桶", "窗帘"}, 7},
    {"股票", {"股票", "股票开户", "股票软件"}, 3},
    {"烘焙", {"烤箱", "面粉", "黄油", "酵母", "蛋挞", "裱花袋", "模具"}, 7},
    {"游戏", {"游戏", "游戏手柄", "游戏本"}, 3},
    {"茶叶", {"龙井", "普洱", "铁观音", "紫砂壶", "白毫", "盖碗"}, 6},
}};

using search_vocabulary::kAspects;
using search_vocabulary::kQualifiers;

// Mixed into the keyword's hash so that the planted graph differs from the plain one.
constexpr std::uint64_t kPlantedBasis = 0x706C616E746564ULL;
// Bounds the search for distinct words when a page asks for more than a topic can give.
constexpr int kTriesPerWord = 8;

std::string wordOf(std::size_t topic, std::uint64_t random) {
    const PlantedTopic& planted = kTopics[topic];
    // Separate bit ranges pick the parts: the head from the whole value, the form from bits 8 up,
    // the aspect from bits 16 up and the qualifier from bits 24 up.
    std::string_view head = planted.heads[random % planted.headCount];
    std::string_view qualifier = kQualifiers[(random >> 24) % kQualifiers.size()];
    std::string_view aspect = kAspects[(random >> 16) % kAspects.size()];
    std::string word;
    // Half the forms carry no qualifier. With head 手机, qualifier 学生 and aspect 推荐, form 2 builds
    // 学生手机推荐 and form 3 builds 手机学生推荐.
    switch ((random >> 8) % 4) {
        case 2:
            word.append(qualifier).append(head);
            break;
        case 3:
            word.append(head).append(qualifier);
            break;
        default:
            word.append(head);
            break;
    }
    word.append(aspect);
    return word;
}

// A uniform number in [0, 1) from the top 53 bits.
double unitInterval(std::uint64_t random) {
    // The shift keeps 53 bits, which a double holds exactly, and scaling by 2^-53 maps them below
    // 1.
    return static_cast<double>(random >> 11) * 0x1.0p-53;
}

}  // namespace

bool PlantedTopicsOptions::valid() const {
    return topics >= 2 && topics <= kMaxTopics && noise >= 0.0 && noise <= 1.0;
}

namespace planted_topics {

std::string topicName(int topic) {
    if (topic < 0 || topic >= PlantedTopicsOptions::kMaxTopics) return {};
    return std::string(kTopics[static_cast<std::size_t>(topic)].name);
}

std::vector<std::string> seedWords(const PlantedTopicsOptions& options) {
    std::vector<std::string> seeds;
    if (!options.valid()) return seeds;
    // Invalid options, including the mode-off count 0, give no seeds.
    for (int topic = 0; topic < options.topics; ++topic) seeds.push_back(topicName(topic));
    return seeds;
}

bool isRooted(int topic) {
    return topic >= 0 && topic % 2 == 0;
}

std::vector<std::string> topicHeads(int topic) {
    std::vector<std::string> heads;
    if (topic < 0 || topic >= PlantedTopicsOptions::kMaxTopics) return heads;
    const PlantedTopic& planted = kTopics[static_cast<std::size_t>(topic)];
    for (std::size_t i = 0; i < planted.headCount; ++i) heads.emplace_back(planted.heads[i]);
    return heads;
}

std::vector<std::string> topicWords(int topic) {
    std::vector<std::string> words;
    // Each head yields 33 words per aspect (one bare and two per qualifier), so 1056 per head:
    // 7392 for a seven-head topic and 3168 for a three-head one.
    for (const std::string& head : topicHeads(topic)) {
        for (std::string_view aspect : kAspects) {
            words.push_back(head + std::string(aspect));
            for (std::string_view qualifier : kQualifiers) {
                words.push_back(std::string(qualifier) + head + std::string(aspect));
                words.push_back(head + std::string(qualifier) + std::string(aspect));
            }
        }
    }
    return words;
}

int topicOf(std::string_view word, const PlantedTopicsOptions& options) {
    if (!options.valid()) return -1;
    // Only topics in play are tried, in table order. The first whose name equals the word, or one
    // of whose heads occurs in it, wins.
    for (int topic = 0; topic < options.topics; ++topic) {
        const PlantedTopic& planted = kTopics[static_cast<std::size_t>(topic)];
        if (word == planted.name) return topic;
        for (std::size_t i = 0; i < planted.headCount; ++i) {
            if (word.find(planted.heads[i]) != std::string_view::npos) return topic;
        }
    }
    return -1;
}

std::vector<std::string> relatedWords(std::string_view keyword, int count,
                                      const PlantedTopicsOptions& options) {
    std::vector<std::string> words;
    if (count <= 0 || keyword.empty() || !options.valid()) return words;

    // The seed enters the hash basis, so the same keyword and options always give the same page,
    // while another seed gives another.
    std::uint64_t state = word_graph::hashText(keyword, kPlantedBasis ^ options.seed);
    int own = topicOf(keyword, options);
    auto topics = static_cast<std::uint64_t>(options.topics);
    auto ownTopic = own >= 0 ? static_cast<std::uint64_t>(own) : state % topics;
    auto wanted = static_cast<std::size_t>(count);
    // Every draw, kept or dropped as the keyword or a repeat, uses one of count * 8 tries; when
    // they run out, the page has fewer than count words.
    for (int tries = count * kTriesPerWord; words.size() < wanted && tries > 0; --tries) {
        std::uint64_t topic = ownTopic;
        std::uint64_t pick = word_graph::nextRandom(state);
        if (unitInterval(pick) < options.noise) {
            // Any topic but the page's own, each as likely.
            topic = (ownTopic + 1 + pick % (topics - 1)) % topics;
        }
        std::string word = wordOf(topic, word_graph::nextRandom(state));
        if (word == keyword || std::find(words.begin(), words.end(), word) != words.end()) {
            continue;
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace planted_topics
}  // namespace qm
