#pragma once

// UiScrollBar: the kit's thin scroll bar (10 pixels across): two arrows, a track and a thumb
// in translucent black. With auto-hide (the default) only a faint thumb shows until the mouse
// is over the bar. It takes presses but never the focus; lists and multi-line edits make
// their own as children and scroll their content from its handler.

#include <functional>

#include "ui/control.h"

namespace qm {

enum ScrollOrientation : int { kScrollHorizontal = 1, kScrollVertical = 2 };

// Parts of the bar (pressedPart, hoverPart).
enum ScrollPart : int {
    kPartNone = 0,
    kPartFirstArrow = 1,   // left or up
    kPartSecondArrow = 2,  // right or down
    kPartThumb = 3,
    kPartTrack = 4,
};

struct ScrollBarOptions {
    std::optional<int> position{};  // none: the minimum
    int minimum = 0;
    int maximum = 100;
    int page = 10;             // kept for callers; the bar itself does not use it
    int step = 1;              // positions per arrow step (lists: a row, edits: a line)
    bool liveTracking = true;  // the handler runs on every move of a dragged thumb
    int orientation = kScrollHorizontal;
    bool autoHide = true;
    bool visible = true;
};

class UiScrollBar : public UiControl {
  public:
    // Runs when the user changed the position: (parent control or null, position).
    using Handler = std::function<void(UiControl* parent, int position)>;

    // A pressed arrow steps at once, again after the delay while held, then every interval.
    static constexpr std::chrono::milliseconds kRepeatDelay{300};
    static constexpr std::chrono::milliseconds kRepeatInterval{50};
    // The thumb is never shorter than this many pixels.
    static constexpr int kMinimumThumb = 30;

    [[nodiscard]] bool create(UiParent parent, float x, float y, float width, float height,
                              const ScrollBarOptions& options = {});

    // Any thread. Setting the position repaints but does not run the handler.
    [[nodiscard]] int position() const;
    void setPosition(int position);  // clamped into [minimum, maximum]
    [[nodiscard]] int minimum() const;
    void setMinimum(int minimum);
    [[nodiscard]] int maximum() const;
    void setMaximum(int maximum);
    [[nodiscard]] int step() const;
    void setStep(int step);
    [[nodiscard]] int page() const;
    void setPage(int page);
    void setLiveTracking(bool live);
    void setAutoHide(bool autoHide);
    void setHandler(Handler handler);

    // ---- geometry (control coordinates; host thread) ----
    [[nodiscard]] int thumbLength() const { return thumbLength_; }
    [[nodiscard]] float thumbStart() const;
    // The position for a thumb starting at pixel p along the axis.
    [[nodiscard]] int positionFromPixel(float p) const;
    [[nodiscard]] RectF trackRect() const { return trackRect_; }
    [[nodiscard]] RectF thumbRect() const;
    [[nodiscard]] RectF firstArrowRect() const { return firstArrowRect_; }
    [[nodiscard]] RectF secondArrowRect() const { return secondArrowRect_; }
    [[nodiscard]] int pressedPart() const { return pressedPart_; }
    [[nodiscard]] int hoverPart() const { return hoverPart_; }
    // True while the full look shows (arrows, track and thumb), false for the faint thumb.
    [[nodiscard]] bool fullLook() const { return fullLook_; }
    [[nodiscard]] int visualState() const override { return fullLook_ ? 1 : 0; }

  protected:
    void onCreate() override;
    void onPaint(Painter& painter) override;
    void onResized(float width, float height) override;
    LResult onMouse(MessageId msg, Point at, WParam keys) override;
    void onMouseEnter() override;
    void onMouseLeave() override;
    void onTimer(int slot) override;
    [[nodiscard]] bool queryPress() const override { return true; }
    void describeFields(JsonWriter& writer) const override;
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override {
        return AccessibleRole::scrollBar;
    }
    [[nodiscard]] std::string accessibleNameOf() const override { return {}; }
    [[nodiscard]] std::unique_ptr<AccessibleValue> makeAccessibleValue() override;

  private:
    friend class ScrollBarValue;

    enum PaintEvent { kPaintOrLeave = 0, kEnterOrMove = 1, kPress = 2 };

    void layout(float width, float height);
    void updateThumbLength();
    [[nodiscard]] int computeThumbLength() const;
    [[nodiscard]] float trackStart() const;
    [[nodiscard]] float trackLength() const;
    [[nodiscard]] float along(PointF p) const;
    [[nodiscard]] int partAt(PointF local) const;
    void paintState(PaintEvent event, PointF local);
    void notify();
    // One step of the pressed arrow; false when it reached the end (the repeat stops).
    bool stepArrow();
    void drawArrow(Painter& painter, const RectF& box, bool first, bool highlighted) const;

    int minimum_ = 0;
    int maximum_ = 100;
    int page_ = 10;
    int step_ = 1;
    bool liveTracking_ = true;
    int orientation_ = kScrollHorizontal;
    int pressedPart_ = kPartNone;
    bool autoHide_ = true;
    int position_ = 0;
    int thumbLength_ = 0;
    float dragOffset_ = 0;
    RectF trackRect_;
    RectF firstArrowRect_;
    RectF secondArrowRect_;
    Handler handler_;
    int hoverPart_ = kPartNone;
    bool fullLook_ = false;
};

}  // namespace qm
