/*
 * Tests the web request helper in two layers. The pure text helpers (address splitting, User-Agent
 * lookup, Set-Cookie parsing) are checked against tables. webRequest itself is driven against a
 * local TestHttpServer that records each request it receives. Most tests build options with
 * quick(), call webRequest, then compare the returned body and inspect what the server saw. Some
 * tests touch process-wide state: the cookie store, the thread's message pump and the Net trace
 * flag. Each test sets that state and puts it back around its own calls, so later tests start
 * clean.
 */
#include "net/web_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "net/cookie_store.h"
#include "net/response_limits.h"
#include "support/message_pump.h"
#include "support/trace.h"
#include "tests/common/test_http_server.h"
#include "tests/common/test_peers.h"

namespace qm {
namespace {

using test::httpReply;
using test::ReceivedRequest;
using test::Reply;
using test::TestHttpServer;

// A fixed handler that answers every request with 200 and the body "page", so a test only has to
// look at the request side.
Reply okPage(const ReceivedRequest&) {
    return httpReply(200, "page");
}

// Returns the position of the first match, or names.size() when the name is absent. For {"A","B"}
// and "C" that gives 2.
std::size_t indexOf(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Caps every call at ten seconds, so a test against a stuck server fails in bounded time instead
// of hanging the run.
WebRequestOptions quick() {
    WebRequestOptions options;
    options.timeoutSeconds = 10;
    return options;
}

TEST(WebUrlParts, SplitsAddressesByTheirRules) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        int port;
        const char* path;
    };
    // The port 99999 is out of range and comes back as -1. An unclosed "[" yields an empty host
    // with the default port 80, but the path is still found.
    const Case cases[] = {
        {"http://Example.COM/a/b?q=1", false, "example.com", 80, "/a/b?q=1"},
        {"http://example.com", false, "example.com", 80, "/"},
        {"http://example.com:8080/x", false, "example.com", 8080, "/x"},
        {"HTTPS://example.com/x", true, "example.com", 443, "/x"},
        // An explicit port of a secure address is the server's port, as for plain ones.
        {"https://example.com:8443/x", true, "example.com", 8443, "/x"},
        {"http://example.com?q=1", false, "example.com", 80, "/?q=1"},
        {"http://127.0.0.1:99999/", false, "127.0.0.1", -1, "/"},
        {"http://[::1]:81/v6", false, "[::1]", 81, "/v6"},
        {"http://[::1/v6", false, "", 80, "/v6"},
        // The host's letters also occur in the scheme; the path still starts after the host.
        {"http://t/x", false, "t", 80, "/x"},
        {"https://s:9/p#f", true, "s", 9, "/p#f"},
        {"http://a.com/r?u=http://b.com:1/p", false, "a.com", 80, "/r?u=http://b.com:1/p"},
    };
    // SCOPED_TRACE puts the address into any failure message, so a broken row can be told apart
    // from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const WebUrlParts parts = splitWebUrl(c.url);
        EXPECT_EQ(parts.secure, c.secure);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
    }
}

// The value is trimmed of the blanks around it: "  Agent/1 " becomes "Agent/1". A block with no
// such line gives the default agent.
TEST(WebRequestText, UserAgentComesFromItsHeaderLine) {
    const std::string fallback(kWebRequestDefaultUserAgent);
    EXPECT_EQ(userAgentFromHeaders(""), fallback);
    EXPECT_EQ(userAgentFromHeaders("X: 1\r\nUser-Agent:  Agent/1 \r\n"), "Agent/1");
    // Another spelling of the name: still only that line's value, never the other lines.
    EXPECT_EQ(userAgentFromHeaders("Accept: */*\r\nuser-agent: lower/2\r\n"), "lower/2");
    // A header whose value is only blanks counts as absent, so the default comes back.
    EXPECT_EQ(userAgentFromHeaders("User-Agent:   \r\n"), fallback);
}

