/*
 * Builds and runs the kit's modal message box. messageBox picks a button set, measures the message
 * to size the box within the work area, and borrows the owner host's look unless the caller gives
 * a background. It then creates a kit window and a UiHost whose hooks paint the bands and icon,
 * move push buttons on resize and turn a button click into the result. Each button carries a tag
 * of box id, code and place from the right; parseTag reads it back for both hooks. The result
 * stays kBoxCodeCancel unless a click sets it before modalLoop ends.
 */
#include "ui/message_box.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>

#include "ui/artwork.h"
#include "ui/button.h"
#include "ui/edit.h"
#include "ui/host.h"
#include "ui/input_routing.h"
#include "ui/label.h"

namespace qm {
namespace {

// Layout in pixels. The text area starts at kTextTop and at kTextLeftWithIcon or kTextLeft. Button
// i from the right starts at width - kButtonStep * i - 8, so in a 320-wide box button 1 spans x
// 237 to 307, kButtonBottom above the bottom edge.
constexpr int kTextTop = 43;
constexpr int kTextLeftWithIcon = 85;
constexpr int kTextLeft = 30;
constexpr int kButtonStep = 75;
constexpr int kButtonWidth = 70;
constexpr int kBoxButtonHeight = 26;
constexpr int kPlainButtonHeight = 24;
constexpr int kButtonBottom = 35;
constexpr int kScreenMargin = 40;  // a box never grows wider than the work area less this
// The size of one icon in the icon picture; iconCellX gives its x offset.
constexpr Rect kIconCell{0, 0, 40, 40};
constexpr Colour kPlainGround = colourFromArgb(255, 74, 108, 146);

// captions[k] and codes[k] describe the same button, and only the first count entries are used;
// the rest stay null or zero.
struct ButtonSet {
    std::array<const char*, 3> captions;  // rightmost first
    std::array<int, 3> codes;
    int count;
};

// Indexed by the MessageBoxButtons value; messageBox clamps options.buttons into 0..5, so an
// out-of-range value gets the first or last set.
constexpr std::array<ButtonSet, 6> kSets{{
    {{"确认"}, {kBoxCodeOk}, 1},
    {{"取消", "确认"}, {kBoxCodeCancel, kBoxCodeOk}, 2},
    {{"忽略", "重试", "放弃"}, {kBoxCodeIgnore, kBoxCodeRetry, kBoxCodeAbort}, 3},
    {{"取消", "否(&N)", "是(&Y)"}, {kBoxCodeCancel, kBoxCodeNo, kBoxCodeYes}, 3},
    {{"否(&N)", "是(&Y)"}, {kBoxCodeNo, kBoxCodeYes}, 2},
    {{"取消", "重试"}, {kBoxCodeCancel, kBoxCodeRetry}, 2},
}};

// Where an icon's cell starts in the icon picture; -1 for no icon.
int iconCellX(int icon) {
    // Any value not listed, including kBoxNoIcon, gives -1, and messageBox then lays out the text
    // without the icon column.
    switch (icon) {
        case kBoxError:
            return 0;
        case kBoxWarning:
            return 40;
        case kBoxQuestion:
            return 80;
        case kBoxInformation:
            return 120;
        case kBoxSuccess:
            return 160;
        default:
            return -1;
    }
}

// The kit's pictures, decoded once for every thread (read only afterwards).
struct BoxPictures {
    Image icons = loadKitPicture(artwork::messageIcons);
    Image bands = loadKitPicture(artwork::messageBands);
    Image button = loadKitPicture(artwork::messageButton);
};
// A function-local static, so the first call decodes the pictures and C++ runs that initialization
// once even when threads call at the same time.
const BoxPictures& pictures() {
    static const BoxPictures loaded;
    return loaded;
}

// A button's tag: the box it belongs to, its code and its place from the right.
std::string buttonTag(WindowHandle box, int code, int index) {
    // For example, box id 42, code kBoxCodeYes (5) and place 3 give "42|5|3".
    return std::to_string(box.id) + "|" + std::to_string(code) + "|" + std::to_string(index);
}

struct TagParts {
    std::uint64_t box = 0;
    int code = 0;
    int index = 0;
};
// Accepts exactly two separators and three whole decimal numbers: "42|5|3" parses, while
// "message", "1|2", "1|2|3|4" and "1|x|3" give nullopt.
std::optional<TagParts> parseTag(std::string_view tag) {
    TagParts parts;
    const std::size_t a = tag.find('|');
    const std::size_t b = a == std::string_view::npos ? a : tag.find('|', a + 1);
    // b is npos when either separator is missing; a third separator also rejects the tag.
    if (b == std::string_view::npos || tag.find('|', b + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    // from_chars must consume the whole piece, so an empty piece or trailing characters fail; it
    // parses into the field's own type, unsigned 64-bit for the box.
    const auto number = [](std::string_view s, auto& out) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc{} && end == s.data() + s.size();
    };
    if (!number(tag.substr(0, a), parts.box) || !number(tag.substr(a + 1, b - a - 1), parts.code) ||
        !number(tag.substr(b + 1), parts.index)) {
        return std::nullopt;
    }
    return parts;
}

// The buttons of message boxes: the kit's button picture stretched by nine-grid, clipped to
// a rounded rectangle, with a soft glow inside the outline.
class MessageBoxButton : public UiControl {
  public:
    // text_ is set before createControl, and onCreate registers the mnemonic from it.
    bool create(WindowHandle window, const RectF& rect, std::string text) {
        text_ = std::move(text);
        return createControl(window, rect, kKindMessageButton);
    }
    [[nodiscard]] int visualState() const override { return state_; }

  protected:
    void onCreate() override {
        // A caption with a hotkey prefix registers this button with the host under that key; a
        // caption without one gives key 0 and registers nothing.
        if (const char32_t key = parseHotkeyPrefix(text_).key) host()->registerMnemonic(this, key);
    }
    void onDestroy() override {
        // Unregisters only when a host is still there.
        if (UiHost* h = host()) h->unregisterMnemonic(this);
    }
    void onPaint(Painter& p) override {
        static constexpr float kRadius = 5;
        static constexpr Margins kMargins{4, 4, 4, 4};
        const SizeF box = size();
        const RectF whole{0, 0, box.width, box.height};
        // Row of the button picture: 0 for normal, 2 for pressed, 1 for hover and focused; each
        // row is 14 pixels tall, so the source rect starts at cell * 14.
        const int cell = state_ == kButtonPressed ? 2 : state_ == kButtonNormal ? 0 : 1;
        const Surface& art = pictures().button.frame();
        {
            PainterSave save(p);
            // The clip keeps the stretched picture and the glow inside the 5-pixel rounded
            // corners; PainterSave drops it again before the text is drawn.
            p.clipRoundRect(whole, kRadius);
            // The 4-pixel margins keep the picture's edges unscaled while its middle stretches to
            // any button size.
            p.drawNineGrid(art, {0, cell * 14, art.width(), 14}, kMargins, whole,
                           Interpolation::bilinear);
            // The glow is fainter (alpha 60) in the normal state than in any other (110).
            p.drawGlow(whole.inflated(-2), kRadius - 2, whole, kRadius,
                       colourFromArgb(state_ == kButtonNormal ? 60 : 110, 255, 255, 255));
        }
        TextFormat format;
        format.alignment = TextAlign::centre;
        format.lineAlignment = TextAlign::centre;
        format.hotkeyPrefix = HotkeyPrefix::show;
        // Pressed text moves one pixel right and down.
        const float shift = state_ == kButtonPressed ? 1.0f : 0.0f;
        TextLayout(text_, font(), format, box).draw(p, {shift, shift}, colourFromBgr(0, 210));
    }
    LResult onMouse(MessageId msg, Point at, WParam keys) override {
        (void)at, (void)keys;
        // These handlers only change the look and always report the message handled.
        if (msg == kMsgLButtonDown) setState(kButtonPressed);
        if (msg == kMsgLButtonUp) setState(kButtonHover);
        return 0;
    }
    void onMouseEnter() override { setState(kButtonHover); }
    // Leaving the button keeps the focused look if it still has the focus.
    void onMouseLeave() override { setState(hasFocus() ? kButtonFocused : kButtonNormal); }
    void onFocus(UiControl*) override { setState(kButtonFocused); }
    void onBlur() override { setState(kButtonNormal); }
    [[nodiscard]] std::string describeText() const override { return text_; }
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override {
        return AccessibleRole::pushButton;
    }
    [[nodiscard]] std::vector<std::string> accessibleActionsOf() const override {
        return {"click"};
    }
    void runAccessibleAction(int index) override {
        (void)index;
        // The only action, "click", clicks the button as a user would, whatever the index.
        clickAsUser();
    }

  private:
    // Repaints only when the state actually changes.
    void setState(int state) {
        if (state == state_) return;
        state_ = state;
        update();
    }

    std::string text_;
    int state_ = kButtonNormal;
};

// What a box takes on from its owner's host.
struct OwnerLook {
    bool present = false;
    // -1 means no owner alpha, which keeps the box window unlayered.
    int alpha = -1;
    int pictureMode = 0;
    int frameStyle = 7;
    Margins margins;
    Colour colour = 0;
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> picture2x;
};

// Returns the defaults (present false) when owner has no host or its host is not attached;
// otherwise copies the host's alpha, picture mode, frame style, margins, colour and both
// background pictures.
OwnerLook lookOf(WindowHandle owner) {
    OwnerLook look;
    UiHost* host = hostOf(owner);
    if (!host) return look;
    const auto read = [&] {
        if (!host->attached()) return;
        look.present = true;
        look.alpha = host->alpha();
        look.pictureMode = host->pictureMode();
        look.frameStyle = host->frameStyle() == 1 ? 7 : host->frameStyle();
        look.margins = host->margins();
        look.colour = host->backgroundColour();
        look.picture = host->backgroundBytes();
        look.picture2x = host->backgroundBytes2x();
    };
    // The owner's host belongs to its own thread (the UI thread when a worker asks).
    if (host->onHostThread()) {
        read();
    } else {
        // read then runs through host->call; it writes into look by reference.
        host->call(nullptr, read);
    }
    return look;
}

// Stretches three 2-pixel-wide strips of the bands picture across the box, inset 7 pixels at each
// side: a 96-high top band at y 7, a middle band from y 103 of height h - 145, and a 35-high
// bottom band at h - 42. For the default 150-high box the middle band is 5 high and the bottom
// band runs from 108 to 143.
void paintBands(WindowHandle box, Painter& p, int width, int height, int icon) {
    const Surface& bands = pictures().bands.frame();
    const float w = static_cast<float>(width - 14);
    const float h = static_cast<float>(height);
    p.drawImage(bands, {0, 0, 2, 96}, {7, 7, w, 96}, Interpolation::bilinear);
    p.drawImage(bands, {0, 97, 2, 32}, {7, 103, w, h - 145}, Interpolation::bilinear);
    p.drawImage(bands, {0, 129, 2, 31}, {7, h - 42, w, 35}, Interpolation::bilinear);
    const int cellX = iconCellX(icon);
    // Without the property the hook draws no icon, even when an icon value is given.
    if (cellX >= 0 && windowProperty(box, "Kit_PopupKind") == kPopupMessageBox) {
        p.drawImage(pictures().icons.frame(), {cellX, 0, kIconCell.width, kIconCell.height},
                    {30, 40, 40, 40}, Interpolation::bilinear);
    }
}

// Integer halving; a rect larger than area gets a negative offset, which messageBox clamps
// afterwards. Area 0,0,1000,800 with 320 by 150 gives x 340, y 325.
Rect centredIn(const Rect& area, int width, int height) {
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

}  // namespace

int messageBox(WindowHandle owner, std::string_view text, const MessageBoxOptions& options) {
    const ButtonSet& set = kSets[static_cast<std::size_t>(
        std::clamp(options.buttons, 0, static_cast<int>(kSets.size()) - 1))];
    const bool withIcon = iconCellX(options.icon) >= 0;
    // A caller's background skips reading the owner entirely, leaving look.present false.
    const OwnerLook look = options.background.empty() ? lookOf(owner) : OwnerLook{};

    // Layout: the text area grows the box when the message does not fit.
    int width = kBoxWidth;
    int height = kBoxHeight;
    // In the default 320 by 150 box the text area is 200 by 50 at 85,43 with an icon, or 260 by 50
    // at 30,43 without one.
    RectF area{static_cast<float>(withIcon ? kTextLeftWithIcon : kTextLeft),
               static_cast<float>(kTextTop), static_cast<float>(width - (withIcon ? 120 : 60)),
               static_cast<float>(height - 100)};
    const Rect work = workArea();
    const Font font = kit().defaultFont;
    SizeF measured = TextLayout(text, font).size();
    // The widest text the screen allows is the wider of kBoxWidth and the work area less 40, minus
    // the box's non-text width; for a 1920-wide work area without an icon that is 1880 - 60 =
    // 1820.
    const float widest = static_cast<float>(std::max(kBoxWidth, work.width - kScreenMargin)) -
                         (static_cast<float>(width) - area.width);
    if (measured.width > widest) {
        // Too long for one line on this screen: wrap at the widest box instead.
        measured = TextLayout(text, font, {.wordWrap = true}, {widest, 0}).size();
        // The wrapped width is set to widest - 10, so the +10 below brings area.width back to
        // widest.
        measured.width = widest - 10;
    }
    // The box and the area both grow by the overflow, and the area keeps 10 pixels spare. For text
    // 300 wide without an icon: width 320 + 40 = 360 and area.width 310.
    if (measured.width > area.width) {
        width += static_cast<int>(std::ceil(measured.width - area.width));
        area.width = std::ceil(measured.width) + 10;
    }
    // A box never grows taller than the work area: a longer message scrolls inside it.
    const int tallest = std::max(kBoxHeight, work.height - kScreenMargin);
    bool scrolls = false;
    // For text 80 high: height 150 + 30 = 180 and area.height 85.
    if (measured.height > area.height) {
        height += static_cast<int>(std::ceil(measured.height - area.height));
        area.height = std::ceil(measured.height) + 5;
        // When capped, the area shrinks by the same excess, and the message becomes a scrolling
        // edit instead of a label.
        if (height > tallest) {
            area.height -= static_cast<float>(height - tallest);
            height = tallest;
            scrolls = true;
        }
    }
    // Text under 30 pixels high moves down 4 pixels; the area height stays the same.
    if (measured.height < 30) area.y += 4;

    // Centred on a visible owner, where the user looks; kept inside the work area.
    Rect place = isWindowVisible(owner) ? centredIn(windowRect(owner), width, height)
                                        : centredIn(work, width, height);
    // The max keeps clamp's bounds in order when the box is wider or taller than the work area;
    // the box then sits at the work area's left or top edge.
    place.x = std::clamp(place.x, work.x, std::max(work.x, work.x + work.width - width));
    place.y = std::clamp(place.y, work.y, std::max(work.y, work.y + work.height - height));
    KitWindowOptions w;
    w.owner = owner;
    w.title = options.title;
    w.x = place.x;
    w.y = place.y;
    w.width = width;
    w.height = height;
    w.style = kStylePopup | kStyleSysMenu;
    // Layered only when the owner's look supplies an alpha.
    if (look.present && look.alpha != -1) w.exStyle |= kExLayered;
    const WindowHandle box = createKitWindow(w);
    // A box that cannot be made reports the same code as closing one.
    if (!box) return kBoxCodeCancel;
    setWindowProperty(box, "Kit_MsgBox", options.icon);
    // Set before the first background paint, which draws the icon of message boxes only.
    setWindowProperty(box, "Kit_PopupKind", kPopupMessageBox);

    // host and result live in this frame; the hooks capture them by reference, and both stay alive
    // while modalLoop runs below.
    int result = kBoxCodeCancel;
    UiHost host;
    host.setBackgroundPaintHook(
        [icon = options.icon](WindowHandle window, Painter& p, int bw, int bh) {
            paintBands(window, p, bw, bh, icon);
        });
    AttachOptions attach;
    attach.captionFlags = options.captionFlags;
    if (!options.background.empty()) {
        attach.background = options.background;
        attach.pictureMode = options.pictureMode;
    } else if (!look.present) {
        // Without an owner's look: a plain ground dark enough for the white title.
        attach.backgroundColour = kPlainGround;
    } else {
        // Takes the owner's look in full, including the alpha that also made the window layered.
        attach.background = {look.picture, look.picture2x};
        attach.pictureMode = look.pictureMode;
        attach.alpha = look.alpha;
        attach.frameStyle = look.frameStyle;
        attach.margins = look.margins;
        attach.backgroundColour = look.colour;
    }
    // A reader hears the message with the box's title.
    host.setAccessibleDescription(std::string(text));
    // No modal loop runs after a failed attach, so the window is destroyed here.
    if (!host.attach(box, attach)) {
        destroyWindow(box);
        return kBoxCodeCancel;
    }
    beginPopup(host, kPopupMessageBox);
    host.setResizeHook([&host](WindowHandle, int bw, int bh) {
        // Push buttons follow a size change; the box's own buttons keep their place.
        for (UiControl* c = host.firstControl(); c; c = c->nextSibling()) {
            const auto tag = parseTag(c->tag());
            if (c->kind() != kKindButton || !tag) continue;
            // std::nullopt keeps the width and height. The new x, bw - 75 * index - 10, is 2
            // pixels left of the x used at creation (width - 75 * index - 8). Tags that fail
            // parseTag, such as "message", are skipped.
            c->setRect(static_cast<float>(bw - kButtonStep * tag->index - 10),
                       static_cast<float>(bh - kButtonBottom), std::nullopt, std::nullopt);
        }
    });
    // Accepts clicks only on buttons whose tag names this box, records their code, then posts
    // kMsgClose to the box.
    host.setClickHook([box, &result](WindowHandle, UiControl* c, WParam, LParam, int kind) {
        if (!c || (kind != kKindButton && kind != kKindMessageButton)) return;
        const auto tag = parseTag(c->tag());
        if (!tag || tag->box != box.id) return;
        result = tag->code;
        postMessage(box, kMsgClose, 0, 0);
    });

    // Buttons from the right, then the message.
    std::vector<std::unique_ptr<UiControl>> buttons;
    // i is the place from the right (1 is the rightmost), in the order of the set's captions.
    // Custom captions replace them by the same index; extra ones are ignored, and missing ones
    // fall back to the set's.
    for (int i = 1; i <= set.count; ++i) {
        const auto k = static_cast<std::size_t>(i - 1);
        const std::string caption = k < options.customCaptions.size()
                                        ? options.customCaptions[k]
                                        : std::string(set.captions[k]);
        const RectF at{
            static_cast<float>(width - kButtonStep * i - 8),
            static_cast<float>(height - kButtonBottom), kButtonWidth,
            static_cast<float>(options.useBoxButtons ? kBoxButtonHeight : kPlainButtonHeight)};
        if (options.useBoxButtons) {
            auto b = std::make_unique<MessageBoxButton>();
            if (b->create(box, at, caption)) buttons.push_back(std::move(b));
        } else {
            auto b = std::make_unique<UiButton>();
            if (b->create(box, at.x, at.y, at.width, at.height, caption)) {
                buttons.push_back(std::move(b));
            }
        }
        // Tags the button only when buttons holds exactly i entries, that is, when every button so
        // far was created.
        if (buttons.size() == static_cast<std::size_t>(i)) {
            buttons.back()->setTag(buttonTag(box, set.codes[k], i));
        }
    }
    // Both controls live in this frame through the whole modal loop; only the one matching scrolls
    // is created. The edit is widened by its bar so the text keeps its measured width.
    UiLabel message;
    UiEdit scrollingMessage;
    if (scrolls) {
        // Read-only, so the text can still be selected and copied.
        (void)scrollingMessage.create(box, area.x, area.y, area.width + UiEdit::kBarWidth,
                                      area.height, std::string(text),
                                      {.backgroundColour = 0,
                                       .borderColour = 0,
                                       .multiLine = true,
                                       .inputMode = kEditReadOnly,
                                       .scrollBars = kEditScrollVertical});
        scrollingMessage.setTag("message");
    } else {
        (void)message.create(box, area.x, area.y, area.width, area.height, std::string(text),
                             {.wordWrap = true});
        message.setTag("message");
    }
    // defaultButton counts from the right; values below 1 or past the last button are clamped to
    // the rightmost or leftmost.
    const int focus = std::clamp(options.defaultButton, 1, static_cast<int>(buttons.size()));
    if (!buttons.empty()) host.setFocusTo(buttons[static_cast<std::size_t>(focus - 1)].get());

    if (options.created) options.created(box, width, height);
    // A box with an icon beeps unless silent; forceBeep beeps in every case, icon or not.
    if ((withIcon && !options.silent) || options.forceBeep) messageBeep();
    if (options.closeAnimation) host.setCloseAnimation(*options.closeAnimation);
    host.show(options.showAnimation);
    setForegroundWindow(box);
    if (AccessibleNodePtr alert = accessibilityActive() ? host.accessibleNode() : nullptr) {
        accessibleAlertShown(alert);
    }
    // Above other programs only when its owner is: it stays with the window it belongs to.
    if (windowExStyle(owner) & kExTopMost) setTopMost(box, true);
    // After modalLoop returns false, the window is destroyed here if it still exists.
    if (!modalLoop(box) && isWindow(box)) destroyWindow(box);
    return result;
}

}  // namespace qm
