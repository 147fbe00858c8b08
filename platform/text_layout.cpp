#include "platform/text_layout.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/painter_context.h"
#include "support/ascii.h"
#include "support/text_codec.h"

namespace qm {
namespace {

// Deleter that lets std::unique_ptr release a GObject reference; a null pointer is skipped.
struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

// Pango measures in units of 1/PANGO_SCALE of a device unit. Dividing by kScale gives the kit's
// units, and multiplying converts back.
constexpr double kScale = PANGO_SCALE;
constexpr std::string_view kEllipsis = "\u2026";

// Well-known Chinese font names and the installed CJK families that stand in for them, in
// order of preference.
constexpr std::string_view kSansNames[] = {
    "微软雅黑", "microsoft yahei", "microsoft yahei ui", "黑体", "simhei", "等线", "dengxian"};
// Like kSansNames, these entries are compared with an already lower-cased name, so they must be
// written in lower case.
constexpr std::string_view kSerifNames[] = {"宋体", "simsun",   "新宋体", "nsimsun",
                                            "仿宋", "fangsong", "楷体",   "kaiti"};
// firstInstalled tries these in order, so the earliest installed family wins.
constexpr std::string_view kSansFamilies[] = {"Noto Sans CJK SC",   "Source Han Sans SC",
                                              "Source Han Sans CN", "WenQuanYi Micro Hei",
                                              "WenQuanYi Zen Hei",  "Droid Sans Fallback"};
constexpr std::string_view kSerifFamilies[] = {"Noto Serif CJK SC", "Source Han Serif SC",
                                               "Source Han Serif CN", "AR PL UMing CN"};

// Family names as fontconfig lists them (every name of every family), lower-cased. Read once:
// fonts installed while the program runs are not seen until the next start.
const std::set<std::string>& installedFamilies() {
    // A function-local static is initialised once, even when several threads call this first.
    static const std::set<std::string> families = [] {
        std::set<std::string> names;
        FcPattern* pattern = FcPatternCreate();
        // The object list is variadic and ends at a null pointer, which needs the char* cast.
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
        // An empty pattern matches every font, so the listing covers all installed fonts.
        FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
        if (fonts) {
            for (int i = 0; i < fonts->nfont; ++i) {
                FcChar8* name = nullptr;
                // A font can carry several family names (for example localised ones) under ids 0,
                // 1, 2 and so on. The loop reads them until the lookup stops matching.
                for (int id = 0;
                     FcPatternGetString(fonts->fonts[i], FC_FAMILY, id, &name) == FcResultMatch;
                     ++id) {
                    names.insert(toLowerAscii(reinterpret_cast<const char*>(name)));
                }
            }
            // The font set, object set and pattern are released in turn; any of them may be null
            // if its creation failed.
            FcFontSetDestroy(fonts);
        }
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
        return names;
    }();
    return families;
}

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    // Lower-casing the asked name lets "Microsoft YaHei" match the entry "microsoft yahei".
    const std::string lower = toLowerAscii(name);
    return std::any_of(std::begin(list), std::end(list),
                       [&](std::string_view entry) { return entry == lower; });
}

template <std::size_t N>
std::string firstInstalled(const std::string_view (&list)[N]) {
    // Goes through isFontFamilyInstalled, so the lookup is trimmed and case-folded like any other.
    for (std::string_view family : list) {
        if (isFontFamilyInstalled(family)) return std::string(family);
    }
    return {};
}

// Each thread draws with its own font map and context (pango's default font map is
// per thread); the language picks simplified-Chinese glyphs for unified Han characters.
class ThreadFontContext {
  public:
    // The context comes from the default cairo font map, which pango keeps per thread, so a
    // context belongs to the thread that built it.
    ThreadFontContext() {
        context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
        // "zh-cn" makes pango choose simplified-Chinese glyph forms for Han characters shared
        // between languages.
        pango_context_set_language(context_, pango_language_from_string("zh-cn"));
        // Greyscale anti-aliasing: sub-pixel colour fringes would be wrong on surfaces that
        // are later blended over other pictures. Whole-pixel advances keep text crisp.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(context_, options);
        cairo_font_options_destroy(options);
    }
    // Drops the reference this object took at construction.
    ~ThreadFontContext() { g_object_unref(context_); }
    ThreadFontContext(const ThreadFontContext&) = delete;
    ThreadFontContext& operator=(const ThreadFontContext&) = delete;
    [[nodiscard]] PangoContext* get() const { return context_; }

