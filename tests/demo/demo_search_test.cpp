/*
 * Tests the demo search service through raw HTTP connections and libcurl, and its command-line
 * program through its output lines. Small helpers take the served page apart: afterHeading keeps
 * what follows the last related-searches heading, and wordData pulls out the "text" values of the
 * word data, so tests can compare them with word_graph::relatedWords. The DemoSearchTest fixture
 * starts a default service in SetUp and replaces it through startService when a test needs other
 * options, always with cookie checks recorded. Failure tests use two features: the service picks
 * failures from its seed per keyword, and a plan can fail a word's first requests. observeFailures
 * reads the results from the client side and checkedFailures from the recorded checks.
 */
#include "demo/demo_search_service.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <ostream>
#include <set>

#include "demo/http_message.h"
#include "demo/search_page.h"
#include "demo/word_graph.h"
#include "net/web_request.h"
#include "tests/common/child_process.h"
#include "tests/common/raw_http_connection.h"
#include "tests/common/waiting.h"

namespace qm {

// Failed expectations name the kinds.
void PrintTo(DemoFailure failure, std::ostream* out) {
    *out << demoFailureName(failure);
}

namespace {

using test::RawHttpConnection;
using test::searchTarget;

// Includes the angle brackets, so a match needs the text to stand between the end of one tag and
// the start of the next.
constexpr std::string_view kHeadingMarker = ">相关搜索<";
// Percent-encoded UTF-8 as it goes into request targets; expectations use the decoded keyword.
constexpr std::string_view kPhoneEncoded = "%E6%89%8B%E6%9C%BA";  // 手机

// The "text" values of the page's word data, in page order.
std::vector<std::string> wordData(std::string_view html) {
    // Each match of the opening starts a word that ends at the next "," followed by the gid key;
    // for example {"text":"ab","gid":"1"} gives "ab". Without that fragment the word runs to the
    // end of the text.
    std::vector<std::string> words;
    constexpr std::string_view open = "{\"text\":\"";
    for (std::size_t at = html.find(open); at != std::string_view::npos;
         at = html.find(open, at + 1)) {
        std::size_t start = at + open.size();
        words.emplace_back(html.substr(start, html.find("\",\"gid\":\"", start) - start));
    }
    return words;
}

// Searching again from one past each match counts overlapping matches: "aa" in "aaa" counts 2.
std::size_t countOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string afterHeading(std::string_view html) {
    // rfind takes the last heading; with none the result is empty, and wordData of it is empty
    // too.
    std::size_t at = html.rfind(kHeadingMarker);
    return at == std::string_view::npos ? std::string()
                                        : std::string(html.substr(at + kHeadingMarker.size()));
}

std::string cookieHeaderOf(const DemoSearchService& service, std::string_view separator) {
    // Every cookie is followed by the separator, the last one included: {"a=1", "b=2"} with ";"
    // gives "a=1;b=2;".
    std::string header;
    for (const std::string& cookie : service.cookies()) header += cookie + std::string(separator);
    return header;
}

class DemoSearchTest : public ::testing::Test {
  protected:
    void startService(DemoSearchOptions options = {}) {
        // Forced on so every test can read cookieChecks(), whatever options it passes.
        options.recordCookieChecks = true;
        // Replaces any earlier service; a failing ASSERT here returns only from this helper, not
        // from the calling test.
        service_ = std::make_unique<DemoSearchService>(options);
        ASSERT_TRUE(service_->start());
        ASSERT_NE(service_->port(), 0);
    }
    // Every test starts with a default service; tests that need other options start another one
    // over it.
    void SetUp() override { startService(); }

