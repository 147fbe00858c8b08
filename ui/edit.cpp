/*
 * A text box for one line or many. It keeps its text in a Model as a vector of lines, lays each
 * line out only when first needed, and paints only the lines in view. It takes keys, characters,
 * input-method results, mouse and wheel, clipboard and PRIMARY pastes, and undo and redo through
 * history_, and it shows its text to the accessibility bridge through EditText. Typed, pasted and
 * bridge edits all pass through insertClean and Model::replace, then textChanged keeps the caret
 * in view and repaints. Public setters and getters re-run themselves on the host thread. Positions
 * count UTF-16 units, with "\r\n" as two, and the bus's character offsets are converted at the
 * edge.
 */
#include "ui/edit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "json/json.h"
#include "support/text_codec.h"
#include "ui/control_accessible.h"
#include "ui/host.h"
#include "ui/popup_menu.h"
#include "ui/scroll_bar.h"
#include "ui/text_drawing.h"

namespace qm {
namespace {

// onPaint fills the selection rects with this colour, draws the text, then draws it again in
// kSelectedText clipped to those rects, so selected text shows white on blue.
constexpr Colour kSelectionFill = colourFromArgb(255, 0x33, 0x88, 0xE0);
constexpr Colour kSelectedText = colourFromArgb(255, 255, 255, 255);
constexpr Colour kCaretColour = colourFromArgb(255, 0, 0, 0);
// Scaled in onMouse by wheelDelta / kWheelDelta. A delta of exactly kWheelDelta at a line height
// of 16 scrolls 3 * 16 = 48 pixels.
constexpr int kWheelLines = 3;
// A press this soon after a double click, this close to it, is a triple click.
constexpr auto kTripleClickTime = std::chrono::milliseconds(500);
// Compared on each axis separately, so the zone is a 9 by 9 pixel square around the double click,
// not a circle.
constexpr int kTripleClickDistance = 4;
// The timer slot and pace of scrolling while a drag selection is past the edge.
constexpr int kAutoScrollSlot = 1;
// autoScrollStep runs about twenty times a second while the pointer rests beyond the text area
// during a drag.
constexpr auto kAutoScrollInterval = std::chrono::milliseconds(50);

// Every line break ("\r\n", "\n" or "\r") as `lineBreak`.
std::string normaliseLineBreaks(std::string_view text, std::string_view lineBreak) {
    // The extra sixteenth leaves room for breaks that grow from one byte to two. With "\r\n",
    // "a\nb\rc" becomes "a\r\nb\r\nc". With " " (single line) it becomes "a b c".
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // Whole runs between breaks at a time: a megabyte is a few thousand appends, not a million.
    std::size_t from = 0;
    for (;;) {
        std::size_t at = from;
        while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
        out.append(text.substr(from, at - from));
        if (at == text.size()) return out;
        out += lineBreak;
        // "\r\n" is one break and skips two bytes, while a lone "\r" or "\n" skips one. A trailing
        // break adds lineBreak, then the next round appends the empty rest and returns.
        from = at + (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1);
    }
}

// Decodes the UTF-8 sequence at i and advances i by the length its lead byte gives. For "é" (C3
// A9) the lead gives n = 2 and mask 0x1F, so c = 0x03, then (0x03 << 6) | 0x29 = 0xE9. Input is
// expected to have passed TextCodec::repairUtf8.
char32_t decodeAt(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(n);
    return c;
}

// Of valid UTF-8: a unit per lead byte, two for a character beyond the first plane (4 bytes).
int utf16Length(std::string_view utf8) {
    // Continuation bytes (10xxxxxx) add nothing. A lead byte of 0xF0 or more adds one more unit
    // for the surrogate pair. "aé😀" counts 1 + 1 + 2 = 4.
    int units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        units += static_cast<int>((byte & 0xC0) != 0x80) + static_cast<int>(byte >= 0xF0);
    }
    return units;
}

// The layout's origin in control coordinates: a single line is centred vertically.
PointF textOrigin(const RectF& area, PointF scroll, bool multiLine, float lineHeight) {
    // With area.y 3, area.height 20 and lineHeight 16, y = 3 + floor(2) = 5. The scroll offset is
    // then subtracted, so content scrolled down moves up on screen.
    const float y = multiLine ? area.y : area.y + std::floor((area.height - lineHeight) / 2);
    return {area.x - scroll.x, y - scroll.y};
}

}  // namespace

// One line of the text with its layouts, made when first needed: a long text is many small
// layouts, so an edit costs one line's layout and painting only the lines in view.
struct EditLine {
    std::string text;                    // valid UTF-8, no line break
    int units = 0;                       // UTF-16 length
    std::unique_ptr<TextLayout> layout;  // the text
    std::unique_ptr<TextLayout> masked;  // password mode: what is drawn
    // The unit offset where each caret stop begins, starting at 0 and ending at units. Each stop
    // after the first gets one mask, so toShown and fromShown map through this list.
    std::vector<int> stops;              // password mode: the caret stops of the text
    // In password mode shownOf sets this from the masked layout, so contentSize uses the drawn
    // width.
    float width = 0;                     // known once laid out
    // While wrapping and not yet laid out, this is estimatedRows's guess, and layoutOf replaces it
    // with the layout's true count.
    int rows = 1;                        // visual rows (more than one when wrapping)
};

// The text, its caret and selection. Positions count UTF-16 units of the whole text, in which
// a line break ("\r\n") takes two.
struct UiEdit::Model {
    // Never empty: an empty text is one empty line, so lineOf, length and back() always have a
    // line to use.
    std::vector<EditLine> lines{1};
    // Ascending and parallel to lines. lineOf binary-searches it, and reindex rebuilds it after
    // every change to lines.
    std::vector<int> starts{0};        // the position where each line starts
    // Holds lines.size() + 1 entries. The last is the row total, which contentSize multiplies by
    // rowHeight for the content height.
    std::vector<int> rowStarts{0, 1};  // the first visual row of each line, and the total
    int caret = 0;
    int anchor = 0;
    // Up and Down keep it so the caret returns to the same x after passing a short line. Edits,
    // clicks and horizontal moves reset it to -1.
    float column = -1;  // x kept by Up and Down; -1: take the caret's
    PointF scroll;
    // How lines are laid out.
    Font font;
    TextFormat format;
    float wrapWidth = 0;  // 0: no wrapping
    bool multiLine = false;
    bool password = false;
    std::string mask = "*";
    // UTF-16 length of mask. toShown multiplies a stop index by it, so a two-unit mask puts stop 3
    // at shown offset 6.
    int maskUnits = 1;
    float rowHeight = 16;

    // Between lines the "\r\n" takes two positions in a multi-line edit. A single-line edit has
    // one line, so nothing separates. Lines "ab" and "c" give starts {0, 4} and length 5.
    [[nodiscard]] int separator() const { return multiLine ? 2 : 0; }
    [[nodiscard]] int length() const { return starts.back() + lines.back().units; }
    [[nodiscard]] int selectionStart() const { return std::min(caret, anchor); }
    [[nodiscard]] int selectionEnd() const { return std::max(caret, anchor); }
    [[nodiscard]] bool hasSelection() const { return caret != anchor; }

