// The options of a collection run: their texts, the settings file, proxy URLs and the rules
// that tell a block page from a result page.
#include "collect/collect_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "collect/block_page.h"
#include "collect/proxy_url.h"

namespace qm {
namespace {

TEST(CollectOption, ValuesAreCheckedAndReadBackFromTheirTexts) {
    const struct {
        const char* key;
        const char* value;
        const char* error;  // empty: accepted
    } cases[] = {
        {"parallel", "8", ""},
        {"parallel", "0", "'0' is not a number from 1 to 16"},
        {"parallel", "17", "'17' is not a number from 1 to 16"},
        {"delay", "250", ""},
        {"delay", "100-300", ""},
        {"delay", "300-100",
         "'300-100' is not milliseconds (MS or MIN-MAX, each from 0 to 600000, MIN <= MAX)"},
        {"delay", "-5",
         "'-5' is not milliseconds (MS or MIN-MAX, each from 0 to 600000, MIN <= MAX)"},
        {"on-block", "stop", ""},
        {"on-block", "retry", "'retry' is neither wait nor stop"},
        {"proxy", "socks5://u:p%40ss@127.0.0.1:1080", ""},
        {"proxy", "ftp://h:1",
         "'ftp://h:1': a proxy is a URL starting with http://, https://, socks5:// or socks5h://"},
        {"proxy", "http://u:secret@h:99999",
         "'http://u:***@h:99999': the proxy's port must be a number from 1 to 65535"},
        {"include", "^手机", ""},
        {"exclude", "(", "'(' is not a valid regular expression"},
        {"min-length", "2", ""},
        {"max-length", "x", "'x' is not a number of characters"},
        {"with-parent", "yes", ""},
        {"with-parent", "maybe", "'maybe' is not true or false"},
        {"format", "xlsx", ""},
        {"colour", "red", "unknown option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        CollectOptions options;
        const Status set = setCollectOption(options, c.key, c.value);
        EXPECT_EQ(set.ok(), c.error[0] == '\0');
        EXPECT_EQ(set.text(), c.error);
        // Every option's text gives the same option again.
        CollectOptions again;
        for (const auto& [key, text] : collectOptionTexts(options)) {
            ASSERT_TRUE(setCollectOption(again, key, text).ok()) << key << "=" << text;
        }
        EXPECT_EQ(collectOptionTexts(again), collectOptionTexts(options));
    }
}

TEST(CollectOption, CombinationsThatCannotWork) {
    CollectOptions options;
    options.minLength = 5;
    options.maxLength = 3;
    Status checked = checkCollectOptions(options);
    EXPECT_FALSE(checked.ok());
    EXPECT_EQ(checked.text(), "--min-length is greater than --max-length");
    options = {};
    options.browserProxy = "socks5://user:pw@127.0.0.1:1080";
    checked = checkCollectOptions(options);
    EXPECT_FALSE(checked.ok());
    EXPECT_NE(checked.text().find("Chromium cannot log in to a SOCKS5 proxy"), std::string::npos);
    options.browserProxy = "socks5://127.0.0.1:1080";
    EXPECT_TRUE(checkCollectOptions(options).ok());
    options.browserProxy = "http://user:pw@127.0.0.1:3128";
    EXPECT_TRUE(checkCollectOptions(options).ok());
}

class SettingsFile : public ::testing::Test {
  protected:
    void write(const std::string& text) { std::ofstream(path) << text; }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path = ::testing::TempDir() + "settings_" + std::to_string(::getpid()) + ".ini";
};

TEST_F(SettingsFile, CollectSectionSetsTheOptions) {
    write(
        "; Quillmoor\n[window]\nbrowser = /usr/bin/chromium\n\n[collect]\nparallel = 4\n"
        "delay = 500-1500\nwith-parent = true\ninclude = 手机|电脑\n");
    CollectOptions options;
    const Status loaded = loadCollectSettings(path, options);
    ASSERT_TRUE(loaded.ok()) << loaded.text();
    EXPECT_EQ(options.parallel, 4);
    EXPECT_EQ(options.delay, (DelayRange{500, 1500}));
    EXPECT_TRUE(options.withParent);
    EXPECT_EQ(options.include, "手机|电脑");

    CollectOptions untouched;
    EXPECT_TRUE(loadCollectSettings(path + ".missing", untouched).ok());
    EXPECT_EQ(collectOptionTexts(untouched), collectOptionTexts(CollectOptions{}));
}

TEST_F(SettingsFile, ABadLineNamesItsKeyAndLineAndChangesNothing) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[collect]\nparallel = 2\n\nparallel = 40\n",
         " line 4: parallel: '40' is not a number from 1 to 16"},
        {"[collect]\nspeed = 3\n", " line 2: speed: unknown option"},
        {"[collect]\nthis is no setting\n", " line 2: not an INI line"},
        // The first bad line wins, with its own reason, whichever kind comes first.
        {"[collect]\nthis is no setting\nparallel = 40\n", " line 2: not an INI line"},
        {"[collect]\nparallel = 40\nthis is no setting\n",
         " line 2: parallel: '40' is not a number from 1 to 16"},
        {"[collect]\nwith-parent = maybe\nparallel = 40\n",
         " line 2: with-parent: 'maybe' is not true or false"},
        {"[window]\nno setting here\n[collect]\nparallel = 40\n", " line 2: not an INI line"},
        {"[collect]\r\n; note\r\n\r\nparallel = 40\r\n",
         " line 4: parallel: '40' is not a number from 1 to 16"},
        // Long lines are lines like any other: the bad one after them is named.
        {"; " + std::string(70000, 'x') + "\n[collect]\nparallel = 40\n",
         " line 3: parallel: '40' is not a number from 1 to 16"},
        {"[collect]\ninclude = " + std::string(300, 'a') + "\nparallel = 40\n",
         " line 3: parallel: '40' is not a number from 1 to 16"},
        {"\xEF\xBB\xBF[collect]\nparallel = 40\n",
         " line 2: parallel: '40' is not a number from 1 to 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        CollectOptions options;
        const Status loaded = loadCollectSettings(path, options);
        EXPECT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.text(), path + c.error);
        EXPECT_EQ(options.parallel, 1);
    }
}