    std::unique_ptr<DemoSearchService> service_;
};

TEST(WordGraphTest, WordsAreDeterministicDistinctAndNeverTheKeyword) {
    for (std::string keyword : {"手机", "手机推荐", "iphone 15", "装修平价攻略", "x"}) {
        SCOPED_TRACE(keyword);
        std::vector<std::string> words = word_graph::relatedWords(keyword, 10);
        EXPECT_EQ(words.size(), 10u);
        EXPECT_EQ(words, word_graph::relatedWords(keyword, 10));
        EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size());
        EXPECT_EQ(std::count(words.begin(), words.end(), keyword), 0);
        for (const std::string& word : words) {
            EXPECT_EQ(word.find(','), std::string::npos);
            EXPECT_EQ(word_graph::gidOf(word).size(), 19u);
        }
    }
    // A count of 0 gives no words.
    EXPECT_TRUE(word_graph::relatedWords("手机", 0).empty());
    EXPECT_NE(word_graph::relatedWords("手机", 8), word_graph::relatedWords("电脑", 8));
}

TEST(WordGraphTest, SuffixRulesGiveNoWordsTheKeywordItselfOrACommaWord) {
    EXPECT_TRUE(word_graph::relatedWords("", 8).empty());
    // A keyword with this suffix has no related words at all.
    EXPECT_TRUE(word_graph::relatedWords("手机冷门", 8).empty());

    std::vector<std::string> loop = word_graph::relatedWords("手机回环", 8);
    ASSERT_EQ(loop.size(), 8u);
    // With this suffix the keyword itself comes back, first and only once.
    EXPECT_EQ(loop.front(), "手机回环");
    EXPECT_EQ(std::count(loop.begin(), loop.end(), "手机回环"), 1);

    std::vector<std::string> comma = word_graph::relatedWords("手机逗号", 8);
    ASSERT_EQ(comma.size(), 8u);
    // rfind(x, 0) == 0 is a starts-with test: the last word begins with the keyword and a comma.
    EXPECT_EQ(comma.back().rfind("手机,", 0), 0u) << comma.back();
}

// A walk over the graph must meet words again, or de-duplication would go untested.
TEST(WordGraphTest, NeighbouringKeywordsShareWords) {
    std::vector<std::string> first = word_graph::relatedWords("手机", 8);
    std::set<std::string> seen(first.begin(), first.end());
    // Counts words from the second step that were already met; at least 3 such repeats are
    // required.
    std::size_t repeats = 0;
    for (const std::string& word : first) {
        for (const std::string& next : word_graph::relatedWords(word, 8)) {
            if (!seen.insert(next).second) ++repeats;
        }
    }
    EXPECT_GE(repeats, 3u);
}

TEST(HttpMessageTest, QueryValuesAndCookiesAreDecoded) {
    struct Case {
        std::string_view query, key;
        std::optional<std::string> value;
    };
    // The cases pin '+' read as a space, broken or cut-off escapes kept as written, a key without
    // '=' read as empty, the first of repeated keys winning, and an absent key giving nullopt.
    const Case cases[] = {
        {"dvpf=pc&source=input&keyword=%E6%89%8B%E6%9C%BA", "keyword", "手机"},
        {"keyword=a+b%20c", "keyword", "a b c"},
        {"keyword=", "keyword", ""},
        {"keyword", "keyword", ""},
        {"keyword=100%", "keyword", "100%"},
        {"keyword=%zz%4", "keyword", "%zz%4"},
        {"a=1&keyword=x&keyword=y", "keyword", "x"},
        {"dvpf=pc", "keyword", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(demo::queryValue(c.query, c.key), c.value);
    }
    // Empty pieces and the piece without '=' are dropped, and spaces around names and values are
    // trimmed, leaving a=1, b=2 and c=3.
    auto cookies = demo::parseCookies(" a=1;b=2; ;c= 3 ;broken;");
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[1], (std::pair<std::string, std::string>("b", "2")));
    EXPECT_EQ(cookies[2], (std::pair<std::string, std::string>("c", "3")));
}

TEST(SearchPageTest, KeywordIsEscapedWhereverThePageShowsIt) {
    demo::SearchPageContent content;
    // Markup plus a lone 0xFF byte, which is not valid UTF-8.
    content.keyword = "\"><script>alert(1)</script>\xFF";
    content.words = {content.keyword};
    std::string page = demo::searchPage(content);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    // In the HTML the markup is entity-escaped and the bad byte becomes U+FFFD, encoded as EF BF
    // BD.
    EXPECT_NE(page.find("&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\xEF\xBF\xBD"),
              std::string::npos);
    EXPECT_NE(afterHeading(page).find(R"("text":"\"\u003e\u003cscript\u003ealert(1))"),
              std::string::npos);
}

// Checks the page title, the related words after the single heading, and the hot panel's words
// before it, which must equal demo::hotWords().
TEST_F(DemoSearchTest, SearchPageHoldsTheRelatedWordsAfterItsOnlyHeading) {
    RawHttpConnection client(service_->port());
    auto response = client.get(searchTarget(kPhoneEncoded));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers("Content-Type").at(0), "text/html; charset=utf-8");
    // Exactly one heading, so afterHeading's last match is also the only one.
    EXPECT_EQ(countOf(response->body, kHeadingMarker), 1u);