  private:
    PangoContext* context_ = nullptr;
};

PangoContext* threadContext() {
    // Built on a thread's first call and released when that thread exits. Layouts are built from
    // the calling thread's context.
    thread_local ThreadFontContext context;
    return context.get();
}

// Length of a UTF-8 sequence from its lead byte, for example 0xE4 gives 3. The text has already
// been through repairUtf8, so lead bytes are expected to be well formed.
int utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t decodeAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const int n = utf8Length(byte(i));
    // A sequence cut short by the end of the string decodes as U+FFFD.
    if (i + static_cast<std::size_t>(n) > s.size()) return 0xFFFD;
    // 0x7F >> n keeps the payload bits of the lead byte: for "中" (E4 B8 AD), n = 3 keeps 0x4, and
    // the two continuation bytes add 0x38 and 0x2D, giving 0x4E2D.
    char32_t c = n == 1 ? byte(i) : byte(i) & (0x7F >> n);
    for (int k = 1; k < n; ++k) c = (c << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    return c;
}

PangoAlignment pangoAlignment(TextAlign a) {
    switch (a) {
        case TextAlign::near:
            return PANGO_ALIGN_LEFT;
        case TextAlign::centre:
            return PANGO_ALIGN_CENTER;
        case TextAlign::far:
            return PANGO_ALIGN_RIGHT;
    }
    // Reached only for a value outside the enumerators.
    return PANGO_ALIGN_LEFT;
}

// Splits the free space: with 20 units to spare, near places at 0, centre at 10 and far at 20.
double alignIn(TextAlign a, double room) {
    switch (a) {
        case TextAlign::near:
            return 0;
        case TextAlign::centre:
            return room / 2;
        case TextAlign::far:
            return room;
    }
    return 0;
}

// U+3000 is the ideographic space, three bytes in UTF-8.
bool isTrailingSpace(std::string_view s) {
    return s.ends_with(' ') || s.ends_with('\t') || s.ends_with("\u3000");
}

}  // namespace

// Empty or all-space names are never installed.
bool isFontFamilyInstalled(std::string_view name) {
    const std::string_view trimmed = trimSpaces(name);
    return !trimmed.empty() && installedFamilies().contains(toLowerAscii(trimmed));
}

std::string defaultFontFamily() {
    // Computed once per process. Serif CJK families are preferred, then sans CJK, then pango's
    // generic "Sans".
    static const std::string family = [] {
        std::string f = firstInstalled(kSerifFamilies);
        if (f.empty()) f = firstInstalled(kSansFamilies);
        return f.empty() ? std::string("Sans") : f;
    }();
    return family;
}

std::string resolveFontFamily(std::string_view name) {
    const std::string_view trimmed = trimSpaces(name);
    if (trimmed.empty()) return defaultFontFamily();
    // A font installed under the asked name wins over any stand-in.
    if (isFontFamilyInstalled(trimmed)) return std::string(trimmed);
    std::string family;
    if (listed(kSansNames, trimmed)) {
        family = firstInstalled(kSansFamilies);
    } else if (listed(kSerifNames, trimmed)) {
        family = firstInstalled(kSerifFamilies);
        if (family.empty()) family = firstInstalled(kSansFamilies);
    }
    return family.empty() ? defaultFontFamily() : family;
}

// Example: "&File" gives text "File", markedByte 0 and key 'F'; "a&&b" gives "a&b" with no mark;
// "&a&b" gives "ab" marked at 0. markedByte is a byte offset into the output text.
HotkeyText parseHotkeyPrefix(std::string_view text) {
    HotkeyText out;
    out.text.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&' || i + 1 == text.size()) {
            // A lone "&" at the end has nothing to mark and stays visible.
            out.text += text[i];
            continue;
        }
        if (text[i + 1] == '&') {
            out.text += '&';
            ++i;
            continue;
        }
        // Only the first marker names the hotkey; later ones are dropped.
        if (out.markedByte < 0) {
            out.markedByte = static_cast<int>(out.text.size());
            // The key is decoded from the byte after the "&", so a multi-byte character can be the
            // hotkey.
            out.key = decodeAt(text, i + 1);
        }
    }
    return out;
}

