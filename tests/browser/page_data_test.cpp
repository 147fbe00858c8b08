// Screenshots, site data, Web Storage and resources against a real headless Chromium; the
// commands on the wire are read through the recording relay.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "browser/cookies.h"
#include "browser/devtools_connection.h"
#include "browser/frames.h"
#include "browser/page_data.h"
#include "browser/screenshots.h"
#include "support/text_codec.h"
#include "tests/browser/page_pages.h"

namespace qm {
namespace {

using test::servedPages;

// Fixture that turns the recording relay on, so lastSent and sentCount can check the exact
// commands each call puts on the wire.
class PageDataTest : public test::BrowserTest {
  protected:
    PageDataTest() { useRelay = true; }

    // The shared page server's root address; the tests compare it with the origin carried in
    // storage and site-data commands.
    std::string origin() { return servedPages().url(""); }
};

// Each case maps an address to its origin: path, query and fragment are dropped and the port is
// kept; file, about and data addresses give an empty origin.
TEST(PageDataOrigin, OriginOfTheTopFrameAddress) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://example.com:8443/path/x?q=1", "https://example.com:8443"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://host?query/with/slash", "http://host"},
        {"https://host", "https://host"},
        {"file:///tmp/page.html", ""},
        {"about:blank", ""},
        {"data:text/html,x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(originOfUrl(c.url), c.origin);
    }
}

TEST_F(PageDataTest, ScreenshotsWholeClippedAndJpeg) {
    ASSERT_TRUE(navigate(servedPages().url("/pages/canvas.html")));

    // With no clip, format or quality, the command's params object is empty.
    const auto whole = test::pngSize(TextCodec::base64Decode(page->captureScreenshot()));
    EXPECT_GT(whole.width, 100u);
    EXPECT_EQ(lastSent("Page.captureScreenshot"),
              R"({"method":"Page.captureScreenshot","params":{}})");

    // The clip's last two values are the image size, so the decoded PNG is 20 by 10 pixels.
    const std::string clipped = page->captureScreenshot(ScreenshotClip{5, 6, 20, 10});
    const auto size = test::pngSize(TextCodec::base64Decode(clipped));
    EXPECT_EQ(size.width, 20u);
    EXPECT_EQ(size.height, 10u);

    // The clip goes on the wire as floats with scale 1, followed by the format and quality.
    const std::string jpeg = page->captureScreenshot(ScreenshotClip{0, 0, 8, 8}, kImageJpeg, 50);
    EXPECT_TRUE(test::isJpeg(TextCodec::base64Decode(jpeg)));
    EXPECT_EQ(lastSent("Page.captureScreenshot"),
              R"({"method":"Page.captureScreenshot","params":{"clip":{"x":0.0,"y":0.0,)"
              R"("width":8.0,"height":8.0,"scale":1},"format":"jpeg","quality":50}})");
    // Quality 0 leaves the choice to the browser.
    EXPECT_TRUE(test::isJpeg(TextCodec::base64Decode(page->captureScreenshot({}, kImageJpeg))));
    // An empty clip sends no clip member at all, and quality 0 sends no quality member.
    EXPECT_EQ(lastSent("Page.captureScreenshot"),
              R"({"method":"Page.captureScreenshot","params":{"format":"jpeg"}})");
}

// Port 1 has no browser behind it, so every call fails and returns "", -1 or false.
TEST_F(PageDataTest, NoBrowserNoAnswers) {
    DevToolsConnection nowhere;
    nowhere.setWebSocketUrl("ws://127.0.0.1:1/devtools/page/NONE");
    EXPECT_EQ(nowhere.captureScreenshot(), "");
    std::vector<StorageEntry> entries(2);
    EXPECT_EQ(nowhere.getDomStorageItems(true, "http://x", entries), -1);
    // A failed read leaves the caller's vector as it was: it still holds two entries.
    EXPECT_EQ(entries.size(), 2u);
    std::vector<PageResource> resources;
    EXPECT_EQ(nowhere.getResources(resources), -1);
    EXPECT_FALSE(nowhere.setDomStorageItem(true, "http://x", "k", "v"));
    EXPECT_FALSE(nowhere.clearSiteData(false, "http://x"));
}

TEST_F(PageDataTest, WebStorageReadWrittenRemovedCleared) {
    ASSERT_TRUE(navigate(servedPages().url("/pages/storage.html")));
    std::vector<StorageEntry> entries;
    // true selects localStorage. The page sets two local items and one session item.
    ASSERT_EQ(page->getDomStorageItems(true, origin(), entries), 2);
    // Sorted because the browser's item order is not relied on.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    EXPECT_EQ(entries[0].key, "colour");
    EXPECT_EQ(entries[0].value, "blue");
    EXPECT_EQ(entries[1].key, "词");
    EXPECT_EQ(entries[1].value, "值");

    EXPECT_TRUE(page->setDomStorageItem(true, origin(), "added", "新"));
    EXPECT_EQ(evaluate("localStorage.getItem('added')"), "\"新\"");
    EXPECT_EQ(lastSent("DOMStorage.setDOMStorageItem"),
              R"({"method":"DOMStorage.setDOMStorageItem","params":{"key":"added",)"
              R"("value":"\u65b0","storageId":{"securityOrigin":")" +
                  origin() + R"(","isLocalStorage":true}}})");

    EXPECT_TRUE(page->removeDomStorageItem(true, origin(), "colour"));
    EXPECT_EQ(evaluate("localStorage.getItem('colour')"), "null");

    // false selects sessionStorage; the vector is refilled with the single session entry,
    // replacing the two earlier ones.
    ASSERT_EQ(page->getDomStorageItems(false, origin(), entries), 1);
    EXPECT_EQ(entries[0].key, "visit");
    EXPECT_TRUE(page->clearDomStorage(false, origin()));
    EXPECT_EQ(evaluate("sessionStorage.length"), "0");
    // localStorage still holds two items: colour and 词 at the start, plus "added", minus the
    // removed "colour".
    EXPECT_EQ(evaluate("localStorage.length"), "2");
    // An empty store returns 0 and leaves the vector empty.
    EXPECT_EQ(page->getDomStorageItems(false, origin(), entries), 0);
    EXPECT_TRUE(entries.empty());
}

