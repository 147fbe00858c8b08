/*
 * Covers the search extraction steps one at a time, then the whole path end to end. The steps are
 * percent-encoding a word, validating and normalizing the search base, and building the search
 * address. After those come cutting a page down to the text after its last related heading and
 * pulling the words out of that text with the shared regex. The FetchRelated tests start a local
 * demo search service for each test. They check that the fetched and extracted words equal the
 * demo word graph's, that cookies reach the service, and that every kind of failed page yields an
 * empty part.
 */
#include "collect/search_extraction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo_search_service.h"
#include "demo/search_page.h"
#include "demo/word_graph.h"
#include "support/regex_object.h"

namespace qm {
namespace {

using Words = std::vector<std::string>;

// One "text":"…","gid":"…" fragment with a 19-digit gid, as the search pages carry them.
std::string fragment(std::string_view text) {
    // The 19-digit gid makes each fragment long enough that the 30-character pattern cannot run
    // from one fragment's text into the next; the short-gid case below shows what happens
    // otherwise.
    return "{\"text\":\"" + std::string(text) + "\",\"gid\":\"7123456789012345678\",\"rank\":1},";
}

std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Only ASCII letters, digits, '-' and '.' pass through; '_', '~' and '*' are encoded too. Each
// UTF-8 byte becomes one uppercase %XX, so a two-character word of three-byte characters gives six
// escapes. An invalid byte such as FF is sent as the three bytes of U+FFFD.
TEST(PercentEncodeTest, KeepsOnlyUnreservedAsciiAndEncodesEveryOtherUtf8Byte) {
    struct Case {
        std::string_view word, encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"iPhone15", "iPhone15"},
        {"a-b.c", "a-b.c"},
        {"a b", "a%20b"},
        {"/_~*+&=?%", "%2F%5F%7E%2A%2B%26%3D%3F%25"},
        {"手机", "%E6%89%8B%E6%9C%BA"},
        {"手机 壳,", "%E6%89%8B%E6%9C%BA%20%E5%A3%B3%2C"},
        {"😀", "%F0%9F%98%80"},
        {"\xFF", "%EF%BF%BD"},  // invalid UTF-8 goes out as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(percentEncode(c.word), c.encoded);
    }
}

// searchAddress puts the fixed search path and query on the base and appends the percent-encoded
// word. A base is accepted only with an http or https scheme in any case, a host, and no path,
// query, user part or space. An optional port must be digits from 1 to 65535, and bracketed IPv6
// is allowed. Trailing slashes are dropped from the stored form.
TEST(SearchAddressTest, BaseIsValidatedAndPrefixesThePathAndQuery) {
    EXPECT_EQ(searchAddress("手机", kDefaultSearchBase),
              "https://so.toutiao.com/search?dvpf=pc&source=input&keyword=%E6%89%8B%E6%9C%BA");

    struct Case {
        std::string_view base;
        bool accepted;
        std::string_view stored;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
        {"https://so.toutiao.com/", true, "https://so.toutiao.com"},
        {"HTTP://Example.com//", true, "HTTP://Example.com"},
        {"http://[::1]:9000", true, "http://[::1]:9000"},
        {"ftp://example.com", false, ""},
        {"example.com", false, ""},
        {"http://", false, ""},
        {"http://example.com/path", false, ""},
        {"http://example.com?q=1", false, ""},
        {"http://user@example.com", false, ""},
        {"http://exa mple.com", false, ""},
        // A port that is not a number from 1 to 65535 would make every fetch fail.
        {"http://h:80a", false, ""},
        {"http://a:1:2", false, ""},
        {"http://a:", false, ""},
        {"http://a:0", false, ""},
        {"http://a:65536", false, ""},
        {"http://[::1]x", false, ""},
        {"http://[::1]", true, "http://[::1]"},
    };
    // isSearchBase and normalizedSearchBase must agree: a stored form exactly when the base is
    // accepted, nullopt otherwise.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(isSearchBase(c.base), c.accepted);
        EXPECT_EQ(normalizedSearchBase(c.base),
                  c.accepted ? std::optional<std::string>(c.stored) : std::nullopt);
    }
}

// The result is the text after the last exact occurrence of the heading marker, including its
// angle brackets. For "a>X<b>X<c", where X is the heading, that gives "c". No marker, or a marker
// at the very end, gives an empty part, and a marker with a colon or a leading space does not
// count.
TEST(RelatedPartTest, CutsAfterTheLastExactHeading) {
    struct Case {
        std::string_view page, part;
    };
    const Case cases[] = {
        {"a>相关搜索<b", "b"},
        {"a>相关搜索<b>相关搜索<c", "c"},
        {"nothing here "
         R"({"text":"w","gid":"1"})",
         ""},
        {"<h2>相关搜索：</h2><h2> 相关搜索</h2>", ""},  // the marker is ">相关搜索<" exactly
        {"x>相关搜索<", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(relatedPartOf(c.page), c.part);
    }
}

// The pattern counts characters rather than UTF-16 units, so 30 astral characters still match.
// Page order and duplicates are kept. An ASCII comma becomes a full-width comma, escapes are left
// unresolved, and key case is ignored. A word of more than 30 characters or one with a line feed
// is skipped, while the fragment after it still matches.
TEST(ExtractRelatedWordsTest, TakesEachCapturedWordAsItStands) {
    struct Case {
        std::string name;
        std::string part;
        Words words;
    };
    const std::string thirty = repeat("字", 30);
    // Outside the basic plane: two UTF-16 units each, yet one character to the pattern.
    const std::string thirtyWide = repeat("😀", 15) + repeat("𠀀", 15);
    const Case cases[] = {
        {"page order, duplicates kept",
         fragment("手机推荐") + fragment("手机价格") + fragment("手机推荐"),
         {"手机推荐", "手机价格", "手机推荐"}},
        {"comma becomes full-width", fragment("a,b,,c"), {"a，b，，c"}},
        {"escapes and spaces kept", fragment(R"( a\"b\u003c )"), {R"( a\"b\u003c )"}},
        {"30 characters match", fragment(thirty), {thirty}},
        {"31 characters do not", fragment(thirty + "字") + fragment("ok"), {"ok"}},
        {"30 characters outside the basic plane match", fragment(thirtyWide), {thirtyWide}},
        {"31 of them do not", fragment(thirtyWide + "😀") + fragment("ok"), {"ok"}},
        {"no line feed inside a word", fragment("a\nb") + fragment("c"), {"c"}},
        {"case ignored", R"({"TEXT":"w","GID":"1"})", {"w"}},
        {"nothing to match", "<div>no words</div>", {}},
        {"empty part", "", {}},
        // The pattern runs greedily up to 30 characters, so fragments closer than that run
        // into one match, exactly as the page text gives it.
        {"short gids run together",
         R"({"text":"a","gid":"1"},{"text":"b","gid":"2"})",
         {R"(a"，"gid":"1"}，{"text":"b)"}},
    };
    // One RegexObject is reused for every case, so its state between calls must not change any
    // result.
    RegexObject regex;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractRelatedWords(c.part, regex), c.words);
    }
}