// Each cookie contributes the trimmed text before its first ';', followed by ';'. So "d=4 ;x"
// gives "d=4;", and pieces that are empty before the ';' add nothing.
TEST(WebRequestText, CookiesComeFromSetCookieLinesOnly) {
    const struct {
        const char* block;
        const char* cookies;
    } cases[] = {
        // The attributes of the first cookie are dropped; the bare second one is kept whole.
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/; HttpOnly\r\n"
         "set-cookie: b=2\r\nContent-Length: 0\r\n\r\n",
         "a=1;b=2;"},
        {"HTTP/1.1 200 OK\r\n\r\n", ""},
        // Any letter case, any blanks (or none) after the colon.
        {"SET-COOKIE:c=3\r\nSet-Cookie:\t d=4 ;x\r\n", "c=3;d=4;"},
        // Only a line that starts with the name is that header.
        {"X-Set-Cookie: e=5\r\nVia: Set-Cookie: f=6\r\n", ""},
        {" Set-Cookie: g=7\r\n", ""},
        // A blank before the colon makes another name.
        {"Set-Cookie : h=8\r\n", ""},
        {"Set-Cookie:\r\nSet-Cookie: ;i=9\r\n", ""},
        {"Set-Cookie: j=10", "j=10;"},
    };
    // Each block is traced so a failing row names itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(cookiesFromSetCookie(c.block), c.cookies);
    }
}

// The address carries no scheme, so this also checks that plain http is assumed for both the
// connection and the Referer.
TEST(WebRequest, SendsTheHeaderLinesInOrderWithTheDefaultsItLacks) {
    TestHttpServer server(okPage);
    WebRequestOptions options = quick();
    options.extraHeaders = "X-First: 1\r\n";
    options.cookies = "sid=abc; lang=zh";
    // No scheme: plain http is put in front.
    const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/s?k=1";
    // The body is returned unchanged because no conversion is set.
    EXPECT_EQ(webRequest(address, options), "page");

    // Exactly one request must arrive, so no redirect or retry was made.
    ASSERT_EQ(server.requests().size(), 1u);
    const ReceivedRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/s?k=1");
    EXPECT_EQ(request.header("User-Agent"), kWebRequestDefaultUserAgent);
    EXPECT_EQ(request.header("Accept"),
              "image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
              "application/x-shockwave-flash, application/vnd.ms-excel, "
              "application/vnd.ms-powerpoint, application/msword, */*");
    EXPECT_EQ(request.header("Referer"), "http://" + address);
    EXPECT_EQ(request.header("Accept-Language"), "zh-cn");
    EXPECT_EQ(request.header("Cookie"), "sid=abc; lang=zh");
    // A GET sends neither Content-Type nor Content-Length.
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    EXPECT_FALSE(request.hasHeader("Content-Length"));
    // headerNames keeps arrival order. The comparisons below check that caller lines come first,
    // then Accept, Referer, Accept-Language and Cookie.
    const auto names = request.headerNames();
    EXPECT_LT(indexOf(names, "X-First"), indexOf(names, "Accept"));
    EXPECT_LT(indexOf(names, "Accept"), indexOf(names, "Referer"));
    EXPECT_LT(indexOf(names, "Referer"), indexOf(names, "Accept-Language"));
    EXPECT_LT(indexOf(names, "Accept-Language"), indexOf(names, "Cookie"));
}

// Caller lines replace the defaults they name. The agent line appears once, and no Cookie line is
// sent when no cookies are given.
TEST(WebRequest, CallerHeadersSuppressTheDefaultsTheyNameAndSendOneUserAgent) {
    TestHttpServer server(okPage);
    WebRequestOptions options = quick();
    options.extraHeaders = "Accept-Language: en\r\nReferer: http://r/\r\nUser-Agent: Mine/1\r\n";
    EXPECT_EQ(webRequest(server.url("/"), options), "page");
    const ReceivedRequest request = server.requests().at(0);
    // "Accept-Language" counts as "Accept", so no Accept line goes out at all.
    EXPECT_FALSE(request.hasHeader("Accept"));
    EXPECT_EQ(request.header("Accept-Language"), "en");
    EXPECT_EQ(request.header("Referer"), "http://r/");
    EXPECT_FALSE(request.hasHeader("Cookie"));
    const auto names = request.headerNames();
    // Counting the name proves the default agent was not sent alongside the caller's.
    EXPECT_EQ(std::count(names.begin(), names.end(), "User-Agent"), 1);
    EXPECT_EQ(request.header("User-Agent"), "Mine/1");
}

