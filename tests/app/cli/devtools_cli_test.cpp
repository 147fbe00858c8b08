// `quillmoor devtools ...` run as a process against a real headless Chromium.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "browser/devtools_connection.h"
#include "browser/evaluation.h"
#include "json/json.h"
#include "tests/app/cli_run.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace test {
// Reads in binary mode so bytes are returned unchanged; a file that can't be opened yields an
// empty string.
std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
}  // namespace test
namespace {

using test::CliRun;
using test::quillmoor;

// Starts with a blank so it can be appended straight to a command string; it points every command
// at the shared browser.
std::string port() {
    return " --port " + std::to_string(test::sharedChromium().port());
}

// Parses one line of JSON output and returns the named string member, or "" when the line doesn't
// parse.
std::string member(const std::string& line, const char* name) {
    JsonDocument doc;
    return doc.parse(line) ? doc.findMember(name).getString() : "";
}

TEST(DevtoolsCli, TabsFromOpenToClose) {
    // An address with "&" and "#" arrives whole.
    const std::string url = test::sharedPageServer().url("/cli?a=1&b=2#top");
    // `splitWords` removes the single quotes and no shell is involved, so the address reaches the
    // program as one argument; the listing below checks that it comes back byte for byte.
    CliRun opened = quillmoor("devtools new '" + url + "'" + port());
    ASSERT_EQ(opened.status, 0);
    const std::string id = member(opened.out, "id");
    ASSERT_FALSE(id.empty()) << opened.out;

    CliRun listed = quillmoor("devtools list" + port());
    ASSERT_EQ(listed.status, 0);
    // Both the id and the exact address must appear as JSON members in the listing.
    EXPECT_NE(listed.out.find("\"id\":\"" + id + "\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"url\":\"" + url + "\""), std::string::npos) << listed.out;

    EXPECT_EQ(quillmoor("devtools activate " + id + port()).status, 0);
    // Closing prints a single JSON object that echoes the id.
    EXPECT_EQ(quillmoor("devtools close " + id + port()).out,
              "{\"ok\":true,\"id\":\"" + id + "\"}\n");
    // An unknown id and an id containing path characters are both runtime failures (1), not usage
    // errors (2).
    EXPECT_EQ(quillmoor("devtools close NOSUCHTARGET" + port()).status, 1);
    EXPECT_EQ(quillmoor("devtools close ../new" + port()).status, 1);
}

TEST(DevtoolsCli, CookiesSetListedAndCleared) {
    // Cleared first so cookies left by other tests cannot show up in the listings below.
    ASSERT_EQ(quillmoor("devtools clear-cookies" + port()).out, "{\"ok\":true}\n");
    // The quoted value holds a blank and still arrives as one word.
    CliRun set = quillmoor("devtools set-cookie sid 'a b' example.test" + port());
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.out, "{\"ok\":true,\"name\":\"sid\",\"domain\":\"example.test\"}\n");
    // A cookie the browser refuses is an error, not a success.
    EXPECT_EQ(quillmoor("devtools set-cookie bad v ''" + port()).status, 1);

    CliRun all = quillmoor("devtools cookies" + port());
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(member(all.out, "value"), "a b");
    // Filtering by address: a matching domain gives the same output as the full listing, and a
    // different domain gives none.
    EXPECT_EQ(quillmoor("devtools cookies http://example.test/" + port()).out, all.out);
    EXPECT_EQ(quillmoor("devtools cookies http://other.test/" + port()).out, "");

    EXPECT_EQ(quillmoor("devtools clear-cookies" + port()).status, 0);
    EXPECT_EQ(quillmoor("devtools cookies" + port()).out, "");
}