// What a user can write is read as written: a long line whole, a byte order mark skipped, an
// inline comment left out of the value.
TEST_F(SettingsFile, LinesAreReadWholeAsAUserWritesThem) {
    const std::string longPattern = [] {
        std::string pattern;
        for (int i = 0; i < 60; ++i) pattern += "手机";
        return pattern + "|电脑";
    }();
    const struct {
        std::string text;
        std::string include;
        int parallel;
    } cases[] = {
        {"[collect]\ninclude = " + longPattern + "\n", longPattern, 1},
        {"\xEF\xBB\xBF[collect]\nparallel = 3\n", "", 3},
        {"[collect]\r\nparallel: 3 ; gentle\r\ninclude = a;b\r\n", "a;b", 3},
        {"[collect]\n  parallel = 3\n[window]\nparallel = 9\n", "", 3},
        {"[ collect ] ; the run\nparallel=3\n", "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        write(c.text);
        CollectOptions options;
        const Status loaded = loadCollectSettings(path, options);
        ASSERT_TRUE(loaded.ok()) << loaded.text();
        EXPECT_EQ(options.include, c.include);
        EXPECT_EQ(options.parallel, c.parallel);
    }
}

// A form needs the good values of a bad file and each bad line, to show them all.
TEST_F(SettingsFile, ABadFileStillGivesItsGoodValuesAndEveryBadLine) {
    write("[collect]\nproxy = http://127.0.0.1:3128\nparallel = 40\nno setting\ndelay = 500\n");
    const CollectSettingsRead read = readCollectSettings(path);
    EXPECT_EQ(read.status.text(), path + " line 3: parallel: '40' is not a number from 1 to 16");
    EXPECT_EQ(read.options.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(read.options.delay, (DelayRange{500, 500}));
    EXPECT_EQ(read.options.parallel, 1);
    ASSERT_EQ(read.badLines.size(), 2u);
    EXPECT_EQ(read.badLines[0].line, 3);
    EXPECT_EQ(read.badLines[0].key, "parallel");
    EXPECT_EQ(read.badLines[0].value, "40");
    EXPECT_EQ(read.badLines[1].line, 4);
    EXPECT_EQ(read.badLines[1].reason, "not an INI line");
}

TEST(ProxyUrl, PartsAndMaskedPassword) {
    auto proxy = parseProxyUrl("SOCKS5://us%3Aer:p%40ss@proxy.example:1081/");
    ASSERT_TRUE(proxy) << proxy.status().text();
    EXPECT_EQ(proxy->scheme, "socks5");
    EXPECT_EQ(proxy->user, "us:er");
    EXPECT_EQ(proxy->password, "p@ss");
    EXPECT_EQ(proxy->host, "proxy.example");
    EXPECT_EQ(proxy->effectivePort(), 1081);
    EXPECT_EQ(parseProxyUrl("http://[::1]")->effectivePort(), 80);
    EXPECT_EQ(parseProxyUrl("socks5h://h")->effectivePort(), 1080);
    for (const char* bad :
         {"127.0.0.1:3128", "http://", "http://h:p", "http://h/x", "http://u:%zz@h"}) {
        EXPECT_FALSE(parseProxyUrl(bad)) << bad;
    }

    EXPECT_EQ(maskProxyPassword("http://user:secret@h:3128"), "http://user:***@h:3128");
    EXPECT_EQ(maskProxyPassword("socks5://user@h"), "socks5://user@h");
    EXPECT_EQ(maskProxyPassword("http://h:3128"), "http://h:3128");
    EXPECT_EQ(maskProxyPassword("http://u:p@ss:w@h"), "http://u:***@h");
}

TEST(BlockPage, TheRulesTellBlocksFromResultPages) {
    const std::string search = "http://s/search?dvpf=pc&source=input&keyword=x";
    const std::string results = "<div>>相关搜索<</div>{\"text\":\"a\",\"gid";
    const struct {
        const char* name;
        std::string headers;
        std::string finalUrl;
        std::string page;
        bool blocked;
    } cases[] = {
        {"result page", "HTTP/1.1 200 OK\r\n", search, results, false},
        {"result page without related searches", "HTTP/1.1 200 OK\r\n", search, "<p>no more</p>",
         false},
        {"result page mentioning verify", "HTTP/1.1 200 OK\r\n", search, results + " verify",
         false},
        {"403", "HTTP/1.1 403 Forbidden\r\n", search, results, true},
        {"429", "HTTP/2 429 \r\n", search, "", true},
        {"503", "HTTP/1.1 503 Busy\r\n", search, "", true},
        {"server error", "HTTP/1.1 500 Oops\r\n", search, "", false},
        {"no answer", "", "", "", false},
        {"redirected away", "HTTP/1.1 200 OK\r\n", "http://s/verify?from=search", results, true},
        // The searched word is in its own page: words of the page never make a block.
        {"page of 手机验证码 without related searches", "HTTP/1.1 200 OK\r\n", search,
         "<title>手机验证码 - 搜索</title><input value=\"手机验证码\"><p>请输入验证码</p>", false},
        {"page of 短信验证码", "HTTP/1.1 200 OK\r\n", search, "<h1>短信验证码</h1><p>安全验证</p>",
         false},
        {"word captcha in text and values", "HTTP/1.1 200 OK\r\n", search,
         "<input name=q value='captcha verify'><p>captcha</p><script>load('captcha.js')</script>",
         false},
        {"captcha element", "HTTP/1.1 200 OK\r\n", search,
         "<div id=\"captcha_container\"><h1>请输入验证码</h1></div>", true},
        {"verify class, single quotes", "HTTP/1.1 200 OK\r\n", search,
         "<body><div data-x=1 class='page Verify-Wrap'></div></body>", true},
        {"bare attribute value", "HTTP/1.1 200 OK\r\n", search, "<div class=verification>", true},
        {"captcha element beside related searches", "HTTP/1.1 200 OK\r\n", search,
         "<div id=captcha></div>" + results, false},
        {"marker in another attribute", "HTTP/1.1 200 OK\r\n", search,
         "<a href=\"/captcha\" title=\"verify\">x</a>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isBlockPage(c.headers, c.finalUrl, "/search", c.page), c.blocked);
    }
    EXPECT_EQ(urlPath("http://h:1/search?q=/x"), "/search");
    EXPECT_EQ(urlPath("http://h"), "/");
}

}  // namespace
}  // namespace qm
