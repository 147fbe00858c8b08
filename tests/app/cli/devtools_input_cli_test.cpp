// `quillmoor devtools type | press | mouse-click | emulate | block` run as a process against a
// real headless Chromium, on a tab of their own (the newest tab is the first page target).

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/devtools_input_cli.h"
#include "browser/devtools_endpoint.h"
#include "browser/input_events.h"
#include "json/json.h"
#include "tests/app/cli_run.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::CliRun;
using test::eventually;
using test::quillmoor;
using test::sharedChromium;
using test::sharedPageServer;

std::string port() {
    return " --port " + std::to_string(sharedChromium().port());
}

// The value of EXPR in the page as printed by `devtools eval` ("" when it failed).
std::string pageValue(const std::string& expression) {
    // The expression is wrapped in single quotes for `splitWords`, so callers must not put single
    // quotes in it; that is why they use escaped double quotes.
    const CliRun run = quillmoor("devtools eval '" + expression + "'" + port());
    JsonDocument doc;
    if (run.status != 0 || !doc.parse(run.out, true)) return "";
    JsonValue v = doc.findMember("value", true);
    // A string value is returned as it is and any other value as its JSON text; a missing value
    // gives "".
    return !v ? "" : v.isString() ? v.getString(true) : v.toString(true);
}

// The page logs each mousedown as "button@x,y" into `window.clicks`; with a zero margin, client
// coordinates equal page coordinates.
constexpr const char* kPage = R"(<!DOCTYPE html><title>cli input</title>
<body style="margin:0"><input id="t" autofocus>
<script>
window.clicks = [];
document.addEventListener('mousedown', e => clicks.push(e.button + '@' + e.clientX + ',' + e.clientY));
</script></body>)";

// Each test works on a tab of its own, opened in SetUp and closed in TearDown, and SetUp waits
// through the command line itself until the document has finished loading.
class DevtoolsInputCli : public ::testing::Test {
  protected:
    void SetUp() override {
        sharedPageServer().setPage("/cli/input.html", kPage);
        sharedPageServer().setPage("/cli/allowed.txt", "fine", "text/plain");
        sharedPageServer().setPage("/cli/blocked.txt", "never", "text/plain");
        endpoint.setPort(sharedChromium().port());
        tab = endpoint.newTarget(sharedPageServer().url("/cli/input.html"));
        ASSERT_FALSE(tab.empty());
        ASSERT_TRUE(eventually([] { return pageValue("document.readyState") == "complete"; }));
    }
    void TearDown() override { endpoint.closeTarget(tab); }

    DevToolsEndpoint endpoint;
    std::string tab;
};

TEST_F(DevtoolsInputCli, TypePressAndClick) {
    // Focus is set directly, so the typed text lands in the input; the result of this call is
    // ignored.
    pageValue("document.getElementById(\"t\").focus()");
    // The text mixes ASCII, CJK characters and an emoji outside the Basic Multilingual Plane, so
    // every kind of character must arrive unchanged.
    CliRun typed = quillmoor("devtools type 'ab 中文😀'" + port());
    EXPECT_EQ(typed.status, 0);
    EXPECT_EQ(typed.out, "{\"ok\":true}\n");
    EXPECT_TRUE(eventually([] { return pageValue("t.value") == "ab 中文😀"; }))
        << pageValue("t.value");

    // A shortcut selects everything; what is typed next replaces it.
    EXPECT_EQ(quillmoor("devtools press ctrl+a" + port()).status, 0);
    EXPECT_EQ(quillmoor("devtools type X" + port()).status, 0);
    EXPECT_TRUE(eventually([] { return pageValue("t.value") == "X"; })) << pageValue("t.value");
    // An unknown key name is a usage error (2), not a runtime failure.
    EXPECT_EQ(quillmoor("devtools press nosuchkey" + port()).status, 2);

    EXPECT_EQ(quillmoor("devtools mouse-click 40 60" + port()).status, 0);
    // The page logs `e.button`, which is 0 for the left button and 2 for the right, together with
    // the coordinates; the zero body margin makes them equal to the arguments given.
    EXPECT_EQ(quillmoor("devtools mouse-click 41 61 --button right" + port()).status, 0);
    EXPECT_TRUE(eventually([] { return pageValue("clicks.join(\" \")") == "0@40,60 2@41,61"; }))
        << pageValue("clicks.join(\" \")");
}

