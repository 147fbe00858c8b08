/*
 * Runs HttpRequest against local test servers that record every request they receive, and checks
 * both the replies and what went out on the wire. Each test follows the same order: open, then
 * optional setters, then sendText, then read the response accessors. Cookies are covered in three
 * modes: the object's own store, a jar it sends and updates itself while following redirects, and
 * the process-wide store that other tests share. Retries, time-outs, the body size cap, header
 * injection, copies sharing a session, proxy routing and certificate checks each get their own
 * case.
 */
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "net/cookie_store.h"
#include "net/response_limits.h"
#include "tests/common/test_http_server.h"
#include "tests/common/test_peers.h"

namespace qm {
namespace {

using test::httpReply;
using test::ReceivedRequest;
using test::Reply;
using test::TestHttpServer;

// The DevTools callers' time-outs.
void devToolsTimeouts(HttpRequest& request) {
    // Fails the calling test at once if any value is rejected.
    ASSERT_TRUE(request.setTimeouts(5000, 5000, 5000, 10000));
}

TEST(HttpRequest, GetAndPostCarryTheDefaultHeaders) {
    TestHttpServer server(
        [](const ReceivedRequest& r) { return httpReply(200, "你好 " + r.body); });
    HttpRequest request;
    devToolsTimeouts(request);
    ASSERT_TRUE(request.open(server.url("/json/list")));
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.statusCode(), 200);
    EXPECT_EQ(request.statusText(), "OK");
    // The server answers in UTF-8, and responseText must hand back the same characters.
    EXPECT_EQ(request.responseText(), "你好 ");
    // Counted in bytes, not characters: each of the two Chinese characters is 3 bytes in UTF-8,
    // plus the space, which gives 7.
    EXPECT_EQ(request.contentLength(), 7);

    // The method is accepted in lowercase and sent as "POST".
    ASSERT_TRUE(request.open("post", server.url("/form")));
    ASSERT_TRUE(request.sendText("a=1"));
    EXPECT_EQ(request.responseText(), "你好 a=1");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/json/list");
    EXPECT_EQ(requests[0].header("User-Agent"), kHttpRequestDefaultUserAgent);
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_EQ(requests[0].header("Accept-Language"), "zh-cn");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_EQ(requests[1].method, "POST");
    // Default headers add the form Content-Type only to a request with a body. The GET above had
    // none.
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body, "a=1");

    // Without default headers nothing is added, not even by the transport.
    request.setAddDefaultHeaders(false);
    // The flag persists across open, so this request and any later one go out bare.
    ASSERT_TRUE(request.open("POST", server.url("/bare")));
    ASSERT_TRUE(request.sendText("x"));
    const ReceivedRequest bare = server.requests().at(2);
    EXPECT_FALSE(bare.hasHeader("Accept"));
    EXPECT_FALSE(bare.hasHeader("Content-Type"));
    EXPECT_FALSE(bare.hasHeader("Cache-Control"));
}

TEST(HttpRequest, ReusesTheConnectionForTheSameHostAndPort) {
    TestHttpServer first([](const ReceivedRequest&) { return httpReply(200, "1"); });
    TestHttpServer second([](const ReceivedRequest&) { return httpReply(200, "2"); });
    HttpRequest request;
    for (const char* path : {"/a", "/b", "/c"}) {
        ASSERT_TRUE(request.open(first.url(path)));
        ASSERT_TRUE(request.sendText());
        EXPECT_EQ(request.responseText(), "1");
    }
    // All three requests shared one TCP connection.
    EXPECT_EQ(first.connections(), 1);
    // No scheme: plain http.
    ASSERT_TRUE(request.open("127.0.0.1:" + std::to_string(second.port()) + "/x"));
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.responseText(), "2");
    ASSERT_TRUE(request.open(first.url("/d")));
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.responseText(), "1");
    // Back on the first host: libcurl may still hold its old connection or open a new one.
    EXPECT_LE(first.connections(), 2);
    EXPECT_EQ(second.connections(), 1);
}