TEST_F(PageDataTest, SiteDataOfTheTopFrameOrigin) {
    auto& server = servedPages();
    // The Set-Cookie header gives the server's host a cookie, so there are cookies for
    // clearSiteData to remove.
    server.setPage("/pages/cookie", "<p>c</p>", "text/html", "Set-Cookie: sid=1; Path=/\r\n");
    ASSERT_TRUE(navigate(server.url("/pages/cookie")));
    ASSERT_TRUE(navigate(server.url("/pages/storage.html")));
    ASSERT_NE(evaluate("localStorage.length"), "0");

    // The origin comes from the page's address: scheme, host and port.
    relay->clear();
    // The relay was just cleared, so the counts below cover only this call. It sends
    // clearDataForOrigin, two DOMStorage.clear commands (local and session) and one cache-storage
    // tracking call. With false as the first argument it sends no Network.clearBrowserCookies.
    EXPECT_TRUE(page->clearSiteData(false));
    EXPECT_EQ(evaluate("localStorage.length + sessionStorage.length"), "0");
    EXPECT_EQ(lastSent("Storage.clearDataForOrigin"),
              R"({"method":"Storage.clearDataForOrigin","params":{"origin":")" + origin() +
                  R"(","storageTypes":"appcache,cache_storage,cookies,indexeddb,local_storage,)"
                  R"(service_workers,websql"}})");
    EXPECT_EQ(sentCount("DOMStorage.clear"), 2u);
    EXPECT_EQ(sentCount("Storage.trackCacheStorageForOrigin"), 1u);
    EXPECT_EQ(sentCount("Network.clearBrowserCookies"), 0u);

    // Cookies of every site go too when asked; an empty origin is sent as such.
    ASSERT_TRUE(page->setCookie("other", "1", "example.test"));
    EXPECT_TRUE(page->clearSiteData(true, "", true));
    EXPECT_EQ(lastSent("Storage.trackIndexedDBForOrigin"),
              R"({"method":"Storage.trackIndexedDBForOrigin","params":{"origin":""}})");
    std::vector<BrowserCookie> cookies;
    // No cookies are left, including the one set for example.test, which is not the page's host.
    EXPECT_EQ(page->getCookies("", cookies), 0);

    // A page without an http(s) origin and no origin given: nothing is sent.
    ASSERT_TRUE(navigate("about:blank"));
    relay->clear();
    // about:blank yields an empty origin and none is passed, so the call returns false before
    // sending anything.
    EXPECT_FALSE(page->clearSiteData(true));
    EXPECT_EQ(sentCount("Storage.clearDataForOrigin"), 0u);
}

