// Topic groups scored against the planted topics of the demo search service, beside a
// text-only baseline, over the noise share and the group resolution; and the time to group a
// 100,000-word run (bench/README.md). Prints Markdown tables.
#include <igraph.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/topic_groups.h"
#include "analysis/word_roots.h"
#include "bench/planted_run.h"
#include "bench/sample_figures.h"
#include "demo/word_graph.h"

namespace {

using qm::bench::Clock;

// The figures of one grouping against the planted topics. In the sweep figures, adjustedRand and
// purity are means over the seeds, while groups holds a mean count cut to a whole number.
struct Score {
    double adjustedRand = 0;
    double purity = 0;
    std::size_t groups = 0;
};

// Holds labels as the igraph integer vector that igraph_compare_communities takes. The vector is
// destroyed only if its init succeeded, and copying is deleted so two objects never destroy the
// same storage.
class Membership {
  public:
    explicit Membership(const std::vector<std::size_t>& labels) {
        made_ = igraph_vector_int_init(&vector_, static_cast<igraph_integer_t>(labels.size())) ==
                IGRAPH_SUCCESS;
        for (std::size_t i = 0; made_ && i < labels.size(); ++i) {
            VECTOR(vector_)
            [static_cast<igraph_integer_t>(i)] = static_cast<igraph_integer_t>(labels[i]);
        }
    }
    ~Membership() {
        if (made_) igraph_vector_int_destroy(&vector_);
    }
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;
    const igraph_vector_int_t* get() const { return &vector_; }