    // ---- lines ----
    void setText(std::string_view utf8) {
        // Splits only at "\r\n", so callers normalise line breaks first. A single-line edit keeps
        // everything as one line. The caret is left to the caller to set.
        lines.clear();
        if (multiLine) lines.reserve(countBreaks(utf8) + 1);
        std::size_t from = 0;
        for (;;) {
            // With npos, substr(from, npos) takes the rest of the text as the last line.
            const std::size_t at = multiLine ? utf8.find("\r\n", from) : std::string_view::npos;
            EditLine line;
            line.text =
                std::string(utf8.substr(from, at == std::string_view::npos ? at : at - from));
            line.units = utf16Length(line.text);
            lines.push_back(std::move(line));
            if (at == std::string_view::npos) break;
            from = at + 2;
        }
        reindex();
    }
    static std::size_t countBreaks(std::string_view utf8) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = utf8.find("\r\n", at)) != std::string_view::npos; at += 2) {
            ++count;
        }
        return count;
    }
    // Starts and rows again after lines changed. A wrapped line not laid out yet counts the
    // rows its length suggests; it gets its true rows when it is first shown or measured, so
    // a long text costs only the layouts of the lines in view.
    void reindex() {
        // Lines "ab" and "cd" in a multi-line edit give starts {0, 4}. With each line one row,
        // rowStarts is {0, 1, 2}.
        starts.resize(lines.size());
        rowStarts.resize(lines.size() + 1);
        int position = 0;
        int row = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            starts[i] = position;
            rowStarts[i] = row;
            position += lines[i].units + separator();
            // A line already laid out keeps its true row count. Only unmeasured lines are
            // re-estimated, for example after dropLayouts or a new wrap width.
            if (wrapWidth > 0 && !lines[i].layout) lines[i].rows = estimatedRows(lines[i]);
            row += lines[i].rows;
        }
        rowStarts[lines.size()] = row;
    }
    // Every layout is made again (font, wrapping or password changed).
    void dropLayouts() {
        // Called by relayout. Afterwards every line is unmeasured, so wrapped rows fall back to
        // estimates until shown.
        for (EditLine& line : lines) {
            line.layout.reset();
            line.masked.reset();
        }
        reindex();
    }
    [[nodiscard]] std::size_t lineOf(int position) const {
        const auto it = std::upper_bound(starts.begin(), starts.end(), position);
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - starts.begin() - 1, 0));
    }
    [[nodiscard]] std::size_t lineOfRow(int row) const {
        // The row total is left out of the search, so a row past the last one maps to the last
        // line.
        const auto it = std::upper_bound(rowStarts.begin(), rowStarts.end() - 1, row);
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - rowStarts.begin() - 1, 0));
    }
    [[nodiscard]] int estimatedRows(const EditLine& line) const {
        // About three quarters of the row height a character (Chinese text's width).
        const float width = static_cast<float>(line.units) * rowHeight * 0.75f;
        return std::max(1, static_cast<int>(std::ceil(width / wrapWidth)));
    }
    const TextLayout& layoutOf(std::size_t i) const {
        // Const callers such as painting and measuring still fill this line's cache through the
        // cast.
        EditLine& line = const_cast<EditLine&>(lines[i]);
        if (!line.layout) {
            line.layout =
                std::make_unique<TextLayout>(line.text, font, format, SizeF{wrapWidth, 0});
            line.width = line.layout->size().width;
            const int rows = std::max(1, line.layout->lineCount());
            // The lines below move by what the estimate missed.
            if (const int delta = rows - line.rows; delta != 0) {
                auto& shifted = const_cast<std::vector<int>&>(rowStarts);
                for (std::size_t k = i + 1; k < shifted.size(); ++k) shifted[k] += delta;
            }
            line.rows = rows;
        }
        return *line.layout;
    }
    const TextLayout& shownOf(std::size_t i) const {
        const TextLayout& text = layoutOf(i);
        if (!password) return text;
        EditLine& line = const_cast<EditLine&>(lines[i]);
        if (!line.masked) {
            // Stops come from the real text's layout, so a character of two units, or a cluster,
            // becomes one mask. "aé" gives stops {0, 1, 2} and shows "**".
            line.stops = {0};
            for (int p = 0; p < line.units;) {
                const int next = text.nextPosition(p);
                // Stops if the layout makes no progress, so a malformed line cannot loop forever.
                if (next <= p) break;
                line.stops.push_back(next);
                p = next;
            }
            std::string shown;
            for (std::size_t k = 1; k < line.stops.size(); ++k) shown += mask;
            line.masked = std::make_unique<TextLayout>(shown, font, format, SizeF{wrapWidth, 0});
            line.width = line.masked->size().width;
        }
        return *line.masked;
    }
    // An offset in line i as an offset of what is drawn, and back.
    [[nodiscard]] int toShown(std::size_t i, int offset) const {
        // Stops {0, 2, 3} with mask "*": offset 2 maps to index 1, so 1. Offset 1, inside the
        // first character, also maps to 1 because lower_bound rounds up to the next stop.
        if (!password) return offset;
        shownOf(i);
        const auto& stops = lines[i].stops;
        return static_cast<int>(std::lower_bound(stops.begin(), stops.end(), offset) -
                                stops.begin()) *
               maskUnits;
    }
    [[nodiscard]] int fromShown(std::size_t i, int offset) const {
        // The inverse of toShown: shown offset k / maskUnits selects stops[k], clamped to the last
        // stop. With stops {0, 2, 3}, shown offset 1 returns 2 and shown offset 9 returns 3.
        if (!password) return offset;
        shownOf(i);
        const auto& stops = lines[i].stops;
        const auto k = static_cast<std::size_t>(std::max(offset, 0) / maskUnits);
        return stops[std::min(k, stops.size() - 1)];
    }

    // ---- moving ----
    [[nodiscard]] int next(int position) const {
        // Inside a line, the layout's next caret stop. At a line's end, the next line's start,
        // which skips the "\r\n". With starts {0, 4} and "ab", position 2 goes to 4.
        const std::size_t i = lineOf(position);
        const int offset = position - starts[i];
        if (offset < lines[i].units) return starts[i] + layoutOf(i).nextPosition(offset);
        return i + 1 < lines.size() ? starts[i + 1] : length();
    }
    [[nodiscard]] int previous(int position) const {
        // At a line's start, the previous line's end. This is before its "\r\n", so Backspace
        // there removes the whole break.
        const std::size_t i = lineOf(position);
        const int offset = position - starts[i];
        if (offset > 0) return starts[i] + layoutOf(i).previousPosition(offset);
        return i > 0 ? starts[i - 1] + lines[i - 1].units : 0;
    }
    [[nodiscard]] int wordStart(int position) const {
        // Word bounds come from the caret's own line only. A word search never crosses a line
        // break.
        const std::size_t i = lineOf(position);
        return starts[i] + layoutOf(i).wordStart(position - starts[i]);
    }
    [[nodiscard]] int wordEnd(int position) const {
        const std::size_t i = lineOf(position);
        return starts[i] + layoutOf(i).wordEnd(position - starts[i]);
    }
    // The nearest caret stop at or before a position.
    [[nodiscard]] int snap(int position) const {
        // Positions on a separator clamp to the line's end. Inside a character of two units, at
        // offset 1 with stops 0 and 2, previousPosition gives 0 and nextPosition(0) gives 2, not
        // 1, so the result is 0.
        position = std::clamp(position, 0, length());
        const std::size_t i = lineOf(position);
        const int offset = std::min(position - starts[i], lines[i].units);
        if (offset == 0 || offset == lines[i].units) return starts[i] + offset;
        const TextLayout& l = layoutOf(i);
        const int back = l.previousPosition(offset);
        return starts[i] + (l.nextPosition(back) == offset ? offset : back);
    }

    // ---- text ----
    [[nodiscard]] std::string slice(int from, int to) const {
        // Each end is converted to a byte offset in its own line, and lines in between are joined
        // with "\r\n". from >= to gives an empty string.
        std::string out;
        if (from >= to) return out;
        const std::size_t a = lineOf(from);
        const std::size_t b = lineOf(to);
        for (std::size_t i = a; i <= b; ++i) {
            const std::string& t = lines[i].text;
            const std::size_t s = i == a ? byteOfUnit(t, from - starts[i]) : 0;
            const std::size_t e = i == b ? byteOfUnit(t, to - starts[i]) : t.size();
            out.append(t, s, e - s);
            if (i != b) out += "\r\n";
        }
        return out;
    }
    [[nodiscard]] std::string text() const { return slice(0, length()); }
    // Replaces [from, to) by `text` (line breaks already "\r\n" or absent); returns the
    // position after the inserted text.
    int replace(int from, int to, std::string_view text) {
        // Rebuilds only lines a to b. The first line's head, the new text and the last line's tail
        // are joined and split again by a scratch Model. Lines "ab" and "cd" with replace(1, 5,
        // "X") join "a", "X" and "d" into one line "aXd" and return 2.
        const std::size_t a = lineOf(from);
        const std::size_t b = lineOf(to);
        const std::string& first = lines[a].text;
        const std::string& last = lines[b].text;
        std::string joined = first.substr(0, byteOfUnit(first, from - starts[a]));
        joined += text;
        joined += last.substr(byteOfUnit(last, to - starts[b]));
        Model piece;
        // The scratch model splits at "\r\n" only when multi-line, so a single-line edit stays one
        // line.
        piece.multiLine = multiLine;
        piece.setText(joined);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(a),
                    lines.begin() + static_cast<std::ptrdiff_t>(b) + 1);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(a),
                     std::make_move_iterator(piece.lines.begin()),
                     std::make_move_iterator(piece.lines.end()));
        reindex();
        return from + utf16Length(text);
    }
    static std::size_t byteOfUnit(const std::string& s, int units) {
        // Walks code points, counting two units for those above 0xFFFF. A unit count that falls
        // inside a pair ends after the pair: "😀b" with units 1 returns byte 4. The result never
        // passes the string's end.
        std::size_t i = 0;
        int seen = 0;
        while (i < s.size() && seen < units) {
            std::size_t next = i;
            seen += decodeAt(s, next) > 0xFFFF ? 2 : 1;
            i = next;
        }
        return std::min(i, s.size());
    }

    // ---- geometry (content coordinates: (0, 0) is the first line's top-left corner) ----
    [[nodiscard]] float lineTop(std::size_t i) const {
        return static_cast<float>(rowStarts[i]) * rowHeight;
    }
    [[nodiscard]] RectF caretRect(int position) const {
        const std::size_t i = lineOf(position);
        // The layout's y is snapped to the row grid of rowHeight and put under the line's top. The
        // height is forced to rowHeight, so every caret lines up with rowStarts whatever the
        // layout reports.
        RectF r = shownOf(i).caretRect(toShown(i, position - starts[i]));
        r.y = lineTop(i) + std::floor(r.y / rowHeight) * rowHeight;
        r.height = rowHeight;
        return r;
    }
    [[nodiscard]] int positionAt(PointF p) const {
        // With rowHeight 16, p.y 40 is row 2. If line i starts at row 1, the point is asked at
        // local y 16 + 8 = 24, the middle of that line's second row. Rows above 0 or past the end
        // clamp to the first or last row.
        const int row =
            std::clamp(static_cast<int>(std::floor(p.y / rowHeight)), 0, rowStarts.back() - 1);
        const std::size_t i = lineOfRow(row);
        const float y = static_cast<float>(row - rowStarts[i]) * rowHeight + rowHeight / 2;
        return starts[i] + fromShown(i, shownOf(i).positionAt({p.x, y}));
    }
    [[nodiscard]] SizeF contentSize() const {
        // The widest line measured so far. A line never laid out counts as width 0.
        float width = 0;
        for (const EditLine& line : lines) width = std::max(width, line.width);
        return {width, static_cast<float>(rowStarts.back()) * rowHeight};
    }
    // Lays out the lines from `top` to `bottom` (content y), so that their rows are true
    // before they are drawn or scrolled to; true when any row count changed.
    bool measure(float top, float bottom) const {
        // Without wrapping every line has one row, so laying out cannot move anything.
        if (wrapWidth <= 0) return false;
        const int before = rowStarts.back();
        // Laying out may pull later lines into the range (or push them out): a few rounds.
        for (int round = 0; round < 4; ++round) {
            const int total = rowStarts.back();
            const auto [first, end] = linesIn(top, bottom);
            for (std::size_t i = first; i < end; ++i) layoutOf(i);
            if (rowStarts.back() == total) break;
        }
        return rowStarts.back() != before;
    }
    // The lines that meet the rows from `top` to `bottom` (content y).
    [[nodiscard]] std::pair<std::size_t, std::size_t> linesIn(float top, float bottom) const {
        // With top 0, bottom 50 and rowHeight 16, rows 0 to ceil(3.125) = 4 are covered, and the
        // end is one past the line holding row 4.
        const int firstRow = std::max(0, static_cast<int>(std::floor(top / rowHeight)));
        const int lastRow = std::max(firstRow, static_cast<int>(std::ceil(bottom / rowHeight)));
        return {lineOfRow(firstRow), std::min(lineOfRow(lastRow) + 1, lines.size())};
    }
    [[nodiscard]] std::vector<RectF> selectionRects(int from, int to, float top,
                                                    float bottom) const {
        std::vector<RectF> rects;
        const auto [first, end] = linesIn(top, bottom);
        for (std::size_t i = first; i < end; ++i) {
            // The selection is clipped to this line, then lines it does not touch are skipped.
            // Rects are snapped to rows as in caretRect.
            const int s = std::max(from - starts[i], 0);
            const int e = std::min(to - starts[i], lines[i].units);
            if (to <= starts[i] || from > starts[i] + lines[i].units) continue;
            const TextLayout& shown = shownOf(i);
            for (RectF r : shown.selectionRects(toShown(i, s), toShown(i, e))) {
                r.y = lineTop(i) + std::floor(r.y / rowHeight) * rowHeight;
                r.height = rowHeight;
                rects.push_back(r);
            }
            // A selected line break shows as a narrow block after the line.
            if (to > starts[i] + lines[i].units && i + 1 < lines.size()) {
                const RectF c = caretRect(starts[i] + lines[i].units);
                rects.push_back({c.x, c.y, rowHeight / 3, rowHeight});
            }
        }
        return rects;
    }
    void draw(Painter& painter, PointF origin, Colour colour, float top, float bottom) const {
        const auto [first, end] = linesIn(top, bottom);
        for (std::size_t i = first; i < end; ++i) {
            // Each line is drawn at its own top, so wrapped lines above push it down by their
            // rows.
            shownOf(i).draw(painter, {origin.x, origin.y + lineTop(i)}, colour);
        }
    }
};

