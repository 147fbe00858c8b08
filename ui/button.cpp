/*
 * Draws a push button in one of five looks and keeps that look in step with the mouse, focus and
 * disabled flag. Each look picks a row of six colour layers, and onPaint stacks those layers
 * before laying out the optional icon and the text. The mouse and focus callbacks move state_
 * between normal, hover, pressed and focused through setState, which repaints only on a change.
 * visualState puts disabled above all of these when the look is read. Setters called off the host
 * thread re-post themselves with runOnHost, and reads go through callOnHost. The mnemonic follows
 * the text: onCreate and setText register it, and onDestroy drops it.
 */
#include "ui/button.h"

#include <algorithm>
#include <cmath>

#include "ui/host.h"
#include "ui/string_format.h"

namespace qm {
namespace {

constexpr int kFrameMs = 60;
constexpr int kFrames = 4;
constexpr float kLayerRadius = 3;
constexpr float kClipRadius = 4;
constexpr float kIconMargin = 6;
constexpr float kIconGap = 4;

using Layers = std::array<UiButton::Layer, 6>;

// One row per state: fill, gradient top, gradient bottom, outer outline, inner outline,
// bottom line.
constexpr Layers kNormal{{{0xECECEC, 204},
                          {0x000000, 0},
                          {0x000000, 102},
                          {0x000000, 80},
                          {0xFFFFFF, 51},
                          {0x000000, 25}}};
constexpr Layers kHover{{{0xECECEC, 204},
                         {0x000000, 21},
                         {0x000000, 153},
                         {0x000000, 70},
                         {0xFFFFFF, 51},
                         {0x000000, 30}}};
constexpr Layers kPressed{{{0xECECEC, 204},
                           {0x000000, 153},
                           {0xECECEC, 21},
                           {0x000000, 70},
                           {0xFFFFFF, 51},
                           {0x000000, 10}}};
constexpr Layers kFocused{{{0xECECEC, 204},
                           {0x000000, 51},
                           {0x000000, 153},
                           {0x000000, 80},
                           {0xFFFFFF, 61},
                           {0x000000, 25}}};
// The disabled look lightens the fill and drops the bottom line by giving it alpha 0.
constexpr Layers kDisabledLook{{{0xFFFFFF, 51},
                                {0x000000, 51},
                                {0x000000, 51},
                                {0x000000, 35},
                                {0xFFFFFF, 30},
                                {0x000000, 0}}};

// ORs in full alpha over the 24-bit rgb, then replaces it with the layer's own alpha, so
// {0x000000, 80} becomes black at alpha 80 out of 255.
Colour colourOf(const UiButton::Layer& layer) {
    return withAlpha(0xFF000000u | layer.rgb, static_cast<std::uint8_t>(layer.alpha));
}

}  // namespace

// Any value not listed, kButtonNormal among them, gets kNormal.
const std::array<UiButton::Layer, 6>& UiButton::layersOf(int state) {
    switch (state) {
        case kButtonHover:
            return kHover;
        case kButtonPressed:
            return kPressed;
        case kButtonFocused:
            return kFocused;
        case kButtonDisabled:
            return kDisabledLook;
        default:
            return kNormal;
    }
}

// Resets the state to normal and decodes the icon from the bytes kept in options_; the control is
// made focusable whatever the options say.
bool UiButton::create(UiParent parent, float x, float y, float width, float height,
                      std::string text, const ButtonOptions& options) {
    text_ = std::move(text);
    options_ = options;
    icon_ = loadImageFromBytes(options_.icon);
    state_ = kButtonNormal;
    setFontFields(controlFont(options.font));
    ControlOptions base;
    base.visible = options.visible;
    base.focusable = true;
    base.animationInterval = kFrameMs;
    base.animationFrames = kFrames;
    return createControl(parent, {x, y, width, height}, kKindButton, base);
}

// The mnemonic is registered once the control has a host, and again by setText whenever the text
// changes.
void UiButton::onCreate() {
    registerHotkey();
}

void UiButton::onDestroy() {
    if (UiHost* h = host()) h->unregisterMnemonic(this);
}

// Reads the key after the hotkey prefix in the text; a text with no prefixed key unregisters, so a
// button whose text loses its prefix stops answering to the old key.
void UiButton::registerHotkey() {
    UiHost* h = host();
    if (!h) return;
    const char32_t key = parseHotkeyPrefix(text_).key;
    if (key) {
        h->registerMnemonic(this, key);
    } else {
        h->unregisterMnemonic(this);
    }
}

// An explicit rounded option wins; otherwise corners are rounded when there is no host or its
// frameStyle is anything but 0.
bool UiButton::rounded() const {
    if (options_.rounded) return *options_.rounded;
    const UiHost* h = host();
    return !h || h->frameStyle() != 0;
}

// Off the host thread, the text is moved into a task that calls setText again on the host thread.
// An unchanged text returns early, with no repaint and no re-registration.
void UiButton::setText(std::string text) {
    if (!onHostThread()) {
        return runOnHost([this, t = std::move(text)]() mutable { setText(std::move(t)); });
    }
    if (text == text_) return;
    text_ = std::move(text);
    registerHotkey();
    update();
}

std::string UiButton::text() const {
    return callOnHost<std::string>([this] { return text_; });
}

void UiButton::setTextColour(Colour colour) {
    if (!onHostThread()) return runOnHost([this, colour] { setTextColour(colour); });
    if (colour == options_.textColour) return;
    options_.textColour = colour;
    update();
}

// The bytes are copied into the task first, so the caller's buffer need not outlive the call.
// Unlike setText there is no equality check, so every call decodes the icon and repaints.
void UiButton::setIcon(std::span<const std::uint8_t> bytes) {
    if (!onHostThread()) {
        return runOnHost(
            [this, b = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] { setIcon(b); });
    }
    options_.icon.assign(bytes.begin(), bytes.end());
    icon_ = loadImageFromBytes(options_.icon);
    update();
}

// Reports the look, not state_: a disabled button reads as kButtonDisabled whatever state_ holds,
// and state_ shows again once the button is enabled.
int UiButton::state() const {
    return callOnHost<int>([this] { return visualState(); });
}

int UiButton::visualState() const {
    return disabled() ? kButtonDisabled : state_;
}

// state_ is still updated while disabled; only the painted look is overridden.
void UiButton::setState(int state) {
    if (state == state_) return;
    state_ = state;
    update();
}

// Down shows pressed and up shows hover, because the pointer is still over the button; the point
// and the keys are ignored.
LResult UiButton::onMouse(MessageId msg, Point at, WParam keys) {
    (void)at, (void)keys;
    if (msg == kMsgLButtonDown) setState(kButtonPressed);
    if (msg == kMsgLButtonUp) setState(kButtonHover);
    return 0;
}

void UiButton::onMouseEnter() {
    setState(kButtonHover);
}

void UiButton::onMouseLeave() {
    // The focused look stays: the keyboard still acts on the button.
    setState(hasFocus() ? kButtonFocused : kButtonNormal);
}

void UiButton::onFocus(UiControl* lost) {
    (void)lost;
    // A press that activated the window keeps its pressed look until the release.
    if (host() && host()->pressed() == this && state_ == kButtonPressed) return;
    setState(kButtonFocused);
}

// Losing focus goes straight to normal, even when the pointer is still over the button.
void UiButton::onBlur() {
    setState(kButtonNormal);
}

// Paints in this order: fill, tinted gradient, outer outline, inner outline, bottom line, then
// icon and text on top. Corners are clipped and rounded only when rounded() is true.
void UiButton::onPaint(Painter& painter) {
    const float w = static_cast<float>(surface().width());
    const float h = static_cast<float>(surface().height());
    const RectF all{0, 0, w, h};
    const Layers& layers = layersOf(visualState());
    const bool round = rounded();
    const float radius = round ? kLayerRadius : 0;
    PainterSave save(painter);
    if (round) painter.clipRoundRect(all, kClipRadius);
    painter.fillRoundRect(all, radius, colourOf(layers[0]));
    // The gradient takes the window picture's tint.
    const Colour tint = host() ? host()->backgroundColour() : 0xFF000000u;
    // Only the alpha of layers 1 and 2 is used; their colour is the host's background, or opaque
    // black when there is no host.
    painter.fillGradient(all, withAlpha(tint, static_cast<std::uint8_t>(layers[1].alpha)),
                         withAlpha(tint, static_cast<std::uint8_t>(layers[2].alpha)),
                         GradientDirection::vertical, radius);
    painter.strokeRoundRect(all, radius, colourOf(layers[3]));
    // The inner outline sits one unit inside the outer one.
    painter.strokeRoundRect(all.inflated(-1), radius, colourOf(layers[4]));
    // The bottom line lies two units above the lower edge and is inset two units at each end.
    painter.drawLine({2, h - 2}, {w - 2, h - 2}, colourOf(layers[5]));

    // Icon and text, one pixel lower and to the right while pressed.
    const float push = visualState() == kButtonPressed ? 1.0f : 0.0f;
    UiStringFormat format(kFormatNoWrap);
    format.setAlignment(options_.textAlignment);
    format.setLineAlignment(TextAlign::centre);
    format.setHotkeyPrefix(HotkeyPrefix::show);
    RectF textBox = all;
    const Surface& icon = icon_.frame();
    if (!icon.empty()) {
        const float iw = static_cast<float>(icon.width());
        const float ih = static_cast<float>(icon.height());
        float ix = kIconMargin;
        // The icon and text are centred as one group. Take w 122, an icon 22 wide and text 60
        // wide: textWidth is 64 and ix is floor(36 / 2) = 18. The text box then starts at 44 and
        // is 78 wide, and the text is aligned near so it follows the icon directly.
        if (text_.empty() || options_.iconAlignment == TextAlign::centre) {
            const float textWidth =
                text_.empty() ? 0
                              : TextLayout(text_, font(), format.handle()).size().width + kIconGap;
            ix = std::floor((w - iw - textWidth) / 2);
            textBox = {ix + iw + kIconGap, 0, std::max(0.0f, w - ix - iw - kIconGap), h};
            format.setAlignment(TextAlign::near);
        } else if (options_.iconAlignment == TextAlign::far) {
            ix = w - kIconMargin - iw;
            textBox = {0, 0, std::max(0.0f, ix - kIconGap), h};
        } else {
            // With left alignment the icon sits six units from the left, and the text starts at 6
            // + iw + 4, which is 32 for a 22-wide icon.
            textBox = {ix + iw + kIconGap, 0, std::max(0.0f, w - ix - iw - kIconGap), h};
        }
        painter.drawImage(icon, PointF{ix + push, std::floor((h - ih) / 2) + push});
    }
    // A button with only an icon stops once the icon is drawn.
    if (text_.empty()) return;
    Colour colour = options_.textColour;
    // Auto-contrast replaces the text colour with one chosen against the host's ground under
    // rect().
    if (options_.autoContrast && host()) colour = contrastingColour(*host(), rect(), colour);
    // The box is rounded to whole units before the text is laid out in it.
    const TextLayout layout(text_, font(), format.handle(),
                            {std::round(textBox.width), std::round(textBox.height)});
    drawControlText(painter, layout, {textBox.x + push, textBox.y + push}, colour, options_.glow);
}

}  // namespace qm
