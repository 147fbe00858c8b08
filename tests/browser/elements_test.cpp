// Element operations by CSS selector and by XPath against a real headless Chromium.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "browser/devtools_connection.h"
#include "browser/elements.h"
#include "browser/frames.h"
#include "browser/screenshots.h"
#include "json/json.h"
#include "support/text_codec.h"
#include "tests/browser/page_pages.h"

namespace qm {
namespace {

using test::servedPages;

class ElementsTest : public test::BrowserTest {
  protected:
    // lastExpression and the SnippetsAsSent test read relay->sent(), so the relay must be on.
    ElementsTest() { useRelay = true; }

    // The expression of the last Runtime.evaluate sent.
    std::string lastExpression() {
        // Scans newest first, so the most recent Runtime.evaluate wins. Entries that fail to parse
        // or use another method are skipped, and the result is empty if there is none.
        const auto sent = relay->sent();
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            JsonDocument doc;
            if (doc.parse(*it) && doc.findMember("method").getString() == "Runtime.evaluate") {
                return doc.getByPointer("/params/expression").getString();
            }
        }
        return "";
    }

    // The context of the frame whose address ends with `page`, once the browser reported it.
    std::string frameContext(const std::string& pageName) {
        // Polls up to 200 × 50 ms. The url is matched on its suffix, and frames whose context is
        // not yet reported are passed over.
        for (int round = 0; round < 200; ++round) {
            std::vector<FrameInfo> frames;
            page->getFramesWithContexts(frames);
            for (const auto& f : frames) {
                const bool match =
                    f.url.size() >= pageName.size() &&
                    f.url.compare(f.url.size() - pageName.size(), pageName.size(), pageName) == 0;
                if (match && !f.context.empty()) return f.context;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
};

std::string flag(bool value) {
    return value ? "true" : "false";
}

std::string point(ElementPoint p) {
    // static_cast<int> truncates toward zero, which is what "fraction dropped" in the cases relies
    // on.
    return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
}

// One operation (or a short sequence) and what it must give, in both selector modes.
struct ElementCase {
    const char* name;
    const char* css;
    const char* xpath;
    std::function<std::string(DevToolsConnection&, const std::string&)> run;
    const char* expected;
    const char* check = nullptr;  // a page expression read afterwards
    // The expected result of check. When check is null, nothing is read.
    const char* checked = nullptr;
};

TEST_F(ElementsTest, EveryOperationInBothSelectorModes) {
    using C = DevToolsConnection;
    using S = const std::string&;
    // Braced lists run their calls in order, which chained + does not promise.
    auto join = [](std::initializer_list<std::string> parts) {
        std::string out;
        for (const auto& part : parts) out += part;
        return out;
    };
    const ElementCase cases[] = {
        {"count", ".link", "//a", [](C& p, S s) { return std::to_string(p.elementCount(s)); }, "3"},
        {"count of nothing", ".none", "//nothing",
         [](C& p, S s) { return std::to_string(p.elementCount(s)); }, "0"},
        {"exists", ".link", "//a",
         [&](C& p, S s) {
             // Index 2 is the third and last match, so 3 and -1 are both out of range.
             return join({flag(p.elementExists(s, 2)), flag(p.elementExists(s, 3)),
                          flag(p.elementExists(s, -1))});
         },
         "truefalsefalse"},
        {"position and size, fraction dropped", "#box", "//div[@id='box']",
         [&](C& p, S s) {
             const ElementPoint at = p.getElementPosition(s);
             const ElementSize z = p.getElementSize(s);
             return join({point(at), " ", std::to_string(z.width), "x", std::to_string(z.height)});
         },
         "10,20 30x40"},
        {"position of a missing element", "#box", "//div[@id='box']",
         [&](C& p, S s) {
             // Only one element matches, so index 1 gives -1 for every coordinate and dimension.
             const ElementPoint at = p.getElementPosition(s, 1);
             const ElementSize z = p.getElementSize(s, 1);
             return join({point(at), " ", std::to_string(z.width), "x", std::to_string(z.height)});
         },
         "-1,-1 -1x-1"},
        {"texts and html", "#text", "//p[@id='text']",
         [&](C& p, S s) {
             // The inner and outer text are the same here, while the two html forms differ by the
             // p tag.
             return join({p.getInnerText(s), "|", p.getInnerHtml(s), "|", p.getOuterHtml(s), "|",
                          p.getOuterText(s)});
         },
         "Hello world|Hello <b>world</b>|<p id=\"text\">Hello <b>world</b></p>|Hello world"},
        {"value with a quoted selector", "input[name='q']", "//input[@name='q']",
         [&](C& p, S s) {
             return join({p.getValue(s), flag(p.setValue("typed", s)), p.getValue(s)});
         },
         "starttruetyped"},
        {"values that would end their literal arrive as given", "input[name='q']",
         "//input[@name='q']",
         [&](C& p, S s) {
             // The quote, backslash and '+1+' would break out of a single-quoted script literal if
             // pasted raw. The value and attribute must read back byte for byte, newline included.
             return join({flag(p.setValue("it's \\ '+1+'", s)), p.getValue(s), "|",
                          flag(p.setAttribute("a'b\nc", "data-x", s)),
                          p.getAttribute("data-x", s)});
         },
         "trueit's \\ '+1+'|truea'b\nc"},
        {"attributes", "#box", "//div[@id='box']",
         [&](C& p, S s) {
             // Once the attribute is removed, the getter returns empty, and the check confirms it
             // is gone from the DOM.
             return join({flag(p.setAttribute("v1", "data-x", s)), p.getAttribute("data-x", s),
                          flag(p.removeAttribute("data-x", s)), "[", p.getAttribute("data-x", s),
                          "]"});
         },
         "truev1true[]", "document.getElementById('box').hasAttribute('data-x')", "false"},
        // A name that would end its literal is looked up as a name, never run as script.
        {"hostile attribute names", "#box", "//div[@id='box']",
         [&](C& p, S s) {
             const std::string hostile = "x');window.pwned=1;('";
             (void)p.removeAttribute(hostile, s);
             // If the name had run as script, window.pwned would exist. The check requires its
             // type to stay undefined.
             return join({"[", p.getAttribute(hostile, s), "]"});
         },
         "[]", "typeof window.pwned", "\"undefined\""},
        {"inner text and html set", "#text", "//p[@id='text']",
         [&](C& p, S s) {
             // Inner text is stored as text, so it reads back with no markup. Inner html is
             // parsed, so its text is just "x" and an i element exists.
             return join({flag(p.setInnerText("changed", s)), p.getInnerHtml(s),
                          flag(p.setInnerHtml("<i>x</i>", s)), p.getInnerText(s)});
         },
         "truechangedtruex", "document.querySelector('#text i') !== null", "true"},
        {"click the third", ".link", "//a",
         [&](C& p, S s) {
             // The second click is out of range and clicks nothing, so only "three" is recorded.
             return join({flag(p.click(s, 2)), flag(p.click(s, 9))});
         },
         "truefalse", "window.clicks.join()", "\"three\""},
        {"checkbox", "#agree", "//input[@type='checkbox']",
         [&](C& p, S s) {
             return join({flag(p.setChecked(true, s)), flag(p.isChecked(s)),
                          flag(p.setChecked(false, s)), flag(p.isChecked(s))});
         },
         "truetruetruefalse"},
        {"select", "#pick", "//select",
         [&](C& p, S s) {
             // Index 4 is past the single select, so its selected index reads as -1.
             return join({flag(p.selectOption(2, s)), std::to_string(p.getSelectedIndex(s)),
                          std::to_string(p.getSelectedIndex(s, 4))});
         },
         "true2-1"},
        {"focus", "input[name='q']", "//input[@name='q']",
         [](C& p, S s) { return flag(p.setFocus(true, s)); }, "true", "document.activeElement.name",
         "\"q\""},
        {"blur", "input[name='q']", "//input[@name='q']",
         [](C& p, S s) { return flag(p.setFocus(false, s)); }, "true",
         "document.activeElement === document.body", "true"},
        {"event", "#box", "//div[@id='box']",
         [&](C& p, S s) {
             // The dispatch at index 5 fails, so the listener counts one event.
             return join(
                 {flag(p.dispatchEvent("custom", s)), flag(p.dispatchEvent("custom", s, 5))});
         },
         "truefalse", "window.custom", "1"},
        {"scroll an element", "#scroller", "//div[@id='scroller']",
         [&](C& p, S s) {
             // Scrolling to 200 and then by 50 leaves scrollTop at 250.
             return join({flag(p.scrollElementTo(0, 200, s)), flag(p.scrollElementBy(0, 50, s))});
         },
         "truetrue", "document.getElementById('scroller').scrollTop", "250"},
        {"scroll the window", "", "",
         [&](C& p, S s) {
             // An empty selector targets the window: 300 + 20 = 320.
             return join({flag(p.scrollElementTo(0, 300, s)), flag(p.scrollElementBy(0, 20, s))});
         },
         "truetrue", "window.scrollY", "320"},
        {"page html whatever the mode", "", "",
         [&](C& p, S) {
             return join({p.getPageHtml().substr(0, 6),
                          flag(p.getPageText().find("Box") != std::string::npos)});
         },
         "<html>true"},
    };

    // Each mode reloads the page, so the values, clicks and scrolls of the CSS pass do not leak
    // into the XPath pass. Within a pass the cases share page state in order; for example, the
    // text cases read #text before it is rewritten.
    for (const bool useCss : {true, false}) {
        SCOPED_TRACE(useCss ? "CSS" : "XPath");
        ASSERT_TRUE(navigate(servedPages().url("/pages/elements.html")));
        // true selects CSS, so usesXPath reports the opposite.
        page->setSelectorMode(useCss);
        EXPECT_EQ(page->usesXPath(), !useCss);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.run(*page, useCss ? c.css : c.xpath), c.expected);
            if (c.check) {
                EXPECT_EQ(evaluate(c.check), c.checked);
            }
        }
    }
}

TEST_F(ElementsTest, SnippetsAsSent) {
    ASSERT_TRUE(navigate(servedPages().url("/pages/elements.html")));
    page->click("input[name='q']", 0);
    // In CSS mode the selector's quotes are escaped inside the single-quoted querySelectorAll
    // argument, and the call is indexed.
    EXPECT_EQ(lastExpression(), R"(document.querySelectorAll('input[name=\'q\']')[0].click())");
    // The input is a\'b, a newline, then c. The backslash doubles, the quote gains a backslash and
    // the newline becomes \n, giving a\\\'b\nc.
    EXPECT_EQ(escapeSelector("a\\'b\nc"), "a\\\\\\'b\\nc");

    page->setSelectorMode(false);
    ASSERT_TRUE(page->click("//a", 2));
    // In XPath mode a helper that collects document.evaluate's matches into an array is sent
    // first, and the operation then indexes its result.
    EXPECT_EQ(lastExpression(),
              "function zorvakxpath(STR_XPATH){var xresult=document.evaluate(STR_XPATH,document,"
              "null,XPathResult.ANY_TYPE,null);var xnodes=[];var xres;while(xres=xresult."
              "iterateNext()){xnodes.push(xres);}\r\nreturn xnodes;}\r\nzorvakxpath('//a')[2]."
              "click()");
    (void)page->getElementPosition("//div", 1);
    // Both finds agree only if the position script, after a blank line, comes right after the
    // helper. If it does not, the longer find returns npos.
    EXPECT_EQ(lastExpression().find("return xnodes;}\r\n\r\nfunction taptap2223(){\r\nvar n = "
                                    "zorvakxpath('//div')[1].getBoundingClientRect();"),
              lastExpression().find("return xnodes;}"));
    ASSERT_TRUE(page->dispatchEvent("custom", "//div[@id='box']"));
    // rfind starting at 0 tests whether the text begins with this: the event is built before the
    // helper is defined.
    EXPECT_EQ(lastExpression().rfind("var zorvakevent =new Event(\"custom\", {\"bubbles\":true, "
                                     "\"cancelable\":false});\r\nfunction zorvakxpath(",
                                     0),
              0u);
    // The page's html ignores the mode.
    (void)page->getPageHtml();
    // Even in XPath mode the page's html is taken with a CSS querySelectorAll.
    EXPECT_EQ(lastExpression(), "document.querySelectorAll('html')[0].outerHTML");
}

TEST_F(ElementsTest, PagePositionAcrossNestedFrames) {
    ASSERT_TRUE(navigate(servedPages().url("/pages/position_top.html")));
    // The expected page position below sums the offsets: x = 50 + 3 + 20 + 10 = 83 and y = 60 + 3
    // + 30 + 20 = 113.
    const std::string leaf = frameContext("position_leaf.html");
    ASSERT_FALSE(leaf.empty());
    // Inside its own frame the element is at (10, 20).
    EXPECT_EQ(point(page->getElementPosition("#target", 0, leaf)), "10,20");
    // Top frame: iframe at (50, 60) with a 3px border; middle frame: iframe at (20, 30).
    EXPECT_EQ(point(page->getElementPagePosition("#target", 0, leaf, true)), "83,113");
    // Missing element, and no frame context: the plain position.
    EXPECT_EQ(point(page->getElementPagePosition("#nothing", 0, leaf, false)), "-1,-1");
    // With an empty frame context there is no chain of frames to add, and the result is -1,-1.
    EXPECT_EQ(point(page->getElementPagePosition("#target", 0, "", false)), "-1,-1");
}

TEST_F(ElementsTest, ImagesAndCanvas) {
    auto& server = servedPages();
    ASSERT_TRUE(navigate(server.url("/pages/images.html")));
    // Every image source on the page is this same file, so each form of source is compared with
    // one set of bytes.
    const std::string picture = test::readDataFile("images/quadrants.png");

    relay->clear();
    // true reads the element's background image rather than an image element's source.
    EXPECT_EQ(page->getElementImage(true, "#bg"), picture);
    EXPECT_EQ(relay->sent().size(), 1u);  // a data address needs no further command
    EXPECT_EQ(page->getElementImage(false, "#bydata"), picture);
    EXPECT_EQ(page->getElementImage(false, "#byurl", 0, "", true), picture);
    EXPECT_EQ(page->getElementImage(false, "#relative"), picture);
    EXPECT_EQ(page->getElementImage(true, "#bgurl"), picture);
    // An element with no image and a selector with no match both give an empty result.
    EXPECT_EQ(page->getElementImage(false, "#none"), "");
    EXPECT_EQ(page->getElementImage(false, "#missing"), "");

    ASSERT_TRUE(navigate(server.url("/pages/canvas.html")));
    const std::string png = page->getCanvasImage(0, "#paint");
    // Format 0 gives a PNG at the canvas's own 40 × 30 size.
    EXPECT_EQ(test::pngSize(png).width, 40u);
    EXPECT_EQ(test::pngSize(png).height, 30u);
    EXPECT_TRUE(test::isJpeg(page->getCanvasImage(kImageJpeg, "#paint")));
    page->setSelectorMode(false);
    EXPECT_TRUE(test::isJpeg(page->getCanvasImage(kImageJpeg, "//canvas")));
    // Only one canvas matches, so index 1 gives an empty result.
    EXPECT_EQ(page->getCanvasImage(0, "//canvas", 1), "");
}

}  // namespace
}  // namespace qm