// The model starts with one empty line, so queries before create see an empty text.
UiEdit::UiEdit() : model_(std::make_unique<Model>()) {}

UiEdit::~UiEdit() {
    // destroy runs the control teardown, which calls onDestroy while the members still exist.
    destroy();
}

bool UiEdit::create(UiParent parent, float x, float y, float width, float height, std::string text,
                    const EditOptions& options) {
    // An empty password character becomes "*". Scroll bar bits apply only to multi-line edits, and
    // with none given both bars are on.
    options_ = options;
    if (options_.passwordChar.empty()) options_.passwordChar = "*";
    scrollBarBits_ = options.multiLine
                         ? options.scrollBars.value_or(kEditScrollHorizontal | kEditScrollVertical)
                         : 0;
    setFontFields(controlFont(options.font));
    model_->multiLine = options.multiLine;
    // No wrapping until onCreate's relayout knows the control's width and font.
    model_->wrapWidth = 0;
    // Multi-line text keeps its breaks as "\r\n". Single-line text has each break turned into a
    // space, so "a\nb" becomes "a b".
    model_->setText(
        normaliseLineBreaks(TextCodec::repairUtf8(text), options.multiLine ? "\r\n" : " "));
    model_->caret = model_->anchor = 0;
    ControlOptions base;
    base.visible = options.visible;
    base.focusable = true;
    base.cursor = SystemCursor::ibeam;
    return createControl(parent, {x, y, width, height}, kKindEdit, base);
}

void UiEdit::onCreate() {
    caretVisible_ = false;
    focused_ = false;
    // Bars exist only for bits set in scrollBarBits_. A bar that fails to create is null, while
    // textArea still reserves its room because it reads the bits.
    if (options_.multiLine) {
        const auto make = [this](int bit, int orientation) -> std::unique_ptr<UiScrollBar> {
            if (!(scrollBarBits_ & bit)) return nullptr;
            auto bar = std::make_unique<UiScrollBar>();
            ScrollBarOptions o;
            o.orientation = orientation;
            o.maximum = 0;
            if (!bar->create(this, 0, 0, kBarWidth, kBarWidth, o)) return nullptr;
            // The bar reports a pixel position, since syncScrollBars sets its maximum in pixels.
            // This is written straight into the model's scroll before a repaint.
            bar->setHandler([this, orientation](UiControl*, int position) {
                PointF& scroll = model_->scroll;
                (orientation == kScrollVertical ? scroll.y : scroll.x) =
                    static_cast<float>(position);
                update();
            });
            return bar;
        };
        vScroll_ = make(kEditScrollVertical, kScrollVertical);
        hScroll_ = make(kEditScrollHorizontal, kScrollHorizontal);
        layoutScrollBars();
    }
    // Lays out with the real width and font, then the caret goes to the text's end and the view
    // back to the top.
    relayout();
    model_->caret = model_->anchor = model_->length();
    model_->scroll = {};
    syncScrollBars();
}

void UiEdit::onDestroy() {
    focused_ = false;
    selecting_ = false;
    // The bars are this edit's child controls and go with it.
    vScroll_.reset();
    hScroll_.reset();
}

// ---- text ----

std::string UiEdit::text() const {
    // Read on the host thread through callOnHost, so the model is never read while the host thread
    // changes it.
    return callOnHost<std::string>([this] { return model_->text(); });
}

void UiEdit::setText(std::string text) {
    if (!onHostThread()) {
        return runOnHost([this, t = std::move(text)]() mutable { setText(std::move(t)); });
    }
    // The old text is copied only when the bridge has a node, so announceChange can report the
    // whole replacement from offset 0.
    const std::string old = hasAccessibleNode() ? model_->text() : std::string();
    model_->setText(
        normaliseLineBreaks(TextCodec::repairUtf8(text), options_.multiLine ? "\r\n" : " "));
    model_->caret = model_->anchor = model_->length();
    model_->scroll = {};
    // A text set from outside starts a new history.
    history_.clear();
    textChanged();
    if (hasAccessibleNode()) announceChange(0, old, model_->text());
}

std::string UiEdit::describeText() const {
    const Model& m = *model_;
    // The masked form is what the bridge's text gets for a password edit: one mask per caret stop,
    // lines joined by "\r\n".
    if (options_.inputMode != kEditPassword) return m.text();
    std::string shown;
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
        if (i > 0) shown += "\r\n";
        shown += m.shownOf(i).text();
    }
    return shown;
}

// ---- caret and selection ----

int UiEdit::caretPosition() const {
    return callOnHost<int>([this] { return model_->caret; });
}