// The length "15" is the byte count of "a=1&b=%E4%B8%AD": "a=1" (3), "&" (1) and "b=%E4%B8%AD"
// (11).
TEST(WebRequest, PostsTheBodyWithTypeAndLength) {
    TestHttpServer server([](const ReceivedRequest& r) { return httpReply(200, "got " + r.body); });
    WebRequestOptions options = quick();
    options.method = WebMethod::Post;
    options.body = "a=1&b=%E4%B8%AD";
    EXPECT_EQ(webRequest(server.url("/post"), options), "got a=1&b=%E4%B8%AD");
    const ReceivedRequest request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Content-Length"), "15");
    EXPECT_FALSE(request.hasHeader("Expect"));

    // The second request's Content-Type from the caller replaces the default form type. Its record
    // is at index 1 because the server keeps every request.
    options.extraHeaders = "Content-Type: application/json\r\n";
    options.body =
        std::string(5000, 'x');  // large enough that curl would otherwise ask to continue
    EXPECT_EQ(webRequest(server.url("/post"), options), "got " + options.body);
    EXPECT_EQ(server.requests().at(1).header("Content-Type"), "application/json");
    EXPECT_FALSE(server.requests().at(1).hasHeader("Expect"));
}

// When cookies are given, the store is neither read nor written and the response's cookies go to
// cookiesOut. When none are given, the store is both read and updated.
TEST(WebRequest, GivenCookiesBypassTheProcessStoreAndNoneUseIt) {
    clearCookieStore();
    TestHttpServer server([](const ReceivedRequest& r) {
        return httpReply(200, "c=" + r.header("Cookie"),
                         r.target == "/set" ? "Set-Cookie: fresh=1; Path=/\r\n"
                                              "Set-Cookie: bare=2\r\n"
                                            : "");
    });
    // Seeds the store with one cookie so that reading and writing can be told apart.
    ASSERT_TRUE(storeCookie(server.url("/"), "stored", "s"));

    std::string cookiesOut;
    WebRequestOptions given = quick();
    given.cookies = "mine=m";
    given.cookiesOut = &cookiesOut;
    EXPECT_EQ(webRequest(server.url("/set"), given), "c=mine=m");
    // Attributes such as Path are stripped, giving "name=value;" for each Set-Cookie line.
    EXPECT_EQ(cookiesOut, "fresh=1;bare=2;");
    // Neither read nor written: the store still only holds its own cookie.
    EXPECT_EQ(storedCookiesFor(server.url("/")), "stored=s");

    WebRequestOptions none = quick();
    // Without given cookies the stored one is sent, and the two fresh cookies are then added to
    // the store.
    EXPECT_EQ(webRequest(server.url("/set"), none), "c=stored=s");
    const std::string after = storedCookiesFor(server.url("/"));
    EXPECT_NE(after.find("fresh=1"), std::string::npos);
    EXPECT_NE(after.find("bare=2"), std::string::npos);
    // The cookies given to one request stay out of the next one on the same connection.
    EXPECT_EQ(webRequest(server.url("/x"), given), "c=mine=m");
    // Cleared again so later tests do not see this test's cookies.
    clearCookieStore();
}

// Only the final response's header block is reported, not the 302. With noRedirect the 302 body
// and its Location come back instead.
TEST(WebRequest, FollowsRedirectsUnlessAskedNotTo) {
    TestHttpServer server([](const ReceivedRequest& r) {
        if (r.target == "/old") return httpReply(302, "moved", "Location: /new\r\n");
        return httpReply(200, "new page", "X-Final: yes\r\n");
    });
    std::string headers;
    WebRequestOptions options = quick();
    options.responseHeadersOut = &headers;
    EXPECT_EQ(webRequest(server.url("/old"), options), "new page");
    // rfind with position 0 is a starts-with check.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
    EXPECT_NE(headers.find("X-Final: yes"), std::string::npos);

    options.noRedirect = true;
    EXPECT_EQ(webRequest(server.url("/old"), options), "moved");
    EXPECT_NE(headers.find("Location: /new"), std::string::npos);
    // Three requests in all: /old and /new for the followed call, then /old alone.
    EXPECT_EQ(server.requests().size(), 3u);
}

// ios::ate opens at the end, so tellg gives the file size. std::max turns a failed open's -1 into
// an empty string, which the ASSERT then catches.
TEST(WebRequest, DecodesAGzipBodyWhenTheCallerAcceptsIt) {
    std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/net/page.html.gz",
                       std::ios::binary | std::ios::ate);
    std::string gz(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(gz.data(), static_cast<std::streamsize>(gz.size()));
    ASSERT_FALSE(gz.empty());
    TestHttpServer server(
        [&](const ReceivedRequest&) { return httpReply(200, gz, "Content-Encoding: gzip\r\n"); });
    WebRequestOptions options = quick();
    options.extraHeaders = "Accept-Encoding: gzip\r\n";
    EXPECT_EQ(webRequest(server.url("/"), options),
              "<html><body>压缩的页面 gzip body</body></html>");
    EXPECT_EQ(server.requests().at(0).header("Accept-Encoding"), "gzip");
}