// The inputs (text, font, format, box) are set by TextLayout's setters. The remaining fields are
// the derived layout, which build recomputes whenever dirty is set.
struct TextLayout::Impl {
    std::string text;
    Font font;
    TextFormat format;
    SizeF box;

    // Built on first use after a change.
    bool dirty = true;
    LayoutPtr layout;
    // The text actually handed to pango, after hotkey markers are stripped and trimming is
    // applied; every position and byte query refers to this text, not to `text`.
    std::string shown;
    bool isTrimmed = false;
    // Where the layout's origin goes, relative to the box origin, in whole units.
    double offsetX = 0;
    double offsetY = 0;
    // With the line limit: the band of whole lines that fit the box (relative to it); empty
    // when none does.
    double wholeLinesTop = 0;
    double wholeLinesBottom = 0;

    // Without a positive width the text is not wrapped and each paragraph is one line of unbounded
    // width.
    [[nodiscard]] bool wraps() const { return format.wordWrap && box.width > 0; }

    void build();
    void findWholeLines();
    void setShown(std::string_view candidate, int markedByte);
    [[nodiscard]] bool fits() const;
    void trim(int markedByte);
    [[nodiscard]] std::vector<int> cuts(bool words) const;
    // Both conversions expect offsets that fall on character boundaries of `shown`.
    [[nodiscard]] int charIndexOfByte(int byte) const {
        return static_cast<int>(g_utf8_pointer_to_offset(shown.c_str(), shown.c_str() + byte));
    }
    [[nodiscard]] int byteOfCharIndex(int index) const {
        return static_cast<int>(g_utf8_offset_to_pointer(shown.c_str(), index) - shown.c_str());
    }
    // Pango's per-character attributes, and the character a byte offset falls on.
    struct CharAttrs {
        const PangoLogAttr* attrs = nullptr;
        int count = 0;
        int index = 0;
    };
    // Pango returns one attribute per character plus one for the end of the text, so count is the
    // character count plus 1.
    [[nodiscard]] CharAttrs charAttrsAt(int byte) const {
        CharAttrs c;
        c.attrs = pango_layout_get_log_attrs_readonly(layout.get(), &c.count);
        c.index = charIndexOfByte(byte);
        return c;
    }
};

// The attribute list is rebuilt on each call and set before the text. Underline and strikeout
// cover the whole text; the hotkey mark underlines just the bytes of its character.
void TextLayout::Impl::setShown(std::string_view candidate, int markedByte) {
    shown.assign(candidate);
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.style & kFontUnderline) {
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    }
    if (font.style & kFontStrikeout) {
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    }
    // The bounds check drops a mark that trimming has moved past the end of the shown text.
    if (markedByte >= 0 && static_cast<std::size_t>(markedByte) < shown.size()) {
        PangoAttribute* mark = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        mark->start_index = static_cast<guint>(markedByte);
        mark->end_index = static_cast<guint>(
            markedByte + utf8Length(static_cast<unsigned char>(shown[markedByte])));
        pango_attr_list_insert(attrs, mark);
    }
    // The layout keeps its own reference to the list, so this one can be released.
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_text(layout.get(), shown.data(), static_cast<int>(shown.size()));
}

// Wrapped text is tested by height, where a box with no height always fits; single-line text is
// tested by width. One pango unit of slack is allowed: a 100-unit box is 102400 pango units, so
// 102401 still fits.
bool TextLayout::Impl::fits() const {
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Half a unit of slack for rounding in the box size.
    if (wraps())
        return box.height <= 0 || logical.height <= std::lround(double{box.height} * kScale) + 1;
    return logical.width <= std::lround(double{box.width} * kScale) + 1;
}