// Each test starts its own demo service, which records every request's keyword and whether cookies
// came with it; SetUp's ASSERT ends the test if the start fails. cookieText joins the service's
// cookies, each followed by ';'. fetchWords runs the real fetch and then extraction.
class FetchRelatedTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.start()); }

    std::string cookieText() const {
        std::string text;
        for (const std::string& cookie : service_.cookies()) text += cookie + ";";
        return text;
    }
    Words fetchWords(std::string_view word, std::string_view cookies = {}) {
        return extractRelatedWords(fetchRelatedPart(word, cookies, service_.baseUrl()), regex_);
    }

    DemoSearchService service_{DemoSearchOptions{.recordCookieChecks = true}};
    RegexObject regex_;
};

// The first fetch sends cookies and the second sends none, and the service records both that way.
// The word with a space and a slash reaches the service as the same keyword after encoding and
// decoding.
TEST_F(FetchRelatedTest, FetchesTheRelatedWordsWithTheCookies) {
    EXPECT_EQ(fetchWords("手机", cookieText()), word_graph::relatedWords("手机", 8));
    EXPECT_EQ(fetchWords("a b/c"), word_graph::relatedWords("a b/c", 8));

    std::vector<DemoCookieCheck> checks = service_.cookieChecks();
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].keyword, "手机");
    EXPECT_TRUE(checks[0].carriedCookies);
    EXPECT_EQ(checks[1].keyword, "a b/c");
    EXPECT_FALSE(checks[1].carriedCookies);
}

// The demo page lists hot words before the heading; cutting at the heading must leave none of them
// in the part.
TEST_F(FetchRelatedTest, HotWordsBeforeTheHeadingAreNeverTaken) {
    std::string part = fetchRelatedPart("手机", {}, service_.baseUrl());
    ASSERT_FALSE(part.empty());
    for (const std::string& hot : demo::hotWords()) EXPECT_EQ(part.find(hot), std::string::npos);
}

// One word the graph gives nothing for and the empty word both yield no words. A looping word
// lists itself first. For the comma word, rfind(..., 0) == 0 checks that the last word starts with
// the prefix and a full-width comma, so the comma conversion holds across the network path.
TEST_F(FetchRelatedTest, GraphRulesComeThroughTheWholePath) {
    EXPECT_TRUE(fetchWords("手机冷门").empty());
    EXPECT_TRUE(fetchWords("").empty());
    Words loop = fetchWords("手机回环");
    ASSERT_FALSE(loop.empty());
    EXPECT_EQ(loop.front(), "手机回环");
    Words comma = fetchWords("手机逗号");
    ASSERT_FALSE(comma.empty());
    EXPECT_EQ(comma.back().rfind("手机，", 0), 0u) << comma.back();
}

// A fail rate of 1.0 makes every request fail, and seed 7 is expected to cover server errors,
// dropped connections and pages missing the heading within 12 fetches. Each kind has to end as an
// empty part rather than an error. The service records at least one check per fetch.
TEST(FetchRelatedFailureTest, FailedPagesGiveAnEmptyPart) {
    // Every kind of failure, in turn, until each was seen.
    DemoSearchService service(
        DemoSearchOptions{.failRate = 1.0, .seed = 7, .recordCookieChecks = true});
    ASSERT_TRUE(service.start());
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(fetchRelatedPart("手机", {}, service.baseUrl()), "");
    }
    std::vector<DemoCookieCheck> checks = service.cookieChecks();
    ASSERT_GE(checks.size(), 12u);
    auto seen = [&](DemoFailure failure) {
        for (const DemoCookieCheck& check : checks) {
            if (check.failure == failure) return true;
        }
        return false;
    };
    EXPECT_TRUE(seen(DemoFailure::serverError));
    EXPECT_TRUE(seen(DemoFailure::dropped));
    EXPECT_TRUE(seen(DemoFailure::missingHeading));

    // Nobody listens on a stopped service's port.
    std::string base = service.baseUrl();
    // The base URL is copied before stopping, so the fetch goes to a port with no listener and
    // must also give an empty part.
    service.stop();
    EXPECT_EQ(fetchRelatedPart("手机", {}, base), "");
}

}  // namespace
}  // namespace qm
