// Cookie operations against a real headless Chromium; cookies come from pages served
// locally and from setCookie.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "browser/cookies.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::sharedPageServer;

// Adds a jar reset and a by-name lookup to the tab each BrowserTest gives.
class CookiesTest : public BrowserTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        // Every test starts from an empty jar: the browser is shared by the binary.
        ASSERT_TRUE(page->clearBrowserCookies());
    }

    static const BrowserCookie* find(const std::vector<BrowserCookie>& cookies,
                                     const std::string& name) {
        // Returns the first cookie with the name, or nullptr; the pointer is valid only while the
        // vector stays unchanged.
        auto it = std::find_if(cookies.begin(), cookies.end(),
                               [&](const BrowserCookie& c) { return c.name == name; });
        return it == cookies.end() ? nullptr : &*it;
    }
};

TEST_F(CookiesTest, AllCookiesOrThoseOfOneUrl) {
    auto& server = sharedPageServer();
    // sid has Path=/ and lang Path=/set, so the URL queries below see one or both of them.
    server.setPage("/set", "<p>set</p>", "text/html",
                   "Set-Cookie: sid=abc123; Path=/; HttpOnly\r\n"
                   "Set-Cookie: lang=zh; Path=/set\r\n");
    ASSERT_TRUE(navigate(server.url("/set")));
    ASSERT_TRUE(page->setCookie("other", "1", "example.test", {}, "/", false));

    // Five entries before the call check that getCookies replaces the vector's contents instead of
    // appending: three cookies leave size three.
    std::vector<BrowserCookie> all(5);  // stale records are replaced
    ASSERT_EQ(page->getCookies("", all), 3);
    ASSERT_EQ(all.size(), 3u);
    const BrowserCookie* sid = find(all, "sid");
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(sid->value, "abc123");
    EXPECT_EQ(sid->domain, "127.0.0.1");
    EXPECT_EQ(sid->path, "/");
    EXPECT_TRUE(sid->httpOnly);
    EXPECT_TRUE(sid->session);
    EXPECT_EQ(sid->expires, -1.0);
    // sid has 3 characters and abc123 has 6, giving 9.
    EXPECT_EQ(sid->size, 9);  // name plus value

    std::vector<BrowserCookie> forUrl;
    // / matches only sid's path, /set/x matches both paths, and an unrelated host matches none and
    // empties the vector.
    EXPECT_EQ(page->getCookies(server.url("/"), forUrl), 1);
    EXPECT_NE(find(forUrl, "sid"), nullptr);
    EXPECT_EQ(page->getCookies(server.url("/set/x"), forUrl), 2);
    EXPECT_EQ(page->getCookies("http://nowhere.test/", forUrl), 0);
    EXPECT_TRUE(forUrl.empty());
}

TEST_F(CookiesTest, SetCookieWritesOnlyWhatIsGiven) {
    // expires with a fraction is sent as given and stored without it (the browser caps
    // expiry at 400 days ahead, so stay well within).
    const double whole = static_cast<double>(std::time(nullptr) + 30 * 86400);
    ASSERT_TRUE(
        page->setCookie("frac", "v", "127.0.0.1", {}, "/", std::nullopt, whole + 0.75, true));
    ASSERT_TRUE(page->setCookie("plain", "中文值", "127.0.0.1"));
    // A protocol error is still an answer.
    EXPECT_TRUE(page->setCookie("bad", "v", "", {}, {}, std::nullopt, std::nullopt));

    std::vector<BrowserCookie> cookies;
    ASSERT_EQ(page->getCookies("", cookies), 2);
    const BrowserCookie* frac = find(cookies, "frac");
    ASSERT_NE(frac, nullptr);
    // The .75 fraction is dropped on storing, so expires equals the whole value.
    EXPECT_EQ(frac->expires, whole);
    EXPECT_TRUE(frac->httpOnly);
    EXPECT_FALSE(frac->secure);
    EXPECT_FALSE(frac->session);
    const BrowserCookie* plain = find(cookies, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->value, "中文值");
    EXPECT_FALSE(plain->httpOnly);
    EXPECT_TRUE(plain->session);
}