    std::string related = afterHeading(response->body);
    EXPECT_EQ(wordData(related), word_graph::relatedWords("手机", 8));
    // The hot panel before the heading has matching fragments that are not related words.
    std::string before = response->body.substr(0, response->body.size() - related.size());
    EXPECT_EQ(wordData(before), demo::hotWords());
    EXPECT_NE(response->body.find("<title>手机 - "), std::string::npos);
}

TEST_F(DemoSearchTest, WordsPerPageAndPagePaddingFollowTheOptions) {
    service_.reset();
    DemoSearchOptions options;
    options.wordsPerPage = 3;
    // 300 KiB; the page must reach that size while still holding exactly the three related words.
    options.minPageBytes = 300 * 1024;
    startService(options);
    RawHttpConnection client(service_->port());
    auto response = client.get(searchTarget("abc"));
    ASSERT_TRUE(response);
    EXPECT_GE(response->body.size(), 300u * 1024);
    EXPECT_EQ(wordData(afterHeading(response->body)), word_graph::relatedWords("abc", 3));
}

TEST_F(DemoSearchTest, EmptyAndRareKeywordsGiveAHeadingWithoutWords) {
    RawHttpConnection client(service_->port());
    for (std::string_view encoded : {"", "%E6%89%8B%E6%9C%BA%E5%86%B7%E9%97%A8"}) {  // "", 手机冷门
        SCOPED_TRACE(encoded);
        auto response = client.get(searchTarget(encoded));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(countOf(response->body, kHeadingMarker), 1u);
        EXPECT_TRUE(wordData(afterHeading(response->body)).empty());
    }
}

TEST_F(DemoSearchTest, ConnectionsStayOpenUnlessTheClientAsksToClose) {
    RawHttpConnection client(service_->port());
    // Three requests on one connection, each answered without a Connection header, so the
    // connection stays open.
    for (int i = 0; i < 3; ++i) {
        auto response = client.get(searchTarget("k" + std::to_string(i)));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_TRUE(response->headers("Connection").empty());
    }
    // Two pipelined requests in one write get two answers, in order.
    ASSERT_TRUE(client.send("GET " + searchTarget("p1") + " HTTP/1.1\r\nHost: x\r\n\r\nGET " +
                            searchTarget("p2") + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The two reads return the answers in request order, told apart by their word lists.
    auto first = client.read();
    auto second = client.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(wordData(afterHeading(first->body)), word_graph::relatedWords("p1", 8));
    EXPECT_EQ(wordData(afterHeading(second->body)), word_graph::relatedWords("p2", 8));

    // The extra header asks for a close; the answer echoes it and the server then closes.
    auto last = client.get(searchTarget("bye"), "Connection: close\r\n");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->headers("Connection").at(0), "close");
    EXPECT_TRUE(client.closedByPeer());

    RawHttpConnection old(service_->port());
    // An HTTP/1.0 request without keep-alive gets one answer and then a close.
    ASSERT_TRUE(old.send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(old.read());
    EXPECT_TRUE(old.closedByPeer());
}

TEST_F(DemoSearchTest, BadRequestsGetClearStatuses) {
    struct Case {
        std::string request;
        int status;
        bool closes;
    };
    // closes marks requests after which the server ends the connection; for the rest the test
    // sends a further request on the same connection and expects 200. A 20000-byte header value is
    // expected to give 431.
    const Case cases[] = {
        {"GET /nothing HTTP/1.1\r\n\r\n", 404, false},
        {"GET /search?dvpf=pc HTTP/1.1\r\n\r\n", 400, false},
        {"POST /search?keyword=a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 405, false},
        {"GARBAGE\r\n\r\n", 400, true},
        {"GET / HTTP/2.0\r\n\r\n", 400, true},
        // A bare CR inside a line, where another reader may see a line end.
        {"GET / HTTP/1.1\r\nHost: a\rX-Extra: b\r\n\r\n", 400, true},
        {"GET /a\rb HTTP/1.1\r\n\r\n", 400, true},
        {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, true},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501, true},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413, true},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        RawHttpConnection client(service_->port());
        ASSERT_TRUE(client.send(c.request));
        auto response = client.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.closes) {
            EXPECT_TRUE(client.closedByPeer());
        } else {
            // The connection still serves the next request.
            auto next = client.get("/");
            ASSERT_TRUE(next);
            EXPECT_EQ(next->status, 200);
        }
    }
    // None of these requests, the POST to /search included, counted as a search.
    EXPECT_EQ(service_->searchCount(), 0u);
}