void UiEdit::setCaretPosition(int position) {
    if (!onHostThread()) return runOnHost([=, this] { setCaretPosition(position); });
    // The position is snapped down to a caret stop and the selection collapses there.
    moveCaret(model_->snap(position), false);
}

int UiEdit::selectionStart() const {
    return callOnHost<int>([this] { return model_->selectionStart(); });
}

int UiEdit::selectionLength() const {
    return callOnHost<int>([this] { return model_->selectionEnd() - model_->selectionStart(); });
}

void UiEdit::setSelection(int start, int length) {
    if (!onHostThread()) return runOnHost([=, this] { setSelection(start, length); });
    const int from = model_->snap(start);
    // A negative length counts as 0: start 3 and length -2 select nothing at 3. The caret ends at
    // the far end, so shift moves extend from there.
    const int to = model_->snap(start + std::max(length, 0));
    model_->anchor = from;
    moveCaret(to, true);
}

std::string UiEdit::selectedText() const {
    return callOnHost<std::string>(
        [this] { return model_->slice(model_->selectionStart(), model_->selectionEnd()); });
}

void UiEdit::replaceSelection(std::string_view text) {
    if (!onHostThread()) {
        return runOnHost([this, t = std::string(text)] { replaceSelection(t); });
    }
    // Unlike typing, this is not filtered by the input mode.
    insertText(text);
}

void UiEdit::command(int id) {
    if (!onHostThread()) return runOnHost([=, this] { command(id); });
    runCommand(id);
}

int UiEdit::lineCount() const {
    return callOnHost<int>([this] { return static_cast<int>(model_->lines.size()); });
}

Point UiEdit::scrollPosition() const {
    return callOnHost<Point>([this] {
        return Point{static_cast<int>(model_->scroll.x), static_cast<int>(model_->scroll.y)};
    });
}

void UiEdit::setScrollPosition(Point position) {
    if (!onHostThread()) return runOnHost([=, this] { setScrollPosition(position); });
    const RectF area = textArea();
    const SizeF content = model_->contentSize();
    // The extra pixel leaves room for the caret after the widest line. A single-line edit never
    // scrolls vertically.
    model_->scroll.x = std::clamp(static_cast<float>(position.x), 0.0f,
                                  std::max(0.0f, std::ceil(content.width) + 1 - area.width));
    model_->scroll.y = options_.multiLine
                           ? std::clamp(static_cast<float>(position.y), 0.0f,
                                        std::max(0.0f, std::ceil(content.height) - area.height))
                           : 0.0f;
    syncScrollBars();
    update();
}

// ---- options ----

EditOptions UiEdit::options() const {
    return callOnHost<EditOptions>([this] { return options_; });
}

void UiEdit::setInputMode(int mode) {
    if (!onHostThread()) return runOnHost([=, this] { setInputMode(mode); });
    // Out-of-range modes and the current mode are ignored.
    if (mode < kEditAnyText || mode > kEditDecimal || mode == options_.inputMode) return;
    // The input method is switched only while focused and only when its on or off state changes.
    // Going from any text to password while focused turns it off. Unfocused edits leave it to
    // onFocus.
    const bool imeWasOff = focused_ && options_.inputMode != kEditAnyText;
    options_.inputMode = mode;
    if (focused_) {
        const bool imeOff = mode != kEditAnyText;
        if (imeOff != imeWasOff) setImeEnabled(hwnd(), !imeOff);
    }
    // Password mode changes what is drawn and where the caret stops fall, so every layout is made
    // again.
    relayout();
    textChanged();
}

void UiEdit::setPasswordChar(std::string character) {
    if (!onHostThread()) {
        return runOnHost([this, c = std::move(character)]() mutable { setPasswordChar(c); });
    }
    // A mask of several UTF-16 units works because relayout stores its length in maskUnits.
    options_.passwordChar = character.empty() ? "*" : TextCodec::repairUtf8(character);
    relayout();
    textChanged();
}

void UiEdit::setTextColour(Colour colour) {
    if (!onHostThread()) return runOnHost([=, this] { setTextColour(colour); });
    options_.textColour = colour;
    update();
}

void UiEdit::setBackgroundColour(Colour colour) {
    if (!onHostThread()) return runOnHost([=, this] { setBackgroundColour(colour); });
    options_.backgroundColour = colour;
    update();
}

void UiEdit::setBorderColour(Colour colour) {
    if (!onHostThread()) return runOnHost([=, this] { setBorderColour(colour); });
    options_.borderColour = colour;
    update();
}

// ---- layout ----

int UiEdit::lineHeight() const {
    // Rounded up, so keyboard steps, the caret's anchor for the context menu and scroll bar steps
    // move in whole pixels.
    return static_cast<int>(std::ceil(model_->rowHeight));
}

RectF UiEdit::textArea() const {
    const SizeF box = size();
    // Room is reserved from the bits, not from the bars, and the area is never negative.
    const float right = (scrollBarBits_ & kEditScrollVertical) ? kBarWidth : 0;
    const float bottom = (scrollBarBits_ & kEditScrollHorizontal) ? kBarWidth : 0;
    return {kPadding, kPadding, std::max(0.0f, box.width - 2 * kPadding - right),
            std::max(0.0f, box.height - 2 * kPadding - bottom)};
}

void UiEdit::relayout() {
    Model& m = *model_;
    // Wrapping is used only by multi-line edits without a horizontal bar. With the bar, long lines
    // scroll sideways instead.
    const bool wrap = options_.multiLine && !(scrollBarBits_ & kEditScrollHorizontal);
    m.font = font();
    m.format = TextFormat{.wordWrap = wrap, .clip = false};
    // At least 1, so estimatedRows never divides by zero even when the control is narrower than
    // its padding.
    m.wrapWidth = wrap ? std::max(1.0f, textArea().width) : 0.0f;
    m.password = options_.inputMode == kEditPassword;
    m.mask = options_.passwordChar;
    m.maskUnits = std::max(1, utf16Length(m.mask));
    // One row height for every line: Latin and Chinese text (a fallback font) both fit it.
    m.rowHeight = std::ceil(TextLayout("Ag中", m.font).size().height);
    m.dropLayouts();
    // New layouts may move caret stops, so the caret and anchor snap to the new ones.
    m.caret = m.snap(m.caret);
    m.anchor = m.snap(m.anchor);
}

void UiEdit::onResized(float width, float height) {
    (void)width, (void)height;
    // The bars move first, then wrapping follows the new width, then the caret is brought back
    // into view with the new rows.
    layoutScrollBars();
    relayout();
    ensureCaretVisible();
}

// The bars lie inside the border along the right and bottom edges.
void UiEdit::layoutScrollBars() {
    const RectF r = rect();
    const bool both = vScroll_ && hScroll_;
    if (vScroll_) {
        // Inset one pixel for the border. When both bars show, each is shortened by a bar's width
        // so they leave the corner free.
        vScroll_->setRect(r.right() - 1 - kBarWidth, r.y + 1, kBarWidth,
                          std::max(1.0f, r.height - 2 - (both ? kBarWidth : 0)));
    }
    if (hScroll_) {
        hScroll_->setRect(r.x + 1, r.bottom() - 1 - kBarWidth,
                          std::max(1.0f, r.width - 2 - (both ? kBarWidth : 0)), kBarWidth);
    }
}

void UiEdit::syncScrollBars() {
    const Model& m = *model_;
    const RectF area = textArea();
    // The bars count the rows of the lines in view as they will be drawn.
    m.measure(m.scroll.y, m.scroll.y + area.height);
    const SizeF content = m.contentSize();
    if (vScroll_) {
        // An arrow of a bar moves one line.
        vScroll_->setStep(lineHeight());
        // The maximum is in pixels: content height 400 and area 100 allow scrolling to 300.
        vScroll_->setMaximum(static_cast<int>(std::max(0.0f, content.height - area.height)));
        vScroll_->setPosition(static_cast<int>(m.scroll.y));
    }
    if (hScroll_) {
        hScroll_->setStep(lineHeight());
        hScroll_->setMaximum(
            static_cast<int>(std::max(0.0f, std::ceil(content.width) + 1 - area.width)));
        hScroll_->setPosition(static_cast<int>(m.scroll.x));
    }
}

// The text moved under the caret: keep the caret in view, repaint.
void UiEdit::textChanged() {
    // Called after every edit and mode change: scroll to the caret, show it solid again, repaint.
    ensureCaretVisible();
    restartBlink();
    update();
}

