/*
 * Checks TextLayout and font-name resolution against real drawing. Each test builds a layout from
 * text, a Font, an optional format and an optional box, then checks its measurements (size, line
 * count, caret and selection rectangles, shown text) and the pixels it draws on a Surface, read
 * back through inkOf. render is the shared path from a layout to pixels, and comparing two
 * surfaces pixel by pixel tells designs apart. Between them the tests cover clipping, alignment,
 * wrapping, tab stops, line limits, trimming, hotkey prefixes, caret stops across UTF-16 units,
 * and empty, malformed or moved-from text.
 */
#include "platform/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/surface.h"
#include "tests/platform/ink.h"

namespace qm {
namespace {

using test::Ink;
using test::inkOf;

// Shared font for most tests; the first test shows that this name resolves to Noto Sans CJK SC.
const Font kSans{"微软雅黑", 16};

// Draws the layout in opaque black at `at` on a new surface of the given size and returns that
// surface, so a test can measure its ink or compare it pixel by pixel with another render; an
// empty render has an ink count of 0.
Surface render(const TextLayout& layout, int width, int height, PointF at = {}) {
    Surface s(width, height);
    Painter p(s);
    layout.draw(p, at, colourFromArgb(255, 0, 0, 0));
    return s;
}

// Chinese and English names of one face must reach the same installed family. An installed name
// passes through with its surrounding spaces dropped but its case kept, and unknown or empty names
// fall back to the default family.
TEST(FontTest, ChineseFontNamesResolveToInstalledCjkFamilies) {
    // Every expected family below needs the CJK fonts, so the test stops here with a plain message
    // when they are absent.
    ASSERT_TRUE(isFontFamilyInstalled("Noto Sans CJK SC")) << "fonts-noto-cjk is needed";
    struct Case {
        const char* asked;
        std::string expected;
    };
    const Case cases[] = {
        {"微软雅黑", "Noto Sans CJK SC"},
        {"Microsoft YaHei", "Noto Sans CJK SC"},
        {"宋体", "Noto Serif CJK SC"},
        {"SimSun", "Noto Serif CJK SC"},
        {"Noto Sans CJK SC", "Noto Sans CJK SC"},
        {"  noto sans cjk sc ", "noto sans cjk sc"},  // installed under another spelling
        {"No Such Family 7f3a", defaultFontFamily()},
        {"", defaultFontFamily()},
    };
    for (const auto& c : cases) {
        // Tags a failure with the requested name, so each case in the loop can be told apart.
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(resolveFontFamily(c.asked), c.expected);
    }
    // The fallback is the serif family, so the two fallback cases above also expect Noto Serif CJK
    // SC.
    EXPECT_EQ(defaultFontFamily(), "Noto Serif CJK SC");
}

TEST(TextLayoutTest, ChineseTextDrawsRealGlyphsNotTheMissingGlyphBox) {
    const TextLayout han("中", kSans);
    // U+E000 is a private-use code point, so the layout must count it as one unknown glyph while
    // the Han character has none.
    const TextLayout missing("\uE000", kSans);  // private use: no font has it
    EXPECT_EQ(han.unknownGlyphCount(), 0);
    EXPECT_EQ(missing.unknownGlyphCount(), 1);
    const Surface hanPixels = render(han, 40, 40, {4, 4});
    const Surface missingPixels = render(missing, 40, 40, {4, 4});
    const Ink hanInk = inkOf(hanPixels);
    EXPECT_GT(inkOf(missingPixels).count, 0);  // the box is drawn, it is just not the glyph
    // A real glyph at this size covers more than 20 pixels and spans at least 10 by 10.
    EXPECT_GT(hanInk.count, 20);
    EXPECT_GE(hanInk.box.width, 10);
    EXPECT_GE(hanInk.box.height, 10);
    // Over 30 differing pixels out of 1600 show that the Han character is not drawn as the same
    // box as the missing glyph.
    int differing = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x)
            differing += hanPixels.pixel(x, y) != missingPixels.pixel(x, y);
    }
    EXPECT_GT(differing, 30);
    // the two Chinese font names give two different designs
    const Surface serif = render(TextLayout("中", Font{"宋体", 16}), 40, 40, {4, 4});
    // The serif name is drawn on its own surface; more than 5 differing pixels show that the two
    // names reach different fonts.
    int serifDiffers = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) serifDiffers += serif.pixel(x, y) != hanPixels.pixel(x, y);
    }
    EXPECT_GT(serifDiffers, 5);
}