TEST_F(DemoSearchTest, HeadAnswersTheHeadWithoutTheBody) {
    RawHttpConnection client(service_->port());
    ASSERT_TRUE(client.send("HEAD " + searchTarget("abc") + " HTTP/1.1\r\n\r\n"));
    auto head = client.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    auto full = client.get(searchTarget("abc"));
    ASSERT_TRUE(full);
    // The head gives the same length the full answer's body has, while carrying no body itself.
    EXPECT_EQ(head->headers("Content-Length"), full->headers("Content-Length"));
}

TEST_F(DemoSearchTest, CookieCheckSeesWhetherBothHomePageCookiesCameBack) {
    RawHttpConnection client(service_->port());
    auto home = client.get("/");
    ASSERT_TRUE(home);
    std::vector<std::string> setCookies = home->headers("Set-Cookie");
    // The home page sets exactly two cookies, in the order cookies() lists them.
    ASSERT_EQ(setCookies.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Each Set-Cookie starts with the name=value pair and a ';' before its attributes.
        EXPECT_EQ(setCookies[i].rfind(service_->cookies()[i] + ";", 0), 0u) << setCookies[i];
    }

    // Cases in order: no Cookie header; both cookies joined by ';'; an extra cookie first with ';
    // ' separators; each cookie in its own header; only the first cookie; the second with a
    // changed value. Only the cases carrying both exact cookies count as carried.
    std::vector<std::pair<std::string, bool>> sent = {
        {"", false},
        {"Cookie: " + cookieHeaderOf(*service_, ";") + "\r\n", true},  // the run's form
        {"Cookie: other=1; " + cookieHeaderOf(*service_, "; ") + "\r\n", true},
        {"Cookie: " + service_->cookies()[0] + "\r\nCookie: " + service_->cookies()[1] + "\r\n",
         true},
        {"Cookie: " + service_->cookies()[0] + "\r\n", false},
        {"Cookie: " + service_->cookies()[0] + ";" + service_->cookies()[1] + "x\r\n", false},
    };
    for (const auto& [headers, carried] : sent) {
        ASSERT_TRUE(client.get(searchTarget(kPhoneEncoded), headers));
    }
    // One check per search request, in request order, each holding the decoded keyword.
    std::vector<DemoCookieCheck> checks = service_->cookieChecks();
    ASSERT_EQ(checks.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].first);
        EXPECT_EQ(checks[i].carriedCookies, sent[i].second);
        EXPECT_EQ(checks[i].keyword, "手机");
    }
    service_->clearCookieChecks();
    EXPECT_TRUE(service_->cookieChecks().empty());
}

// The listener hears only search requests: the home page request between them adds nothing.
TEST_F(DemoSearchTest, ListenerHearsEverySearchRequest) {
    service_.reset();
    std::mutex mutex;
    std::vector<std::string> heard;
    service_ = std::make_unique<DemoSearchService>();
    // The mutex guards heard because the listener may run on another thread than the test.
    service_->setCookieCheckListener([&](const DemoCookieCheck& check) {
        std::lock_guard lock(mutex);
        heard.push_back(check.keyword);
    });
    ASSERT_TRUE(service_->start());
    RawHttpConnection client(service_->port());
    ASSERT_TRUE(client.get(searchTarget("one")));
    ASSERT_TRUE(client.get("/"));
    ASSERT_TRUE(client.get(searchTarget("two")));
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
}

// Requests one keyword `count` times on fresh connections and reports what each one met.
std::vector<DemoFailure> observeFailures(DemoSearchService& service, std::string_view keyword,
                                         int count) {
    // Classified from the client side: no answer is dropped, status 500 a server error, an answer
    // without the heading a missing heading, and any other answer none.
    std::vector<DemoFailure> seen;
    for (int i = 0; i < count; ++i) {
        RawHttpConnection client(service.port());
        auto response = client.get(searchTarget(keyword));
        if (!response) {
            seen.push_back(DemoFailure::dropped);
        } else if (response->status == 500) {
            seen.push_back(DemoFailure::serverError);
        } else if (response->body.find(kHeadingMarker) == std::string::npos) {
            // The related data is still there: only a cut at the heading tells it apart.
            EXPECT_FALSE(wordData(response->body).empty());
            seen.push_back(DemoFailure::missingHeading);
        } else {
            seen.push_back(DemoFailure::none);
        }
    }
    return seen;
}