void UiEdit::ensureCaretVisible() {
    Model& m = *model_;
    const RectF area = textArea();
    // Example: area width 100, scroll.x 0 and caret.x 150 give scroll.x = ceil(151 - 100) = 51,
    // the least scroll that shows the one-pixel caret.
    RectF caret = m.caretRect(m.caret);
    // The lines around the caret get their true rows first: they may move it.
    if (options_.multiLine &&
        m.measure(std::max(0.0f, caret.y - area.height), caret.bottom() + area.height)) {
        caret = m.caretRect(m.caret);
    }
    if (caret.x < m.scroll.x) m.scroll.x = std::floor(caret.x);
    if (caret.x + 1 > m.scroll.x + area.width) m.scroll.x = std::ceil(caret.x + 1 - area.width);
    if (options_.multiLine) {
        if (caret.y < m.scroll.y) m.scroll.y = std::floor(caret.y);
        if (caret.bottom() > m.scroll.y + area.height) {
            m.scroll.y = std::ceil(caret.bottom() - area.height);
        }
    } else {
        m.scroll.y = 0;
    }
    // No empty room is left after the end of the text once it shrank.
    const SizeF content = m.contentSize();
    // After deletion the scroll may exceed the shrunken content, and clamping pulls it back so the
    // text ends at the view's edge.
    m.scroll.x =
        std::clamp(m.scroll.x, 0.0f, std::max(0.0f, std::ceil(content.width) + 1 - area.width));
    m.scroll.y =
        std::clamp(m.scroll.y, 0.0f, std::max(0.0f, std::ceil(content.height) - area.height));
    syncScrollBars();
    if (focused_) {
        const RectF at = caretRectInWindow();
        // Puts the input method's composition window just under the caret.
        setImeCompositionPosition(hwnd(), {static_cast<int>(at.x), static_cast<int>(at.bottom())});
    }
}

RectF UiEdit::caretRectInWindow() const {
    const Model& m = *model_;
    const RectF area = textArea();
    const PointF origin =
        textOrigin(area, m.scroll, options_.multiLine, static_cast<float>(lineHeight()));
    const RectF caret = m.caretRect(m.caret);
    const RectF r = rect();
    // Control rect offset plus text origin plus caret: a one-pixel column as onPaint draws it, in
    // the coordinates of rect().
    return {r.x + origin.x + caret.x, r.y + origin.y + caret.y, 1, caret.height};
}

Point UiEdit::pointOfPosition(int position) const {
    const Model& m = *model_;
    const RectF area = textArea();
    const PointF origin =
        textOrigin(area, m.scroll, options_.multiLine, static_cast<float>(lineHeight()));
    // The point is the middle of the caret's row, rounded, after snapping the position to a caret
    // stop.
    const RectF caret = m.caretRect(m.snap(position));
    const RectF r = rect();
    return {static_cast<int>(std::lround(r.x + origin.x + caret.x)),
            static_cast<int>(std::lround(r.y + origin.y + caret.y + caret.height / 2))};
}

int UiEdit::positionAtWindowPoint(Point at) const {
    const Model& m = *model_;
    const PointF local = localPoint(at);
    const PointF origin =
        textOrigin(textArea(), m.scroll, options_.multiLine, static_cast<float>(lineHeight()));
    // The inverse of the painting offset: the window point is made local, then moved by the text
    // origin into content coordinates.
    return m.positionAt({local.x - origin.x, local.y - origin.y});
}

UiScrollBar* UiEdit::verticalScrollBar() const {
    return vScroll_.get();
}

UiScrollBar* UiEdit::horizontalScrollBar() const {
    return hScroll_.get();
}

// ---- painting ----

void UiEdit::onPaint(Painter& painter) {
    const Model& m = *model_;
    const SizeF box = size();
    // Order matters: background, border, selection fill, text, selected text again, then the caret
    // on top.
    painter.fillRect({0, 0, box.width, box.height}, options_.backgroundColour);
    painter.strokeRect({0, 0, box.width, box.height}, options_.borderColour);
    const RectF area = textArea();
    const PointF origin =
        textOrigin(area, m.scroll, options_.multiLine, static_cast<float>(lineHeight()));
    PainterSave save(painter);
    painter.clipRect(area);
    const float top = m.scroll.y;
    const float bottom = m.scroll.y + area.height;
    // Measuring before taking selection rects keeps the fill on the same rows the text is drawn
    // on.
    m.measure(top, bottom);
    std::vector<RectF> selection;
    if (m.hasSelection()) {
        selection = m.selectionRects(m.selectionStart(), m.selectionEnd(), top, bottom);
        for (RectF& r : selection) {
            r.x += origin.x;
            r.y += origin.y;
            painter.fillRect(r, kSelectionFill);
        }
    }
    m.draw(painter, origin, options_.textColour, top, bottom);
    if (!selection.empty()) {
        // The selected part again in the selection's text colour.
        std::vector<Rect> clip;
        // The clip is the selection's pixel bounds, so only selected glyphs turn white.
        for (const RectF& r : selection) clip.push_back(pixelBounds(r));
        PainterSave inner(painter);
        painter.clipRegion(clip);
        m.draw(painter, origin, kSelectedText, top, bottom);
    }
    if (focused_ && caretVisible_) {
        const RectF caret = m.caretRect(m.caret);
        painter.fillRect(
            {std::floor(origin.x + caret.x), std::floor(origin.y + caret.y), 1, caret.height},
            kCaretColour);
    }
}

// ---- focus and caret blink ----

void UiEdit::onFocus(UiControl* lost) {
    (void)lost;
    focused_ = true;
    // The input method only serves free text.
    if (options_.inputMode != kEditAnyText) setImeEnabled(hwnd(), false);
    restartBlink();
    ensureCaretVisible();
    update();
}

void UiEdit::onBlur() {
    // A second blur changes nothing, so the input method is not re-enabled twice.
    if (!focused_) return;
    focused_ = false;
    // A paste at the caret belongs to the focus; it is not written once the user moved on.
    if (pendingPaste_ && pendingPaste_->atCaret) pendingPaste_.reset();
    selecting_ = false;
    if (options_.inputMode != kEditAnyText) setImeEnabled(hwnd(), true);
    stopTimer(kBlinkSlot);
    caretVisible_ = false;
    // The selection collapses on blur, so a refocused edit starts with none.
    model_->anchor = model_->caret;
    update();
}

void UiEdit::restartBlink() {
    if (!focused_) return;
    // The caret shows at once and the timer restarts, so it stays solid a full interval after each
    // key or move.
    caretVisible_ = true;
    startTimer(kBlinkSlot, kBlinkInterval);
}

void UiEdit::onTimer(int slot) {
    if (slot == kAutoScrollSlot) {
        autoScrollStep();
        return;
    }
    if (slot != kBlinkSlot) return;
    if (!focused_) {
        // A stray tick after blur stops the blinking timer.
        stopTimer(kBlinkSlot);
        return;
    }
    caretVisible_ = !caretVisible_;
    update();
}

// ---- editing ----

bool UiEdit::accepts(char32_t c, std::string_view alreadyInserted) const {
    switch (options_.inputMode) {
        case kEditReadOnly:
            return false;
        case kEditInteger:
            // Digits and '-' are let through anywhere in the text.
            return (c >= '0' && c <= '9') || c == '-';
        case kEditDecimal: {
            if ((c >= '0' && c <= '9') || c == '-' || c == '/') return true;
            if (c != '.') return false;
            // One "." in the whole text (a selected one is about to go).
            const Model& m = *model_;
            // The text outside the selection and the part of this input already accepted each must
            // lack a "." for a new one to pass. With "1.5" wholly selected, pasting "2.5" keeps
            // "2.5".
            const std::string kept =
                m.slice(0, m.selectionStart()) + m.slice(m.selectionEnd(), m.length());
            return kept.find('.') == std::string::npos &&
                   alreadyInserted.find('.') == std::string_view::npos;
        }
        default:
            return true;
    }
}

std::string UiEdit::filterForMode(std::string_view text) const {
    // Any text and password take everything. Other modes keep code point by code point.
    if (options_.inputMode == kEditAnyText || options_.inputMode == kEditPassword) {
        return std::string(text);
    }
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        const char32_t c = decodeAt(text, i);
        // out is passed as alreadyInserted, so in decimal mode "1.2.3" becomes "1.23".
        if (accepts(c, out)) out.append(text.substr(from, i - from));
    }
    return out;
}

// Typed or pasted text: filtered by the mode, line breaks made the edit's own.
void UiEdit::insertTyped(std::string_view text, bool typed) {
    // Read-only edits take no typing. Input the mode wholly rejects adds no history step.
    if (options_.inputMode == kEditReadOnly) return;
    const std::string clean =
        normaliseLineBreaks(TextCodec::repairUtf8(text), options_.multiLine ? "\r\n" : " ");
    std::string accepted = filterForMode(clean);
    if (accepted.empty()) return;
    insertClean(std::move(accepted), typed);
}

void UiEdit::insertText(std::string_view text, bool typed) {
    // Only repaired and normalised, not filtered. Enter, erasing and replaceSelection go through
    // here, so each caller checks the mode itself where needed.
    insertClean(normaliseLineBreaks(TextCodec::repairUtf8(text), options_.multiLine ? "\r\n" : " "),
                typed);
}