TEST(TextLayoutTest, TextIsDrawnInItsColourAndClippedToItsBox) {
    // A 30-size string in a 50 by 20 box placed at (10,10): all ink must stay within x 10 to 60
    // and y 10 to 30.
    TextLayout layout("中文字体测试", Font{"微软雅黑", 30}, {}, {50, 20});
    Surface s(200, 100);
    Painter p(s);
    layout.draw(p, {10, 10}, colourFromArgb(255, 200, 0, 0));
    const Ink ink = inkOf(s);
    ASSERT_GT(ink.count, 0);
    EXPECT_GE(ink.box.x, 10);
    EXPECT_GE(ink.box.y, 10);
    EXPECT_LE(ink.box.right(), 60);
    EXPECT_LE(ink.box.bottom(), 30);
    // Takes the largest raw pixel value. With opaque red text, that is a fully covered pixel,
    // packed as ARGB 0xFFC80000 from colourFromArgb(255, 200, 0, 0).
    std::uint32_t darkest = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) darkest = std::max(darkest, s.pixel(x, y));
    }
    EXPECT_EQ(darkest, 0xFFC80000u);  // a fully covered pixel is exactly the text colour
    // without the clip the same text runs past the box
    layout.setFormat({.clip = false});
    EXPECT_GT(inkOf(render(layout, 200, 100, {10, 10})).box.right(), 100);
}

// For each pair, the expected offset is 0 for near, half the spare room for centre and all of it
// for far. For example, text 80 wide in the 200-wide box starts at 60 when centred and at 120 when
// far.
TEST(TextLayoutTest, AlignmentPlacesTheTextInTheBox) {
    struct Case {
        TextAlign across;
        TextAlign down;
    };
    const Case cases[] = {{TextAlign::near, TextAlign::near},
                          {TextAlign::centre, TextAlign::centre},
                          {TextAlign::far, TextAlign::far},
                          {TextAlign::far, TextAlign::near}};
    const SizeF box{200, 60};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.across) << "/" << static_cast<int>(c.down));
        TextLayout layout("对齐 test", kSans, {.alignment = c.across, .lineAlignment = c.down},
                          box);
        // textBounds is relative to the box origin, while size() is the text's own extent; near
        // alignment gives an offset of 0.
        const RectF at = layout.textBounds();
        const SizeF size = layout.size();
        // A tiny or empty layout would make every alignment land in the same place, so the text
        // must be wider than 20.
        ASSERT_GT(size.width, 20);
        const float expectedX = c.across == TextAlign::near     ? 0
                                : c.across == TextAlign::centre ? (box.width - size.width) / 2
                                                                : box.width - size.width;
        const float expectedY = c.down == TextAlign::near     ? 0
                                : c.down == TextAlign::centre ? (box.height - size.height) / 2
                                                              : box.height - size.height;
        EXPECT_NEAR(at.x, expectedX, 1);
        EXPECT_NEAR(at.y, expectedY, 1);
        // and the ink lands there too
        const Ink ink = inkOf(render(layout, 200, 60));
        // Rendered at the surface origin, so box-relative offsets are pixel positions; the ink may
        // start one pixel early and end two pixels late.
        EXPECT_GE(ink.box.x, static_cast<int>(expectedX) - 1);
        EXPECT_LE(ink.box.right(), static_cast<int>(expectedX + size.width) + 2);
    }
    // wrapped lines are aligned one by one
    TextLayout wrapped("一二三四五六七八九十一二三四五六七八九十 end", kSans,
                       {.alignment = TextAlign::far, .wordWrap = true}, {120, 0});
    // With wordWrap and a 120-wide box of height 0, this text must wrap. With far alignment, even
    // the shorter last line must end at x 120.
    ASSERT_GT(wrapped.lineCount(), 1);
    // Selecting the whole text gives one rectangle per line, so the last rectangle is the last
    // line.
    const auto lines = wrapped.selectionRects(0, wrapped.length());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NEAR(lines.back().right(), 120, 1.5);
}