TEST_F(CookiesTest, DeleteByNameByUrlAndClearAll) {
    ASSERT_TRUE(page->setCookie("a", "1", "127.0.0.1", {}, "/"));
    ASSERT_TRUE(page->setCookie("b", "2", "127.0.0.1", {}, "/"));
    ASSERT_TRUE(page->setCookie("c", "3", "localhost", {}, "/"));
    std::vector<BrowserCookie> cookies;

    EXPECT_TRUE(page->deleteCookies("a", "127.0.0.1"));
    EXPECT_TRUE(page->deleteCookies("nothing", ""));  // answered, even with nothing to delete
    EXPECT_EQ(page->getCookies("", cookies), 2);

    // An empty url gives false, unlike deleteCookies with an empty domain above.
    EXPECT_FALSE(page->deleteCookiesForUrl(""));
    EXPECT_TRUE(page->deleteCookiesForUrl("http://127.0.0.1/"));
    ASSERT_EQ(page->getCookies("", cookies), 1);
    EXPECT_EQ(cookies[0].name, "c");

    EXPECT_TRUE(page->clearBrowserCookies());
    EXPECT_EQ(page->getCookies("", cookies), 0);
    EXPECT_TRUE(cookies.empty());
}

// The commands themselves, read on the wire through the relay.
class CookieCommandsTest : public CookiesTest {
  protected:
    // Setting useRelay in the constructor makes SetUp route the connection through a
    // RecordingRelay.
    CookieCommandsTest() { useRelay = true; }
};

TEST_F(CookieCommandsTest, CommandsCarryExactlyTheMembersGiven) {
    struct Case {
        std::function<bool(DevToolsConnection&)> call;
        const char* method;
        const char* wire;
    };
    // Each case gives a call, its method and the exact wire text without its id; optional
    // arguments left empty must not appear as members.
    const Case cases[] = {
        {[](DevToolsConnection& p) { return p.setCookie("sid", "v1", "127.0.0.1"); },
         "Network.setCookie",
         R"({"method":"Network.setCookie","params":{"name":"sid","value":"v1","domain":"127.0.0.1"}})"},
        {[](DevToolsConnection& p) {
             return p.setCookie("sid", "v1", "127.0.0.1", "http://127.0.0.1/", "/p", true, 1.5,
                                false);
         },
         "Network.setCookie",
         R"({"method":"Network.setCookie","params":{"name":"sid","value":"v1","domain":)"
         R"("127.0.0.1","url":"http://127.0.0.1/","path":"/p","secure":true,"expires":1.5,)"
         R"("httpOnly":false}})"},
        {[](DevToolsConnection& p) { return p.deleteCookies("sid", "127.0.0.1", {}, "/p"); },
         "Network.deleteCookies",
         R"({"method":"Network.deleteCookies","params":{"name":"sid","domain":"127.0.0.1",)"
         R"("path":"/p"}})"},
        {[](DevToolsConnection& p) {
             std::vector<BrowserCookie> cookies;
             return p.getCookies("http://127.0.0.1/x", cookies) >= 0;
         },
         "Network.getCookies",
         R"({"method":"Network.getCookies","params":{"urls":["http://127.0.0.1/x"]}})"},
        {[](DevToolsConnection& p) { return p.clearBrowserCookies(); },
         "Network.clearBrowserCookies", R"({"method":"Network.clearBrowserCookies"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        // Clearing first lets sentCount check that each call sends exactly one command.
        relay->clear();
        EXPECT_TRUE(c.call(*page));
        EXPECT_EQ(sentCount(c.method), 1u);
        EXPECT_EQ(lastSent(c.method), c.wire);
    }
}

TEST_F(CookieCommandsTest, ABrowserWithoutGetAllCookiesIsAskedThroughStorage) {
    ASSERT_TRUE(page->setCookie("a", "1", "127.0.0.1", {}, "/"));
    ASSERT_TRUE(page->setCookie("b", "2", "localhost", {}, "/"));
    // Refused, Network.getAllCookies reaches the browser renamed and gets method not found;
    // getCookies must then fall back to Storage.getCookies and still return both cookies.
    relay->refuseMethod("Network.getAllCookies");
    relay->clear();
    std::vector<BrowserCookie> cookies;
    ASSERT_EQ(page->getCookies("", cookies), 2);
    EXPECT_NE(find(cookies, "a"), nullptr);
    EXPECT_NE(find(cookies, "b"), nullptr);
    // The relay records the client's original text, so the refused command still appears under its
    // real name.
    EXPECT_EQ(lastSent("Network.getAllCookies"), R"({"method":"Network.getAllCookies"})");
    EXPECT_EQ(lastSent("Storage.getCookies"), R"({"method":"Storage.getCookies"})");
}

}  // namespace
}  // namespace qm