TEST(HttpRequest, ReadsBodiesWithoutLengthAndBodiesUpToTheCap) {
    const std::string big(kMaxResponseBodyBytes, 'z');
    TestHttpServer server([&](const ReceivedRequest& r) {
        if (r.target == "/big") return httpReply(200, big);
        if (r.target == "/over") return httpReply(200, big + "z");
        Reply reply;
        // No Content-Length and Connection: close, so the body runs until the server closes.
        reply.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(25000, 'u');
        reply.close = true;
        return reply;
    });
    HttpRequest request;
    ASSERT_TRUE(request.open(server.url("/unsized")));
    ASSERT_TRUE(request.sendText());
    // -1 marks a response without a declared length.
    EXPECT_EQ(request.contentLength(), -1);
    EXPECT_EQ(request.responseBytes(), std::string(25000, 'u'));
    EXPECT_EQ(request.responseBytes().size(), 25000u);  // read once, kept

    ASSERT_TRUE(request.open(server.url("/big")));
    ASSERT_TRUE(request.sendText());
    // A body of exactly kMaxResponseBodyBytes is still accepted in full.
    EXPECT_EQ(request.contentLength(), static_cast<int>(big.size()));
    EXPECT_EQ(request.responseBytes().size(), big.size());

    // One byte past the cap: the request fails and keeps nothing of the body.
    ASSERT_TRUE(request.open(server.url("/over")));
    EXPECT_FALSE(request.sendText());
    EXPECT_EQ(request.responseBytes(), "");
}