// Two services with one seed must fail the same requests of a keyword; another seed must fail
// others, and a rate of 1.0 must fail every request.
TEST_F(DemoSearchTest, FailuresAreReproducibleAndOfEveryKind) {
    DemoSearchOptions options;
    options.failRate = 0.5;
    options.seed = 42;
    startService(options);
    // The first service serves 60 requests: 40 for abc, then 20 for xyz.
    std::vector<DemoFailure> first = observeFailures(*service_, "abc", 40);
    std::vector<DemoFailure> firstOther = observeFailures(*service_, "xyz", 20);

    // Another service with the same seed, other keyword interleaved first: same picks.
    startService(options);
    // With the keywords in the other order, each keyword's sequence must stay the same, so
    // requests for one word do not shift another's picks.
    std::vector<DemoFailure> otherFirst = observeFailures(*service_, "xyz", 20);
    EXPECT_EQ(observeFailures(*service_, "abc", 40), first);
    EXPECT_EQ(otherFirst, firstOther);

    std::vector<DemoCookieCheck> checks = service_->cookieChecks();
    // The second service recorded the 20 xyz requests first, so abc's checks start at index 20.
    ASSERT_EQ(checks.size(), 60u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(checks[20 + i].failure, first[i]);

    std::set<DemoFailure> kinds(first.begin(), first.end());
    // All four outcomes that observeFailures tells apart must occur within 40 requests.
    EXPECT_EQ(kinds.size(), 4u);
    long failed = std::count_if(first.begin(), first.end(),
                                [](DemoFailure f) { return f != DemoFailure::none; });
    // With failRate 0.5, the 40 requests must fail between 9 and 31 times.
    EXPECT_GT(failed, 8);
    EXPECT_LT(failed, 32);

    options.seed = 43;
    startService(options);
    EXPECT_NE(observeFailures(*service_, "abc", 40), first);

    options.failRate = 1.0;
    startService(options);
    // With failRate 1.0 no request may succeed.
    for (DemoFailure failure : observeFailures(*service_, "abc", 10)) {
        EXPECT_NE(failure, DemoFailure::none);
    }
}

// A search as the collection run makes it: libcurl through webRequest, its connections kept
// alive from one request to the next.
struct Fetched {
    int status = 0;  // 0: no answer head
    std::string body;
};

// The body is whatever webRequest returns, error text included; the status comes from the head's
// first line, so "HTTP/1.1 500 ..." gives 500, and with no head or another protocol line it stays
// 0.
Fetched fetchSearch(const DemoSearchService& service, std::string_view encodedKeyword) {
    WebRequestOptions options;
    // An empty text would use the cookie store, whose handles (and connections) are not reused.
    options.cookies = "a=1";
    // One second is also how long a held-back answer takes to end in the planned-failure test.
    options.timeoutSeconds = 1;
    std::string head;
    options.responseHeadersOut = &head;
    Fetched fetched;
    fetched.body = webRequest(service.baseUrl() + searchTarget(encodedKeyword), options);
    if (head.rfind("HTTP/1.1 ", 0) == 0) fetched.status = std::stoi(head.substr(9, 3));
    return fetched;
}

// Keeps the order of cookieChecks(), so a word's failures read in request order.
std::vector<DemoFailure> checkedFailures(const DemoSearchService& service,
                                         std::string_view keyword) {
    std::vector<DemoFailure> failures;
    for (const DemoCookieCheck& check : service.cookieChecks()) {
        if (check.keyword == keyword) failures.push_back(check.failure);
    }
    return failures;
}

TEST_F(DemoSearchTest, PlannedFailuresFailTheFirstRequestsOfTheirWordThenHeal) {
    struct Case {
        DemoFailure kind;
        Fetched seen;  // what the client gets from a failed request
    };
    // closedBeforeHead gives no head and no body, serverError a 500 with a fixed page, and
    // heldBack no head, with the timeout message as the body once timeoutSeconds pass.
    const Case cases[] = {
        {DemoFailure::closedBeforeHead, {0, ""}},
        {DemoFailure::serverError,
         {500, "<!DOCTYPE html>\n<html><body><h1>500 Internal Server Error</h1></body></html>\n"}},
        {DemoFailure::heldBack, {0, std::string(kWebRequestTimeoutMessage)}},
    };
    // Two planned failures, then the third request (i == kTimes) must be served normally.
    constexpr int kTimes = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(demoFailureName(c.kind));
        DemoSearchOptions options;
        options.plannedFailures = {{"手机", c.kind, kTimes}};
        startService(options);
        // The other word's request before each one leaves a kept-alive connection to reuse,
        // where libcurl would silently ask again after a close.
        for (int i = 0; i <= kTimes; ++i) {
            Fetched other = fetchSearch(*service_, "abc");
            EXPECT_EQ(other.status, 200);
            EXPECT_EQ(wordData(afterHeading(other.body)), word_graph::relatedWords("abc", 8));
            Fetched planned = fetchSearch(*service_, kPhoneEncoded);
            if (i < kTimes) {
                EXPECT_EQ(planned.status, c.seen.status);
                EXPECT_EQ(planned.body, c.seen.body);
            } else {
                EXPECT_EQ(planned.status, 200);
                EXPECT_EQ(wordData(afterHeading(planned.body)),
                          word_graph::relatedWords("手机", 8));
            }
        }
        // Planned failures are recorded like any other check, and the healed request records none.
        EXPECT_EQ(checkedFailures(*service_, "手机"),
                  (std::vector<DemoFailure>{c.kind, c.kind, DemoFailure::none}));
        EXPECT_EQ(checkedFailures(*service_, "abc"), std::vector<DemoFailure>(3));
    }
}

