#pragma once

// Fonts and laid-out text over pango: alignment in a box, wrapping, trimming, the hotkey
// prefix, measuring, and the caret and selection geometry an edit box needs.
//
// Text is UTF-8 (invalid bytes are shown as U+FFFD). Positions (caret, selection, hit tests)
// count UTF-16 units of the displayed text, the unit the kit's text model keeps; a caret only
// ever stops between whole characters (grapheme clusters), never inside a surrogate pair or
// between a letter and its combining marks. The displayed text is the text itself unless a
// hotkey prefix or trimming changed it (see displayText()); edit boxes use neither.
//
// A TextLayout belongs to the thread that made it (each thread has its own font context).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/painter.h"

namespace qm {

// Style bits; the numbers are fixed, as saved settings may hold them.
enum FontStyle : std::uint32_t {
    kFontRegular = 0,
    kFontBold = 1,
    kFontItalic = 2,
    kFontUnderline = 4,
    kFontStrikeout = 8,
};

struct Font {
    std::string family;  // empty: the default family
    float pixelSize = 12;
    std::uint32_t style = kFontRegular;
    friend bool operator==(const Font&, const Font&) = default;
};

// The installed family that draws `name`: the family itself when installed, the CJK family
// standing in for a well-known Chinese font name ("微软雅黑", "宋体", ...), else the default.
[[nodiscard]] std::string resolveFontFamily(std::string_view name);
[[nodiscard]] bool isFontFamilyInstalled(std::string_view name);
// The family that "宋体" resolves to (the kit's default font); "Sans" when no CJK family is
// installed.
[[nodiscard]] std::string defaultFontFamily();

// Alignment in the box; the numbers are fixed, as saved settings may hold them.
enum class TextAlign { near = 0, centre = 1, far = 2 };

// What happens to text that does not fit its box (fixed numbers, as for alignment).
enum class Trimming {
    none = 0,               // drawn as is (and cut by the clip)
    character = 1,          // ends at the last whole character that fits
    word = 2,               // ends at the last whole word that fits
    ellipsisCharacter = 3,  // "…" after the last character that fits
    ellipsisWord = 4,       // "…" after the last word that fits
    ellipsisPath = 5,       // keeps the last path segment, "…" in place of the middle
};

// "&" before a character: none shows the text as is; show underlines the character;
// hide drops the "&" without underlining. "&&" gives a literal "&" in both.
enum class HotkeyPrefix { none = 0, show = 1, hide = 2 };

struct TextFormat {
    TextAlign alignment = TextAlign::near;      // across
    TextAlign lineAlignment = TextAlign::near;  // down
    bool wordWrap = false;                      // otherwise one line per explicit line break
    Trimming trimming = Trimming::none;
    HotkeyPrefix hotkeyPrefix = HotkeyPrefix::none;
    bool clip = true;  // nothing is drawn outside the box
    // Distance between tab stops in pixels, from the left of the box; 0 keeps the default
    // (eight spaces).
    float tabWidth = 0;
    // With a box height: only lines that fit the box whole are drawn, so no line shows cut
    // off at the edge (measuring and caret geometry still see every line).
    bool lineLimit = false;
    friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

// The text with its hotkey prefixes resolved.
struct HotkeyText {
    std::string text;     // "&" markers removed, "&&" turned into "&"
    int markedByte = -1;  // byte offset in `text` of the marked character, -1 when none
    char32_t key = 0;     // the marked character (0 when none)
};
[[nodiscard]] HotkeyText parseHotkeyPrefix(std::string_view text);

class TextLayout {
  public:
    TextLayout();
    // box: the layout rectangle's size; a side of 0 or less is unbounded (no wrapping,
    // trimming or alignment along it).
    TextLayout(std::string_view text, const Font& font, const TextFormat& format = {},
               SizeF box = {});
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    void setText(std::string_view text);
    void setFont(const Font& font);
    void setFormat(const TextFormat& format);
    void setBox(SizeF box);
    [[nodiscard]] const std::string& text() const;
    [[nodiscard]] const Font& font() const;
    [[nodiscard]] const TextFormat& format() const;
    [[nodiscard]] SizeF box() const;

    // What is drawn: the text after the hotkey prefix and trimming.
    [[nodiscard]] std::string displayText() const;
    [[nodiscard]] bool trimmed() const;

    // Logical size of the laid-out text (line height times lines, widest line).
    [[nodiscard]] SizeF size() const;
    // Where the text lies relative to the box's top-left corner, after alignment.
    [[nodiscard]] RectF textBounds() const;
    // The pixels the glyphs touch, relative to the box's top-left corner.
    [[nodiscard]] RectF inkBounds() const;
    [[nodiscard]] int lineCount() const;
    // Characters no installed font has a glyph for (drawn as a hex box).
    [[nodiscard]] int unknownGlyphCount() const;

    // Draws the text with the box's top-left corner at `origin`.
    void draw(Painter& painter, PointF origin, Colour colour) const;

    // ---- caret and selection (UTF-16 positions of the displayed text) ----
    [[nodiscard]] int length() const;  // in UTF-16 units
    // A zero-width rectangle as high as the line, relative to the box; position clamped.
    [[nodiscard]] RectF caretRect(int position) const;
    // The caret position nearest to a point relative to the box.
    [[nodiscard]] int positionAt(PointF point) const;
    // The next and previous caret stops (clamped at the ends).
    [[nodiscard]] int nextPosition(int position) const;
    [[nodiscard]] int previousPosition(int position) const;
    // Word boundaries around a position, for double-click selection.
    [[nodiscard]] int wordStart(int position) const;
    [[nodiscard]] int wordEnd(int position) const;
    // One rectangle per line (and per direction run) covering [start, end).
    [[nodiscard]] std::vector<RectF> selectionRects(int start, int end) const;
    // Conversions between UTF-16 positions and byte offsets of displayText().
    [[nodiscard]] int byteOffsetOf(int position) const;
    [[nodiscard]] int positionOfByte(int byteOffset) const;

  private:
    struct Impl;
    // The built layout, or null for a moved-from object.
    Impl* ready() const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