// The default conversion returns the bytes untouched. Utf8 replaces each invalid byte with U+FFFD,
// and Big5 turns the body into UTF-8.
TEST(WebRequest, ConvertsTheBodyAsAsked) {
    TestHttpServer server([](const ReceivedRequest& r) {
        if (r.target == "/big5") return httpReply(200, "\xa4\xa4\xb5\xd8\xa4\x48\xa5\xc1");
        return httpReply(200, "ok \xff\xfe 中");
    });
    WebRequestOptions options = quick();
    EXPECT_EQ(webRequest(server.url("/utf8"), options), "ok \xff\xfe 中");
    options.conversion = WebConversion::Utf8;
    EXPECT_EQ(webRequest(server.url("/utf8"), options), "ok \uFFFD\uFFFD 中");
    options.conversion = WebConversion::Big5;
    EXPECT_EQ(webRequest(server.url("/big5"), options), "中华人民");
}

// The server never answers, so only the time-out can end the call.
TEST(WebRequest, ReturnsTheTimeOutMessageWhenTheServerNeverAnswers) {
    TestHttpServer server([](const ReceivedRequest&) {
        Reply reply;
        reply.hang = true;
        return reply;
    });
    std::atomic<int> pumped{0};
    // The pump is called while webRequest waits. Sleeping at most 5 ms keeps the loop responsive,
    // and the counter proves the pump was used.
    setThreadMessagePump([&](std::chrono::milliseconds wait) {
        ++pumped;
        std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
    });
    WebRequestOptions options;
    options.timeoutSeconds = 1;
    options.conversion = WebConversion::Big5;  // never applied to the message
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(webRequest(server.url("/"), options), kWebRequestTimeoutMessage);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Removed before the checks, so no later test calls a lambda that refers to this test's
    // locals.
    setThreadMessagePump({});
    // 990 ms allows a little clock slack below the one-second time-out.
    EXPECT_GE(elapsed, std::chrono::milliseconds(990));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_GT(pumped.load(), 0);
}