TEST(HttpRequest, ABodyThatBreaksOffIsNotPassedOn) {
    TestHttpServer server([](const ReceivedRequest&) {
        Reply reply;
        // Announces 9000 bytes but sends 11 and then closes.
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n{\"partial\":";
        reply.close = true;
        return reply;
    });
    HttpRequest request;
    ASSERT_TRUE(request.open(server.url("/json/list")));
    // The send itself counts as done and the status is kept, but the truncated body is not handed
    // on.
    EXPECT_TRUE(request.sendText());
    EXPECT_EQ(request.statusCode(), 200);
    EXPECT_EQ(request.responseText(), "");
}

TEST(HttpRequest, TimesOutOnAServerThatNeverAnswers) {
    TestHttpServer server([](const ReceivedRequest&) {
        Reply reply;
        reply.hang = true;
        return reply;
    });
    HttpRequest request;
    ASSERT_TRUE(request.setTimeouts(1000, 1000, 1000, 1000));
    ASSERT_TRUE(request.open(server.url("/")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request.sendText());
    // With 1000 for every time-out, a hanging server must give up well within 10 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(request.responseText(), "");

    // Nothing listens: a failed send, retried only as often as asked.
    ASSERT_TRUE(request.open("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/"));
    // The third argument is the retry count. Against a closed port nothing answers, so the status
    // code stays 0.
    EXPECT_FALSE(request.sendText({}, false, 2));
    EXPECT_EQ(request.statusCode(), 0);
}

TEST(HttpRequest, EmptyRepliesAreRetriedAsOftenAsAsked) {
    // `retries` is passed to sendText, `attempts` is how many requests the server must see, and
    // `sent` is the expected result.
    struct Case {
        int retries;
        int answerOnAttempt;  // 0: never
        bool sent;
        size_t attempts;
    };
    // Total attempts are retries + 1 unless an answer comes first. The cases give 0 retries → 1
    // attempt, 2 retries → 3 attempts, and an answer on attempt 2 → stops at 2.
    const Case cases[] = {
        {0, 0, false, 1},
        {2, 0, false, 3},
        {2, 2, true, 2},
    };
    for (const Case& c : cases) {
        // Tags each case by one number, for example 22 for retries 2 answering on attempt 2.
        SCOPED_TRACE(c.retries * 10 + c.answerOnAttempt);
        // Atomic because the server callback runs on the server's thread.
        std::atomic<int> attempt{0};
        TestHttpServer server([&](const ReceivedRequest&) {
            if (++attempt == c.answerOnAttempt) return httpReply(200, "answer");
            Reply reply;
            reply.close = true;  // nothing written: an empty reply
            return reply;
        });
        HttpRequest request;
        ASSERT_TRUE(request.open(server.url("/")));
        EXPECT_EQ(request.sendText({}, false, c.retries), c.sent);
        EXPECT_EQ(server.requests().size(), c.attempts);
        EXPECT_EQ(request.responseText(), c.sent ? "answer" : "");
    }
}

TEST(HttpRequest, ResponseHeaderAccessors) {
    std::string longHeaders;
    // Lines are 52 bytes for i < 10 and 53 after that, so 10*52 + 50*53 = 3170 bytes. This is well
    // past the 2048 checked below, and the last header must still be present.
    for (int i = 0; i < 60; ++i)
        longHeaders += "X-Long-" + std::to_string(i) + ": " + std::string(40, 'h') + "\r\n";
    TestHttpServer server([&](const ReceivedRequest&) {
        return httpReply(302, "",
                         "Location: next/page?x=1\r\nSet-Cookie: a=1; Path=/\r\n"
                         "Set-Cookie: gone=deleted; Path=/\r\nSet-Cookie: b=2\r\n" +
                             longHeaders);
    });
    HttpRequest request;
    request.allowRedirects(false);
    ASSERT_TRUE(request.open(server.url("/dir/here")));
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.statusCode(), 302);
    // Header names are looked up case-insensitively, and a missing header gives "".
    EXPECT_EQ(request.responseHeader("location"), "next/page?x=1");
    EXPECT_EQ(request.responseHeader("Missing"), "");
    EXPECT_EQ(request.redirectLocation(false), "next/page?x=1");
    // Resolved against /dir/here, the relative "next/page?x=1" becomes /dir/next/page?x=1.
    EXPECT_EQ(request.redirectLocation(true), server.url("/dir/next/page?x=1"));
    // Drops attributes such as Path and leaves out the cookie whose value is "deleted".
    EXPECT_EQ(request.responseCookies(), "a=1; b=2");
    EXPECT_EQ(request.responseCookie("b"), "2");
    EXPECT_GT(request.responseHeaderText().size(), 2048u);
    EXPECT_NE(request.responseHeaderText().find("X-Long-59"), std::string::npos);
}

TEST(HttpRequest, CookieJarTextRules) {
    HttpRequest request;
    EXPECT_EQ(request.cookieJarText(), "");
    // Given text replaces the jar, and the normalized jar comes back: spaces trimmed, empty pieces
    // dropped, "c= 3" turned into "c=3".
    EXPECT_EQ(request.cookieJarText(" a=1;b=2 ; ;c= 3"), "a=1; b=2; c=3");
    EXPECT_EQ(request.jarCookie("b"), "2");
    EXPECT_EQ(request.jarCookie("b", true), "b=2");
    EXPECT_EQ(request.jarCookie("missing"), "");
    EXPECT_TRUE(request.putJarCookies("b=20; d=4"));
    // A replaced cookie moves to the end: b leaves its old place and returns as b=20 after c.
    EXPECT_EQ(request.cookieJarText(), "a=1; c=3; b=20; d=4");
    EXPECT_TRUE(request.removeJarCookies("a;d"));
    EXPECT_EQ(request.cookieJarText(), "c=3; b=20");
    // Returns false when none of the named cookies was in the jar.
    EXPECT_FALSE(request.removeJarCookies("none"));
    // Text with a line break is refused, and the jar keeps its previous contents.
    EXPECT_FALSE(request.putJarCookies("x=1\r\nInjected: yes"));
}

TEST(HttpRequest, JarModeSendsMergesAndFollowsRedirectsItself) {
    TestHttpServer server([](const ReceivedRequest& r) {
        if (r.target == "/login") {
            return httpReply(302, "", "Location: /home\r\nSet-Cookie: sid=s1; Path=/\r\n");
        }
        if (r.target == "/logout") return httpReply(200, "bye", "Set-Cookie: sid=deleted\r\n");
        if (r.target == "/loop") return httpReply(302, "", "Location: /loop\r\n");
        return httpReply(200, "cookie:" + r.header("Cookie"));
    });
    HttpRequest request;
    // Called without an argument it selects and reports mode 1, the jar mode.
    EXPECT_EQ(request.setCookieMode(), 1);
    request.cookieJarText("pre=0");
    ASSERT_TRUE(request.open(server.url("/login")));
    ASSERT_TRUE(request.sendText());
    // Following the redirect itself, the object merges sid=s1 from the 302 into the jar before
    // asking for /home.
    EXPECT_EQ(request.responseText(), "cookie:pre=0; sid=s1");
    EXPECT_EQ(request.url(), server.url("/home"));
    // The first hop carries only the preset jar cookie.
    EXPECT_EQ(server.requests().at(0).header("Cookie"), "pre=0");

    ASSERT_TRUE(request.open(server.url("/logout")));
    ASSERT_TRUE(request.sendText());
    // A Set-Cookie with the value "deleted" removes sid from the jar.
    EXPECT_EQ(request.cookieJarText(), "pre=0");

    // A redirect loop ends after 20 redirects with a failure.
    const auto before = server.requests().size();
    ASSERT_TRUE(request.open(server.url("/loop")));
    EXPECT_FALSE(request.sendText());
    // 21 requests: the first one plus 20 redirects, after which the send fails.
    EXPECT_EQ(server.requests().size() - before, 21u);

    // Redirects can be refused altogether.
    request.allowRedirects(false);
    ASSERT_TRUE(request.open(server.url("/login")));
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.statusCode(), 302);
}