// Byte offsets where the displayed text may be cut, ascending: between whole characters, or
// (words) where a line could break.
std::vector<int> TextLayout::Impl::cuts(bool words) const {
    // Walks pango's per-character attributes in step with a UTF-8 pointer into `shown`. The extra
    // final attribute maps to shown.size(), because the pointer stops advancing at the terminator.
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout.get(), &count);
    std::vector<int> out;
    const char* p = shown.c_str();
    for (int i = 0; i < count; ++i) {
        // is_line_break marks places where a line may break before the character;
        // is_cursor_position marks grapheme boundaries.
        const bool allowed = words ? attrs[i].is_line_break : attrs[i].is_cursor_position;
        if (allowed) out.push_back(static_cast<int>(p - shown.c_str()));
        if (*p) p = g_utf8_next_char(p);
    }
    return out;
}

// `full` is copied because every setShown call below overwrites `shown`. Each search assumes a
// longer kept part never gets narrower, so the largest fitting cut can be found by bisection.
void TextLayout::Impl::trim(int markedByte) {
    const std::string full = shown;
    const bool ellipsis = format.trimming == Trimming::ellipsisCharacter ||
                          format.trimming == Trimming::ellipsisWord ||
                          format.trimming == Trimming::ellipsisPath;
    const std::string_view suffix = ellipsis ? kEllipsis : std::string_view{};
    // Set before any search, so it stays true even when only the ellipsis is left.
    isTrimmed = true;

    // Keeps the last path segment whole and cuts the part before it.
    if (format.trimming == Trimming::ellipsisPath) {
        const std::size_t slash = full.find_last_of("/\\");
        // A string whose only separator is the first character is cut by the general code below.
        if (slash != std::string::npos && slash > 0) {
            const std::string tail = full.substr(slash);
            const std::vector<int> positions = cuts(false);
            int best = -1;
            int low = 0, high = static_cast<int>(positions.size()) - 1;
            while (low <= high) {
                const int mid = (low + high) / 2;
                const int cut = positions[static_cast<std::size_t>(mid)];
                // Cuts beyond the separator would repeat bytes of the tail, so they count as too
                // long.
                if (cut > static_cast<int>(slash)) {
                    high = mid - 1;
                    continue;
                }
                setShown(
                    full.substr(0, static_cast<std::size_t>(cut)) + std::string(kEllipsis) + tail,
                    -1);
                if (fits()) {
                    best = cut;
                    low = mid + 1;
                } else {
                    high = mid - 1;
                }
            }
            if (best >= 0) {
                setShown(
                    full.substr(0, static_cast<std::size_t>(best)) + std::string(kEllipsis) + tail,
                    -1);
                return;
            }
        }
        // No separator, or even the last segment alone is too long: cut at its end.
    }

    const bool words =
        format.trimming == Trimming::word || format.trimming == Trimming::ellipsisWord;
    // Puts the full text back before cutting. The first pass then reads its cut positions from the
    // full text's attributes, not from the last path candidate.
    setShown(full, markedByte);
    // Words first when asked; when not even one word fits, cut by characters instead.
    const std::vector<bool> passes =
        words ? std::vector<bool>{true, false} : std::vector<bool>{false};
    for (const bool byWords : passes) {
        const std::vector<int> positions = cuts(byWords);
        // Builds the candidate for a cut: the head of the full text, then the suffix (ellipsis or
        // nothing).
        const auto candidate = [&](int cut) {
            std::string head = full.substr(0, static_cast<std::size_t>(cut));
            // A cut before a word leaves the space in front of it; that space goes too.
            while (byWords && isTrailingSpace(head)) {
                // The ideographic space takes 3 bytes; the other trailing spaces take 1.
                head.erase(head.size() - (head.ends_with("\u3000") ? 3 : 1));
            }
            return head + std::string(suffix);
        };
        int best = -1;
        int low = 0, high = static_cast<int>(positions.size()) - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            const int cut = positions[static_cast<std::size_t>(mid)];
            // The hotkey underline is kept only when the marked byte lies inside the kept head.
            setShown(candidate(cut), cut > markedByte ? markedByte : -1);
            // A cut at 0 never counts as fitting, so an empty head is left to the fallback at the
            // end.
            if (cut > 0 && fits()) {
                best = cut;
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        if (best > 0) {
            setShown(candidate(best), best > markedByte ? markedByte : -1);
            return;
        }
    }
    // Nothing fits: only the ellipsis is shown, or empty text for trimming without one.
    setShown(std::string(suffix), -1);
}

// dirty is cleared first. Every build starts a fresh layout on the calling thread's context, so no
// earlier attributes or text carry over.
void TextLayout::Impl::build() {
    dirty = false;
    isTrimmed = false;
    layout.reset(pango_layout_new(threadContext()));

    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, resolveFontFamily(font.family).c_str());
    // The pixel size is clamped to 1 to 4096 and set as an absolute size in pango units.
    const double size = std::clamp(static_cast<double>(font.pixelSize), 1.0, 4096.0);
    pango_font_description_set_absolute_size(description, size * kScale);
    pango_font_description_set_weight(
        description, font.style & kFontBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(
        description, font.style & kFontItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout.get(), description);
    pango_font_description_free(description);

    pango_layout_set_alignment(layout.get(), pangoAlignment(format.alignment));
    // Without wrapping the layout keeps pango's unset width, so lines are not broken and pango
    // aligns them only against each other.
    if (wraps()) {
        pango_layout_set_width(layout.get(),
                               static_cast<int>(std::lround(double{box.width} * kScale)));
        // Long words (and runs of Chinese) break between characters when they must.
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }

    // One left tab stop at tabWidth, given in pixels because of the TRUE argument.
    if (format.tabWidth > 0) {
        PangoTabArray* tabs = pango_tab_array_new_with_positions(
            1, TRUE, PANGO_TAB_LEFT, static_cast<int>(std::lround(double{format.tabWidth})));
        // pango repeats the last stop's distance for the tabs after it.
        pango_layout_set_tabs(layout.get(), tabs);
        pango_tab_array_free(tabs);
    }

    // Only the show mode underlines the hotkey. Any other mode but none still strips the markers.
    int markedByte = -1;
    if (format.hotkeyPrefix == HotkeyPrefix::none) {
        setShown(text, -1);
    } else {
        HotkeyText parsed = parseHotkeyPrefix(text);
        if (format.hotkeyPrefix == HotkeyPrefix::show) markedByte = parsed.markedByte;
        setShown(parsed.text, markedByte);
    }

    // Wrapped text can overflow only downwards, and single-line text only sideways, so trimming
    // needs a limit on that side.
    const bool bounded = wraps() ? box.height > 0 : box.width > 0;
    if (format.trimming != Trimming::none && bounded && !fits()) trim(markedByte);

    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Whole-pixel placement keeps hinted glyphs sharp.
    offsetX = 0;
    // Wrapped text is aligned by pango inside its set width, so only single-line text is placed
    // here. Subtracting logical.x puts the logical left edge at the box edge. Example: a 100-unit
    // box, 40-unit text and centre alignment give room 60, so offsetX is 30.
    if (!wraps()) {
        const double room = box.width > 0 ? double{box.width} - logical.width / kScale : 0;
        offsetX = std::round(alignIn(format.alignment, room) - logical.x / kScale);
    }
    // Without a box height the room is 0, so every line alignment places the text at the top.
    const double roomY = box.height > 0 ? double{box.height} - logical.height / kScale : 0;
    offsetY = std::round(alignIn(format.lineAlignment, roomY) - logical.y / kScale);
    if (format.lineLimit && box.height > 0) findWholeLines();
}

// Finds the first and last lines lying wholly inside the box height, with half a pango unit of
// slack at both ends. draw clips to this band so partly visible lines are hidden.
void TextLayout::Impl::findWholeLines() {
    wholeLinesTop = 0;
    wholeLinesBottom = 0;
    bool any = false;
    // Half a unit of slack for rounding in the box size.
    const double limit = double{box.height} + 0.5 / kScale;
    PangoLayoutIter* it = pango_layout_get_iter(layout.get());
    do {
        int top = 0, bottom = 0;
        pango_layout_iter_get_line_yrange(it, &top, &bottom);
        const double lineTop = offsetY + top / kScale;
        const double lineBottom = offsetY + bottom / kScale;
        // In a do-while loop, continue jumps to the condition, so the iterator still moves to the
        // next line.
        if (lineTop < -0.5 / kScale || lineBottom > limit) continue;
        if (!any) wholeLinesTop = lineTop;
        wholeLinesBottom = lineBottom;
        any = true;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
}

TextLayout::TextLayout() : impl_(std::make_unique<Impl>()) {}

// The text goes through setText so it is repaired to valid UTF-8 like any later text.
TextLayout::TextLayout(std::string_view text, const Font& font, const TextFormat& format, SizeF box)
    : impl_(std::make_unique<Impl>()) {
    setText(text);
    impl_->font = font;
    impl_->format = format;
    impl_->box = box;
}

TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
// A moved-from layout has no Impl. Each setter creates a fresh one, and the getters fall back to
// static defaults.
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

void TextLayout::setText(std::string_view text) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    // pango needs valid UTF-8; broken bytes show as U+FFFD.
    impl_->text = TextCodec::repairUtf8(text);
    impl_->dirty = true;
}

void TextLayout::setFont(const Font& font) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->font = font;
    impl_->dirty = true;
}