// Usage errors end with status 2; `--port 1`, where these cases expect no browser, ends with 1.
// Port 0, a non-numeric port and unknown options are usage errors.
TEST(DevtoolsCli, UsageAndUnreachableBrowser) {
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"devtools --help", 0},         {"devtools", 2},
        {"devtools frob", 2},           {"devtools new", 2},
        {"devtools list --port 0", 2},  {"devtools list --port x", 2},
        {"devtools list --verbose", 2}, {"devtools set-cookie a b", 2},
        {"devtools list --port 1", 1},  {"devtools cookies --port=1", 1},
        {"devtools text", 2},           {"devtools click a b", 2},
        {"devtools screenshot", 2},     {"devtools text p --index -1", 2},
        {"devtools text p --index", 2}, {"devtools html --port 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(quillmoor(c.args).status, c.status);
    }
    // The help text must document the argument order of `set-cookie`.
    EXPECT_NE(quillmoor("devtools --help").out.find("set-cookie NAME VALUE DOMAIN"),
              std::string::npos);
}

// The page commands work on the first page target: the tab opened last.
TEST(DevtoolsCli, PageHtmlTextClickAndScreenshot) {
    auto& server = test::sharedPageServer();
    server.serveFolder(std::string(QM_TEST_DATA_DIR) + "/pages", "/pages");
    const std::string id =
        member(quillmoor("devtools new " + server.url("/pages/elements.html") + port()).out, "id");
    ASSERT_FALSE(id.empty());
    CliRun box;
    // The new tab may not have loaded yet, so the command is retried up to 100 times, 100 ms
    // apart, about 10 s in all.
    for (int i = 0; i < 100 && box.status != 0; ++i) {
        box = quillmoor("devtools html '#box'" + port());
        if (box.status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(box.out, "{\"html\":\"<div id=\\\"box\\\" class=\\\"item\\\">Box</div>\"}\n");
    // Without a selector the whole document is printed; `rfind(..., 0) == 0` only checks that the
    // output starts with the html element.
    EXPECT_EQ(quillmoor("devtools html" + port()).out.rfind("{\"html\":\"<html>", 0), 0u);
    EXPECT_EQ(quillmoor("devtools text '#text'" + port()).out, "{\"text\":\"Hello world\"}\n");
    EXPECT_EQ(quillmoor("devtools text --xpath '//a' --index 1" + port()).out,
              "{\"text\":\"two\"}\n");
    EXPECT_EQ(quillmoor("devtools text '#missing'" + port()).status, 1);
    // An index beyond the matches is a runtime failure, like a selector with no match.
    EXPECT_EQ(quillmoor("devtools html .link --index 3" + port()).status, 1);

    // The `--index=N` form is accepted as well as `--index N`.
    EXPECT_EQ(quillmoor("devtools click .link --index=2" + port()).out, "{\"ok\":true}\n");
    EXPECT_EQ(quillmoor("devtools click '#missing'" + port()).status, 1);
    // The click is checked in the page itself over a direct connection to the tab: the page logs
    // clicks in `window.clicks`, so "three" alone means exactly one click landed on the chosen
    // element and the failed click added nothing.
    DevToolsConnection tab;
    tab.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(test::sharedChromium().port()) +
                        "/devtools/page/" + id);
    EvaluateResult clicks;
    ASSERT_TRUE(tab.evaluate("window.clicks.join()", {}, &clicks));
    EXPECT_EQ(clicks.stringValue, "three");
    tab.disconnect();

    const test::TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string png = folder.path() + "/page.png";
    // The upper-case extension must still select JPEG, so the format is taken from the extension
    // regardless of case.
    const std::string jpeg = folder.path() + "/page.JPG";
    CliRun shot = quillmoor("devtools screenshot " + png + port());
    EXPECT_EQ(shot.status, 0);
    EXPECT_EQ(member(shot.out, "format"), "png");
    // The leading bytes of the file are checked as well, so the encoding actually written must
    // match the printed format.
    EXPECT_EQ(test::readFileBytes(png).substr(0, 4), "\x89PNG");
    EXPECT_EQ(member(quillmoor("devtools screenshot " + jpeg + port()).out, "format"), "jpeg");
    EXPECT_EQ(test::readFileBytes(jpeg).substr(0, 3), "\xff\xd8\xff");
    // A path in a folder that doesn't exist fails with status 1.
    EXPECT_EQ(
        quillmoor("devtools screenshot " + folder.path() + "/no/such/dir.png" + port()).status, 1);
    EXPECT_EQ(quillmoor("devtools close " + id + port()).status, 0);
}

}  // namespace
}  // namespace qm
