#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/planted_topics.h"

namespace qm {

// What went wrong, on purpose, with one search request.
enum class DemoFailure {
    none,
    serverError,     // "500 Internal Server Error"
    dropped,         // the connection is closed partway through the answer's head
    missingHeading,  // a normal page, but without the related-searches heading
    verification,    // sent to the verification page (verifyAfter)
    // The connection is closed before any byte of the answer: the client sees an empty reply.
    closedBeforeHead,
    // No answer: the connection stays open until the client gives up or holdFor has passed, so
    // the client sees its own time-out.
    heldBack,
};

// The first `times` search requests for `keyword` fail as `kind` says; later ones are
// answered as usual (kAlways: every one fails). Kinds: closedBeforeHead, serverError, heldBack,
// dropped or missingHeading.
struct DemoPlannedFailure {
    std::string keyword{};  // decoded UTF-8, as the search request carries it
    DemoFailure kind = DemoFailure::serverError;
    std::uint64_t times = 1;

    static constexpr std::uint64_t kAlways = UINT64_MAX;
};

struct DemoSearchOptions {
    std::uint16_t port = 0;              // 0: any free port
    int wordsPerPage = 8;                // related words per page (0 .. kMaxWordsPerPage)
    std::chrono::milliseconds delay{0};  // before each search response
    double failRate = 0.0;               // share of search requests that fail (0 .. 1)
    std::uint64_t seed = 1;              // picks the failures and the cookie values
    std::size_t minPageBytes = 0;        // pages are padded to at least this size
    int threads = 0;                     // serving threads; 0: one per core, at least 2
    bool recordCookieChecks = false;     // keep every check for `cookieChecks`
    // After this many search requests (0: never), a search request without the cookie of the
    // check page is redirected to "/verify", a verification page; visiting "/verify" (in the
    // browser) sets that cookie, and requests carrying it pass again.
    int verifyAfter = 0;
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
    // Failures chosen per keyword, whatever failRate says. Several plans for one keyword apply
    // one after the other, in this order.
    std::vector<DemoPlannedFailure> plannedFailures{};
    // How long a heldBack answer keeps its connection open before closing it unanswered; it
    // should outlast the client's time-out.
    std::chrono::milliseconds holdFor{std::chrono::minutes(5)};
    // With planted.topics set, pages list the planted-topics graph (demo/planted_topics.h)
    // instead of the word graph.
    PlantedTopicsOptions planted{};

    static constexpr int kMaxWordsPerPage = 200;
};

// One search request as the cookie check saw it.
struct DemoCookieCheck {
    std::string keyword;          // decoded, as the request carried it
    bool carriedCookies = false;  // both cookies of the home page, with their values
    DemoFailure failure = DemoFailure::none;
};

// A local stand-in for the search service: "/" answers a home page that sets two cookies,
// "/verify" a verification page that sets the check cookie (see verifyAfter),
// "/search?dvpf=pc&source=input&keyword=K" answers K's result page with K's related words from
// the word graph (demo/word_graph.h) or the planted topics (demo/planted_topics.h). HTTP/1.1 with
// keep-alive, served by a pool of threads. It binds 127.0.0.1 only.
//
// Failures: each search request for keyword K is the n-th request for K since start; it fails
// when a value derived from (seed, K, n) falls below failRate, and the same value picks the kind
// of failure. The same requests in the same order per keyword fail the same way in every run,
// whatever the interleaving of keywords.
//
// Planned failures (plannedFailures) are counted per keyword on their own: a request that a plan
// fails takes no number for failRate, so after the plan K meets the same failRate picks as it
// would without it. While a planned closedBeforeHead is still to come, every answer ends its
// connection ("Connection: close"): a client such as libcurl asks again by itself when a reused
// connection closes before any answer, so the close must meet a fresh connection for every
// client to see it as a failure.
class DemoSearchService {
  public:
    explicit DemoSearchService(DemoSearchOptions options = {});
    ~DemoSearchService();
    DemoSearchService(const DemoSearchService&) = delete;
    DemoSearchService& operator=(const DemoSearchService&) = delete;

    // Binds and starts serving; false when the options are invalid, the port cannot be bound or
    // the service already runs.
    [[nodiscard]] bool start();
    // Stops serving and closes every connection; waits for the serving threads.
    void stop();
    [[nodiscard]] bool running() const;
    // The bound port while running, else 0.
    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:<port>", the search base for clients.
    [[nodiscard]] std::string baseUrl() const;

    // Called on a serving thread for every search request, before it is answered. Set it
    // before `start`.
    void setCookieCheckListener(std::function<void(const DemoCookieCheck&)> listener);
    // Every check since start (only with recordCookieChecks).
    [[nodiscard]] std::vector<DemoCookieCheck> cookieChecks() const;
    void clearCookieChecks();

    // The two cookies the home page sets ("name=value" each).
    [[nodiscard]] std::vector<std::string> cookies() const;
    // Search requests answered (or failed) since start.
    [[nodiscard]] std::uint64_t searchCount() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

[[nodiscard]] const char* demoFailureName(DemoFailure failure);

}  // namespace qm