void UiEdit::insertClean(std::string clean, bool typed) {
    Model& m = *model_;
    const int start = m.selectionStart();
    const int end = m.selectionEnd();
    EditChange change;
    change.start = start;
    change.removed = m.slice(start, end);
    // The change holds everything undo and redo need: where, what went, what came, and the caret
    // and anchor before and after.
    change.removedUnits = end - start;
    change.insertedUnits = utf16Length(clean);
    change.caretBefore = m.caret;
    change.anchorBefore = m.anchor;
    change.typed = typed;
    // The caret goes after the inserted text, snapped to a stop, with the selection collapsed.
    m.caret = m.anchor = m.snap(m.replace(start, end, clean));
    change.inserted = std::move(clean);
    m.column = -1;
    change.caretAfter = m.caret;
    // Announced from the same start: text before it is unchanged by the replacement, so its
    // character offset still holds.
    if (hasAccessibleNode()) announceChange(start, change.removed, change.inserted);
    // Erasing an empty selection changes nothing and records nothing.
    if (change.removedUnits > 0 || change.insertedUnits > 0) history_.record(std::move(change));
    textChanged();
}

void UiEdit::undo() {
    if (options_.inputMode == kEditReadOnly) return;
    const EditChange* step = history_.undo();
    if (!step) return;
    Model& m = *model_;
    // Puts back what the step removed over what it inserted. The end is clamped to the current
    // length. Caret and anchor return to where they were before the edit.
    m.replace(step->start, std::min(step->start + step->insertedUnits, m.length()), step->removed);
    m.caret = std::clamp(step->caretBefore, 0, m.length());
    m.anchor = std::clamp(step->anchorBefore, 0, m.length());
    m.column = -1;
    // Announced reversed: the step's inserted text is what goes now.
    if (hasAccessibleNode()) announceChange(step->start, step->inserted, step->removed);
    textChanged();
}

void UiEdit::redo() {
    if (options_.inputMode == kEditReadOnly) return;
    const EditChange* step = history_.redo();
    if (!step) return;
    Model& m = *model_;
    // Replays the step's insertion over the span it had removed, and the caret lands where the
    // edit left it.
    m.replace(step->start, std::min(step->start + step->removedUnits, m.length()), step->inserted);
    m.caret = m.anchor = std::clamp(step->caretAfter, 0, m.length());
    m.column = -1;
    if (hasAccessibleNode()) announceChange(step->start, step->removed, step->inserted);
    textChanged();
}

void UiEdit::deleteWord(bool forwards) {
    Model& m = *model_;
    if (!m.hasSelection()) {
        if (forwards) {
            if (m.caret >= m.length()) return;
            // At least one caret stop, so a caret already at a word's end still deletes forwards.
            m.anchor = std::max(m.wordEnd(m.caret), m.next(m.caret));
        } else {
            if (m.caret == 0) return;
            // For "foo bar|", previous lands inside "bar" and wordStart gives 4, so "bar" is
            // deleted.
            m.anchor = m.wordStart(m.previous(m.caret));
        }
    }
    eraseSelection();
}

void UiEdit::offerSelection() {
    const Model& m = *model_;
    // A password selection is never offered. Line breaks go out as "\n".
    if (!m.hasSelection() || options_.inputMode == kEditPassword) return;
    // Selected text goes to the PRIMARY selection, as the desktop's programs do.
    (void)setPrimarySelectionText(
        normaliseLineBreaks(m.slice(m.selectionStart(), m.selectionEnd()), "\n"));
}

void UiEdit::selectLine(int position) {
    Model& m = *model_;
    const std::size_t i = m.lineOf(position);
    // Selects the logical line, not the visual row, and leaves its line break out.
    m.anchor = m.starts[i];
    m.column = -1;
    moveCaret(m.starts[i] + m.lines[i].units, true);
    offerSelection();
}

void UiEdit::autoScrollStep() {
    // The timer ends itself once the drag is over or the pointer is back inside the text area.
    if (!selecting_) {
        stopTimer(kAutoScrollSlot);
        return;
    }
    const RectF area = textArea();
    const PointF local = localPoint(dragPoint_);
    const bool outside =
        local.x < area.x || local.x >= area.right() || local.y < area.y || local.y >= area.bottom();
    if (!outside) {
        stopTimer(kAutoScrollSlot);
        return;
    }
    // The caret goes to the pointer's place beyond the edge; keeping it in view scrolls.
    const int position = positionAtWindowPoint(dragPoint_);
    // The caret moves to the point beyond the edge, and moveCaret's ensureCaretVisible does the
    // scrolling.
    if (position != model_->caret) moveCaret(position, true);
}

void UiEdit::eraseSelection() {
    // Erasing is replacing with nothing, so it goes through history and the bridge like any edit.
    if (model_->hasSelection()) insertText({});
}

void UiEdit::deleteBackward() {
    Model& m = *model_;
    if (!m.hasSelection()) {
        if (m.caret == 0) return;
        // At a line's start, previous gives the previous line's end, so one Backspace removes both
        // units of "\r\n".
        m.anchor = m.previous(m.caret);
    }
    eraseSelection();
}

void UiEdit::deleteForward() {
    Model& m = *model_;
    if (!m.hasSelection()) {
        if (m.caret >= m.length()) return;
        m.anchor = m.next(m.caret);
    }
    eraseSelection();
}

void UiEdit::moveCaret(int position, bool extend) {
    Model& m = *model_;
    // Clamped, not snapped: callers pass caret stops.
    m.caret = std::clamp(position, 0, m.length());
    if (!extend) m.anchor = m.caret;
    // The bridge hears the caret as a character offset from the text's start.
    if (hasAccessibleNode()) announceCaret(*this, characterCount(m.slice(0, m.caret)));
    ensureCaretVisible();
    restartBlink();
    update();
}

void UiEdit::runCommand(int id) {
    Model& m = *model_;
    // A password edit ignores every command, so select all, copy, cut, paste, undo and redo do
    // nothing there.
    if (options_.inputMode == kEditPassword) return;
    switch (id) {
        case kEditSelectAll:
            m.anchor = 0;
            moveCaret(m.length(), true);
            offerSelection();
            return;
        case kEditCopy:
        case kEditCut: {
            // Cut needs a selection and a writable edit. Copy needs only a selection.
            if (!m.hasSelection()) return;
            if (id == kEditCut && options_.inputMode == kEditReadOnly) return;
            // The clipboard speaks the desktop's line breaks.
            setClipboardText(
                normaliseLineBreaks(m.slice(m.selectionStart(), m.selectionEnd()), "\n"));
            if (id == kEditCut) eraseSelection();
            return;
        }
        case kEditPaste: {
            if (options_.inputMode == kEditReadOnly) return;
            // The owner may be slow: the window goes on meanwhile (onSelectionText).
            pendingPaste_ = PendingPaste{};
            requestSelectionText(Selection::clipboard);
            return;
        }
        case kEditUndo:
            undo();
            return;
        case kEditRedo:
            redo();
            return;
        default:
            return;
    }
}

void UiEdit::onSelectionText(std::string text) {
    // Only an answer to a request is taken. The request is cleared first, so a second answer is
    // ignored.
    if (!pendingPaste_) return;
    const PendingPaste paste = *pendingPaste_;
    pendingPaste_.reset();
    // The edit may have become read-only while the owner took its time.
    if (text.empty() || options_.inputMode == kEditReadOnly) return;
    // A paste at the caret is dropped if focus left meanwhile. A middle-click paste first moves
    // the caret to the clicked position.
    if (paste.atCaret && !focused_) return;
    if (!paste.atCaret) moveCaret(paste.position, false);
    // Pasted text is filtered by the mode like typing.
    insertTyped(text);
}

LResult UiEdit::onKey(MessageId msg, WParam key, LParam data) {
    switch (msg) {
        case kMsgKeyDown:
            // -1 reports the message unhandled. Characters and input-method messages count as
            // handled even when nothing is inserted.
            return onKeyDown(static_cast<int>(key), data);
        case kMsgChar:
            onCharacter(static_cast<char16_t>(key));
            return 0;
        case kMsgImeComposition:
            // Only a finished composition is inserted. Intermediate composition states insert
            // nothing.
            if (data & kImeResultString) insertTyped(imeResultText(hwnd()));
            return 0;
        default:
            return -1;
    }
}

