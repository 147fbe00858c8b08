#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The demo search service's planted-topics mode: a related-search graph whose topics are known,
// so that a grouping of a run's words can be scored against them.
//
// Each topic has a vocabulary of heads. In a rooted topic every head holds the topic's root
// ("手机", "手机壳"); in the others the heads share no character ("帐篷", "睡袋", "天幕"), so
// only the graph tells that they belong together. A word is a head with an aspect ("帐篷价格"),
// often with a qualifier before or after the head ("学生手机推荐", "手机学生推荐"); qualifiers
// and aspects are shared by every topic. A page lists words of its own topic, except that each
// place comes from another topic with the probability `noise`. Everything is a pure function of
// the keyword and the options.
struct PlantedTopicsOptions {
    int topics = 0;      // topics in play, 2 .. kMaxTopics; 0: the mode is off
    double noise = 0.1;  // share of a page's words taken from other topics, 0 .. 1
    std::uint64_t seed = 1;

    static constexpr int kMaxTopics = 14;
    [[nodiscard]] bool valid() const;
};

namespace planted_topics {

// The topic's name, which is also the seed keyword of its walk ("手机", "露营").
[[nodiscard]] std::string topicName(int topic);

// The names of the topics in play, in topic order: the seeds of a run over all of them.
[[nodiscard]] std::vector<std::string> seedWords(const PlantedTopicsOptions& options);

// Rooted topics (the even ones) hold their name in every head; the others' heads share no
// character.
[[nodiscard]] bool isRooted(int topic);
// The topic's heads, and every word it can build (for tests of the tables).
[[nodiscard]] std::vector<std::string> topicHeads(int topic);
[[nodiscard]] std::vector<std::string> topicWords(int topic);

// The planted topic of a word the mode built, or of a topic's name; -1 for any other text.
[[nodiscard]] int topicOf(std::string_view word, const PlantedTopicsOptions& options);

// The related words of `keyword`, at most `count` of them, in page order. A keyword of no
// topic gets a topic picked by its hash; the empty keyword gets none.
[[nodiscard]] std::vector<std::string> relatedWords(std::string_view keyword, int count,
                                                    const PlantedTopicsOptions& options);

}  // namespace planted_topics
}  // namespace qm