TEST(TextLayoutTest, WordWrapBreaksIntoLinesWithinTheWidth) {
    const std::string text = "The quick brown fox 跳过了懒狗 and runs away";
    // The same text in a 100-wide box: without wrapping it stays one line wider than 100, and with
    // wrapping it becomes at least three lines, none wider than 100.
    TextLayout single(text, kSans, {}, {100, 0});
    TextLayout wrapped(text, kSans, {.wordWrap = true}, {100, 0});
    EXPECT_EQ(single.lineCount(), 1);
    EXPECT_GT(single.size().width, 100);
    EXPECT_GE(wrapped.lineCount(), 3);
    EXPECT_LE(wrapped.size().width, 100);
    // Wrapping changes only the layout, never the shown text.
    EXPECT_EQ(wrapped.displayText(), text);
    // explicit line breaks make lines without wrapping
    EXPECT_EQ(TextLayout("a\nb\nc", kSans).lineCount(), 3);
}

TEST(TextLayoutTest, TabStopsRepeatAtTheirDistance) {
    // Two stop distances show that stops repeat at multiples of tabWidth: with 40, "b" starts at
    // 40 and "c" at 80.
    for (const float stop : {40.0f, 100.0f}) {
        SCOPED_TRACE(stop);
        const TextLayout layout("a\tb\tc", kSans, {.tabWidth = stop});
        // "b" starts at the first stop, "c" at the second.
        EXPECT_NEAR(layout.caretRect(2).x, stop, 1);
        EXPECT_NEAR(layout.caretRect(4).x, 2 * stop, 1);
    }
}

TEST(TextLayoutTest, LineLimitDrawsOnlyWholeLines) {
    const std::string text = "第一行\n第二行\n第三行";
    // One line's height is measured from a single character, so the box below holds exactly 2.5
    // lines.
    const float lineHeight = TextLayout("第", kSans).size().height;
    // Room for two lines and half of the third.
    const SizeF box{200, lineHeight * 2.5f};
    // Without lineLimit the third line is drawn in part, so the ink reaches below two lines. With
    // lineLimit the ink ends within two lines but still reaches past 1.5, so the second line is
    // drawn whole.
    const Ink all = inkOf(render(TextLayout(text, kSans, {}, box), 200, 100));
    const Ink whole = inkOf(render(TextLayout(text, kSans, {.lineLimit = true}, box), 200, 100));
    EXPECT_GT(all.box.bottom(), lineHeight * 2);
    EXPECT_LE(whole.box.bottom(), lineHeight * 2 + 1);
    EXPECT_GT(whole.box.bottom(), lineHeight * 1.5f);
    // Too low for a single whole line: nothing at all.
    const TextLayout none(text, kSans, {.lineLimit = true}, {200, lineHeight * 0.8f});
    // A box lower than one line draws nothing, yet lineCount still reports all three lines.
    EXPECT_EQ(inkOf(render(none, 200, 100)).count, 0);
    EXPECT_EQ(none.lineCount(), 3);  // measuring still sees every line
}

