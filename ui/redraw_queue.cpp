/*
 * Turns the host's dirty rectangles into pixels: invalidate merges a rectangle into a deque, then
 * either drains it at once or posts one kKitRedrawRect message, and process drains it. Draining
 * first repaints every control surface marked needsPaint_. Then, for each rectangle, it copies the
 * host background into the back buffer and draws the control tree over it, clipped to that
 * rectangle.
 */
#include "ui/redraw_queue.h"

#include <algorithm>

#include "ui/control.h"
#include "ui/host.h"

namespace qm {
namespace {

bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

// Strict comparisons: a control that only touches the dirty rectangle's edge is not drawn for it.
bool meets(const RectF& a, const Rect& b) {
    return a.x < static_cast<float>(b.right()) && a.right() > static_cast<float>(b.x) &&
           a.y < static_cast<float>(b.bottom()) && a.bottom() > static_cast<float>(b.y);
}

}  // namespace

// Keeps nested rectangles out of the queue. With {0,0,100,100} queued, {10,10,20,20} adds nothing,
// while {0,0,200,200} replaces it. Overlapping rectangles that do not nest both stay. Mode 1
// drains the queue even when nothing was added.
void RedrawQueue::invalidate(const Rect& rect, int mode) {
    if (rect.empty()) return;
    const bool covered = std::any_of(entries_.begin(), entries_.end(),
                                     [&](const Rect& e) { return contains(e, rect); });
    if (!covered) {
        std::erase_if(entries_, [&](const Rect& e) { return contains(rect, e); });
        if (mode == 2) {
            entries_.push_front(rect);
        } else {
            entries_.push_back(rect);
        }
    }
    if (mode == 1) {
        process();
        return;
    }
    if (!posted_ && host_.hwnd_) {
        posted_ = true;
        postMessage(host_.hwnd_, kKitRedrawRect, 0, 0);
    }
}

void RedrawQueue::clear() {
    entries_.clear();
}

// Does nothing while already draining, while the host is busy or while it has no window; the
// entries then stay queued.
void RedrawQueue::process() {
    if (working_ || host_.busy_ || !host_.hwnd_) return;
    working_ = true;
    bool composedAny = false;
    // Controls paint their surfaces first, so that several changes cost one paint.
    paintDirtySurfaces(host_.firstControl_);
    while (!entries_.empty()) {
        const Rect r = entries_.front();
        entries_.pop_front();
        compose(r);
        composedAny = true;
        if (!host_.layered()) host_.present(r);
    }
    working_ = false;
    if (composedAny && host_.layered()) host_.present();
}

void RedrawQueue::paintDirtySurfaces(UiControl* first) {
    for (UiControl* c = first; c; c = c->nextSibling_) {
        if (c->needsPaint_) c->paintIfNeeded();
        if (c->firstChild_) paintDirtySurfaces(c->firstChild_);
    }
}

void RedrawQueue::compose(const Rect& rect) {
    const Rect r = intersectRects(rect, host_.back_.bounds());
    if (r.empty() || !host_.backPainter_) return;
    host_.back_.copyRect(host_.background_, host_.back_.toPixels(r));
    Painter& painter = *host_.backPainter_;
    {
        PainterSave save(painter);
        painter.clipRect(RectF(r));
        composeControls(painter, host_.firstControl_, r);
    }
    ++composed_;
}

// Later siblings cover earlier ones. A hidden control, or one outside the dirty rectangle, is
// skipped together with its whole subtree.
void RedrawQueue::composeControls(Painter& painter, UiControl* first, const Rect& dirty) {
    for (UiControl* c = first; c; c = c->nextSibling_) {
        if (!c->visible_ || !meets(c->rect_, dirty)) continue;
        drawControl(painter, *c);
        if (c->firstChild_) {
            PainterSave save(painter);
            painter.clipRect(c->rect_);
            composeControls(painter, c->firstChild_, dirty);
        }
    }
}

// alpha_ (0 to 255) becomes a 0 to 1 factor. A disabled control that answers kKitQueryDisabledLook
// with -1 is drawn at half of it.
void RedrawQueue::drawControl(Painter& painter, UiControl& c) {
    float alpha = static_cast<float>(c.alpha_) / 255.0f;
    if (c.disabled_ && c.handleMessage(kKitQueryDisabledLook, 0, 0) == -1) alpha *= 0.5f;
    if (alpha <= 0) return;
    const RectF& r = c.rect_;
    const PointF at{r.x, r.y};
    const bool animating = c.animationRunning_ && c.animationFrame_ < c.animationFrames_ &&
                           !c.previousSurface_.empty();
    if (!animating) {
        painter.drawImage(c.surface_, at, alpha);
        return;
    }
    if (c.animateFrame(painter, r, c.animationFrame_)) return;
    const float t = static_cast<float>(c.animationFrame_) / static_cast<float>(c.animationFrames_);
    if (c.animationType_ < 1 || c.animationType_ > 4) {
        painter.drawImage(c.previousSurface_, at, alpha * (1 - t));
        painter.drawImage(c.surface_, at, alpha * t);
        return;
    }
    // Slides: the old look leaves and the new one follows it in.
    PainterSave save(painter);
    painter.clipRect(r);
    // With type 1, height 20 and t 0.25, the old surface is drawn 5 up and the new one 15 below
    // the top; at t 1 the new one sits in place. Types 3 and 4 do the same sideways.
    const bool vertical = c.animationType_ <= 2;
    const float extent = vertical ? r.height : r.width;
    const float offset = extent * t;
    const float sign = (c.animationType_ == 1 || c.animationType_ == 3) ? -1.0f : 1.0f;
    const float oldShift = sign * offset;
    const float newShift = oldShift - sign * extent;
    const auto shifted = [&](float s) {
        return vertical ? PointF{r.x, r.y + s} : PointF{r.x + s, r.y};
    };
    painter.drawImage(c.previousSurface_, shifted(oldShift), alpha);
    painter.drawImage(c.surface_, shifted(newShift), alpha);
}

}  // namespace qm
