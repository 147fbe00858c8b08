/*
 * Implements the thin scroll bar. create and the setters store the range, step and position, and
 * layout derives the arrow, track and thumb rectangles from the control size. thumbStart and
 * positionFromPixel convert between positions and pixels along the track. Mouse input sets
 * pressedPart_, hoverPart_ and fullLook_ through paintState, drags the thumb, and steps from the
 * arrows with a timer that repeats while they are held. The handler runs through notify only for
 * changes the user makes (arrows, thumb or the accessible value), and setters called off the host
 * thread are rerouted to it first.
 */
#include "ui/scroll_bar.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "json/json.h"
#include "ui/control_accessible.h"

namespace qm {
namespace {

// Timer slot for the arrow repeat; kFadeFrames frames of kFrameMs each make up the enter and leave
// fade.
constexpr int kRepeatSlot = 0;
constexpr int kFadeFrames = 5;
constexpr int kFrameMs = 60;
constexpr float kArrowLength = 9;
constexpr float kThickness = 10;
constexpr float kPartRadius = 6;
constexpr float kArrowHighlightRadius = 4;

constexpr Colour black(int alpha) {
    return colourFromArgb(static_cast<std::uint8_t>(alpha), 0, 0, 0);
}

// Half-open on the right and bottom, so a point on a shared edge belongs to one part only.
bool contains(const RectF& r, PointF p) {
    return p.x >= r.x && p.x < r.right() && p.y >= r.y && p.y < r.bottom();
}

}  // namespace

// An inverted range (maximum below minimum) pins the position to the minimum, and any orientation
// other than vertical counts as horizontal. The faint look is used from the start only when
// auto-hide is on.
bool UiScrollBar::create(UiParent parent, float x, float y, float width, float height,
                         const ScrollBarOptions& options) {
    minimum_ = options.minimum;
    maximum_ = options.maximum;
    page_ = options.page;
    step_ = options.step;
    liveTracking_ = options.liveTracking;
    orientation_ = options.orientation == kScrollVertical ? kScrollVertical : kScrollHorizontal;
    autoHide_ = options.autoHide;
    position_ =
        std::clamp(options.position.value_or(minimum_), minimum_, std::max(minimum_, maximum_));
    pressedPart_ = kPartNone;
    hoverPart_ = kPartNone;
    fullLook_ = !autoHide_;
    ControlOptions base;
    base.visible = options.visible;
    base.focusable = false;
    base.animationInterval = kFrameMs;
    return createControl(parent, {x, y, width, height}, kKindScrollBar, base);
}

void UiScrollBar::onCreate() {
    layout(static_cast<float>(surface().width()), static_cast<float>(surface().height()));
}

void UiScrollBar::onResized(float width, float height) {
    layout(width, height);
}

// ---- geometry ----

void UiScrollBar::layout(float w, float h) {
    // Arrows sit at both ends of the axis; the track starts kThickness in from each end and is
    // inset by one pixel across it.
    if (orientation_ == kScrollHorizontal) {
        firstArrowRect_ = {0, 0, kArrowLength, kThickness};
        secondArrowRect_ = {w - kArrowLength, 0, kArrowLength, kThickness};
        trackRect_ = {kThickness, 1, w - 2 * kThickness, kThickness - 2};
    } else {
        firstArrowRect_ = {0, 0, kThickness, kArrowLength};
        secondArrowRect_ = {0, h - kArrowLength, kThickness, kArrowLength};
        trackRect_ = {1, kThickness, kThickness - 2, h - 2 * kThickness};
    }
    // Nothing to scroll shows no thumb, whichever of the two computed it last.
    updateThumbLength();
}

// The thumb shrinks as the range grows. With an 80-pixel track and maximum 100, 80*80/180 gives
// 35.5, truncated to 35; with maximum 1000 it would be 5, raised to kMinimumThumb.
int UiScrollBar::computeThumbLength() const {
    const double length = trackLength();
    const double thumb = std::trunc(length * length / (length + maximum_));
    return std::max(kMinimumThumb, static_cast<int>(thumb));
}

void UiScrollBar::updateThumbLength() {
    thumbLength_ = maximum_ <= 0 ? 0 : computeThumbLength();
}

float UiScrollBar::trackStart() const {
    return orientation_ == kScrollHorizontal ? trackRect_.x : trackRect_.y;
}

float UiScrollBar::trackLength() const {
    return orientation_ == kScrollHorizontal ? trackRect_.width : trackRect_.height;
}

float UiScrollBar::along(PointF p) const {
    return orientation_ == kScrollHorizontal ? p.x : p.y;
}

float UiScrollBar::thumbStart() const {
    const double start = trackStart();
    // Also when there is no range to divide by.
    if (position_ <= minimum_ || maximum_ <= minimum_) return static_cast<float>(start);
    // room is how far the thumb's start can travel. With track start 10, track length 80, thumb 35
    // and range 0 to 100, position 50 starts the thumb at 10 + 50*45/100 = 32.5.
    const double room = double{trackLength()} - thumbLength_;
    return static_cast<float>(start + (position_ - minimum_) * room / (maximum_ - minimum_));
}

RectF UiScrollBar::thumbRect() const {
    const float start = thumbStart();
    const auto t = static_cast<float>(thumbLength_);
    return orientation_ == kScrollHorizontal ? RectF{start, trackRect_.y, t, trackRect_.height}
                                             : RectF{trackRect_.x, start, trackRect_.width, t};
}

// The inverse of thumbStart, truncated. With the same numbers, pixel 32.5 gives 50, anything at or
// before 10 gives the minimum, and anything from 55 on gives the maximum.
int UiScrollBar::positionFromPixel(float pixel) const {
    const double p = pixel;
    const double start = trackStart();
    const double room = double{trackLength()} - thumbLength_;
    if (p <= start) return minimum_;
    if (p >= start + room) return maximum_;
    return static_cast<int>(std::trunc((p - start) * (maximum_ - minimum_) / room)) + minimum_;
}

// Arrows are tested first, then the thumb, which lies on the track and so must win over it;
// without a thumb no thumb part is reported.
int UiScrollBar::partAt(PointF local) const {
    if (contains(firstArrowRect_, local)) return kPartFirstArrow;
    if (contains(secondArrowRect_, local)) return kPartSecondArrow;
    if (thumbLength_ > 0 && contains(thumbRect(), local)) return kPartThumb;
    if (contains(trackRect_, local)) return kPartTrack;
    return kPartNone;
}

// ---- properties ----

int UiScrollBar::position() const {
    return callOnHost<int>([this] { return position_; });
}

// Clamped the same way as in create; an unchanged value neither announces nor repaints.
void UiScrollBar::setPosition(int value) {
    if (!onHostThread()) return runOnHost([this, value] { setPosition(value); });
    value = std::clamp(value, minimum_, std::max(minimum_, maximum_));
    if (value == position_) return;
    position_ = value;
    announceValue(*this);
    update();
}

int UiScrollBar::minimum() const {
    return callOnHost<int>([this] { return minimum_; });
}

// Only raises the position to the new minimum; the thumb length is kept, since it depends on the
// track and maximum_ alone.
void UiScrollBar::setMinimum(int value) {
    if (!onHostThread()) return runOnHost([this, value] { setMinimum(value); });
    minimum_ = value;
    position_ = std::max(position_, minimum_);
    update();
}

int UiScrollBar::maximum() const {
    return callOnHost<int>([this] { return maximum_; });
}

// Re-clamps the position and recomputes the thumb, whose length depends on the maximum.
void UiScrollBar::setMaximum(int value) {
    if (!onHostThread()) return runOnHost([this, value] { setMaximum(value); });
    maximum_ = value;
    position_ = std::clamp(position_, minimum_, std::max(minimum_, maximum_));
    updateThumbLength();
    update();
}

int UiScrollBar::step() const {
    return callOnHost<int>([this] { return step_; });
}

void UiScrollBar::setStep(int value) {
    if (!onHostThread()) return runOnHost([this, value] { setStep(value); });
    step_ = value;
}

int UiScrollBar::page() const {
    return callOnHost<int>([this] { return page_; });
}

void UiScrollBar::setPage(int value) {
    if (!onHostThread()) return runOnHost([this, value] { setPage(value); });
    page_ = value;
}

void UiScrollBar::setLiveTracking(bool live) {
    if (!onHostThread()) return runOnHost([this, live] { setLiveTracking(live); });
    liveTracking_ = live;
}

void UiScrollBar::setAutoHide(bool value) {
    if (!onHostThread()) return runOnHost([this, value] { setAutoHide(value); });
    if (value == autoHide_) return;
    autoHide_ = value;
    // Turning auto-hide off shows the full look at once; turning it on keeps the full look while
    // the mouse is over a part or pressing one.
    fullLook_ = !autoHide_ || hoverPart_ != kPartNone || pressedPart_ != kPartNone;
    update();
}

void UiScrollBar::setHandler(Handler handler) {
    if (!onHostThread()) {
        return runOnHost([this, h = std::move(handler)]() mutable { setHandler(std::move(h)); });
    }
    handler_ = std::move(handler);
}

// Nothing runs when there is no thumb (for example with maximum_ 0 or less) or when no handler is
// set.
void UiScrollBar::notify() {
    if (thumbLength_ == 0 || !handler_) return;
    // A copy: the handler may replace itself.
    announceValue(*this);
    const Handler handler = handler_;
    handler(parent(), position_);
}

// The bar's position on the bus; setting it scrolls as dragging the thumb there would.
class ScrollBarValue final : public AccessibleValue {
  public:
    explicit ScrollBarValue(UiScrollBar& bar) : bar_(bar) {}
    double current() override { return bar_.position_; }
    double minimum() override { return bar_.minimum_; }
    double maximum() override { return std::max(bar_.minimum_, bar_.maximum_); }
    double step() override { return bar_.step_; }
    // Unlike setPosition, a changed value here runs notify, so the handler scrolls the content as
    // a drag would. The value is clamped and rounded to the nearest position first.
    bool setCurrent(double value) override {
        const int position = static_cast<int>(std::lround(std::clamp(value, minimum(), maximum())));
        if (position == bar_.position_) return true;
        bar_.position_ = position;
        bar_.update();
        bar_.notify();
        return true;
    }

