// AtkText of edits and labels: the text by character offsets, the caret, the selection,
// character boxes and the character at a point, and the text around an offset by character,
// word or line. AtkEditableText: changes as if the user typed them.

#include <pango/pango.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessible_object.h"

namespace qm::a11y {
namespace {

// Resolves the ATK object to its live node's text part; it is null when the node is gone or has no
// text, and every callback below then answers as for an empty text.
AccessibleText* textOf(gpointer object) {
    AccessibleNode* node = liveNodeOf(object);
    return node != nullptr ? node->accessibleText() : nullptr;
}

// A text with the byte offset of each character, so that character offsets (the bus's) map
// to UTF-8 ranges.
class CharacterText {
  public:
    // starts_ gets the byte offset of each character, then the byte size as a closing entry, so
    // character k spans bytes starts_[k] to starts_[k+1]. For example, "aé" gives {0, 1, 3} and a
    // length of 2.
    explicit CharacterText(std::string text) : text_(std::move(text)) {
        const char* begin = text_.c_str();
        const char* end = begin + text_.size();
        for (const char* p = begin; p < end; p = g_utf8_find_next_char(p, end)) {
            if (p == nullptr) break;
            starts_.push_back(static_cast<std::size_t>(p - begin));
        }
        starts_.push_back(text_.size());
    }
    // One entry in starts_ is the closing one, so an empty text has length 0.
    [[nodiscard]] int length() const { return static_cast<int>(starts_.size()) - 1; }
    [[nodiscard]] const std::string& utf8() const { return text_; }
    [[nodiscard]] int clamp(int offset) const { return std::clamp(offset, 0, length()); }
    // [start, end) in characters; end < 0 means the end of the text.
    [[nodiscard]] gchar* copy(int start, int end) const {
        // Both ends are clamped, and end is raised to start, so a reversed or out-of-range request
        // gives a shorter or empty string instead of failing. For example, copy(5, 2) gives "".
        // The string is newly allocated by g_strndup.
        if (end < 0) end = length();
        start = clamp(start);
        end = std::max(start, clamp(end));
        const std::size_t from = starts_[static_cast<std::size_t>(start)];
        const std::size_t to = starts_[static_cast<std::size_t>(end)];
        return g_strndup(text_.c_str() + from, to - from);
    }
    [[nodiscard]] gunichar at(int offset) const {
        // Offsets outside [0, length) give 0 instead of indexing past starts_.
        if (offset < 0 || offset >= length()) return 0;
        return g_utf8_get_char(text_.c_str() + starts_[static_cast<std::size_t>(offset)]);
    }