TEST_F(DemoSearchTest, WhileAPlannedCloseIsToComeEveryAnswerEndsItsConnection) {
    DemoSearchOptions options;
    // One planned close for abc stays pending until abc is requested.
    options.plannedFailures = {{"abc", DemoFailure::closedBeforeHead, 1}};
    startService(options);
    RawHttpConnection before(service_->port());
    auto home = before.get("/");
    ASSERT_TRUE(home);
    // Even the home page answer ends its connection while that close is pending.
    EXPECT_EQ(home->headers("Connection"), std::vector<std::string>{"close"});
    EXPECT_TRUE(before.closedByPeer());

    RawHttpConnection planned(service_->port());
    // The planned request gets no answer at all, only the close.
    EXPECT_FALSE(planned.get(searchTarget("abc")));
    EXPECT_TRUE(planned.closedByPeer());

    RawHttpConnection after(service_->port());
    ASSERT_TRUE(after.get("/"));
    auto page = after.get(searchTarget("abc"));
    ASSERT_TRUE(page);
    // With the plan used up, answers leave connections open again.
    EXPECT_TRUE(page->headers("Connection").empty());
}

// Requests a plan fails take no number from failRate: the word's picks only move later.
TEST_F(DemoSearchTest, PlannedFailuresLeaveTheFailRatePicksAsTheyWere) {
    DemoSearchOptions options;
    options.failRate = 0.5;
    options.seed = 42;
    startService(options);
    // failRate 0.5 with seed 42 and no plan: abc's first 12 picks.
    std::vector<DemoFailure> unplanned = observeFailures(*service_, "abc", 12);

    options.plannedFailures = {{"abc", DemoFailure::serverError, 3}};
    startService(options);
    std::vector<DemoFailure> planned = observeFailures(*service_, "abc", 15);
    // Expected: three planned 500s, then the same 12 picks as without a plan.
    std::vector<DemoFailure> expected(3, DemoFailure::serverError);
    expected.insert(expected.end(), unplanned.begin(), unplanned.end());
    EXPECT_EQ(planned, expected);
}

TEST_F(DemoSearchTest, HeldAnswerEndsUnansweredAfterHoldForAndNeverDelaysStop) {
    DemoSearchOptions options;
    // kAlways holds back every abc request.
    options.plannedFailures = {{"abc", DemoFailure::heldBack, DemoPlannedFailure::kAlways}};
    options.holdFor = std::chrono::milliseconds(300);
    startService(options);
    RawHttpConnection client(service_->port());
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.get(searchTarget("abc")));
    EXPECT_TRUE(client.closedByPeer());
    // The server closes the held connection only after holdFor has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, options.holdFor);

    // Back to the default holdFor, so stop() rather than the hold must end the waiting request.
    options.holdFor = DemoSearchOptions{}.holdFor;
    startService(options);
    RawHttpConnection waiting(service_->port());
    ASSERT_TRUE(waiting.send("GET " + searchTarget("abc") + " HTTP/1.1\r\n\r\n"));
    // Waits until the request is recorded, so it is already being held when stop() runs.
    ASSERT_TRUE(test::eventually([&] { return !service_->cookieChecks().empty(); }));
    started = std::chrono::steady_clock::now();
    service_->stop();
    // stop() must not wait for the held answer: it must take less than one second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(waiting.closedByPeer());
}