void UiEdit::onCharacter(char16_t unit) {
    // A character beyond the first plane comes as two units.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHighSurrogate_ = unit;
        return;
    }
    char32_t c = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // A low surrogate without a waiting high half is dropped. For 😀 (D83D DE00): 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (!pendingHighSurrogate_) return;
        c = 0x10000 + ((static_cast<char32_t>(pendingHighSurrogate_) - 0xD800) << 10) +
            (unit - 0xDC00);
    }
    // Any other unit clears a waiting high half, so an unpaired high surrogate is dropped too.
    pendingHighSurrogate_ = 0;
    // Control characters (Ctrl+letter, Backspace, Enter, Tab) are keys, not text.
    if (c < 0x20 || c == 0x7F) return;
    // Encoded back to UTF-16 to reuse the codec's UTF-16-to-UTF-8 conversion.
    std::u16string units;
    if (c > 0xFFFF) {
        units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                 static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    } else {
        units = {static_cast<char16_t>(c)};
    }
    insertTyped(TextCodec::utf16ToUtf8(units), true);
}

LResult UiEdit::onKeyDown(int key, LParam data) {
    Model& m = *model_;
    const bool ctrl = (data & kKeyControlDown) != 0;
    const bool shift = (data & kKeyShiftDown) != 0;
    const bool readOnly = options_.inputMode == kEditReadOnly;
    // The command ids are compared against key codes here, so each is taken with Control held.
    if (ctrl &&
        (key == kEditSelectAll || key == kEditCopy || key == kEditPaste || key == kEditCut)) {
        runCommand(key);
        return 0;
    }
    // Ctrl+Z takes back; Ctrl+Y and Ctrl+Shift+Z make again.
    if (ctrl && (key == kEditUndo || key == kEditRedo)) {
        // Shift turns Ctrl+Z into redo.
        runCommand(key == kEditUndo && !shift ? kEditUndo : kEditRedo);
        return 0;
    }
    // The Insert-key clipboard keys: Shift+Insert pastes, Ctrl+Insert copies, Shift+Delete
    // cuts.
    if (key == kVkInsert && (shift || ctrl)) {
        runCommand(shift ? kEditPaste : kEditCopy);
        return 0;
    }
    // Without a selection, Shift+Delete falls through to an ordinary delete.
    if (key == kVkDelete && shift && !ctrl && m.hasSelection()) {
        runCommand(kEditCut);
        return 0;
    }
    // The Menu key and Shift+F10 open the context menu at the caret.
    if (key == kVkApps || (key == kVkF10 && shift)) {
        if (options_.inputMode != kEditPassword) {
            ensureCaretVisible();
            // The caret is scrolled into view first, so the menu opens one line below where it is
            // drawn.
            const Point caret = pointOfPosition(m.caret);
            openContextMenu(Point{caret.x, caret.y + lineHeight()}, true);
        }
        return 0;
    }
    const auto lineMove = [&](float dy) {
        const RectF caret = m.caretRect(m.caret);
        // The first vertical move fixes the column, and later ones reuse it.
        if (m.column < 0) m.column = caret.x;
        const float y = caret.y + caret.height / 2 + dy;
        // Moving above the first row or below the content keeps the caret where it is.
        if (y < 0 || y > m.contentSize().height) return m.caret;  // no line there
        return m.positionAt({m.column, y});
    };
    const auto lineEdge = [&](bool end) {
        const RectF caret = m.caretRect(m.caret);
        // An x far beyond either side lands on the start or end of the caret's visual row, so Home
        // and End in wrapped text stop at the row's edge.
        return m.positionAt({end ? 1e7f : -1e7f, caret.y + caret.height / 2});
    };
    int target = -1;
    bool keepColumn = false;
    switch (key) {
        case kVkBack:
            if (readOnly) return 0;
            if (ctrl) {
                deleteWord(false);
            } else {
                deleteBackward();
            }
            return 0;
        case kVkDelete:
            if (readOnly) return 0;
            if (ctrl) {
                deleteWord(true);
            } else {
                deleteForward();
            }
            return 0;
        case kVkReturn:
            // A single-line edit leaves Enter unhandled.
            if (!options_.multiLine) return -1;
            if (!readOnly) insertText("\r\n");
            return 0;
        case kVkLeft:
            // With a selection and no shift, Left and Right collapse it to its near or far end
            // instead of moving.
            if (m.hasSelection() && !shift) {
                target = m.selectionStart();
            } else {
                target = ctrl ? m.wordStart(m.previous(m.caret)) : m.previous(m.caret);
            }
            break;
        case kVkRight:
            if (m.hasSelection() && !shift) {
                target = m.selectionEnd();
            } else {
                target = ctrl ? m.wordEnd(m.caret) : m.next(m.caret);
            }
            break;
        case kVkHome:
            target = ctrl ? 0 : lineEdge(false);
            break;
        case kVkEnd:
            target = ctrl ? m.length() : lineEdge(true);
            break;
        case kVkUp:
        case kVkDown:
        case kVkPrior:
        case kVkNext: {
            if (!options_.multiLine) {
                // A single-line edit turns Up and Page Up into the start, and Down and Page Down
                // into the end.
                target = (key == kVkUp || key == kVkPrior) ? 0 : m.length();
                break;
            }
            const float line = static_cast<float>(lineHeight());
            // A page is the whole lines that fit, at least one: area height 100 with lines of 16
            // gives floor(6.25) * 16 = 96.
            const float page = std::max(line, std::floor(textArea().height / line) * line);
            const float dy = key == kVkUp      ? -line
                             : key == kVkDown  ? line
                             : key == kVkPrior ? -page
                                               : page;
            target = lineMove(dy);
            keepColumn = true;
            break;
        }
        default:
            return -1;
    }
    // Only vertical moves keep the remembered column.
    if (!keepColumn) m.column = -1;
    moveCaret(target, shift);
    // A shift selection is offered to PRIMARY after each move.
    if (shift) offerSelection();
    return 0;
}

// ---- mouse ----

LResult UiEdit::onMouse(MessageId msg, Point at, WParam keys) {
    Model& m = *model_;
    switch (msg) {
        case kMsgLButtonDown: {
            const int position = positionAtWindowPoint(at);
            m.column = -1;
            const auto now = std::chrono::steady_clock::now();
            // A double click selects the word. The max keeps the caret from landing before the
            // clicked point.
            if (keys == kDoubleClickMark) {
                if (options_.inputMode == kEditPassword) return 0;
                lastDoubleClick_ = now;
                lastDoubleClickAt_ = at;
                m.anchor = m.wordStart(position);
                moveCaret(std::max(m.wordEnd(m.anchor), position), true);
                offerSelection();
                return 0;
            }
            // A press within 500 ms and 4 pixels of the last double click selects the whole line,
            // except in password mode.
            if (now - lastDoubleClick_ <= kTripleClickTime &&
                std::abs(at.x - lastDoubleClickAt_.x) <= kTripleClickDistance &&
                std::abs(at.y - lastDoubleClickAt_.y) <= kTripleClickDistance &&
                options_.inputMode != kEditPassword) {
                // Clearing the time means a fourth click starts an ordinary press, not another
                // triple.
                lastDoubleClick_ = {};
                selectLine(position);
                return 0;
            }
            // An ordinary press starts a drag selection. Shift extends from the current anchor.
            selecting_ = true;
            moveCaret(position, (keys & kMkShift) != 0);
            return 0;
        }
        case kMsgMouseMove:
            if (selecting_ && (keys & kMkLButton)) {
                dragPoint_ = at;
                const int position = positionAtWindowPoint(at);
                if (position != m.caret) moveCaret(position, true);
                // Past the edge the text goes on scrolling while the pointer rests there.
                const RectF area = textArea();
                const PointF local = localPoint(at);
                if (local.x < area.x || local.x >= area.right() || local.y < area.y ||
                    local.y >= area.bottom()) {
                    // The auto-scroll timer starts only when the pointer leaves the text area.
                    startTimer(kAutoScrollSlot, kAutoScrollInterval);
                }
            }
            return 0;
        case kMsgLButtonUp:
            // The selection is offered when the drag ends, not on every move.
            if (selecting_) offerSelection();
            selecting_ = false;
            stopTimer(kAutoScrollSlot);
            return 0;
        case kMsgMButtonDown: {
            // A middle click pastes the PRIMARY selection where it is made.
            if (options_.inputMode == kEditReadOnly || options_.inputMode == kEditPassword) {
                return 0;
            }
            // The paste target is fixed where the middle button went down, not where the caret is
            // when the answer comes.
            pendingPaste_ = PendingPaste{false, positionAtWindowPoint(at)};
            requestSelectionText(Selection::primary);
            return 0;
        }
        case kMsgRButtonUp:
            if (options_.inputMode != kEditPassword) openContextMenu(at);
            return 0;
        case kMsgMouseWheel:
        case kMsgMouseHWheel: {
            // Single-line edits, and text that already fits, leave the wheel unhandled.
            if (!options_.multiLine) return -1;
            const bool vertical = msg == kMsgMouseWheel;
            const RectF area = textArea();
            const SizeF content = m.contentSize();
            const float maximum =
                std::max(0.0f, vertical ? content.height - area.height
                                        : std::ceil(content.width) + 1 - area.width);
            if (maximum <= 0) return -1;
            // A notch moves three lines; sideways it moves as far as three lines are high.
            const float step = static_cast<float>(wheelDelta(keys) * kWheelLines * lineHeight()) /
                               static_cast<float>(kWheelDelta);
            float& scroll = vertical ? m.scroll.y : m.scroll.x;
            // The vertical wheel subtracts its step and the horizontal adds it. Both clamp to 0
            // and the maximum.
            scroll = std::clamp(vertical ? scroll - step : scroll + step, 0.0f, maximum);
            syncScrollBars();
            update();
            return 0;
        }
        default:
            return -1;
    }
}