TEST(TextLayoutTest, TrimmingShortensTextThatDoesNotFit) {
    const std::string text = "hello wonderful world";
    struct Case {
        Trimming trimming;
        std::string expected;
    };
    // The box holds "hello wonder" but not "hello wonderful".
    const float width = TextLayout("hello wonder", kSans).size().width + 1;
    // character cuts after the last character that fits, word cuts back to the last whole word,
    // ellipsisWord does the same and adds an ellipsis, and none keeps the whole text.
    const Case cases[] = {
        {Trimming::none, text},
        {Trimming::character, "hello wonder"},
        {Trimming::word, "hello"},
        {Trimming::ellipsisWord, "hello…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.trimming));
        TextLayout layout(text, kSans, {.trimming = c.trimming}, {width, 30});
        EXPECT_EQ(layout.displayText(), c.expected);
        // trimmed() reports whether anything was cut; every mode except none must cut this text.
        EXPECT_EQ(layout.trimmed(), c.trimming != Trimming::none);
        if (c.trimming != Trimming::none) {
            EXPECT_LE(layout.size().width, width);
        }
    }
    // ellipsisCharacter is checked by its shape, not by exact text, because how many characters
    // fit beside the ellipsis depends on glyph widths.
    TextLayout ellipsis(text, kSans, {.trimming = Trimming::ellipsisCharacter}, {width, 30});
    const std::string shown = ellipsis.displayText();
    EXPECT_TRUE(shown.ends_with("…")) << shown;
    // The ellipsis takes three UTF-8 bytes, so dropping the last three bytes leaves the kept
    // prefix, which must begin the original text.
    EXPECT_TRUE(text.starts_with(shown.substr(0, shown.size() - 3))) << shown;
    EXPECT_LE(ellipsis.size().width, width);
    EXPECT_GT(shown.size(), 8u);  // keeps as much as fits, not just a word

    // Chinese has no spaces: a word cut still lands between characters
    TextLayout chinese("设置关键词一行一个不要重复", kSans, {.trimming = Trimming::ellipsisWord},
                       {90, 30});
    // The text has no spaces, so a word cut must still land between characters and keep at least
    // the first two.
    EXPECT_TRUE(chinese.displayText().ends_with("…")) << chinese.displayText();
    EXPECT_TRUE(chinese.displayText().starts_with("设置"));
    EXPECT_LE(chinese.size().width, 90);

    // a path keeps its last segment
    TextLayout path("/usr/share/quillmoor/profiles/9999/Default/Cookies", kSans,
                    {.trimming = Trimming::ellipsisPath}, {200, 30});
    // ellipsisPath replaces middle segments with the ellipsis, keeping the leading "/usr" and the
    // final "/Cookies".
    EXPECT_TRUE(path.displayText().ends_with("…/Cookies")) << path.displayText();
    EXPECT_TRUE(path.displayText().starts_with("/usr")) << path.displayText();
    EXPECT_LE(path.size().width, 200);

    // text that fits is left alone
    TextLayout fits("short", kSans, {.trimming = Trimming::ellipsisCharacter}, {200, 30});
    // Text that fits is shown unchanged and is not reported as trimmed, even with an ellipsis mode
    // set.
    EXPECT_EQ(fits.displayText(), "short");
    EXPECT_FALSE(fits.trimmed());

    // wrapped text trims where the lines run out of height
    const float lineHeight = TextLayout("x", kSans).size().height;
    TextLayout lines("第一行的文字很长很长很长很长很长很长很长很长很长很长很长很长", kSans,
                     {.wordWrap = true, .trimming = Trimming::ellipsisCharacter},
                     {100, lineHeight * 2 + 1});
    EXPECT_EQ(lines.lineCount(), 2);
    EXPECT_TRUE(lines.displayText().ends_with("…"));
}

TEST(TextLayoutTest, HotkeyPrefixMarksTheCharacterAfterTheAmpersand) {
    struct Case {
        const char* text;
        std::string shown;
        int markedByte;
        char32_t key;
    };
    // markedByte is a UTF-8 offset into the shown text: each Chinese character is three bytes and
    // "(" one, so "O" in "打开(O)" is at byte 7. "&&" is a literal ampersand that marks nothing.
    // Only the first single ampersand marks, so in "&x&y" the second one is dropped without
    // marking. A trailing ampersand stays as text. key is the marked code point, or 0 when nothing
    // is marked.
    const Case cases[] = {
        {"打开(&O)", "打开(O)", 7, U'O'},
        {"&Save", "Save", 0, U'S'},
        {"A&&B", "A&B", -1, 0},
        {"&x&y", "xy", 0, U'x'},
        {"end&", "end&", -1, 0},
        {"&中文", "中文", 0, U'中'},
        {"", "", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const HotkeyText parsed = parseHotkeyPrefix(c.text);
        EXPECT_EQ(parsed.text, c.shown);
        EXPECT_EQ(parsed.markedByte, c.markedByte);
        EXPECT_EQ(parsed.key, c.key);
    }
    // none keeps the ampersand in the text; hide and show both strip it and differ only in whether
    // the underline is drawn.
    const auto layout = [](HotkeyPrefix prefix) {
        return TextLayout("&Save", kSans, {.hotkeyPrefix = prefix});
    };
    EXPECT_EQ(layout(HotkeyPrefix::none).displayText(), "&Save");
    EXPECT_EQ(layout(HotkeyPrefix::hide).displayText(), "Save");
    EXPECT_EQ(layout(HotkeyPrefix::show).displayText(), "Save");
    // shown: an underline under the S only, below the baseline of the unmarked text
    const Ink plain = inkOf(render(layout(HotkeyPrefix::hide), 80, 30));
    // The underline adds ink, and its ink box reaches lower than the same text drawn without it.
    const Ink marked = inkOf(render(layout(HotkeyPrefix::show), 80, 30));
    EXPECT_GT(marked.box.bottom(), plain.box.bottom());
    EXPECT_GT(marked.count, plain.count);
    // The caret after "S"; from two pixels right of it to the surface edge, the bottom ink row
    // must be fully transparent, so the underline spans the S only.
    const RectF afterS = layout(HotkeyPrefix::show).caretRect(1);
    const Surface shown = render(layout(HotkeyPrefix::show), 80, 30);
    for (int x = static_cast<int>(afterS.x) + 2; x < 80; ++x) {
        // Shifting right by 24 keeps the alpha byte, which must be 0 there.
        EXPECT_EQ(shown.pixel(x, marked.box.bottom() - 1) >> 24, 0u) << x;
    }
}

TEST(TextLayoutTest, CaretStopsBetweenWholeCharacters) {
    // Chinese, ASCII, e + combining acute (one character of two units), an emoji (a
    // surrogate pair in UTF-16)
    const TextLayout layout(
        "中文ab"
        "e\u0301"
        "\U0001F600",
        kSans);
    // length counts UTF-16 units: 2 Chinese, 2 ASCII, 2 for "e" and its accent, and 2 for the
    // surrogate pair, giving 8.
    EXPECT_EQ(layout.length(), 8);
    // The stops skip 5, between "e" and its combining accent, and 7, inside the surrogate pair.
    const std::vector<int> stops = {0, 1, 2, 3, 4, 6, 8};
    std::vector<int> forward = {0};
    while (forward.back() < layout.length()) forward.push_back(layout.nextPosition(forward.back()));
    EXPECT_EQ(forward, stops);
    // Walking back from the end must visit the same stops in reverse.
    std::vector<int> backward = {8};
    while (backward.back() > 0) backward.push_back(layout.previousPosition(backward.back()));
    EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), stops);
    // At either end, stepping further returns the same position rather than running past it.
    EXPECT_EQ(layout.nextPosition(8), 8);
    EXPECT_EQ(layout.previousPosition(0), 0);
    // inside a character the next stop is its end
    EXPECT_EQ(layout.nextPosition(5), 6);

    // Each caret must lie strictly right of the one before; starting at -1 lets stop 0 sit at x 0.
    float previousX = -1;
    for (const int stop : stops) {
        SCOPED_TRACE(stop);
        const RectF caret = layout.caretRect(stop);
        EXPECT_GT(caret.x, previousX);
        EXPECT_GT(caret.height, 10);
        previousX = caret.x;
        // clicking on the caret's place gives the same position back
        EXPECT_EQ(layout.positionAt({caret.x, caret.y + caret.height / 2}), stop);
    }
    // Points left of the text or far beyond it clamp to the first and last positions.
    EXPECT_EQ(layout.positionAt({-50, 5}), 0);
    EXPECT_EQ(layout.positionAt({5000, 5}), 8);
    // a Chinese character is wider than a Latin letter
    EXPECT_GT(layout.caretRect(1).x - layout.caretRect(0).x,
              layout.caretRect(3).x - layout.caretRect(2).x);
    // UTF-16 positions and UTF-8 bytes map onto each other
    const std::pair<int, int> mapping[] = {{0, 0}, {1, 3}, {2, 6}, {4, 8}, {6, 11}, {8, 15}};
    for (const auto& [position, byte] : mapping) {
        EXPECT_EQ(layout.byteOffsetOf(position), byte);
        EXPECT_EQ(layout.positionOfByte(byte), position);
    }
}

