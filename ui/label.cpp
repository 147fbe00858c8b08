/*
 * Stores a label's text and options and paints them into the control's surface. Calls from other
 * threads re-queue themselves onto the host thread before touching any state, and the getters read
 * there through callOnHost. onPaint fills the gradient, strokes the border and lays the text out
 * inside a 2-pixel inset. It records the colour it used, which may be an auto-contrast choice, so
 * that describeFields reports what was actually drawn. Accessibility reads the text live through a
 * small wrapper around a reference to the label.
 */
#include "ui/label.h"

#include <cmath>
#include <utility>

#include "json/json.h"
#include "ui/control_accessible.h"
#include "ui/host.h"

namespace qm {
namespace {

// Margin on every side between the control's edge and the text box. A 100×20 label lays its text
// out in 96×16.
constexpr float kTextInset = 2;

// A label's text as the bus reads it (the status label's changing text, for one).
class LabelText final : public AccessibleText {
  public:
    // Keeps only a reference, so each read goes through text() and sees the current text. The
    // label must outlive this object.
    explicit LabelText(UiLabel& label) : label_(label) {}
    std::string text() override { return label_.text(); }

  private:
    UiLabel& label_;
};

}  // namespace

std::unique_ptr<AccessibleText> UiLabel::makeAccessibleText() {
    return std::make_unique<LabelText>(*this);
}

bool UiLabel::create(UiParent parent, float x, float y, float width, float height, std::string text,
                     const LabelOptions& options) {
    // Text, options and font are in place before createControl runs. Labels are never focusable,
    // whatever the options say.
    text_ = std::move(text);
    options_ = options;
    applyFont();
    ControlOptions base;
    base.visible = options.visible;
    base.focusable = false;
    return createControl(parent, {x, y, width, height}, kKindLabel, base);
}

void UiLabel::applyFont() {
    setFontFields(controlFont(options_.font));
}

UiStringFormat UiLabel::stringFormat() const {
    // Wrapped text may run onto several lines and is not clipped. Unwrapped text stays on one line
    // and is always centred vertically, whatever lineAlignment says.
    UiStringFormat format(options_.wordWrap ? kFormatNoFontFallback | kFormatMeasureTrailingSpaces |
                                                  kFormatNoClip | kFormatLineLimit
                                            : kFormatNoWrap);
    format.setAlignment(options_.alignment);
    format.setLineAlignment(options_.wordWrap ? options_.lineAlignment : TextAlign::centre);
    return format;
}

void UiLabel::setText(std::string text, const TextChange& change) {
    // Off the host thread the call is queued with the text moved into the task and returns at
    // once. The comparison and the announcements then run on the host thread.
    if (!onHostThread()) {
        return runOnHost(
            [this, t = std::move(text), change]() mutable { setText(std::move(t), change); });
    }
    if (text == text_) return;
    // The old text is kept for the text-replaced announcement that follows.
    const std::string old = std::exchange(text_, std::move(text));
    announceName(*this);
    announceTextReplaced(*this, 0, old, text_);
    if (change.animate) {
        setAnimation(change.frames, change.intervalMs);
        setAnimationType(change.animationType);
    } else {
        // A change without animation clears any frames and interval left by an earlier animated
        // change.
        setAnimation(0, 0);
    }
    update();
}

std::string UiLabel::text() const {
    return callOnHost<std::string>([this] { return text_; });
}

LabelOptions UiLabel::options() const {
    return callOnHost<LabelOptions>([this] { return options_; });
}

void UiLabel::setOptions(const LabelOptions& options) {
    if (!onHostThread()) return runOnHost([this, options] { setOptions(options); });
    options_ = options;
    // The options may name another font, so the font fields are set again.
    applyFont();
    update();
}

void UiLabel::setTextColour(Colour colour) {
    if (!onHostThread()) return runOnHost([this, colour] { setTextColour(colour); });
    if (colour == options_.textColour) return;
    options_.textColour = colour;
    update();
}

void UiLabel::onPaint(Painter& painter) {
    const SizeF box{static_cast<float>(surface().width()), static_cast<float>(surface().height())};
    const RectF whole{0, 0, box.width, box.height};
    // Any other gradientMode, including the default -1, skips the fill. The value is cast straight
    // to GradientDirection.
    if (options_.gradientMode >= 0 && options_.gradientMode <= 3) {
        painter.fillGradient(whole, options_.gradientFrom, options_.gradientTo,
                             static_cast<GradientDirection>(options_.gradientMode));
    }
    if (options_.borderColour) painter.strokeRect(whole, *options_.borderColour);
    drawnColour_ = options_.textColour;
    // Auto-contrast needs a host to sample. Without one, the configured colour is used.
    if (options_.autoContrast && host()) {
        drawnColour_ = contrastingColour(*host(), rect(), options_.textColour);
    }
    if (text_.empty()) return;
    // Rounded so that layout works in whole pixels: a 101.6-wide box gives round(97.6) = 98.
    const SizeF inner{std::round(box.width - 2 * kTextInset),
                      std::round(box.height - 2 * kTextInset)};
    const TextLayout layout(text_, font(), stringFormat().handle(), inner);
    drawControlText(painter, layout, {kTextInset, kTextInset}, drawnColour_, options_.glow,
                    options_.glowColour);
}

void UiLabel::describeFields(JsonWriter& writer) const {
    writer.key("textColour");
    // This is 0 until the first paint.
    writer.writeInt64(drawnColour_);
}

}  // namespace qm