void TextLayout::setFormat(const TextFormat& format) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->format = format;
    impl_->dirty = true;
}

void TextLayout::setBox(SizeF box) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->box = box;
    impl_->dirty = true;
}

const std::string& TextLayout::text() const {
    static const std::string kEmpty;
    return impl_ ? impl_->text : kEmpty;
}

const Font& TextLayout::font() const {
    static const Font kNone;
    return impl_ ? impl_->font : kNone;
}

const TextFormat& TextLayout::format() const {
    static const TextFormat kNone;
    return impl_ ? impl_->format : kNone;
}

SizeF TextLayout::box() const {
    return impl_ ? impl_->box : SizeF{};
}

// Every query builds the layout on first use; a moved-from layout answers as an empty one.
TextLayout::Impl* TextLayout::ready() const {
    if (!impl_) return nullptr;
    if (impl_->dirty) impl_->build();
    return impl_.get();
}

// Returns the shown text, which can differ from text() by stripped hotkey markers and trimming.
std::string TextLayout::displayText() const {
    const Impl* p = ready();
    if (!p) return {};
    const Impl& d = *p;
    return d.shown;
}

bool TextLayout::trimmed() const {
    const Impl* p = ready();
    if (!p) return false;
    const Impl& d = *p;
    return d.isTrimmed;
}