  private:
    igraph_vector_int_t vector_{};
    bool made_ = false;
};

// Adjusted Rand index (igraph's) and purity: the share of rows whose group's most common
// planted topic is their own.
Score scoreOf(const std::vector<std::size_t>& groups, const std::vector<int>& planted) {
    Score score;
    std::vector<std::size_t> truth(planted.begin(), planted.end());
    Membership found(groups);
    Membership expected(truth);
    igraph_real_t adjustedRand = 0;
    // Compares two partitions of the same rows: the index is 1 when they agree exactly and near 0
    // when they agree no more than chance.
    igraph_compare_communities(found.get(), expected.get(), &adjustedRand,
                               IGRAPH_COMMCMP_ADJUSTED_RAND);
    score.adjustedRand = adjustedRand;
    // For each found group, this counts its rows per planted topic, and each group adds its
    // largest count to agreeing. Example: a group whose rows carry topics 3, 3 and 5 adds 2.
    std::map<std::size_t, std::map<int, std::size_t>> topicsOfGroup;
    for (std::size_t row = 0; row < groups.size(); ++row)
        ++topicsOfGroup[groups[row]][planted[row]];
    std::size_t agreeing = 0;
    for (const auto& [group, topics] : topicsOfGroup) {
        std::size_t most = 0;
        for (const auto& [topic, count] : topics) most = std::max(most, count);
        agreeing += most;
    }
    // An empty run scores 0 instead of dividing by zero.
    score.purity = groups.empty() ? 0 : static_cast<double>(agreeing) / groups.size();
    score.groups = topicsOfGroup.size();
    return score;
}

// The text-only baseline: words with the same first root in one group (a word without roots
// is a group of its own text).
std::vector<std::size_t> firstRootGroups(const qm::TopicGroupInput& input) {
    qm::WordRootSplitter splitter;
    std::unordered_map<std::string, std::size_t> groupOfRoot;
    std::vector<std::size_t> groups;
    for (const qm::ListedWord& row : input.words) {
        std::vector<std::string> roots = splitter.roots(row.word);
        std::string key = roots.empty() ? row.word : roots.front();
        // The argument groupOfRoot.size() is taken before any insert, so a new key gets the next
        // number and a known key keeps its own. Roots a, b, a give groups 0, 1, 0.
        groups.push_back(groupOfRoot.try_emplace(key, groupOfRoot.size()).first->second);
    }
    return groups;
}

// With the defaults, 6 noise shares × 3 seeds make 18 planted runs, and each run is grouped at all
// 7 resolutions and by the baseline.
struct Sweep {
    std::vector<double> noises = {0.0, 0.05, 0.10, 0.15, 0.20, 0.30};
    std::vector<double> resolutions = {0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0};
    std::vector<std::uint64_t> seeds = {1, 2, 3};
    int topics = 12;
    int wordsPerPage = 10;
    int layers = 3;
};

// Means over the planted seeds, per noise: the baseline and each resolution.
struct SweepFigures {
    std::vector<Score> baseline;             // per noise
    std::vector<std::vector<Score>> groups;  // per noise, per resolution
    std::vector<std::size_t> rows;           // per noise: mean rows of a run
};

// With share = 1 / seeds, summing over the seeds gives the mean: 0.9, 0.8 and 0.7 over three seeds
// add up to 0.8. Group counts are whole numbers, so they are summed here and divided once in
// runSweep.
void addTo(Score& sum, const Score& score, double share) {
    sum.adjustedRand += score.adjustedRand * share;
    sum.purity += score.purity * share;
    sum.groups += score.groups;
}

SweepFigures runSweep(const Sweep& sweep) {
    SweepFigures figures;
    double share = 1.0 / static_cast<double>(sweep.seeds.size());
    for (double noise : sweep.noises) {
        Score baseline;
        std::vector<Score> byResolution(sweep.resolutions.size());
        std::size_t rows = 0;
        for (std::uint64_t seed : sweep.seeds) {
            qm::bench::PlantedRunOptions options;
            options.planted = {sweep.topics, noise, seed};
            options.wordsPerPage = sweep.wordsPerPage;
            options.layers = sweep.layers;
            qm::bench::PlantedRun run = qm::bench::walkPlantedTopics(options);
            rows += run.input.words.size();
            addTo(baseline, scoreOf(firstRootGroups(run.input), run.plantedTopic), share);
            for (std::size_t r = 0; r < sweep.resolutions.size(); ++r) {
                qm::StatusOr<qm::TopicGroups> groups =
                    qm::findTopicGroups(run.input, qm::TopicGroupOptions{sweep.resolutions[r]});
                // A failed grouping is reported and skipped, so the mean for that resolution lacks
                // this seed's share, which then counts as zero.
                if (!groups) {
                    std::fprintf(stderr, "topic groups failed: %s\n",
                                 groups.status().text().c_str());
                    continue;
                }
                addTo(byResolution[r], scoreOf(groups->groupOf, run.plantedTopic), share);
            }
        }
        // Integer division: counts of 13, 12 and 12 over three seeds give 12.
        baseline.groups /= sweep.seeds.size();
        for (Score& score : byResolution) score.groups /= sweep.seeds.size();
        figures.baseline.push_back(baseline);
        figures.groups.push_back(byResolution);
        figures.rows.push_back(rows / sweep.seeds.size());
    }
    return figures;
}

// measure points to one double member of Score, so the same code prints the adjusted Rand table
// and the purity table from one set of figures.
void printTable(const Sweep& sweep, const SweepFigures& figures, const char* title,
                double Score::*measure) {
    std::printf("\n%s\n\n| noise | rows | baseline |", title);
    for (double resolution : sweep.resolutions) std::printf(" %.2f |", resolution);
    std::printf("\n|---|---|---|");
    // One separator cell per resolution, so the Markdown rule has as many columns as the header.
    for (std::size_t r = 0; r < sweep.resolutions.size(); ++r) std::printf("---|");
    std::printf("\n");
    for (std::size_t n = 0; n < sweep.noises.size(); ++n) {
        std::printf("| %.0f %% | %zu | %.3f |", sweep.noises[n] * 100, figures.rows[n],
                    figures.baseline[n].*measure);
        for (const Score& score : figures.groups[n]) std::printf(" %.3f |", score.*measure);
        std::printf("\n");
    }
}

void printGroupCounts(const Sweep& sweep, const SweepFigures& figures) {
    std::printf("\nGroups (planted topics: %d)\n\n| noise | baseline |", sweep.topics);
    for (double resolution : sweep.resolutions) std::printf(" %.2f |", resolution);
    std::printf("\n|---|---|");
    for (std::size_t r = 0; r < sweep.resolutions.size(); ++r) std::printf("---|");
    std::printf("\n");
    for (std::size_t n = 0; n < sweep.noises.size(); ++n) {
        std::printf("| %.0f %% | %zu |", sweep.noises[n] * 100, figures.baseline[n].groups);
        for (const Score& score : figures.groups[n]) std::printf(" %zu |", score.groups);
        std::printf("\n");
    }
}

// A run of `words` rows in topics of 500: a page for every fifth row lists ten words, 85 % of
// its own topic; the words are planted words with a number that makes each one distinct.
qm::TopicGroupInput largeRun(std::size_t words) {
    constexpr std::size_t kTopicWords = 500;
    constexpr int kListed = 10;
    constexpr std::uint64_t kNoiseIn100 = 15;
    qm::PlantedTopicsOptions planted{qm::PlantedTopicsOptions::kMaxTopics, 0.0, 1};
    std::vector<std::string> seeds = qm::planted_topics::seedWords(planted);
    qm::TopicGroupInput input;
    input.seeds = seeds;
    // Rounded up: 100,000 words make 200 topics, and 100,200 words make 201, the last of them with
    // 200 rows.
    std::size_t topics = (words + kTopicWords - 1) / kTopicWords;
    std::vector<std::vector<std::string>> textsOfSeed;
    for (const std::string& seed : seeds) {
        textsOfSeed.push_back(qm::planted_topics::relatedWords(seed, 30, planted));
    }
    for (std::size_t i = 0; i < words; ++i) {
        // Row i belongs to topic i / 500. Its text comes from the seed lists in turn, wrapping
        // past the last seed, and appending i makes every text distinct.
        const std::vector<std::string>& texts = textsOfSeed[(i / kTopicWords) % seeds.size()];
        input.words.push_back(qm::ListedWord{texts[i % texts.size()] + std::to_string(i), 0});
    }
    std::uint64_t state = 1;
    for (std::size_t i = 0; i < words; i += 5) {
        // A page is made for every fifth row and named by that row's text, so 100,000 words give
        // 20,000 pages.
        qm::FetchedPage page{input.words[i].word, {}};
        std::size_t topic = i / kTopicWords;
        for (int k = 0; k < kListed; ++k) {
            std::uint64_t random = qm::word_graph::nextRandom(state);
            // Each listed word draws one random number. If it is below 15 of 100, random >> 8
            // picks a topic, which can be the page's own; otherwise the page's own topic is used.
            // The bits from 24 up pick a row within that topic.
            std::size_t other = random % 100 < kNoiseIn100 ? (random >> 8) % topics : topic;
            std::size_t row =
                std::min(words - 1, other * kTopicWords + (random >> 24) % kTopicWords);
            page.related.push_back(input.words[row].word);
        }
        input.pages.push_back(std::move(page));
    }
    std::vector<std::string> texts;
    for (const qm::ListedWord& row : input.words) texts.push_back(row.word);
    // Mentions can be counted only once all pages exist; the rows were built with 0 and take their
    // counts by index.
    std::vector<std::size_t> mentions = qm::countMentions(texts, input.pages);
    for (std::size_t i = 0; i < words; ++i) input.words[i].mentions = mentions[i];
    return input;
}

// The CPU time of the calling thread: what the grouping costs whatever else the machine runs.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Converts seconds and nanoseconds to milliseconds: 2 s and 500,000,000 ns give 2500 ms.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void printLargeRunTime(std::size_t words, int rounds) {
    // The input is built once, outside the timed rounds; each round times wall clock and thread
    // CPU around findTopicGroups alone.
    qm::TopicGroupInput input = largeRun(words);
    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::size_t groups = 0;
    for (int round = 0; round < rounds; ++round) {
        double cpuStart = threadCpuMs();
        Clock::time_point start = Clock::now();
        qm::StatusOr<qm::TopicGroups> found = qm::findTopicGroups(input);
        times.push_back(qm::bench::ms(Clock::now() - start));
        cpuTimes.push_back(threadCpuMs() - cpuStart);
        // A failed round still adds its times and keeps the group count of the last round that
        // succeeded.
        if (found) groups = found->names.size();
    }
    // With three rounds the median is sample min(2, 1.5 cut to 1), the middle one, and quantile
    // 1.0 gives index min(2, 3) = 2, the slowest.
    std::printf(
        "\nGrouping %zu words (%zu pages), %d rounds: wall median %.0f ms, slowest %.0f ms; "
        "CPU of the thread median %.0f ms; %zu groups\n",
        words, input.pages.size(), rounds, qm::bench::quantile(times, 0.5),
        qm::bench::quantile(times, 1.0), qm::bench::quantile(cpuTimes, 0.5), groups);
}

