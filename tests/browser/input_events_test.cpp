// Input events against a real headless Chromium: typed and inserted text, keys, mouse and
// touch, read back from the page's own event listeners.

#include <gtest/gtest.h>

#include "browser/devtools_connection.h"
#include "browser/elements.h"
#include "browser/input_events.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::eventually;
using test::sharedPageServer;

constexpr const char* kInputPage = R"(<!DOCTYPE html><title>input</title>
<style>body{margin:0;height:3000px} div{position:absolute;width:100px;height:100px}</style>
<input id="t" style="position:absolute;left:10px;top:10px;width:300px">
<div id="box" style="left:100px;top:100px"></div>
<div id="pad" style="left:300px;top:100px"></div>
<script>
window.log = [];
const note = text => log.push(text);
document.addEventListener('keydown', e => note('down ' + e.key + ' ' + e.keyCode + ' ' + e.shiftKey));
document.addEventListener('keyup', e => note('up ' + e.key));
document.addEventListener('mousedown', e => note('press ' + e.target.id + ' ' + e.button + ' ' + e.clientX + ',' + e.clientY));
document.addEventListener('click', e => note('click ' + e.target.id));
document.addEventListener('wheel', e => note('wheel ' + e.deltaY));
for (const type of ['touchstart', 'touchmove', 'touchend']) {
  document.addEventListener(type, e => {
    const t = e.changedTouches[0];
    note(type + ' ' + e.target.id + ' ' + Math.round(t.clientX) + ',' + Math.round(t.clientY));
  });
}
</script>)";

class InputEventsTest : public BrowserTest {
  protected:
    void SetUp() override {
        sharedPageServer().setPage("/input.html", kInputPage);
        BrowserTest::SetUp();
        ASSERT_TRUE(navigate(sharedPageServer().url("/input.html")));
    }

    std::string value() { return evaluate("document.getElementById('t').value"); }

    // The page's log once it has `count` entries (or whatever it has after the wait).
    std::string logOf(size_t count) {
        eventually([&] { return evaluate("log.length") == std::to_string(count); });
        return evaluate("log.join('|')");
    }
};

TEST_F(InputEventsTest, TypedAndInsertedTextArrivesWhole) {
    evaluate("document.getElementById('t').focus()");
    ASSERT_TRUE(page->typeText("a,B~", 1, 2));
    EXPECT_TRUE(eventually([&] { return value() == "\"a,B~\""; })) << value();
    // Each character pressed down, typed and released; the comma by its own key, the tilde
    // with Shift.
    EXPECT_EQ(logOf(8),
              "\"down a 65 false|up a|down , 188 false|up ,|down B 66 false|up B|"
              "down ~ 192 true|up ~\"");

    // Characters without a key arrive whole by insertion or as typed characters.
    EXPECT_FALSE(page->typeText("中"));
    ASSERT_TRUE(page->insertText("中文😀"));
    ASSERT_TRUE(page->typeChars("好🙂"));
    EXPECT_TRUE(eventually([&] { return value() == "\"a,B~中文😀好🙂\""; })) << value();
}

TEST_F(InputEventsTest, KeysWithoutTextAndBadDescriptions) {
    evaluate("document.getElementById('t').focus()");
    // A key that types nothing is pressed and released, and reports false.
    EXPECT_FALSE(page->pressKey(keySpecFor("F1")));
    EXPECT_EQ(logOf(2), "\"down F1 112 false|up F1\"");
    EXPECT_FALSE(page->pressKey("97,a,1,0"));
    EXPECT_FALSE(page->keyDown(""));
    ASSERT_TRUE(page->pressKey(keySpecFor("a")));
    ASSERT_TRUE(eventually([&] { return value() == "\"a\""; })) << value();
    EXPECT_FALSE(page->pressKey(keySpecFor("Backspace")));
    EXPECT_TRUE(eventually([&] { return value() == "\"\""; })) << value();
}