TEST(HttpRequest, StoreModeSharesTheProcessCookieStore) {
    // The store is process-wide, so it is cleared before the test and again at the end, to keep
    // other tests unaffected.
    clearCookieStore();
    TestHttpServer server([](const ReceivedRequest& r) {
        return httpReply(200, "cookie:" + r.header("Cookie"), "Set-Cookie: back=b; Path=/\r\n");
    });
    ASSERT_TRUE(storeCookie(server.url("/"), "pre", "p"));
    HttpRequest request;
    request.setCookieMode(2);
    ASSERT_TRUE(request.open(server.url("/a")));
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.responseText(), "cookie:pre=p");
    // Mode 2 reads the store for the request and writes the reply's cookies back into it.
    EXPECT_EQ(storedCookiesFor(server.url("/")), "pre=p; back=b");

    // Mode 0 keeps cookies to the object itself.
    HttpRequest own;
    ASSERT_TRUE(own.open(server.url("/x")));
    ASSERT_TRUE(own.sendText());
    EXPECT_EQ(own.responseText(), "cookie:");
    ASSERT_TRUE(own.open(server.url("/y")));
    ASSERT_TRUE(own.sendText());
    // The cookie from the first reply is sent on the second request by the object itself, and the
    // shared store is not involved.
    EXPECT_EQ(own.responseText(), "cookie:back=b");
    clearCookieStore();
}