  private:
    std::string text_;
    // Ascending, length() + 1 entries, and the last one is text_.size().
    std::vector<std::size_t> starts_;
};

// The words of the text as [start, end) character ranges, by pango's word breaks: the same
// breaker the edits' caret and double click use, so a reader's words are the user's.
std::vector<std::pair<int, int>> wordsOf(const std::string& utf8, int length) {
    // pango writes one attribute per character and one more for the position after the last, so
    // the array needs length + 1 entries.
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(length) + 1);
    pango_get_log_attrs(utf8.c_str(), static_cast<int>(utf8.size()), -1,
                        pango_language_get_default(), attrs.data(), length + 1);
    std::vector<std::pair<int, int>> words;
    // A start of -1 means no word is open. The end is tested before the start, so one position can
    // close one word and open the next. For example, "hi there" gives {0, 2} and {3, 8}, and the
    // space belongs to no word.
    int start = -1;
    for (int i = 0; i <= length; ++i) {
        const PangoLogAttr& at = attrs[static_cast<std::size_t>(i)];
        if (at.is_word_end && start >= 0) {
            words.emplace_back(start, i);
            start = -1;
        }
        if (at.is_word_start && start < 0) start = i;
    }
    return words;
}

// The range of the unit at `offset`: a character, the word at or after it, or its line with
// the line break.
std::pair<int, int> unitAt(const CharacterText& text, int offset, AtkTextGranularity unit) {
    const int length = text.length();
    offset = text.clamp(offset);
    switch (unit) {
        case ATK_TEXT_GRANULARITY_CHAR:
            // At the end of the text this is the empty range {length, length}.
            return {offset, std::min(offset + 1, length)};
        case ATK_TEXT_GRANULARITY_WORD: {
            // This takes the first word that ends after the offset. An offset inside a word gets
            // that word, and an offset in a gap gets the next one. For example, in "hi there"
            // offset 2 gives {3, 8}. Past the last word the result is empty. The breaks are
            // computed again on every call.
            for (const auto& word : wordsOf(text.utf8(), length)) {
                if (word.second > offset) return word;
            }
            return {length, length};
        }
        default: {  // lines; a sentence or paragraph is read as its line
            // The scan goes back to just after the previous '\n' and forward through the next one.
            // For example, in "ab\ncd" offset 1 gives {0, 3} ("ab\n") and offset 4 gives {3, 5}.
            int start = offset;
            while (start > 0 && text.at(start - 1) != '\n') --start;
            int end = offset;
            while (end < length && text.at(end) != '\n') ++end;
            if (end < length) ++end;
            return {start, end};
        }
    }
}

// An end below 0 means the end of the text. A missing text gives an empty allocated string, not
// null.
gchar* textRange(AtkText* atk, gint start, gint end) {
    AccessibleText* text = textOf(atk);
    if (text == nullptr) return g_strdup("");
    return CharacterText(text->text()).copy(start, end);
}

// The count is in characters, not UTF-8 bytes, because every offset here counts characters.
gint textCharacterCount(AtkText* atk) {
    AccessibleText* text = textOf(atk);
    return text == nullptr ? 0 : CharacterText(text->text()).length();
}

gunichar textCharacterAt(AtkText* atk, gint offset) {
    AccessibleText* text = textOf(atk);
    return text == nullptr ? 0 : CharacterText(text->text()).at(offset);
}

// A missing text is read as empty, so start and end become 0 and the string is "".
gchar* textStringAt(AtkText* atk, gint offset, AtkTextGranularity unit, gint* start, gint* end) {
    AccessibleText* text = textOf(atk);
    const CharacterText characters(text == nullptr ? std::string() : text->text());
    const auto [from, to] = unitAt(characters, offset, unit);
    if (start != nullptr) *start = from;
    if (end != nullptr) *end = to;
    return characters.copy(from, to);
}

// The older form readers still call (GetTextAtOffset), by boundary.
gchar* textAtOffset(AtkText* atk, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
    // Character and both word boundaries map directly. Every other boundary, such as sentence or
    // line, is read as a line.
    AtkTextGranularity unit = ATK_TEXT_GRANULARITY_LINE;
    if (boundary == ATK_TEXT_BOUNDARY_CHAR) unit = ATK_TEXT_GRANULARITY_CHAR;
    if (boundary == ATK_TEXT_BOUNDARY_WORD_START || boundary == ATK_TEXT_BOUNDARY_WORD_END) {
        unit = ATK_TEXT_GRANULARITY_WORD;
    }
    return textStringAt(atk, offset, unit, start, end);
}

// 0 when there is no text.
gint textCaret(AtkText* atk) {
    AccessibleText* text = textOf(atk);
    return text == nullptr ? 0 : text->caretOffset();
}

gboolean textSetCaret(AtkText* atk, gint offset) {
    AccessibleText* text = textOf(atk);
    return text != nullptr && text->setCaretOffset(offset) ? TRUE : FALSE;
}

gint textSelectionCount(AtkText* atk) {
    AccessibleText* text = textOf(atk);
    if (text == nullptr) return 0;
    const auto [start, end] = text->selection();
    // At most one selection, counted only when it is not empty.
    return start != end ? 1 : 0;
}

// Only index 0 exists. A backward selection such as (7, 3) is swapped to start 3, end 7. Start and
// end are written even when null is returned for an empty selection.
gchar* textSelection(AtkText* atk, gint index, gint* start, gint* end) {
    AccessibleText* text = textOf(atk);
    std::pair<int, int> range{0, 0};
    if (text != nullptr && index == 0) range = text->selection();
    if (range.first > range.second) std::swap(range.first, range.second);
    if (start != nullptr) *start = range.first;
    if (end != nullptr) *end = range.second;
    if (text == nullptr || range.first == range.second) return nullptr;
    return CharacterText(text->text()).copy(range.first, range.second);
}

// "Add" replaces the single selection; there is never a second one.
gboolean textAddSelection(AtkText* atk, gint start, gint end) {
    AccessibleText* text = textOf(atk);
    return text != nullptr && text->setSelection(start, end) ? TRUE : FALSE;
}

gboolean textSetSelection(AtkText* atk, gint index, gint start, gint end) {
    return index == 0 ? textAddSelection(atk, start, end) : FALSE;
}

// Removal collapses the selection onto the caret.
gboolean textRemoveSelection(AtkText* atk, gint index) {
    AccessibleText* text = textOf(atk);
    if (text == nullptr || index != 0) return FALSE;
    const int caret = text->caretOffset();
    return text->setSelection(caret, caret) ? TRUE : FALSE;
}

void textCharacterExtents(AtkText* atk, gint offset, gint* x, gint* y, gint* width, gint* height,
                          AtkCoordType type) {
    AccessibleText* text = textOf(atk);
    const Rect box = text == nullptr ? Rect{} : text->characterExtents(offset);
    // The origin of the requested coordinate type is subtracted. For example, a box at x 120 with
    // origin 100 reports x 20.
    const Point origin = coordinateOrigin(ATK_OBJECT(atk), type);
    if (x != nullptr) *x = box.x - origin.x;
    if (y != nullptr) *y = box.y - origin.y;
    if (width != nullptr) *width = box.width;
    if (height != nullptr) *height = box.height;
}

gint textOffsetAtPoint(AtkText* atk, gint x, gint y, AtkCoordType type) {
    AccessibleText* text = textOf(atk);
    if (text == nullptr) return -1;
    // This is the inverse of the extents: the origin is added back before asking the text. The
    // result is -1 when there is no text.
    const Point origin = coordinateOrigin(ATK_OBJECT(atk), type);
    return text->offsetAtPoint({x + origin.x, y + origin.y});
}

// ---- editing ----

AccessibleText* editableTextOf(gpointer object) {
    AccessibleText* text = textOf(object);
    // A text that is not editable gives null, so every edit call on it does nothing.
    return text != nullptr && text->editable() ? text : nullptr;
}

void editSetContents(AtkEditableText* atk, const gchar* utf8) {
    // Null contents clear the text.
    if (AccessibleText* text = editableTextOf(atk)) text->setText(utf8 == nullptr ? "" : utf8);
}

void editInsert(AtkEditableText* atk, const gchar* utf8, gint length, gint* position) {
    AccessibleText* text = editableTextOf(atk);
    if (text == nullptr || utf8 == nullptr || position == nullptr) return;
    // A length below 0 means the bytes run to the terminating nul.
    const std::string_view inserted =
        length < 0 ? std::string_view(utf8)
                   : std::string_view(utf8, static_cast<std::size_t>(length));
    // The position moves by characters, not bytes, and only when the insert succeeds. For example,
    // "é" (2 bytes) inserted at 4 leaves position 5.
    if (text->insertText(*position, inserted)) {
        *position +=
            static_cast<gint>(g_utf8_strlen(inserted.data(), static_cast<gssize>(inserted.size())));
    }
}

void editDelete(AtkEditableText* atk, gint start, gint end) {
    if (AccessibleText* text = editableTextOf(atk)) {
        // An end below 0 means the end of the text, counted in characters.
        if (end < 0) end = CharacterText(text->text()).length();
        text->deleteText(start, end);
    }
}

}  // namespace

// get_text_at_offset is the boundary form and get_string_at_offset the granularity form; both
// reach textStringAt.
void initText(AtkTextIface* iface) {
    iface->get_text = textRange;
    iface->get_character_count = textCharacterCount;
    iface->get_character_at_offset = textCharacterAt;
    iface->get_string_at_offset = textStringAt;
    iface->get_text_at_offset = textAtOffset;
    iface->get_caret_offset = textCaret;
    iface->set_caret_offset = textSetCaret;
    iface->get_n_selections = textSelectionCount;
    iface->get_selection = textSelection;
    iface->add_selection = textAddSelection;
    iface->set_selection = textSetSelection;
    iface->remove_selection = textRemoveSelection;
    iface->get_character_extents = textCharacterExtents;
    iface->get_offset_at_point = textOffsetAtPoint;
}

void initEditableText(AtkEditableTextIface* iface) {
    iface->set_text_contents = editSetContents;
    iface->insert_text = editInsert;
    iface->delete_text = editDelete;
}

}  // namespace qm::a11y
