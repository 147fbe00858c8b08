// Topic groups: the planted topics found again, the same groups every time, resolution, the
// merge of small groups, the naming rule, and mentions.
#include "analysis/topic_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/planted_run.h"
#include "collect/search_extraction.h"
#include "demo/demo_search_service.h"
#include "support/regex_object.h"

namespace qm {
namespace {

bench::PlantedRun plantedRun(double noise, int topics = 5, int layers = 3) {
    bench::PlantedRunOptions options;
    options.planted.topics = topics;
    options.planted.noise = noise;
    options.planted.seed = 7;
    options.wordsPerPage = 10;
    options.layers = layers;
    return bench::walkPlantedTopics(options);
}

TopicGroups groupsOf(const TopicGroupInput& input, double resolution = kDefaultGroupResolution) {
    StatusOr<TopicGroups> groups = findTopicGroups(input, TopicGroupOptions{resolution});
    EXPECT_TRUE(groups.ok()) << groups.status().text();
    return groups.ok() ? *groups : TopicGroups{};
}

// Every row in exactly one group, the sizes counting them, no empty group.
void expectPartition(const TopicGroups& groups, std::size_t rows) {
    ASSERT_EQ(groups.groupOf.size(), rows);
    ASSERT_EQ(groups.names.size(), groups.sizes.size());
    std::vector<std::size_t> counted(groups.sizes.size(), 0);
    for (std::size_t group : groups.groupOf) {
        ASSERT_LT(group, groups.sizes.size());
        ++counted[group];
    }
    EXPECT_EQ(counted, groups.sizes);
    for (std::size_t size : groups.sizes) EXPECT_GT(size, 0u);
}

TEST(TopicGroups, SeparateTopicsAreFoundExactly) {
    bench::PlantedRun run = plantedRun(0.0);
    ASSERT_GT(run.input.words.size(), 500u);
    TopicGroups groups = groupsOf(run.input);
    expectPartition(groups, run.input.words.size());
    // One group per planted topic and one topic per group.
    std::map<int, std::set<std::size_t>> groupsOfTopic;
    std::map<std::size_t, std::set<int>> topicsOfGroup;
    for (std::size_t row = 0; row < run.input.words.size(); ++row) {
        ASSERT_GE(run.plantedTopic[row], 0) << run.input.words[row].word;
        groupsOfTopic[run.plantedTopic[row]].insert(groups.groupOf[row]);
        topicsOfGroup[groups.groupOf[row]].insert(run.plantedTopic[row]);
    }
    EXPECT_EQ(groupsOfTopic.size(), 5u);
    EXPECT_EQ(topicsOfGroup.size(), 5u);
    for (const auto& [topic, found] : groupsOfTopic) {
        EXPECT_EQ(found.size(), 1u) << planted_topics::topicName(topic);
    }
}

TEST(TopicGroups, SameInputGivesSameGroups) {
    bench::PlantedRun run = plantedRun(0.15);
    TopicGroups first = groupsOf(run.input);
    TopicGroups second = groupsOf(run.input);
    expectPartition(first, run.input.words.size());
    EXPECT_EQ(first.groupOf, second.groupOf);
    EXPECT_EQ(first.names, second.names);
    // And a second walk of the same planted service gives the same input.
    bench::PlantedRun again = plantedRun(0.15);
    EXPECT_EQ(groupsOf(again.input).groupOf, first.groupOf);
}

TEST(TopicGroups, FinerResolutionGivesAtLeastAsManyGroups) {
    bench::PlantedRun run = plantedRun(0.15);
    std::size_t previous = 0;
    for (double resolution : {kMinGroupResolution, 0.3, 1.0, 2.0, 4.0, 8.0}) {
        SCOPED_TRACE(resolution);
        TopicGroups groups = groupsOf(run.input, resolution);
        expectPartition(groups, run.input.words.size());
        EXPECT_GE(groups.names.size(), previous);
        previous = groups.names.size();
    }
    EXPECT_GT(previous, 5u);
}

TEST(TopicGroups, TwoThreadsAtOnceGetWhatEachGetsAlone) {
    // igraph keeps its random numbers per process: a grouping on another thread must not
    // change this one's.
    bench::PlantedRun first = plantedRun(0.15);
    bench::PlantedRun second = plantedRun(0.05, 4);
    TopicGroups firstAlone = groupsOf(first.input);
    TopicGroups secondAlone = groupsOf(second.input, 2.0);
    TopicGroups firstTogether;
    TopicGroups secondTogether;
    std::thread other([&] { secondTogether = groupsOf(second.input, 2.0); });
    firstTogether = groupsOf(first.input);
    other.join();
    EXPECT_EQ(firstTogether.groupOf, firstAlone.groupOf);
    EXPECT_EQ(secondTogether.groupOf, secondAlone.groupOf);
}

TEST(TopicGroups, ResolutionOutOfRangeIsRefused) {
    bench::PlantedRun run = plantedRun(0.0, 2, 1);
    for (double resolution : {0.0, -1.0, 0.01, 25.0, std::nan("")}) {
        SCOPED_TRACE(resolution);
        StatusOr<TopicGroups> groups = findTopicGroups(run.input, TopicGroupOptions{resolution});
        ASSERT_FALSE(groups.ok());
        EXPECT_EQ(groups.status().code(), StatusCode::InvalidInput);
    }
}

// A hand-made run: page words tie each row to the rows its page lists.
TopicGroupInput handMade(const std::vector<std::pair<std::string, std::size_t>>& rows,
                         const std::vector<FetchedPage>& pages) {
    TopicGroupInput input;
    for (const auto& [word, mentions] : rows) input.words.push_back(ListedWord{word, mentions});
    input.pages = pages;
    return input;
}

TEST(TopicGroups, SmallGroupsJoinTheirClosestGroupOrOther) {
    // Two tight groups of four (a*, b*), a word tied to b's group only (x), a pair tied only to
    // each other (y1, y2) and a word tied to nothing (z).
    TopicGroupInput input = handMade({{"a1", 1},
                                      {"a2", 3},
                                      {"a3", 3},
                                      {"a4", 1},
                                      {"y1", 1},
                                      {"b1", 2},
                                      {"b2", 2},
                                      {"b3", 2},
                                      {"b4", 2},
                                      {"x", 1},
                                      {"y2", 1},
                                      {"z", 0}},
                                     {{"a1", {"a2", "a3", "a4"}},
                                      {"a2", {"a1", "a3", "a4"}},
                                      {"a3", {"a1", "a2", "a4"}},
                                      {"b1", {"b2", "b3", "b4"}},
                                      {"b2", {"b1", "b3", "b4", "x"}},
                                      {"b3", {"b1", "b2", "b4"}},
                                      {"b4", {"b1", "b2", "b3"}},
                                      {"y1", {"y2"}},
                                      {"y2", {"y1"}}});
    TopicGroups groups = groupsOf(input);
    expectPartition(groups, input.words.size());
    // Groups come in the order of their earliest row, "其他" last.
    ASSERT_EQ(groups.names, (std::vector<std::string>{"a2", "b1", kOtherGroupName}));
    EXPECT_EQ(groups.groupOf, (std::vector<std::size_t>{0, 0, 0, 0, 2, 1, 1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(groups.sizes, (std::vector<std::size_t>{4, 5, 3}));
}

TEST(TopicGroups, NameIsTheMemberWithTheMostMentions) {
    struct Case {
        const char* what;
        std::vector<std::size_t> mentions;  // of w1 .. w4, one group
        std::string name;
    };
    const std::vector<Case> cases = {
        {"most mentions", {1, 2, 5, 3}, "w3"},
        {"tie: the earliest row", {1, 4, 2, 4}, "w2"},
        {"all zero: the first row", {0, 0, 0, 0}, "w1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TopicGroupInput input = handMade(
            {{"w1", c.mentions[0]},
             {"w2", c.mentions[1]},
             {"w3", c.mentions[2]},
             {"w4", c.mentions[3]}},
            {{"w1", {"w2", "w3", "w4"}}, {"w2", {"w1", "w3", "w4"}}, {"w3", {"w1", "w4"}}});
        TopicGroups groups = groupsOf(input);
        ASSERT_EQ(groups.names.size(), 1u);
        EXPECT_EQ(groups.names[0], c.name);
    }
}

TEST(TopicGroups, TopicRootPlacesAWordItsOnlyPageGetsWrong) {
    // Four topics of five words whose pages list each other; 帐篷清单 is listed only by a page
    // of 咖啡. Its root 帐篷, which the pages show to be a topic, takes it to the 帐篷 group;
    // the aspects (推荐 …), shared by every topic, pull nowhere.
    const std::vector<std::string> heads = {"帐篷", "咖啡", "手机", "电脑"};
    const std::vector<std::string> aspects = {"推荐", "价格", "品牌", "尺寸", "评测"};
    TopicGroupInput input;
    for (const std::string& head : heads) {
        for (const std::string& aspect : aspects) {
            FetchedPage page{head + aspect, {}};
            for (const std::string& other : aspects) {
                if (other != aspect) page.related.push_back(head + other);
            }
            if (page.word == "咖啡评测") page.related.push_back("帐篷清单");
            input.words.push_back(ListedWord{page.word, 4});
            input.pages.push_back(std::move(page));
        }
    }
    input.words.push_back(ListedWord{"帐篷清单", 1});
    TopicGroups groups = groupsOf(input);
    expectPartition(groups, input.words.size());
    ASSERT_EQ(groups.names,
              (std::vector<std::string>{"帐篷推荐", "咖啡推荐", "手机推荐", "电脑推荐"}));
    EXPECT_EQ(groups.groupOf.back(), 0u);
}

TEST(TopicGroups, EdgeInputs) {
    StatusOr<TopicGroups> none = findTopicGroups(TopicGroupInput{});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->groupOf.empty());
    EXPECT_TRUE(none->names.empty());

    // One word, a repeated row, a page of a word that is no row, an empty word.
    TopicGroupInput input =
        handMade({{"手机", 1}, {"手机", 1}, {"", 0}}, {{"种子", {"手机", "", "手机"}}});
    TopicGroups groups = groupsOf(input);
    expectPartition(groups, 3);
    EXPECT_EQ(groups.names, (std::vector<std::string>{kOtherGroupName}));
}

// The planted tables keep their promises: a word names one topic, the unrooted topics' heads
// share no character, and a walk's words come from the tables.
TEST(PlantedTopics, EveryWordHasOneTopic) {
    PlantedTopicsOptions all{PlantedTopicsOptions::kMaxTopics, 0.0, 1};
    for (int topic = 0; topic < all.topics; ++topic) {
        SCOPED_TRACE(planted_topics::topicName(topic));
        for (const std::string& word : planted_topics::topicWords(topic)) {
            ASSERT_EQ(planted_topics::topicOf(word, all), topic) << word;
            for (int other = 0; other < all.topics; ++other) {
                if (other == topic) continue;
                for (const std::string& head : planted_topics::topicHeads(other)) {
                    ASSERT_EQ(word.find(head), std::string::npos) << word << " holds " << head;
                }
            }
        }
        std::vector<std::string> heads = planted_topics::topicHeads(topic);
        if (planted_topics::isRooted(topic)) {
            for (const std::string& head : heads) {
                EXPECT_NE(head.find(planted_topics::topicName(topic)), std::string::npos);
            }
            continue;
        }
        // Every character here is a 3-byte UTF-8 sequence.
        std::set<std::string> seen;
        for (const std::string& head : heads) {
            ASSERT_EQ(head.size() % 3, 0u) << head;
            for (std::size_t at = 0; at < head.size(); at += 3) {
                EXPECT_TRUE(seen.insert(head.substr(at, 3)).second) << head;
            }
        }
    }
}

TEST(PlantedTopics, TheServiceServesThem) {
    DemoSearchOptions options;
    options.wordsPerPage = 10;
    options.planted = {4, 0.2, 3};
    DemoSearchService service(options);
    ASSERT_TRUE(service.start());
    RegexObject regex;
    for (const char* word : {"露营", "帐篷学生价格", "不在表里"}) {
        SCOPED_TRACE(word);
        std::vector<std::string> served =
            extractRelatedWords(fetchRelatedPart(word, {}, service.baseUrl()), regex);
        EXPECT_EQ(served, planted_topics::relatedWords(word, 10, options.planted));
        EXPECT_EQ(served.size(), 10u);
    }
    service.stop();

    for (int topics : {1, PlantedTopicsOptions::kMaxTopics + 1}) {
        options.planted.topics = topics;
        DemoSearchService refused(options);
        EXPECT_FALSE(refused.start()) << topics;
    }
}

TEST(CountMentions, CountsDistinctFirstPages) {
    std::vector<FetchedPage> pages = {
        {"种子", {"a", "b", "a"}},  // a twice in one list: once
        {"a", {"b", "c"}},
        {"种子", {"c", "d"}},  // a later copy of 种子's page: ignored
        {"b", {"b", "a"}},     // a page listing its own word counts for it
    };
    EXPECT_EQ(countMentions({"a", "b", "c", "d", "e", "种子"}, pages),
              (std::vector<std::size_t>{2, 3, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace qm