  private:
    UiScrollBar& bar_;
};

std::unique_ptr<AccessibleValue> UiScrollBar::makeAccessibleValue() {
    return std::make_unique<ScrollBarValue>(*this);
}

// ---- looks ----

void UiScrollBar::paintState(PaintEvent event, PointF local) {
    // A pressed part keeps its highlight while the mouse moves off it. The early return skips the
    // repaint when the hover part and look are unchanged. Leaving with auto-hide drops back to the
    // faint thumb and clears the hover part.
    const int part = pressedPart_ != kPartNone ? pressedPart_ : partAt(local);
    const bool full = event != kPaintOrLeave || !autoHide_;
    if (pressedPart_ == kPartNone && part == hoverPart_ && part != kPartNone && full == fullLook_) {
        return;
    }
    hoverPart_ = event == kPaintOrLeave ? kPartNone : part;
    fullLook_ = full;
    update();
}

void UiScrollBar::drawArrow(Painter& painter, const RectF& box, bool first,
                            bool highlighted) const {
    // Each triangle fits the 9 by 10 arrow box, with its point towards the end that its arrow
    // scrolls to.
    std::vector<PointF> triangle;
    const auto at = [&box](float x, float y) { return PointF{box.x + x, box.y + y}; };
    if (orientation_ == kScrollHorizontal) {
        triangle = first ? std::vector<PointF>{at(2, 4.5f), at(5, 1), at(5, 8)}
                         : std::vector<PointF>{at(6, 4.5f), at(3, 1), at(3, 8)};
    } else {
        triangle = first ? std::vector<PointF>{at(4.5f, 2), at(1, 5), at(8, 5)}
                         : std::vector<PointF>{at(4.5f, 6), at(1, 3), at(8, 3)};
    }
    if (highlighted) {
        painter.strokeRoundRect(box, kArrowHighlightRadius, black(160));
        painter.fillPolygon(triangle, black(160));
        painter.strokePolygon(triangle, black(140));
    } else {
        painter.fillPolygon(triangle, black(100));
        painter.strokePolygon(triangle, black(60));
    }
}

void UiScrollBar::onPaint(Painter& painter) {
    const RectF thumb = thumbRect();
    // The faint look draws only the thumb, lighter than in the full look, with no arrows or track.
    if (!fullLook_) {
        if (thumbLength_ > 0) {
            painter.fillRoundRect(thumb, kPartRadius, black(40));
            painter.strokeRoundRect(thumb, kPartRadius, black(30));
        }
        return;
    }
    const int under = pressedPart_ != kPartNone ? pressedPart_ : hoverPart_;
    // Arrows are highlighted only while there is a thumb to move.
    drawArrow(painter, firstArrowRect_, true, under == kPartFirstArrow && thumbLength_ > 0);
    drawArrow(painter, secondArrowRect_, false, under == kPartSecondArrow && thumbLength_ > 0);
    painter.fillRoundRect(trackRect_, kPartRadius, black(40));
    painter.strokeRoundRect(trackRect_, kPartRadius, black(30));
    if (thumbLength_ > 0) {
        painter.fillRoundRect(thumb, kPartRadius, black(110));
        painter.strokeRoundRect(thumb, kPartRadius, black(80));
    }
}

// ---- input ----

void UiScrollBar::onMouseEnter() {
    setAnimation(kFadeFrames, kFrameMs);
    // A point outside every part, so entering shows the full look with no part highlighted until
    // the first move.
    paintState(kEnterOrMove, {-1, -1});
}

void UiScrollBar::onMouseLeave() {
    setAnimation(kFadeFrames, kFrameMs);
    paintState(kPaintOrLeave, {-1, -1});
}

LResult UiScrollBar::onMouse(MessageId msg, Point at, WParam keys) {
    (void)keys;
    const PointF local = localPoint(at);
    // Only entering and leaving cross-fade; every other change shows at once.
    setAnimation(0, kFrameMs);
    switch (msg) {
        case kMsgMouseMove:
            if (pressedPart_ == kPartThumb) {
                // dragOffset_ keeps the point where the thumb was grabbed under the mouse. With
                // live tracking the handler runs on every changed position; otherwise it runs
                // once, on release.
                const int next = positionFromPixel(along(local) - dragOffset_);
                if (next != position_) {
                    position_ = next;
                    update();
                    if (liveTracking_) notify();
                }
                return 0;
            }
            paintState(kEnterOrMove, local);
            return 0;
        case kMsgLButtonDown: {
            pressedPart_ = partAt(local);
            if (pressedPart_ == kPartThumb) dragOffset_ = along(local) - thumbStart();
            paintState(kPress, local);
            // An arrow steps at once; held, it repeats after a pause.
            if (pressedPart_ == kPartFirstArrow || pressedPart_ == kPartSecondArrow) {
                stepArrow();
                if (pressedPart_ != kPartNone) startTimer(kRepeatSlot, kRepeatDelay);
            }
            return 0;
        }
        case kMsgLButtonUp: {
            const bool wasThumb = pressedPart_ == kPartThumb;
            pressedPart_ = kPartNone;
            stopTimer(kRepeatSlot);
            if (wasThumb && !liveTracking_) notify();
            paintState(kEnterOrMove, local);
            return 0;
        }
        default:
            return -1;
    }
}

void UiScrollBar::onTimer(int slot) {
    if (slot != kRepeatSlot) return;
    // Stops the repeat once the button is up or the press was not on an arrow.
    if (pressedPart_ != kPartFirstArrow && pressedPart_ != kPartSecondArrow) {
        stopTimer(kRepeatSlot);
        return;
    }
    // Each step that leaves room for more arms the slot again, now with the shorter
    // kRepeatInterval.
    if (stepArrow()) startTimer(kRepeatSlot, kRepeatInterval);
}

// more is false when the step lands on or beyond either end, and that stops the repeat. With range
// 0 to 100, step 10 and position 95, the second arrow gives 105, clamped to 100, and returns
// false.
bool UiScrollBar::stepArrow() {
    const int bound = std::max(minimum_, maximum_);
    int next = position_ + (pressedPart_ == kPartFirstArrow ? -step_ : step_);
    const bool more = next > minimum_ && next < bound;
    next = std::clamp(next, minimum_, bound);
    if (!more) stopTimer(kRepeatSlot);
    if (next == position_) return false;
    position_ = next;
    fullLook_ = true;
    update();
    notify();
    return more;
}

// Writes the state as JSON fields, with thumbStart rounded to a whole pixel.
void UiScrollBar::describeFields(JsonWriter& writer) const {
    const auto field = [&writer](const char* key, int value) {
        writer.key(key);
        writer.writeInt(value);
    };
    field("position", position_);
    field("minimum", minimum_);
    field("maximum", maximum_);
    field("thumbLength", thumbLength_);
    field("thumbStart", static_cast<int>(std::lround(thumbStart())));
    field("pressedPart", pressedPart_);
    field("hoverPart", hoverPart_);
    writer.key("fullLook");
    writer.writeBool(fullLook_);
}

}  // namespace qm