TEST(TextLayoutTest, SelectionAndWordsCoverTheRightCharacters) {
    const TextLayout layout("hello world 你好", kSans);
    // Position 8 is inside "world", which spans 6 to 11; a position already at a word's start
    // stays there.
    EXPECT_EQ(layout.wordStart(8), 6);
    EXPECT_EQ(layout.wordEnd(8), 11);
    EXPECT_EQ(layout.wordStart(6), 6);
    // A range on one line gives one rectangle running exactly from caret 6 to caret 11.
    const auto one = layout.selectionRects(6, 11);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].x, layout.caretRect(6).x, 0.5);
    EXPECT_NEAR(one[0].right(), layout.caretRect(11).x, 0.5);
    EXPECT_EQ(layout.selectionRects(11, 6).size(), 1u);  // ends in either order
    // An empty range gives no rectangles.
    EXPECT_TRUE(layout.selectionRects(3, 3).empty());
    // a selection over a wrapped line break gives a rectangle per line
    const TextLayout wrapped("一二三四五六七八九十一二三四五六七八九十", kSans, {.wordWrap = true},
                             {100, 0});
    // Twenty wide characters in a 100-wide box wrap, and the range 2 to 8 must cross the first
    // line's end, giving two rectangles with the first one higher.
    ASSERT_GE(wrapped.lineCount(), 2);
    const auto two = wrapped.selectionRects(2, 8);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_LT(two[0].y, two[1].y);
}