// The logical size of the laid-out text, which can exceed the box when the text is neither trimmed
// nor wrapped.
SizeF TextLayout::size() const {
    const Impl* p = ready();
    if (!p) return {};
    const Impl& d = *p;
    PangoRectangle logical;
    pango_layout_get_extents(d.layout.get(), nullptr, &logical);
    return {static_cast<float>(logical.width / kScale),
            static_cast<float>(logical.height / kScale)};
}

// Offset by the placement, so the rectangle is relative to the point the layout is drawn at.
RectF TextLayout::textBounds() const {
    const Impl* p = ready();
    if (!p) return {};
    const Impl& d = *p;
    PangoRectangle logical;
    pango_layout_get_extents(d.layout.get(), nullptr, &logical);
    return {static_cast<float>(d.offsetX + logical.x / kScale),
            static_cast<float>(d.offsetY + logical.y / kScale),
            static_cast<float>(logical.width / kScale),
            static_cast<float>(logical.height / kScale)};
}

// The ink rectangle covers the pixels glyphs actually mark, which can extend past the logical
// rectangle (for example italic overhang).
RectF TextLayout::inkBounds() const {
    const Impl* p = ready();
    if (!p) return {};
    const Impl& d = *p;
    PangoRectangle ink;
    pango_layout_get_extents(d.layout.get(), &ink, nullptr);
    return {static_cast<float>(d.offsetX + ink.x / kScale),
            static_cast<float>(d.offsetY + ink.y / kScale), static_cast<float>(ink.width / kScale),
            static_cast<float>(ink.height / kScale)};
}