TEST_F(PageDataTest, ResourcesOfThePageAndItsFrameSessions) {
    auto& server = servedPages();
    ASSERT_TRUE(navigate(server.url("/pages/images.html")));
    // The vector starts with three placeholder entries; getResources resizes it to the count it
    // returns.
    std::vector<PageResource> resources(3);
    const int n = page->getResources(resources);
    ASSERT_GT(n, 0);
    ASSERT_EQ(resources.size(), static_cast<size_t>(n));
    const FrameInfo top = page->getMainFrame();
    auto image = std::find_if(resources.begin(), resources.end(), [&](const PageResource& r) {
        return r.url == server.url("/images/quadrants.png");
    });
    ASSERT_NE(image, resources.end());
    EXPECT_EQ(image->type, "Image");
    EXPECT_EQ(image->mimeType, "image/png");
    EXPECT_EQ(image->contentSize,
              static_cast<int32_t>(test::readDataFile("images/quadrants.png").size()));
    // A resource of the page's own document carries the top frame's handle.
    EXPECT_EQ(image->frameHandle, top.handle);

    bool base64 = false;
    // base64 is an out-parameter that is set when the content comes back encoded, as it does for
    // this PNG.
    const std::string content = page->getResourceContent(image->frameHandle, image->url, base64);
    EXPECT_TRUE(base64);
    EXPECT_EQ(TextCodec::base64Decode(content), test::readDataFile("images/quadrants.png"));
    // A handle of the page's own target names no session.
    EXPECT_EQ(lastSent("Page.getResourceContent").find("sessionId"), std::string::npos);
    // An address the page never loaded gives empty content and resets base64 to false.
    EXPECT_EQ(page->getResourceContent(image->frameHandle, server.url("/nothing.png"), base64), "");
    EXPECT_FALSE(base64);

    // An out-of-process frame's resources carry its session in the handle.
    ASSERT_TRUE(navigate(server.url("/pages/position_top.html")));
    // The same image served under the host name localhost is another site, so it loads in an
    // out-of-process frame.
    const std::string midImage = server.url("/images/quadrants.png", "localhost");
    std::string midHandle;
    // Polls up to 200 rounds of 50 ms, about 10 seconds, until that frame's resource appears with
    // a session part in its handle.
    for (int round = 0; round < 200 && midHandle.empty(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(page->getResources(resources), 0);
        for (const auto& r : resources) {
            if (r.url == midImage && !secondPart(r.frameHandle).empty()) midHandle = r.frameHandle;
        }
    }
    ASSERT_FALSE(midHandle.empty());
    const std::string mid = page->getResourceContent(midHandle, midImage, base64);
    EXPECT_EQ(TextCodec::base64Decode(mid), test::readDataFile("images/quadrants.png"));
    // The command for the out-of-process frame carries a sessionId equal to the second part of the
    // resource's handle.
    EXPECT_NE(lastSent("Page.getResourceContent").find("\"sessionId\":\"" + secondPart(midHandle)),
              std::string::npos);
}

}  // namespace
}  // namespace qm