TEST_F(DemoSearchTest, DelayHoldsEachSearchResponseBack) {
    DemoSearchOptions options;
    options.delay = std::chrono::milliseconds(150);
    startService(options);
    RawHttpConnection client(service_->port());
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.get(searchTarget("a")));
    EXPECT_GE(std::chrono::steady_clock::now() - started, options.delay);
}

TEST_F(DemoSearchTest, StartRefusesBadOptionsABusyPortAndASecondStart) {
    // start() on a service that is already running fails.
    EXPECT_FALSE(service_->start());

    // The SetUp service holds this port, so the second service fails to start and its port() stays
    // 0.
    DemoSearchService busy(DemoSearchOptions{.port = service_->port()});
    EXPECT_FALSE(busy.start());
    EXPECT_EQ(busy.port(), 0);

    // Rejected: wordsPerPage of -1 or 201, failRate of 1.5 or -0.1, planned failures of kind none
    // or verification, and a zero holdFor.
    for (DemoSearchOptions bad :
         {DemoSearchOptions{.wordsPerPage = -1}, DemoSearchOptions{.wordsPerPage = 201},
          DemoSearchOptions{.failRate = 1.5}, DemoSearchOptions{.failRate = -0.1},
          DemoSearchOptions{.plannedFailures = {{"a", DemoFailure::none, 1}}},
          DemoSearchOptions{.plannedFailures = {{"a", DemoFailure::verification, 1}}},
          DemoSearchOptions{.holdFor = std::chrono::milliseconds(0)}}) {
        DemoSearchService service(bad);
        EXPECT_FALSE(service.start());
    }

    std::uint16_t port = service_->port();
    service_->stop();
    EXPECT_FALSE(service_->running());
    EXPECT_EQ(service_->port(), 0);
    // After stop() the old port accepts no connection.
    EXPECT_FALSE(RawHttpConnection(port).connected());
    // A stopped service starts again.
    ASSERT_TRUE(service_->start());
    EXPECT_TRUE(RawHttpConnection(service_->port()).get("/"));
}