TEST_F(InputEventsTest, MouseAtElementPositions) {
    const ElementPoint box = page->getElementPosition("#box");
    ASSERT_EQ(box.x, 100);
    ASSERT_TRUE(page->mouseClick(box.x + 50, box.y + 50));
    ASSERT_TRUE(page->mouseClick(box.x + 10, box.y + 20, kMouseRight));
    ASSERT_TRUE(page->mouseWheel(150, 150, 0, 120));
    EXPECT_EQ(logOf(4), "\"press box 0 150,150|click box|press box 2 110,120|wheel 120\"");
}

TEST_F(InputEventsTest, TouchTapAndSwipe) {
    // The touch entries of the log (a tap also makes the browser click).
    auto touches = [&] { return evaluate("log.filter(t => t.startsWith('touch')).join('|')"); };
    ASSERT_TRUE(page->tap(350, 150));
    EXPECT_TRUE(eventually([&] {
        return touches() == "\"touchstart pad 350,150|touchend pad 350,150\"";
    })) << touches();
    evaluate("log = []");
    ASSERT_TRUE(page->swipe(320, 110, 0, 50, 10));
    // The browser merges moves that come quickly: start, end, and the last move on target.
    EXPECT_TRUE(eventually([&] {
        const std::string t = touches();
        return t.starts_with("\"touchstart pad 320,110|touchmove pad 320,") &&
               t.ends_with("touchmove pad 320,160|touchend pad 320,160\"");
    })) << touches();
}

// --- Without a browser ----------------------------------------------------------------------

TEST(KeyDescriptions, ParsedAndLookedUp) {
    struct Case {
        const char* text;
        bool valid;
        int32_t charCode;
        const char* key;
        int32_t virtualKey;
    } cases[] = {
        {"97,a,1,0,65", true, 97, "a", 65},       {"44,,,1,0,188", true, 44, ",", 188},
        {"112,F1,0,0,112", true, 112, "F1", 112}, {"97,a,1,0", false, 0, "", 0},
        {"97,a,1,0,65,1", false, 0, "", 0},       {"x,a,1,0,65", false, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto key = parseKeyDescription(c.text);
        ASSERT_EQ(key.has_value(), c.valid);
        if (!key) continue;
        EXPECT_EQ(key->charCode, c.charCode);
        EXPECT_EQ(key->key, c.key);
        EXPECT_EQ(key->virtualKey, c.virtualKey);
    }
    EXPECT_EQ(keySpecFor("A"), "65,A,1,0,65");
    EXPECT_EQ(keySpecFor("~"), "126,~,1,1,192");
    EXPECT_EQ(keySpecFor(","), kCommaKeyDescription);
    EXPECT_EQ(keySpecFor("\r\n"), kEnterKeyDescription);
    EXPECT_EQ(keySpecFor("|"), "124,|,1,1,220");
    EXPECT_EQ(keySpecFor("中"), "");
}

TEST(TextUnits, WholeCharactersAndLineBreaks) {
    EXPECT_EQ(textUnits("a中😀\r\nb\r"),
              (std::vector<std::string>{"a", "中", "😀", "\r\n", "b", "\r"}));
    // A broken sequence never swallows the characters after it.
    EXPECT_EQ(textUnits("\xE4\xB8x"), (std::vector<std::string>{"\xE4\xB8", "x"}));
}

TEST(SwipePath, StairsAlongTheMinorAxisAndEndsOnTarget) {
    auto points = [](const std::vector<TouchPoint>& path) {
        std::string out;
        for (const auto& p : path) out += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
        return out;
    };
    EXPECT_EQ(points(swipePath(100, 100, 0, 50, 10)),
              "100,110 100,120 100,130 100,140 100,150 100,150 ");
    EXPECT_EQ(points(swipePath(0, 0, -40, 20, 10)), "-10,10 -20,10 -30,20 -40,20 -40,20 ");
    EXPECT_EQ(points(swipePath(5, 5, 3, 0, 0)), "6,5 7,5 8,5 8,5 ");
}

}  // namespace
}  // namespace qm