// The flag is set after 100 ms. An empty result well under the 30-second time-out shows the cancel
// is polled while waiting.
TEST(WebRequest, ACancelledRequestReturnsNothingBeforeItsTimeOut) {
    TestHttpServer server([](const ReceivedRequest&) {
        Reply reply;
        reply.hang = true;
        return reply;
    });
    std::atomic<bool> cancel{false};
    WebRequestOptions options;
    options.timeoutSeconds = 30;
    options.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(webRequest(server.url("/"), options), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Joined last so the flag outlives every read of it.
    canceller.join();
}

// The server promises 100000 bytes, sends 3000 and closes the connection.
TEST(WebRequest, BrokenAndMissingServersGiveWhatArrivedOrNothing) {
    TestHttpServer server([](const ReceivedRequest&) {
        Reply reply;
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(3000, 'p');
        reply.close = true;
        return reply;
    });
    // A read that breaks off keeps what was read.
    EXPECT_EQ(webRequest(server.url("/"), quick()), std::string(3000, 'p'));

    // Nothing listens on this port, so the connect is refused.
    const int closedPort = test::freeLoopbackPort();
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    // The trace is on only around this call and stderr is captured, so the output checked below is
    // this call's alone.
    enableTrace(TraceArea::Net);
    testing::internal::CaptureStderr();
    EXPECT_EQ(webRequest(closed, quick()), "");
    const std::string traced = testing::internal::GetCapturedStderr();
    disableTrace(TraceArea::Net);
    // The trace names the address and libcurl's reason.
    EXPECT_NE(traced.find("[net] GET " + closed + ": failed: Couldn't connect to server ("),
              std::string::npos)
        << traced;
    // A blank address and an out-of-range port both give an empty result.
    EXPECT_EQ(webRequest("   ", quick()), "");
    EXPECT_EQ(webRequest("http://127.0.0.1:99999/", quick()), "");
}

// A body of exactly kMaxResponseBodyBytes comes back whole. One byte more is rejected with an
// empty result and a trace line. A header block far above 2048 bytes is reported intact.
TEST(WebRequest, ReadsBodiesUpToTheCapAndLongHeaderBlocksWhole) {
    const std::string big(kMaxResponseBodyBytes, 'b');
    std::string longHeaders;
    // Sixty lines of 52 or 53 bytes each make a block of about 3170 bytes.
    for (int i = 0; i < 60; ++i)
        longHeaders += "X-Long-" + std::to_string(i) + ": " + std::string(40, 'h') + "\r\n";
    TestHttpServer server([&](const ReceivedRequest& r) {
        if (r.target == "/big") return httpReply(200, big);
        // One byte more, sent without a length so that only the reading can stop it.
        if (r.target == "/over") {
            Reply reply;
            reply.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big + "b";
            reply.close = true;
            return reply;
        }
        return httpReply(200, "small", longHeaders);
    });
    // The body at the cap is returned at full size.
    EXPECT_EQ(webRequest(server.url("/big"), quick()).size(), big.size());

    enableTrace(TraceArea::Net);
    testing::internal::CaptureStderr();
    EXPECT_EQ(webRequest(server.url("/over"), quick()), "");
    const std::string traced = testing::internal::GetCapturedStderr();
    disableTrace(TraceArea::Net);
    EXPECT_NE(traced.find("failed: the body went past 33554432 bytes"), std::string::npos)
        << traced;

    std::string headers;
    WebRequestOptions options = quick();
    options.responseHeadersOut = &headers;
    // The long header block does not disturb the small body.
    EXPECT_EQ(webRequest(server.url("/long"), options), "small");
    EXPECT_GT(headers.size(), 2048u);
    EXPECT_NE(headers.find("X-Long-59: "), std::string::npos);
}

// Six threads each make five requests. Even-numbered threads give their own cookies and odd ones
// use the shared store. Each body echoes its path, so a reply crossed between callers counts as
// wrong.
TEST(WebRequest, ParallelCallersGetTheirOwnPages) {
    clearCookieStore();
    TestHttpServer server([](const ReceivedRequest& r) {
        return httpReply(200, r.target, "Set-Cookie: seen=1; Path=/\r\n");
    });
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                WebRequestOptions options = quick();
                // Half of the callers use the shared cookie store.
                if (t % 2 == 0) options.cookies = "t=" + std::to_string(t);
                const std::string path = "/p" + std::to_string(t) + "-" + std::to_string(i);
                if (webRequest(server.url(path), options) != path) ++wrong;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    // Only odd callers write to the store, and the repeated "seen" cookie collapses to one entry.
    EXPECT_EQ(storedCookiesFor(server.url("/")), "seen=1");
    clearCookieStore();
}

// The Via header added by the proxy shows the request really went through it.
TEST(WebRequest, GoesThroughAProxy) {
    test::TinyProxy proxy;
    ASSERT_TRUE(proxy.ready()) << "tinyproxy did not start";
    TestHttpServer server(okPage);
    WebRequestOptions options = quick();
    options.proxy = proxy.address();
    EXPECT_EQ(webRequest(server.url("/via"), options), "page");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].header("Via").find("tinyproxy"), std::string::npos);
}

// The default check rejects the test server's certificate, so the body is empty. Naming its CA
// file or turning off checks for one call lets the page through.
TEST(WebRequest, ChecksServerCertificatesUnlessTrustIsGivenForTheRequest) {
    test::TlsTestServer tls("<p>secure</p>");
    ASSERT_TRUE(tls.ready()) << "openssl s_server did not start";
    WebRequestOptions options = quick();
    EXPECT_EQ(webRequest(tls.url(), options), "");

    options.trustedCaFile = tls.caFile();
    EXPECT_EQ(webRequest(tls.url(), options), "<p>secure</p>");

    WebRequestOptions unchecked = quick();
    unchecked.ignoreCertificateErrors = true;
    EXPECT_EQ(webRequest(tls.url(), unchecked), "<p>secure</p>");
    // The switch was for that request only.
    EXPECT_EQ(webRequest(tls.url(), quick()), "");

    // A plain page may send the request on to https.
    TestHttpServer plain([&](const ReceivedRequest&) {
        return httpReply(301, "", "Location: " + tls.url() + "\r\n");
    });
    EXPECT_EQ(webRequest(plain.url("/"), options), "<p>secure</p>");
}

}  // namespace
}  // namespace qm