int TextLayout::lineCount() const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    return pango_layout_get_line_count(d.layout.get());
}

int TextLayout::unknownGlyphCount() const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    return pango_layout_get_unknown_glyphs_count(d.layout.get());
}

// Draws inside a save/restore pair, so the clips set here do not stay on the painter.
void TextLayout::draw(Painter& painter, PointF origin, Colour colour) const {
    cairo_t* cr = cairoContext(painter);
    if (!cr) return;
    const Impl* p = ready();
    if (!p) return;
    const Impl& d = *p;
    if (d.shown.empty()) return;
    const bool limited = d.format.lineLimit && d.box.height > 0;
    // With a line limit and no whole line fitting the box, nothing is drawn.
    if (limited && d.wholeLinesBottom <= d.wholeLinesTop) return;
    cairo_save(cr);
    if (limited) {
        cairo_new_path(cr);
        // The line band clips vertically only; the huge horizontal span leaves x unclipped.
        cairo_rectangle(cr, -1e6, double{origin.y} + d.wholeLinesTop, 2e6,
                        d.wholeLinesBottom - d.wholeLinesTop);
        cairo_clip(cr);
    }
    if (d.format.clip && (d.box.width > 0 || d.box.height > 0)) {
        // An unbounded side is not clipped.
        constexpr double kFar = 1e6;
        const double x = d.box.width > 0 ? double{origin.x} : -kFar;
        const double y = d.box.height > 0 ? double{origin.y} : -kFar;
        const double w = d.box.width > 0 ? double{d.box.width} : 2 * kFar;
        const double h = d.box.height > 0 ? double{d.box.height} : 2 * kFar;
        cairo_new_path(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
    }
    setSourceColour(cr, colour);
    // pango_cairo_show_layout draws with the layout's top-left at the current point, so the point
    // is moved to the box origin plus the placement offsets.
    cairo_move_to(cr, double{origin.x} + d.offsetX, double{origin.y} + d.offsetY);
    pango_cairo_show_layout(cr, d.layout.get());
    cairo_restore(cr);
}

// The length in UTF-16 units: "a😀" is 3.
int TextLayout::length() const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    return positionOfByte(static_cast<int>(d.shown.size()));
}

// Example with "a😀b": position 1 gives byte 1; position 2 falls inside the emoji's surrogate pair,
// so the loop counts the whole emoji and returns byte 5, the same as position 3.
int TextLayout::byteOffsetOf(int position) const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    const std::string& s = d.shown;
    std::size_t byte = 0;
    int units = 0;
    // A position inside a surrogate pair moves to the end of the character.
    while (byte < s.size() && units < position) {
        const int n = utf8Length(static_cast<unsigned char>(s[byte]));
        units += n == 4 ? 2 : 1;
        byte += static_cast<std::size_t>(n);
    }
    return static_cast<int>(std::min(byte, s.size()));
}

// Counts UTF-16 units up to the byte, clamped to the text. A byte inside a character counts that
// whole character: in "中a", byte 1 and byte 3 both give 1, and byte 4 gives 2.
int TextLayout::positionOfByte(int byteOffset) const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    const std::string& s = d.shown;
    const auto end =
        static_cast<std::size_t>(std::clamp(byteOffset, 0, static_cast<int>(s.size())));
    std::size_t byte = 0;
    int units = 0;
    while (byte < end) {
        const int n = utf8Length(static_cast<unsigned char>(s[byte]));
        units += n == 4 ? 2 : 1;
        byte += static_cast<std::size_t>(n);
    }
    return units;
}

// Uses pango's strong cursor; the rectangle has zero width and the height of the line.
RectF TextLayout::caretRect(int position) const {
    const Impl* p = ready();
    if (!p) return {};
    const Impl& d = *p;
    PangoRectangle strong;
    pango_layout_get_cursor_pos(d.layout.get(), byteOffsetOf(std::max(0, position)), &strong,
                                nullptr);
    return {static_cast<float>(d.offsetX + strong.x / kScale),
            static_cast<float>(d.offsetY + strong.y / kScale), 0,
            static_cast<float>(strong.height / kScale)};
}