int usage() {
    std::fputs(
        "Usage: topic_groups_bench [--topics N] [--seeds N] [--words N] [--rounds N]\n"
        "  --topics N  planted topics in play, 2 to 14 (default 12)\n"
        "  --seeds N   planted graphs per figure, averaged (default 3)\n"
        "  --words N   words of the timed run (default 100000; 0 skips it)\n"
        "  --rounds N  timed rounds (default 3)\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Sweep sweep;
    std::size_t words = 100000;
    int rounds = 3;
    // Arguments come in flag-value pairs. The loop stops before a flag without a value, and the
    // check after the loop rejects an even argc, so "--seeds" alone prints the usage.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view value = argv[i + 1];
        std::size_t number = 0;
        // from_chars into an unsigned type refuses a sign, and the end check refuses trailing text
        // such as "5x".
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size()) return usage();
        // A value out of range falls to the else branch, so --topics 1 prints the usage just as an
        // unknown flag does.
        if (std::strcmp(argv[i], "--topics") == 0 && number >= 2 &&
            number <= qm::PlantedTopicsOptions::kMaxTopics) {
            sweep.topics = static_cast<int>(number);
        } else if (std::strcmp(argv[i], "--seeds") == 0 && number >= 1) {
            sweep.seeds.clear();
            for (std::size_t seed = 1; seed <= number; ++seed) sweep.seeds.push_back(seed);
        } else if (std::strcmp(argv[i], "--words") == 0) {
            words = number;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && number >= 1) {
            rounds = static_cast<int>(number);
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0) return usage();

    std::printf("Planted topics: %d, %d words a page, %d layers, mean of %zu planted graphs\n",
                sweep.topics, sweep.wordsPerPage, sweep.layers, sweep.seeds.size());
    // All three tables read the same figures, so the sweep runs once before any printing.
    SweepFigures figures = runSweep(sweep);
    printTable(sweep, figures, "Adjusted Rand index (columns: group-resolution)",
               &Score::adjustedRand);
    printTable(sweep, figures, "Purity (columns: group-resolution)", &Score::purity);
    printGroupCounts(sweep, figures);
    if (words > 0) printLargeRunTime(words, rounds);
    return 0;
}