// `emulate` keeps its overrides only while it runs (`--for 6`), so it runs on its own thread while
// this thread polls the page, and the thread is joined before its result is read.
TEST_F(DevtoolsInputCli, EmulateHoldsItsOverridesWhileItRuns) {
    const std::string before = pageValue("navigator.userAgent");
    CliRun emulated;
    std::thread run([&] {
        emulated = quillmoor(
            "devtools emulate --width 400 --height 700 --scale 2 --mobile "
            "--user-agent QuillmoorPhone/2 --for 6" +
            port());
    });
    // A mobile page without a viewport tag lays out 980 pixels wide; the screen is 400.
    const std::string device =
        "navigator.userAgent + \" \" + devicePixelRatio + \" \" + screen.width";
    // The user agent, a device pixel ratio of 2 and a screen 400 wide must all be visible together
    // while the command still runs.
    const bool seen = eventually([&] { return pageValue(device) == "QuillmoorPhone/2 2 400"; });
    run.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(emulated.status, 0);
    // The output echoes the applied settings, and the scale is printed as a decimal (2.0).
    EXPECT_EQ(emulated.out,
              "{\"ok\":true,\"width\":400,\"height\":700,\"scale\":2.0,\"mobile\":true,"
              "\"userAgent\":\"QuillmoorPhone/2\"}\n");
    // The overrides ended with the command's connection.
    EXPECT_TRUE(eventually([&] { return pageValue("navigator.userAgent") == before; }));
}

// `block` runs for 4 s on its own thread; the page must see the matching request fail while the
// other one still succeeds.
TEST_F(DevtoolsInputCli, BlockFailsMatchingRequestsAndListsThem) {
    CliRun blocked;
    std::thread run(
        [&] { blocked = quillmoor("devtools block '*/cli/blocked*' --for 4" + port()); });
    // Resets `window.r`, fetches both files and turns a failed fetch into "error"; the trailing ";
    // 1" makes `eval` return a plain number instead of the pending promise.
    const std::string fetchBoth =
        "window.r = \"\"; Promise.all([\"allowed\", \"blocked\"].map(n => "
        "fetch(\"/cli/\" + n + \".txt\").then(x => x.text(), () => \"error\")))"
        ".then(v => window.r = v.join(\" \")); 1";
    // The outer loop repeats the fetches because blocking may not be active yet; the inner loop
    // waits up to 2 s for the results of each attempt.
    const bool seen = eventually([&] {
        pageValue(fetchBoth);
        return eventually([] { return !pageValue("window.r").empty(); }, std::chrono::seconds(2)) &&
               pageValue("window.r") == "fine error";
    });
    run.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(blocked.status, 0);
    // The first line of output must name the blocked request's address and its resource type.
    std::istringstream lines(blocked.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << blocked.out;
    EXPECT_EQ(line, "{\"url\":\"" + sharedPageServer().url("/cli/blocked.txt") +
                        "\",\"resourceType\":\"XHR\"}");
    // Blocking ended with the command.
    EXPECT_TRUE(eventually([&] {
        pageValue(fetchBoth);
        return eventually([] { return pageValue("window.r") == "fine never"; },
                          std::chrono::seconds(2));
    }));
}

// A zero scale, `--for 0` and missing arguments are usage errors; `--port 1` gives a runtime
// failure instead.
TEST(DevtoolsInputCliUsage, BadArgumentsAndKeys) {
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"devtools type", 2},
        {"devtools mouse-click 1", 2},
        {"devtools mouse-click a b", 2},
        {"devtools mouse-click 1 2 --button side", 2},
        {"devtools emulate", 2},
        {"devtools emulate --scale 0", 2},
        {"devtools emulate --width 400 --for 0", 2},
        {"devtools block", 2},
        {"devtools type x --port 1", 1},
        {"devtools block \"*\" --port 1 --for 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(quillmoor(c.args).status, c.status);
    }

    // Each chord is checked for its modifier bits and for the whole key description string as
    // `parseKeyChord` builds it. Modifier names are matched regardless of case, shift gives the
    // upper-case letter, and a "+" that stands alone or follows a separator is the key itself.
    struct Chord {
        const char* text;
        int32_t modifiers;
        const char* key;
    } chords[] = {
        {"Enter", 0, kEnterKeyDescription},
        {"ctrl+a", kModifierCtrl, "97,a,1,0,65"},
        {"shift+Tab", kModifierShift, "9,Tab,0,0,9"},
        {"Shift+a", kModifierShift, "65,A,1,0,65"},
        {"ctrl+alt+Delete", kModifierCtrl | kModifierAlt, "46,Delete,0,0,46"},
        {"+", 0, "43,+,1,1,187"},
        {"ctrl++", kModifierCtrl, "43,+,1,1,187"},
    };
    for (const auto& c : chords) {
        SCOPED_TRACE(c.text);
        const auto chord = parseKeyChord(c.text);
        ASSERT_TRUE(chord.has_value());
        EXPECT_EQ(chord->modifiers, c.modifiers);
        EXPECT_EQ(chord->key, c.key);
    }
    // An unknown modifier or an unknown key name makes the chord unparsable.
    EXPECT_FALSE(parseKeyChord("hyper+a").has_value());
    EXPECT_FALSE(parseKeyChord("F13").has_value());
}

}  // namespace
}  // namespace qm
