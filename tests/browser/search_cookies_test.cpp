// The cookies a collection sends to the search service: those the browser holds for the search
// address, never another site's. A real Chromium holds the cookies; a local server stands for
// the search service and records what reached it.

#include <gtest/gtest.h>

#include "browser/cookies.h"
#include "collect/browser_backend.h"
#include "support/regex_object.h"
#include "tests/browser/chromium_fixture.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {

class SearchCookies : public test::BrowserTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        ASSERT_TRUE(page->clearBrowserCookies());
    }
    void TearDown() override {
        if (page) (void)page->clearBrowserCookies();
        BrowserTest::TearDown();
    }
};

TEST_F(SearchCookies, OnlyTheSearchHostsCookiesReachTheSearchService) {
    test::TestHttpServer search(
        [](const test::ReceivedRequest&) { return test::httpReply(200, "<p>no words</p>"); });
    const std::string base = "http://127.0.0.1:" + std::to_string(search.port());
    // The search host's cookie, and the profile's cookies of other sites (a bank's login, and
    // one for another port's path that the search address does not match).
    ASSERT_TRUE(page->setCookie("sid", "search1", {}, base + "/", "/"));
    ASSERT_TRUE(page->setCookie("bank", "secret", "bank.test", {}, "/"));
    ASSERT_TRUE(page->setCookie("mail", "secret", "127.0.0.1", {}, "/webmail"));

    BrowserCollectorBackend backend(test::sharedChromium().port(), {.searchBase = base});
    ASSERT_TRUE(backend.refreshPageTargets());
    const std::string header = backend.cookieHeader();
    EXPECT_EQ(header, "sid=search1;");

    RegexObject regex;
    (void)backend.fetchRelated("word", header, regex);
    const std::vector<test::ReceivedRequest> received = search.requests();
    ASSERT_EQ(received.size(), 1u);
    const std::string sent = received.front().header("Cookie");
    EXPECT_NE(sent.find("sid=search1"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("secret"), std::string::npos) << sent;
}

}  // namespace
}  // namespace qm
