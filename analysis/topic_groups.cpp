#include "analysis/topic_groups.h"

#include <igraph.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "analysis/word_roots.h"

namespace qm {
namespace {

// A related word's tie to its page's word weighs 1 at the top of the list and half as much ten
// places further down: the service puts the closest searches first.
constexpr double kPlaceHalving = 10.0;
// Each word is tied to each of its roots (shared with another word) through a vertex of the root,
// at most with this weight: a word that one page lists (a tie of 1 at most) goes where its
// topic's roots are when the page is off topic.
constexpr double kRootWeight = 2.0;
// A root weighs its full weight when the pages tie its words this many times more often than
// chance (its lift), nothing up to kNoWeightLift (near chance: a root shared across topics),
// and between by the logarithm of its lift.
constexpr double kFullWeightLift = 8.0;
constexpr double kNoWeightLift = 1.5;
// A root with few page ties is taken as if it had kPriorTies more at kPriorLift.
constexpr double kPriorTies = 2.0;
constexpr double kPriorLift = 2.0;
// A seed's own roots are shared by much of its walk, whatever the topic: on top of their lift
// they weigh half.
constexpr double kSeedRootFactor = 0.5;
// Groups of at most this many words are merged into their closest group.
constexpr std::size_t kSmallGroupWords = 2;
// The Leiden method visits vertices in a random order: a fixed seed makes it repeatable.
constexpr igraph_uint_t kLeidenSeed = 1;
constexpr igraph_real_t kLeidenBeta = 0.01;
// Iterate until an iteration changes nothing.
constexpr igraph_integer_t kLeidenUntilStable = -1;

struct WeightedEdge {
    igraph_integer_t from = 0;  // from < to
    igraph_integer_t to = 0;
    double weight = 0;
};

// The graph of a run: one vertex per distinct listed word (in row order), then the other words
// met on pages (seeds among them), then one per root shared by two or more listed words.
struct WordGraph {
    std::vector<igraph_integer_t> vertexOfRow;
    igraph_integer_t listedVertices = 0;
    igraph_integer_t vertexCount = 0;
    std::vector<WeightedEdge> edges;  // one per pair of vertices, sorted
};

double placeWeight(std::size_t place) {
    return 1.0 / (1.0 + static_cast<double>(place - 1) / kPlaceHalving);
}

WeightedEdge edgeBetween(igraph_integer_t a, igraph_integer_t b, double weight) {
    return a < b ? WeightedEdge{a, b, weight} : WeightedEdge{b, a, weight};
}

// Sums the weights of edges between the same two vertices; the order is the vertices'.
std::vector<WeightedEdge> mergedEdges(std::vector<WeightedEdge> edges) {
    std::stable_sort(edges.begin(), edges.end(), [](const WeightedEdge& a, const WeightedEdge& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    std::vector<WeightedEdge> merged;
    for (const WeightedEdge& edge : edges) {
        if (!merged.empty() && merged.back().from == edge.from && merged.back().to == edge.to) {
            merged.back().weight += edge.weight;
        } else {
            merged.push_back(edge);
        }
    }
    return merged;
}

void addPageEdges(const TopicGroupInput& input, WordGraph& graph,
                  std::unordered_map<std::string_view, igraph_integer_t>& vertexOf,
                  std::vector<WeightedEdge>& edges) {
    auto vertex = [&](std::string_view word) {
        auto [at, added] = vertexOf.try_emplace(word, graph.vertexCount);
        if (added) ++graph.vertexCount;
        return at->second;
    };
    std::unordered_set<std::string_view> pagesSeen;
    for (const FetchedPage& page : input.pages) {
        if (!pagesSeen.insert(page.word).second) continue;
        igraph_integer_t from = vertex(page.word);
        std::unordered_set<std::string_view> listed;
        for (std::size_t place = 1; place <= page.related.size(); ++place) {
            std::string_view related = page.related[place - 1];
            if (!listed.insert(related).second || related == page.word) continue;
            edges.push_back(edgeBetween(from, vertex(related), placeWeight(place)));
        }
    }
}

// How far the pages agree with a root: of the page ties of the root's words (both ends rows),
// the share whose other end carries the root too, against the share of rows that carry it.
// Roots that name a topic have a lift of several; roots shared across topics (an aspect such
// as "价格", a qualifier such as "学生") a lift near 1.
std::vector<double> rootLifts(const WordGraph& graph, const std::vector<WeightedEdge>& pageEdges,
                              const std::vector<std::vector<std::size_t>>& rootsOf,
                              const std::vector<std::size_t>& wordsWithRoot) {
    std::vector<double> inside(wordsWithRoot.size(), 0);
    std::vector<double> total(wordsWithRoot.size(), 0);
    auto carries = [&](igraph_integer_t word, std::size_t root) {
        const std::vector<std::size_t>& roots = rootsOf[static_cast<std::size_t>(word)];
        return std::find(roots.begin(), roots.end(), root) != roots.end();
    };
    for (const WeightedEdge& edge : pageEdges) {
        if (edge.to >= graph.listedVertices) continue;
        for (auto [end, other] : {std::pair{edge.from, edge.to}, std::pair{edge.to, edge.from}}) {
            for (std::size_t root : rootsOf[static_cast<std::size_t>(end)]) {
                total[root] += edge.weight;
                if (carries(other, root)) inside[root] += edge.weight;
            }
        }
    }
    auto rows = static_cast<double>(graph.listedVertices);
    std::vector<double> lifts;
    for (std::size_t root = 0; root < wordsWithRoot.size(); ++root) {
        double expected = static_cast<double>(wordsWithRoot[root]) / rows;
        lifts.push_back((inside[root] + kPriorTies * expected * kPriorLift) /
                        ((total[root] + kPriorTies) * expected));
    }
    return lifts;
}

double rootWeight(double lift, bool seedRoot) {
    double share = std::log(lift / kNoWeightLift) / std::log(kFullWeightLift / kNoWeightLift);
    return kRootWeight * std::clamp(share, 0.0, 1.0) * (seedRoot ? kSeedRootFactor : 1.0);
}

void addRootEdges(const TopicGroupInput& input, WordGraph& graph,
                  const std::vector<std::string_view>& listedText, WordRootSplitter& splitter,
                  std::vector<WeightedEdge>& edges) {
    std::unordered_set<std::string> seedRoots;
    for (const std::string& seed : input.seeds) {
        for (std::string& root : splitter.roots(seed)) seedRoots.insert(std::move(root));
    }
    // Roots by number, in the order met.
    std::unordered_map<std::string, std::size_t> rootNumber;
    std::vector<std::size_t> wordsWithRoot;
    std::vector<bool> seedRoot;
    std::vector<std::vector<std::size_t>> rootsOf;
    rootsOf.reserve(listedText.size());
    for (std::string_view word : listedText) {
        rootsOf.emplace_back();
        for (std::string& root : splitter.roots(word)) {
            auto [at, added] = rootNumber.try_emplace(root, wordsWithRoot.size());
            if (added) {
                wordsWithRoot.push_back(0);
                seedRoot.push_back(seedRoots.contains(root));
            }
            ++wordsWithRoot[at->second];
            rootsOf.back().push_back(at->second);
        }
    }
    std::vector<double> lifts = rootLifts(graph, edges, rootsOf, wordsWithRoot);
    std::vector<igraph_integer_t> rootVertex(wordsWithRoot.size(), -1);
    for (std::size_t word = 0; word < rootsOf.size(); ++word) {
        for (std::size_t root : rootsOf[word]) {
            // A root of one word ties it to nothing.
            if (wordsWithRoot[root] < 2) continue;
            double weight = rootWeight(lifts[root], seedRoot[root]);
            if (weight <= 0) continue;
            if (rootVertex[root] < 0) rootVertex[root] = graph.vertexCount++;
            edges.push_back(
                edgeBetween(static_cast<igraph_integer_t>(word), rootVertex[root], weight));
        }
    }
}

WordGraph buildWordGraph(const TopicGroupInput& input, WordRootSplitter& splitter) {
    WordGraph graph;
    std::unordered_map<std::string_view, igraph_integer_t> vertexOf;
    std::vector<std::string_view> listedText;
    for (const ListedWord& row : input.words) {
        auto [at, added] = vertexOf.try_emplace(row.word, graph.vertexCount);
        if (added) {
            ++graph.vertexCount;
            listedText.push_back(row.word);
        }
        graph.vertexOfRow.push_back(at->second);
    }
    graph.listedVertices = graph.vertexCount;
    std::vector<WeightedEdge> edges;
    addPageEdges(input, graph, vertexOf, edges);
    addRootEdges(input, graph, listedText, splitter, edges);
    graph.edges = mergedEdges(std::move(edges));
    return graph;
}

// igraph keeps its random numbers, error handler and clean-up stack per process (this build is
// not thread-safe): every use holds this lock.
std::mutex& igraphLock() {
    static std::mutex lock;
    return lock;
}

// While it lives, an igraph error returns its code instead of ending the process, and warnings
// are not printed.
class QuietIgraph {
  public:
    QuietIgraph()
        : errorHandler_(igraph_set_error_handler(igraph_error_handler_ignore)),
          warningHandler_(igraph_set_warning_handler(igraph_warning_handler_ignore)) {}
    ~QuietIgraph() {
        igraph_set_error_handler(errorHandler_);
        igraph_set_warning_handler(warningHandler_);
    }
    QuietIgraph(const QuietIgraph&) = delete;
    QuietIgraph& operator=(const QuietIgraph&) = delete;

  private:
    igraph_error_handler_t* errorHandler_;
    igraph_warning_handler_t* warningHandler_;
};

class RealVector {
  public:
    explicit RealVector(igraph_integer_t size) {
        made_ = igraph_vector_init(&vector_, size) == IGRAPH_SUCCESS;
    }
    ~RealVector() {
        if (made_) igraph_vector_destroy(&vector_);
    }
    RealVector(const RealVector&) = delete;
    RealVector& operator=(const RealVector&) = delete;
    [[nodiscard]] bool made() const { return made_; }
    igraph_vector_t* get() { return &vector_; }

  private:
    igraph_vector_t vector_{};
    bool made_ = false;
};

class IntegerVector {
  public:
    explicit IntegerVector(igraph_integer_t size) {
        made_ = igraph_vector_int_init(&vector_, size) == IGRAPH_SUCCESS;
    }
    ~IntegerVector() {
        if (made_) igraph_vector_int_destroy(&vector_);
    }
    IntegerVector(const IntegerVector&) = delete;
    IntegerVector& operator=(const IntegerVector&) = delete;
    [[nodiscard]] bool made() const { return made_; }
    igraph_vector_int_t* get() { return &vector_; }

  private:
    igraph_vector_int_t vector_{};
    bool made_ = false;
};

class UndirectedGraph {
  public:
    UndirectedGraph(IntegerVector& ends, igraph_integer_t vertices) {
        made_ = igraph_create(&graph_, ends.get(), vertices, IGRAPH_UNDIRECTED) == IGRAPH_SUCCESS;
    }
    ~UndirectedGraph() {
        if (made_) igraph_destroy(&graph_);
    }
    UndirectedGraph(const UndirectedGraph&) = delete;
    UndirectedGraph& operator=(const UndirectedGraph&) = delete;
    [[nodiscard]] bool made() const { return made_; }
    const igraph_t* get() const { return &graph_; }

  private:
    igraph_t graph_{};
    bool made_ = false;
};

Status igraphFailure(const char* what, igraph_error_t error) {
    return Status(StatusCode::InvalidInput,
                  std::string("topic groups: ") + what + ": " + igraph_strerror(error));
}

// The community of each vertex: Leiden's method with the modularity objective (vertex weights
// the vertices' strengths, resolution divided by twice the total weight).
StatusOr<std::vector<igraph_integer_t>> findCommunities(const WordGraph& graph, double resolution) {
    std::vector<igraph_integer_t> community(static_cast<std::size_t>(graph.vertexCount));
    if (graph.edges.empty()) {
        for (std::size_t v = 0; v < community.size(); ++v) {
            community[v] = static_cast<igraph_integer_t>(v);
        }
        return community;
    }
    auto edgeCount = static_cast<igraph_integer_t>(graph.edges.size());
    std::lock_guard lock(igraphLock());
    QuietIgraph quiet;
    IntegerVector ends(2 * edgeCount);
    RealVector weights(edgeCount);
    RealVector strengths(graph.vertexCount);
    IntegerVector membership(graph.vertexCount);
    if (!ends.made() || !weights.made() || !strengths.made() || !membership.made()) {
        return igraphFailure("vectors", IGRAPH_ENOMEM);
    }
    for (igraph_integer_t i = 0; i < edgeCount; ++i) {
        const WeightedEdge& edge = graph.edges[static_cast<std::size_t>(i)];
        VECTOR(*ends.get())[2 * i] = edge.from;
        VECTOR(*ends.get())[2 * i + 1] = edge.to;
        VECTOR(*weights.get())[i] = edge.weight;
    }
    UndirectedGraph words(ends, graph.vertexCount);
    if (!words.made()) return igraphFailure("graph", IGRAPH_ENOMEM);
    igraph_error_t error = igraph_strength(words.get(), strengths.get(), igraph_vss_all(),
                                           IGRAPH_ALL, IGRAPH_LOOPS, weights.get());
    if (error != IGRAPH_SUCCESS) return igraphFailure("strengths", error);
    double twiceTotal = igraph_vector_sum(strengths.get());
    igraph_rng_seed(igraph_rng_default(), kLeidenSeed);
    igraph_integer_t clusters = 0;
    igraph_real_t quality = 0;
    error = igraph_community_leiden(words.get(), weights.get(), strengths.get(),
                                    resolution / twiceTotal, kLeidenBeta, false, kLeidenUntilStable,
                                    membership.get(), &clusters, &quality);
    if (error != IGRAPH_SUCCESS) return igraphFailure("communities", error);
    for (std::size_t v = 0; v < community.size(); ++v) {
        community[v] = VECTOR(*membership.get())[static_cast<igraph_integer_t>(v)];
    }
    return community;
}

// Small communities join the large one they are most tied to (ties: the one with the earlier
// first row); those tied to none go to "其他". Returns the group of each row.
TopicGroups groupsFrom(const TopicGroupInput& input, const WordGraph& graph,
                       const std::vector<igraph_integer_t>& community) {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t communities = 0;
    for (igraph_integer_t c : community) {
        communities = std::max(communities, static_cast<std::size_t>(c) + 1);
    }
    auto communityOf = [&](igraph_integer_t vertex) {
        return static_cast<std::size_t>(community[static_cast<std::size_t>(vertex)]);
    };
    std::vector<std::size_t> listedWords(communities, 0);
    for (igraph_integer_t v = 0; v < graph.listedVertices; ++v) ++listedWords[communityOf(v)];
    std::vector<std::size_t> firstRow(communities, kNone);
    for (std::size_t row = graph.vertexOfRow.size(); row-- > 0;) {
        firstRow[communityOf(graph.vertexOfRow[row])] = row;
    }
    auto large = [&](std::size_t c) { return listedWords[c] > kSmallGroupWords; };

    std::vector<std::unordered_map<std::size_t, double>> ties(communities);
    for (const WeightedEdge& edge : graph.edges) {
        std::size_t a = communityOf(edge.from);
        std::size_t b = communityOf(edge.to);
        if (a == b) continue;
        if (!large(a) && large(b)) ties[a][b] += edge.weight;
        if (!large(b) && large(a)) ties[b][a] += edge.weight;
    }
    std::vector<std::size_t> joins(communities, kNone);  // the large community, or kNone
    for (std::size_t c = 0; c < communities; ++c) {
        if (large(c)) {
            joins[c] = c;
            continue;
        }
        double best = 0;
        for (const auto& [other, weight] : ties[c]) {
            if (weight > best ||
                (weight == best && joins[c] != kNone && firstRow[other] < firstRow[joins[c]])) {
                best = weight;
                joins[c] = other;
            }
        }
    }

    // Groups in the order of their earliest row, "其他" last.
    std::size_t rows = input.words.size();
    std::vector<std::size_t> groupOfCommunity(communities, kNone);
    std::size_t groupCount = 0;
    TopicGroups groups;
    groups.groupOf.assign(rows, kNone);
    for (std::size_t row = 0; row < rows; ++row) {
        std::size_t joined = joins[communityOf(graph.vertexOfRow[row])];
        if (joined == kNone) continue;
        if (groupOfCommunity[joined] == kNone) groupOfCommunity[joined] = groupCount++;
        groups.groupOf[row] = groupOfCommunity[joined];
    }
    std::size_t otherGroup = kNone;
    for (std::size_t& group : groups.groupOf) {
        if (group != kNone) continue;
        if (otherGroup == kNone) otherGroup = groupCount++;
        group = otherGroup;
    }
    groups.sizes.assign(groupCount, 0);

    std::vector<std::size_t> namedBy(groupCount, kNone);
    for (std::size_t row = 0; row < rows; ++row) {
        std::size_t group = groups.groupOf[row];
        ++groups.sizes[group];
        std::size_t& name = namedBy[group];
        if (name == kNone || input.words[row].mentions > input.words[name].mentions) name = row;
    }
    for (std::size_t group = 0; group < namedBy.size(); ++group) {
        groups.names.push_back(group == otherGroup ? std::string(kOtherGroupName)
                                                   : input.words[namedBy[group]].word);
    }
    return groups;
}

}  // namespace

std::vector<std::size_t> countMentions(const std::vector<std::string>& words,
                                       const std::vector<FetchedPage>& pages) {
    std::unordered_map<std::string_view, std::size_t> mentions;
    std::unordered_set<std::string_view> pagesSeen;
    for (const FetchedPage& page : pages) {
        if (!pagesSeen.insert(page.word).second) continue;
        std::unordered_set<std::string_view> listed;
        for (const std::string& related : page.related) {
            if (listed.insert(related).second) ++mentions[related];
        }
    }
    std::vector<std::size_t> counts;
    counts.reserve(words.size());
    for (const std::string& word : words) {
        auto found = mentions.find(word);
        counts.push_back(found == mentions.end() ? 0 : found->second);
    }
    return counts;
}

StatusOr<TopicGroups> findTopicGroups(const TopicGroupInput& input,
                                      const TopicGroupOptions& options) {
    if (!(options.resolution >= kMinGroupResolution && options.resolution <= kMaxGroupResolution)) {
        return Status(StatusCode::InvalidInput, "group resolution must be between 0.05 and 20");
    }
    if (input.words.empty()) return TopicGroups{};
    WordRootSplitter splitter;
    if (!splitter.ok()) {
        return Status(StatusCode::InvalidInput, "topic groups: ICU's word breaker is missing");
    }
    WordGraph graph = buildWordGraph(input, splitter);
    StatusOr<std::vector<igraph_integer_t>> community = findCommunities(graph, options.resolution);
    if (!community) return community.status();
    return groupsFrom(input, graph, *community);
}

}  // namespace qm