UiPopupMenu& UiEdit::contextMenu() {
    // One menu per thread, built once and shared by every edit on it. Items are numbered 1 to 5 in
    // the order added, with the separator as 4.
    thread_local std::unique_ptr<UiPopupMenu> menu;
    if (!menu) {
        menu = std::make_unique<UiPopupMenu>();
        menu->addItem("剪切(&T)", {});
        menu->addItem("复制(&C)", {});
        menu->addItem("粘贴(&P)", {});
        menu->addSeparator();
        menu->addItem("全部选择(&A)", {});
    }
    return *menu;
}

void UiEdit::openContextMenu(Point at, bool atPoint) {
    const Model& m = *model_;
    UiPopupMenu& menu = contextMenu();
    const bool readOnly = options_.inputMode == kEditReadOnly;
    const auto state = [](bool on) { return on ? kItemEnabled : kItemDisabled; };
    // Whether the clipboard holds text is known only by asking its owner; that it has one is
    // known at once, which is what enables Paste.
    const int commands[] = {kEditCut, kEditCopy, kEditPaste, 0, kEditSelectAll};
    const bool enabled[] = {m.hasSelection() && !readOnly, m.hasSelection(),
                            !readOnly && clipboardHasOwner(), false, m.length() > 0};
    for (int i = 0; i < 5; ++i) {
        if (commands[i] == 0) continue;
        menu.setItemState(i + 1, state(enabled[i]));
        const int id = commands[i];
        // Each handler is bound to this edit and checks it still exists before running the
        // command.
        menu.setItemHandler(i + 1, [this, id] {
            if (created()) runCommand(id);
        });
    }
    if (atPoint) {
        const Point screen = clientToScreen(hwnd(), at);
        menu.popup(hwnd(), screen.x, screen.y);
    } else {
        menu.popup(hwnd());
    }
    // Handlers are cleared after popup returns, so the shared menu never runs a command on this
    // edit for a later popup.
    for (int i : {1, 2, 3, 5}) menu.setItemHandler(i, {});
}

// ---- describe ----

void UiEdit::describeFields(JsonWriter& w) const {
    const Model& m = *model_;
    w.key("caret");
    w.writeInt(m.caret);
    w.key("selectionStart");
    w.writeInt(m.selectionStart());
    w.key("selectionLength");
    w.writeInt(m.selectionEnd() - m.selectionStart());
    w.key("multiLine");
    w.writeBool(options_.multiLine);
    w.key("inputMode");
    w.writeInt(options_.inputMode);
    w.key("caretVisible");
    // True only while focused and in the visible phase of the blink.
    w.writeBool(focused_ && caretVisible_);
    w.key("scroll");
    w.startArray();
    w.writeDouble(m.scroll.x);
    w.writeDouble(m.scroll.y);
    w.endArray();
    w.key("lines");
    // Logical lines, not wrapped rows.
    w.writeInt(static_cast<int>(m.lines.size()));
}

// ---- accessibility ----

AccessibleRole UiEdit::accessibleRoleOf() const {
    // Password edits present as password text, and the bridge's text comes masked through
    // describeText.
    return options_.inputMode == kEditPassword ? AccessibleRole::passwordText
                                               : AccessibleRole::text;
}

std::uint32_t UiEdit::accessibleStatesOf() const {
    std::uint32_t bits = options_.multiLine ? kAccessibleMultiLine : kAccessibleSingleLine;
    bits |= options_.inputMode == kEditReadOnly ? kAccessibleReadOnly : kAccessibleEditable;
    return bits;
}

void UiEdit::replaceAsTyped(int start, int end, std::string_view text) {
    Model& m = *model_;
    // The span is clamped and snapped. selectionStart and selectionEnd take min and max, so start
    // past end still works.
    m.anchor = m.snap(std::clamp(start, 0, m.length()));
    m.caret = m.snap(std::clamp(end, 0, m.length()));
    const std::string clean =
        normaliseLineBreaks(TextCodec::repairUtf8(text), options_.multiLine ? "\r\n" : " ");
    // Filtered by the mode and recorded in history like typing. It does not check read-only
    // itself; EditText checks editable first.
    insertClean(filterForMode(clean));
}

void UiEdit::announceChange(int start, std::string_view removed, std::string_view inserted) {
    const Model& m = *model_;
    // The bus counts characters from the text's start, so the unit position becomes a character
    // count of the text before it.
    const int at = characterCount(m.slice(0, start));
    if (options_.inputMode == kEditPassword) {
        // A reader hears as much as the screen shows: the password characters.
        const auto masked = [&m](std::string_view text) {
            // One mask per character, so inserting "ab" with mask "*" is reported as "**".
            std::string out;
            for (int i = characterCount(text); i > 0; --i) out += m.mask;
            return out;
        };
        announceTextReplaced(*this, at, masked(removed), masked(inserted));
    } else {
        announceTextReplaced(*this, at, removed, inserted);
    }
    announceCaret(*this, characterCount(m.slice(0, m.caret)));
}

// The edit's text on the bus: offsets in characters, editing as if typed.
class EditText final : public AccessibleText {
  public:
    // Lives in the edit's accessible node. It is called on the window's thread while the edit
    // lives and forwards to the edit's own methods.
    explicit EditText(UiEdit& edit) : edit_(edit) {}

    std::string text() override { return edit_.describeText(); }
    int caretOffset() override { return characters(model().caret); }
    bool setCaretOffset(int offset) override {
        // Character offset to units, then snapped down to a caret stop.
        edit_.moveCaret(model().snap(units(offset)), false);
        return true;
    }
    std::pair<int, int> selection() override {
        return {characters(model().selectionStart()), characters(model().selectionEnd())};
    }
    bool setSelection(int start, int end) override {
        // setSelection snaps both ends. An end before the start gives a negative length, which
        // collapses the selection at start.
        const int from = units(start);
        edit_.setSelection(from, units(end) - from);
        return true;
    }
    Rect characterExtents(int offset) override {
        const int at = units(offset);
        const int next = units(offset + 1);
        const Point p = edit_.pointOfPosition(at);
        const Point q = edit_.pointOfPosition(next);
        // The width runs to the next character when it sits on the same row further right. At a
        // line's end or a wrap it is one pixel.
        const int width = q.y == p.y && q.x > p.x ? q.x - p.x : 1;
        const Point screen = clientToScreen(edit_.hwnd(), p);
        return {screen.x, screen.y, width, edit_.lineHeight()};
    }
    int offsetAtPoint(Point screenPoint) override {
        // Screen point to window point to text position to character offset.
        return characters(edit_.positionAtWindowPoint(screenToClient(edit_.hwnd(), screenPoint)));
    }
    bool editable() override { return edit_.options_.inputMode != kEditReadOnly; }
    bool setText(std::string_view utf8) override {
        if (!editable()) return false;
        // Replaces the whole text as typing does, so it is filtered and can be undone, unlike
        // UiEdit::setText, which clears the history.
        edit_.replaceAsTyped(0, model().length(), utf8);
        return true;
    }
    bool insertText(int offset, std::string_view utf8) override {
        if (!editable()) return false;
        const int at = units(offset);
        edit_.replaceAsTyped(at, at, utf8);
        return true;
    }
    bool deleteText(int start, int end) override {
        // A span whose end precedes its start is refused.
        if (!editable() || end < start) return false;
        edit_.replaceAsTyped(units(start), units(end), {});
        return true;
    }

  private:
    [[nodiscard]] const UiEdit::Model& model() const { return *edit_.model_; }
    [[nodiscard]] int characters(int position) const {
        return characterCount(model().slice(0, position));
    }
    [[nodiscard]] int units(int characterOffset) const {
        // Negative offsets count as 0. The conversion runs over the whole text, where each "\r\n"
        // is two characters and two units.
        return unitsOfCharacterOffset(model().text(), std::max(characterOffset, 0));
    }

    UiEdit& edit_;
};

std::unique_ptr<AccessibleText> UiEdit::makeAccessibleText() {
    // Each node made for this edit gets its own EditText over the same edit.
    return std::make_unique<EditText>(*this);
}

}  // namespace qm