// The point is converted into the layout's own pango coordinates by removing the placement
// offsets. Pango returns the byte where the cluster under the point starts.
int TextLayout::positionAt(PointF point) const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    int index = 0;
    int trailing = 0;
    pango_layout_xy_to_index(
        d.layout.get(), static_cast<int>(std::lround((double{point.x} - d.offsetX) * kScale)),
        static_cast<int>(std::lround((double{point.y} - d.offsetY) * kScale)), &index, &trailing);
    // `trailing` counts the characters of the cluster when the point is in its right half.
    const char* at = d.shown.c_str() + index;
    const char* end = d.shown.c_str() + d.shown.size();
    for (int k = 0; k < trailing && at < end; ++k) at = g_utf8_next_char(at);
    return positionOfByte(static_cast<int>(at - d.shown.c_str()));
}

// Scans forward to the next grapheme boundary, stopping at the end-of-text entry (index count -
// 1), so the text's end is the furthest result.
int TextLayout::nextPosition(int position) const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    const auto [attrs, count, start] = d.charAttrsAt(byteOffsetOf(std::max(0, position)));
    int i = start;
    while (++i < count - 1 && !attrs[i].is_cursor_position) {
    }
    return positionOfByte(d.byteOfCharIndex(std::min(i, count - 1)));
}

// Scans back to the previous grapheme boundary, stopping at the start of the text.
int TextLayout::previousPosition(int position) const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    const auto [attrs, count, start] = d.charAttrsAt(byteOffsetOf(std::max(0, position)));
    int i = start;
    while (--i > 0 && !attrs[i].is_cursor_position) {
    }
    return positionOfByte(d.byteOfCharIndex(std::max(i, 0)));
}

// Unlike wordEnd, a position already on a word boundary stays where it is.
int TextLayout::wordStart(int position) const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    const auto [attrs, count, start] = d.charAttrsAt(byteOffsetOf(std::max(0, position)));
    int i = start;
    while (i > 0 && !attrs[i].is_word_boundary) --i;
    return positionOfByte(d.byteOfCharIndex(i));
}

// Always moves at least one character forward before looking for a word boundary, and stops at the
// end of the text.
int TextLayout::wordEnd(int position) const {
    const Impl* p = ready();
    if (!p) return 0;
    const Impl& d = *p;
    const auto [attrs, count, start] = d.charAttrsAt(byteOffsetOf(std::max(0, position)));
    int i = start;
    while (++i < count - 1 && !attrs[i].is_word_boundary) {
    }
    return positionOfByte(d.byteOfCharIndex(std::min(i, count - 1)));
}

// start and end may come in either order, and negative values count as 0. Each line's byte span is
// intersected with the selection, and pango gives the x ranges it covers. Each range becomes one
// rectangle the full height of its line.
std::vector<RectF> TextLayout::selectionRects(int start, int end) const {
    const Impl* p = ready();
    if (!p) return {};
    const Impl& d = *p;
    std::vector<RectF> rects;
    const int from = byteOffsetOf(std::max(0, std::min(start, end)));
    const int to = byteOffsetOf(std::max(start, end));
    if (from >= to) return rects;
    PangoLayoutIter* it = pango_layout_get_iter(d.layout.get());
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        int top = 0, bottom = 0;
        pango_layout_iter_get_line_yrange(it, &top, &bottom);
        const int s = std::max(from, line->start_index);
        const int e = std::min(to, line->start_index + line->length);
        if (s >= e) continue;
        int* ranges = nullptr;
        int n = 0;
        pango_layout_line_get_x_ranges(line, s, e, &ranges, &n);
        for (int k = 0; k < n; ++k) {
            rects.push_back({static_cast<float>(d.offsetX + ranges[2 * k] / kScale),
                             static_cast<float>(d.offsetY + top / kScale),
                             static_cast<float>((ranges[2 * k + 1] - ranges[2 * k]) / kScale),
                             static_cast<float>((bottom - top) / kScale)});
        }
        // The range array is allocated by pango and released with g_free after each line.
        g_free(ranges);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return rects;
}

}  // namespace qm