TEST_F(DemoSearchTest, IdleConnectionsAreClosed) {
    DemoSearchOptions options;
    options.idleTimeout = std::chrono::milliseconds(100);
    startService(options);
    RawHttpConnection silent(service_->port());
    RawHttpConnection stalled(service_->port());
    // Only 3 of the 10 announced body bytes are sent, so this request never completes.
    ASSERT_TRUE(stalled.send("GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    // The silent connection never sends anything; both must be closed once 100 ms pass without
    // traffic.
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(stalled.closedByPeer());
}

TEST_F(DemoSearchTest, StopClosesOpenConnections) {
    RawHttpConnection client(service_->port());
    ASSERT_TRUE(client.get("/"));
    service_->stop();
    EXPECT_TRUE(client.closedByPeer());
}

// The program, its standard output and error on one pipe: the first line is the port, and
// --log-cookies prints one line per search request.
test::ChildProcess demoProgram(std::vector<std::string> args) {
    // The program path, under QM_BINARY_DIR, becomes the first argument.
    args.insert(args.begin(), std::string(QM_BINARY_DIR) + "/tools/quillmoor-demo-search");
    return test::ChildProcess(args, {.capture = test::Capture::Both});
}

TEST(DemoProgramTest, PrintsItsPortServesAndLogsCookieChecks) {
    auto program = demoProgram({"--port", "0", "--words", "4", "--log-cookies"});
    // The first output line is the port; with no line it stays empty and the test stops.
    const std::string port = program.readLine().value_or("");
    ASSERT_FALSE(port.empty());
    RawHttpConnection client(static_cast<std::uint16_t>(std::stoi(port)));
    auto home = client.get("/");
    ASSERT_TRUE(home);
    std::string cookies;
    for (const std::string& set : home->headers("Set-Cookie")) {
        // Keeps the name=value part of each Set-Cookie, each followed by ';', as a client sends
        // them back.
        cookies += set.substr(0, set.find(';')) + ";";
    }
    auto page = client.get(searchTarget(kPhoneEncoded), "Cookie: " + cookies + "\r\n");
    ASSERT_TRUE(page);
    EXPECT_EQ(wordData(afterHeading(page->body)), word_graph::relatedWords("手机", 4));
    ASSERT_TRUE(client.get(searchTarget("a%1B%5B2Jb")));  // an escape sequence in the keyword

    EXPECT_EQ(program.readLine(), "cookies=yes failure=none keyword=手机");
    // The escape byte is logged as \x1B, so the log line holds no raw control byte.
    EXPECT_EQ(program.readLine(), "cookies=no failure=none keyword=a\\x1B[2Jb");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// Plans for one word apply one after the other; the word may hold colons.
TEST(DemoProgramTest, FailWordPlansFailuresForChosenWords) {
    // The first two plans fail 手机 once each, first with a 500 and then with a close; in
    // a:b:timeout:1 the word is a:b, with kind and count taken from the last two fields.
    auto program = demoProgram({"--fail-word", "手机:500:1", "--fail-word", "手机:closed:1",
                                "--fail-word", "a:b:timeout:1", "--log-cookies"});
    const std::string port = program.readLine().value_or("");
    ASSERT_FALSE(port.empty());
    const auto portNumber = static_cast<std::uint16_t>(std::stoi(port));
    auto serverError = RawHttpConnection(portNumber).get(searchTarget(kPhoneEncoded));
    ASSERT_TRUE(serverError);
    EXPECT_EQ(serverError->status, 500);
    EXPECT_FALSE(RawHttpConnection(portNumber).get(searchTarget(kPhoneEncoded)));
    auto healed = RawHttpConnection(portNumber).get(searchTarget(kPhoneEncoded));
    ASSERT_TRUE(healed);
    EXPECT_EQ(healed->status, 200);
    // The held answer is still outstanding when the program is told to stop.
    RawHttpConnection held(portNumber);
    ASSERT_TRUE(held.send("GET " + searchTarget("a%3Ab") + " HTTP/1.1\r\n\r\n"));

    // Log lines follow request order and name each outcome; the keyword a:b was sent as a%3Ab.
    EXPECT_EQ(program.readLine(), "cookies=no failure=server-error keyword=手机");
    EXPECT_EQ(program.readLine(), "cookies=no failure=closed-before-head keyword=手机");
    EXPECT_EQ(program.readLine(), "cookies=no failure=none keyword=手机");
    EXPECT_EQ(program.readLine(), "cookies=no failure=held-back keyword=a:b");
    program.signal(SIGTERM);
    // SIGTERM must end the program with code 0 within two seconds, even with the held answer still
    // open.
    EXPECT_EQ(program.wait(std::chrono::seconds(2)), 0);
}

TEST(DemoProgramTest, HelpAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string firstLine;
    };
    const std::string kFailWordForm =
        " (expected WORD:KIND:TIMES, KIND closed, 500 or timeout, TIMES 1 or more)";
    // --help exits 0; each bad value or unknown option exits 2 and names the problem on the first
    // output line.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: quillmoor-demo-search [options]"},
        {{"--words", "201"}, 2, "quillmoor-demo-search: bad value for --words: 201"},
        {{"--fail-rate", "2"}, 2, "quillmoor-demo-search: bad value for --fail-rate: 2"},
        {{"--port", "70000"}, 2, "quillmoor-demo-search: bad value for --port: 70000"},
        {{"--delay-ms", "-5"}, 2, "quillmoor-demo-search: bad value for --delay-ms: -5"},
        {{"--bogus", "1"}, 2, "quillmoor-demo-search: unknown option: --bogus"},
        {{"--seed"}, 2, "quillmoor-demo-search: unknown option or missing value: --seed"},
        {{"--fail-word", "手机:500"},
         2,
         "quillmoor-demo-search: bad value for --fail-word: 手机:500" + kFailWordForm},
        {{"--fail-word", "手机:slow:1"},
         2,
         "quillmoor-demo-search: bad value for --fail-word: 手机:slow:1" + kFailWordForm},
        {{"--fail-word", "手机:closed:0"},
         2,
         "quillmoor-demo-search: bad value for --fail-word: 手机:closed:0" + kFailWordForm},
        {{"--fail-word", ":timeout:1"},
         2,
         "quillmoor-demo-search: bad value for --fail-word: :timeout:1" + kFailWordForm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto program = demoProgram(c.args);
        EXPECT_EQ(program.readLine(), c.firstLine);
        EXPECT_EQ(program.wait(), c.exitCode);
    }
}

}  // namespace
}  // namespace qm
