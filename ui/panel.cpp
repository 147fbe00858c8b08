/*
 * Draws a group frame with a caption. create stores the caption and options and makes a panel
 * control that never takes the focus. text() reads through callOnHost, and each setter called from
 * another thread re-runs itself on the host thread, then repaints. onPaint fills and strokes a
 * rounded or square outline whose top edge runs through the caption, with the caption's place
 * clipped out of it.
 */
#include "ui/panel.h"

#include <cmath>

#include "ui/text_drawing.h"

namespace qm {
namespace {

constexpr float kCaptionX = 8;
constexpr float kCaptionPadding = 3;

}  // namespace

bool UiPanel::create(UiParent parent, float x, float y, float width, float height, std::string text,
                     const PanelOptions& options) {
    text_ = std::move(text);
    options_ = options;
    setFontFields(controlFont(options.font));
    ControlOptions base;
    base.visible = options.visible;
    base.focusable = false;
    return createControl(parent, {x, y, width, height}, kKindPanel, base);
}

std::string UiPanel::text() const {
    return callOnHost<std::string>([this] { return text_; });
}

void UiPanel::setText(std::string text) {
    if (!onHostThread()) {
        return runOnHost([this, t = std::move(text)]() mutable { setText(std::move(t)); });
    }
    // An equal text skips the repaint.
    if (text == text_) return;
    text_ = std::move(text);
    update();
}

void UiPanel::setTextColour(Colour colour) {
    if (!onHostThread()) return runOnHost([this, colour] { setTextColour(colour); });
    options_.textColour = colour;
    update();
}

void UiPanel::setBorderColour(Colour colour) {
    if (!onHostThread()) return runOnHost([this, colour] { setBorderColour(colour); });
    options_.borderColour = colour;
    update();
}

void UiPanel::onPaint(Painter& painter) {
    const SizeF box = size();
    const TextLayout caption(text_, font(), {.alignment = TextAlign::near}, {});
    // An empty caption measures zero, so the frame starts at the top and no gap is clipped.
    const SizeF textSize = text_.empty() ? SizeF{} : caption.size();
    // The top edge runs through the middle of the caption.
    const float top = std::floor(textSize.height / 2);
    // For a caption 17 high, top is 8 and the frame spans y 8 to the bottom.
    const RectF frame{0, top, box.width, box.height - top};
    const float radius = options_.rounded ? 6.0f : 0.0f;
    if (options_.fillColour) painter.fillRoundRect(frame, radius, *options_.fillColour);
    const float captionX =
        options_.centredCaption ? std::floor((box.width - textSize.width) / 2) : kCaptionX;
    {
        PainterSave save(painter);
        if (!text_.empty()) {
            // Clip the caption's place out of the outline.
            const Rect gap{static_cast<int>(captionX - kCaptionPadding), 0,
                           static_cast<int>(textSize.width + 2 * kCaptionPadding),
                           static_cast<int>(std::ceil(textSize.height))};
            const int w = static_cast<int>(std::ceil(box.width));
            const int h = static_cast<int>(std::ceil(box.height));
            // The three rects cover everything except the gap (left of it, right of it and below
            // it), so the outline loses only the part behind the caption.
            const Rect parts[] = {{0, 0, gap.x, h},
                                  {gap.right(), 0, w - gap.right(), h},
                                  {gap.x, gap.bottom(), gap.width, h - gap.bottom()}};
            painter.clipRegion(parts);
        }
        painter.strokeRoundRect(frame, radius, options_.borderColour);
    }
    // Drawn after the save ends, so the caption itself is not clipped.
    if (!text_.empty()) caption.draw(painter, {captionX, 0}, options_.textColour);
}

}  // namespace qm