TEST(TextLayoutTest, EmptyAndBrokenTextStayUsable) {
    // An empty layout still has one line and a caret of visible height, and any point maps to
    // position 0.
    const TextLayout empty("", kSans);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(empty.lineCount(), 1);
    EXPECT_GT(empty.caretRect(0).height, 10);  // an empty edit box still shows a caret
    EXPECT_EQ(empty.positionAt({10, 10}), 0);
    // The two bytes of the incomplete sequence become two U+FFFD and the stray byte one more, so
    // the layout has 7 UTF-16 units.
    const TextLayout broken("ab\xE4\xB8 c\xFF", kSans);
    EXPECT_EQ(broken.displayText(), "ab\uFFFD\uFFFD c\uFFFD");
    EXPECT_EQ(broken.length(), 7);
    // a moved-from layout answers as an empty one
    TextLayout moved("x", kSans);
    // Moving takes the text along. The source then reports length 0, and drawing it must still go
    // through without failing.
    TextLayout taken = std::move(moved);
    EXPECT_EQ(taken.displayText(), "x");
    EXPECT_EQ(moved.length(), 0);  // NOLINT(bugprone-use-after-move)
    Surface s(10, 10);
    Painter p(s);
    moved.draw(p, {}, colourFromArgb(255, 0, 0, 0));  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace qm