TEST(HttpRequest, RequestHeaderHelpers) {
    TestHttpServer server([](const ReceivedRequest&) { return httpReply(200, "ok"); });
    HttpRequest request;
    // Request headers can only be set after open has created a request.
    EXPECT_FALSE(request.setRequestHeader("X-A", "1"));  // no request yet
    ASSERT_TRUE(request.open(server.url("/h")));
    EXPECT_TRUE(request.setRequestHeader("X-A", "1"));
    EXPECT_TRUE(request.setRequestHeader("x-a", "2"));  // replaced
    // kHeaderAddIfNew refuses a name already present, ignoring case, so the value stays "2".
    EXPECT_FALSE(request.setRequestHeader("X-A", "3", kHeaderAddIfNew));
    EXPECT_FALSE(request.setRequestHeader("X-Bad", "v\r\nInjected: 1"));
    EXPECT_TRUE(request.setRequestHeader("X-Gone", "1"));
    EXPECT_TRUE(request.removeRequestHeader("X-Gone"));
    EXPECT_TRUE(request.setAccept("text/html"));
    // Without an argument the referer is the URL of the current request.
    EXPECT_TRUE(request.setReferer());
    EXPECT_TRUE(request.setUserAgent("Agent/2"));
    EXPECT_TRUE(request.markAsXmlHttpRequest());
    // One call sets all four forwarding headers checked below.
    EXPECT_TRUE(request.setForwardedFor("10.0.0.1"));
    ASSERT_TRUE(request.sendText());
    const ReceivedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.header("X-A"), "2");
    EXPECT_FALSE(sent.hasHeader("X-Gone"));
    EXPECT_FALSE(sent.hasHeader("Injected"));
    EXPECT_EQ(sent.header("Accept"), "text/html");
    EXPECT_EQ(sent.header("Referer"), server.url("/h"));
    EXPECT_EQ(sent.header("User-Agent"), "Agent/2");
    EXPECT_EQ(sent.header("x-requested-with"), "XMLHttpRequest");
    for (const char* name : {"X-Forwarded-For", "CLIENT_IP", "VIA", "REMOTE_ADDR"}) {
        EXPECT_EQ(sent.header(name), "10.0.0.1") << name;
    }
}

TEST(HttpRequest, CopiesShareTheResponse) {
    TestHttpServer server([](const ReceivedRequest&) { return httpReply(200, "shared"); });
    HttpRequest request;
    ASSERT_TRUE(request.open(server.url("/")));
    ASSERT_TRUE(request.sendText());
    // Copies share the session and response instead of taking a separate one.
    const HttpRequest copy(request);
    HttpRequest other = copy;
    EXPECT_EQ(other.responseText(), "shared");
    request.close();
    // Closing the original ends the session the copies shared.
    EXPECT_FALSE(other.hasSession());
    EXPECT_TRUE(other.reset());
    // reset gives this copy a session of its own again.
    EXPECT_TRUE(other.hasSession());
}

TEST(HttpRequest, GoesThroughAProxy) {
    test::TinyProxy proxy;
    ASSERT_TRUE(proxy.ready()) << "tinyproxy did not start";
    TestHttpServer server([](const ReceivedRequest&) { return httpReply(200, "proxied"); });
    HttpRequest request;
    ASSERT_TRUE(request.setProxy(proxy.address()));
    ASSERT_TRUE(request.open(server.url("/p")));
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.responseText(), "proxied");
    // The proxy adds a Via header naming itself, which shows the request really went through it.
    EXPECT_NE(server.requests().at(0).header("Via").find("tinyproxy"), std::string::npos);
}

TEST(HttpRequest, CertificateChecksStayOnUnlessSwitchedOffForOneRequest) {
    test::TlsTestServer tls("<p>tls</p>");
    ASSERT_TRUE(tls.ready()) << "openssl s_server did not start";
    HttpRequest request;
    ASSERT_TRUE(request.open(tls.url()));
    // Certificate checks are on by default and the test server's certificate is not trusted, so
    // the send fails.
    EXPECT_FALSE(request.sendText());

    ASSERT_TRUE(request.open(tls.url()));
    // Set after open, it applies to this request.
    request.setTrustedCaFile(tls.caFile());
    ASSERT_TRUE(request.sendText());
    EXPECT_EQ(request.responseText(), "<p>tls</p>");

    ASSERT_TRUE(request.open(tls.url()));
    request.setIgnoreCertificateErrors(true);
    ASSERT_TRUE(request.sendText());
    ASSERT_TRUE(request.open(tls.url()));
    // The fresh open brought back full checks: neither the CA file nor the ignore switch carried
    // over, so the send fails again.
    EXPECT_FALSE(request.sendText());
}

}  // namespace
}  // namespace qm
