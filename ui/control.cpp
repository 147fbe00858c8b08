/*
 * Implements the base windowless control. Each control sits in an intrusive doubly linked sibling
 * tree under a host and owns an offscreen surface that onPaint fills; composing is left to the
 * host, which the control asks for by invalidating its pixel rectangle. Most public operations
 * first check onHostThread. From another thread they forward themselves through runOnHost (posted)
 * or callOnHost (waits for the result). createControl stores host_ and links the control in;
 * destroy undoes it and clears host_, so created() turns false and the object can be created
 * again. Input enters through deliver, which runs the virtual handleMessage dispatcher and then
 * the event table; update, paintIfNeeded and animationStep tie painting to a timer-driven change
 * animation.
 */
#include "ui/control.h"

#include <algorithm>
#include <cmath>

#include "json/json.h"
#include "ui/control_accessible.h"
#include "ui/host.h"
#include "ui/input_routing.h"

namespace qm {
namespace {

// Slack used by differs when comparing rectangle values: a shift of 1e-8 in every coordinate
// counts as no change, so setRect skips the repaint and the move notice.
constexpr float kRectTolerance = 1e-7f;
// The slot reserved for change animation ticks; timerFired sends it to animationStep instead of
// onTimer.
constexpr int kAnimationSlot = 7;
// Valid slots run from 0 to kSlotCount - 1; startTimer and stopTimer ignore any other slot before
// forwarding.
constexpr int kSlotCount = 8;

// Fractional sizes round up, so a 10.2 by 4.0 rectangle gets an 11 by 4 surface. Menu items always
// get a 1 by 1 surface whatever their rectangle.
Surface surfaceFor(const RectF& rect, int kind) {
    if (kind == kKindMenuItem) return Surface(1, 1);
    const int w = static_cast<int>(std::ceil(rect.width));
    const int h = static_cast<int>(std::ceil(rect.height));
    // At the kit's scale: text and shapes are drawn at the screen's resolution.
    return Surface(w, h, displayScale());
}

bool differs(float a, float b) {
    return std::fabs(a - b) > kRectTolerance;
}

}  // namespace

UiControl::UiControl() = default;

// A control that was never created has no host, so destroy returns at once here.
UiControl::~UiControl() {
    destroy();
}

WindowHandle UiControl::hwnd() const {
    UiHost* h = host();
    // Not created: an empty handle.
    return h ? h->hwnd() : WindowHandle{};
}

bool UiControl::onHostThread() const {
    UiHost* h = host();
    // With no host there is no thread to forward to, so callers count as being on it and fields
    // are used directly.
    return !h || h->onHostThread();
}

void UiControl::runOnHost(std::function<void()> fn) {
    UiHost* h = host();
    if (!h || h->onHostThread()) {
        fn();
        return;
    }
    // Posted with this control as owner, the same owner that destroy later passes to
    // dropQueuedWork.
    detail::postToHost(h, this, std::move(fn));
}

// ---- create and destroy ----

bool UiControl::createControl(UiParent parent, const RectF& rect, int kind,
                              const ControlOptions& options) {
    // A parent control that is not created has no host, so creation under it returns false.
    UiHost* target = parent.control ? parent.control->host() : hostOf(parent.window);
    if (!target) return false;
    if (!target->onHostThread()) {
        bool ok = false;
        // The whole create runs on the host thread and this call waits; that wait is what lets
        // `ok` be captured by reference.
        detail::callOnHostThread(target, this,
                                 [&] { ok = createControl(parent, rect, kind, options); });
        return ok;
    }
    // Creating an already created control destroys it and its children first, so create also
    // serves as re-create.
    if (created()) destroy();
    kind_ = kind;
    visible_ = options.visible;
    focusable_ = options.focusable;
    cursor_ = options.cursor;
    alpha_ = 255;
    paintLocks_ = 0;
    disabled_ = false;
    tooltipText_.clear();
    tag_.clear();
    animationInterval_ = options.animationInterval;
    animationFrames_ = options.animationFrames;
    animationType_ = options.animationType;
    animationFrame_ = 0;
    animationRunning_ = false;
    // A font set before creation is kept; only an unset family takes the kit default.
    if (font_.family.empty()) font_ = kit().defaultFont;
    rect_ = rect;
    oldRect_ = rect;
    surface_ = surfaceFor(rect, kind);
    // Stored with release after the fields are set, so another thread that sees created() through
    // the acquire load also sees them.
    host_.store(target, std::memory_order_release);
    if (parent.control) {
        // Appended as the last child, which is the front position in the z order.
        linkUnder(parent.control);
    } else {
        target->linkTopLevel(this);
    }
    handleMessage(kMsgCreate, 0, 0);
    onCreate();
    // Any update() asked for during onCreate is cleared here, because the surface is painted
    // directly on the next line.
    needsPaint_ = false;
    repaintSurface();
    redraw();
    // Told once the caller has set the control up (columns, name, role): the bridge makes a
    // new child's object when it hears of it, with the interfaces the control has then.
    if (visible_ && accessibleNodesWanted()) {
        target->post(this, [this] {
            // Re-checked when the task runs, because the control may have been destroyed or hidden
            // before then.
            if (UiHost* h = host(); h && visible_) announceChildrenChanged(*h, parent_);
        });
    }
    return true;
}

void UiControl::destroy() {
    UiHost* h = host();
    if (!h) return;
    if (!h->onHostThread()) {
        detail::callOnHostThread(h, this, [this] { destroy(); });
        return;
    }
    // visible_ is cleared before onDestroy and the children's teardown; wasVisible alone decides
    // whether the bus and the screen are told.
    const bool wasVisible = visible_;
    visible_ = false;
    onDestroy();
    // Children go from last to first: each child's destroy unlinks it, which moves lastChild_ back
    // until it is null.
    while (lastChild_) {
        UiControl* child = lastChild_;
        child->destroy();
        if (lastChild_ == child) child->unlink();  // a child that would not go
    }
    // From here the host, the accessibility ties and the tree forget the control in turn. host_ is
    // cleared last, so host() stays usable for every step.
    handleMessage(kMsgDestroy, 0, 0);
    h->forgetControl(this);
    forgetAccessibleTies(*this);
    dropAccessibleNode();
    UiControl* const parent = parent_;
    unlink();
    if (wasVisible) announceChildrenChanged(*h, parent);
    h->dropQueuedWork(this);
    // The old area is invalidated so whatever lies beneath shows again.
    if (wasVisible) h->invalidate(pixelBounds(rect_));
    clearFields();
    host_.store(nullptr, std::memory_order_release);
}

// Resets the links and per-create state. rect_, font_, alpha_, cursor_, focusable_, paintCount_
// and the accessible settings survive until the next create.
void UiControl::clearFields() {
    parent_ = firstChild_ = lastChild_ = previousSibling_ = nextSibling_ = nullptr;
    surface_ = Surface();
    previousSurface_ = Surface();
    eventTable_.clear();
    tooltipText_.clear();
    tag_.clear();
    needsPaint_ = false;
    animationRunning_ = false;
    animationFrame_ = 0;
    kind_ = kKindNone;
    disabled_ = false;
    paintLocks_ = 0;
}

// ---- tree ----

void UiControl::linkUnder(UiControl* parent) {
    parent_ = parent;
    previousSibling_ = parent->lastChild_;
    nextSibling_ = nullptr;
    if (parent->lastChild_) {
        parent->lastChild_->nextSibling_ = this;
    } else {
        parent->firstChild_ = this;
    }
    parent->lastChild_ = this;
}

// A top-level control is removed through the host's own list; a child fixes the parent's first or
// last pointer when it held one of those ends.
void UiControl::unlink() {
    UiHost* h = host();
    if (!h) return;
    if (!h->onHostThread()) return runOnHost([this] { unlink(); });
    if (parent_) {
        if (parent_->firstChild_ == this) parent_->firstChild_ = nextSibling_;
        if (parent_->lastChild_ == this) parent_->lastChild_ = previousSibling_;
    } else {
        h->unlinkTopLevel(this);
    }
    if (previousSibling_) previousSibling_->nextSibling_ = nextSibling_;
    if (nextSibling_) nextSibling_->previousSibling_ = previousSibling_;
    previousSibling_ = nextSibling_ = nullptr;
    parent_ = nullptr;
}

void UiControl::setParent(UiControl* parent) {
    UiHost* h = host();
    if (!h) return;
    if (!h->onHostThread()) return runOnHost([this, parent] { setParent(parent); });
    // Moving under itself or under a control of another host is ignored.
    if (parent == this || (parent && parent->host() != h)) return;
    // No cycles: the new parent must not lie below this control.
    for (UiControl* p = parent; p; p = p->parent_) {
        if (p == this) return;
    }
    unlink();
    if (parent) {
        linkUnder(parent);
    } else {
        h->linkTopLevel(this);
    }
    redraw();
}

void UiControl::setZOrder(int position) {
    UiHost* h = host();
    if (!h) return;
    if (!h->onHostThread()) return runOnHost([this, position] { setZOrder(position); });
    UiControl* parent = parent_;
    unlink();
    // Any position other than 2 sends the control to the back.
    if (position == 2) {
        if (parent) {
            linkUnder(parent);
        } else {
            h->linkTopLevel(this);
        }
    } else {
        // Puts the control at the head of its sibling list, which is the back.
        parent_ = parent;
        // References to either the parent's or the host's end pointers, so one path serves
        // children and top-level controls alike.
        UiControl*& first = parent ? parent->firstChild_ : h->firstControl_;
        UiControl*& last = parent ? parent->lastChild_ : h->lastControl_;
        nextSibling_ = first;
        previousSibling_ = nullptr;
        if (first) first->previousSibling_ = this;
        first = this;
        // When the list was empty, the control is also its last entry.
        if (!last) last = this;
    }
    redraw();
}

// ---- geometry ----

RectF UiControl::rect() const {
    if (!onHostThread()) return callOnHost<RectF>([this] { return rect_; });
    return rect_;
}

SizeF UiControl::size() const {
    const RectF r = rect();
    return {r.width, r.height};
}

// No thread check and no forwarding: it reads rect_ directly, as host-thread input handling does.
// Example: window point (110, 45) on a control at (100, 40) gives (10, 5).
PointF UiControl::localPoint(Point windowPoint) const {
    return {static_cast<float>(windowPoint.x) - rect_.x,
            static_cast<float>(windowPoint.y) - rect_.y};
}

void UiControl::setRect(const RectF& r) {
    setRect(r.x, r.y, r.width, r.height);
}

void UiControl::setRect(std::optional<float> x, std::optional<float> y, std::optional<float> width,
                        std::optional<float> height) {
    if (!onHostThread()) return runOnHost([=, this] { setRect(x, y, width, height); });
    // Missing values keep their current ones.
    const RectF next{x.value_or(rect_.x), y.value_or(rect_.y), width.value_or(rect_.width),
                     height.value_or(rect_.height)};
    if (!differs(next.x, rect_.x) && !differs(next.y, rect_.y) &&
        !differs(next.width, rect_.width) && !differs(next.height, rect_.height)) {
        // No change beyond the tolerance: even oldRect_ stays as it was.
        return;
    }
    oldRect_ = rect_;
    rect_ = next;
    // Children keep their offsets inside the parent even before creation. Example: the parent
    // moves from x 10 to 25, so every descendant's x grows by 15.
    moveChildrenBy(next.x - oldRect_.x, next.y - oldRect_.y);
    // Not created: only the fields change.
    if (!created()) return;
    const bool resized =
        differs(next.width, oldRect_.width) || differs(next.height, oldRect_.height);
    // Menu items keep their 1 by 1 surface. A resize replaces the surface and drops any
    // animation's old look.
    if (resized && kind_ != kKindMenuItem) {
        surface_ = surfaceFor(next, kind_);
        previousSurface_ = Surface();
        handleMessage(kKitResized, static_cast<WParam>(next.width),
                      static_cast<LParam>(next.height));
        // Painted now, not through the queue, so the surface already has its new size when the
        // host hears of the move.
        needsPaint_ = false;
        repaintSurface();
    }
    // The host gets both the old and the new area.
    host()->controlMoved(this, oldRect_);
    handleMessage(kKitMoveDone, 0, 1);
}

void UiControl::moveChildrenBy(float dx, float dy) {
    // Zero delta, as with a pure resize, leaves the children untouched.
    if (dx == 0 && dy == 0) return;
    for (UiControl* c = firstChild_; c; c = c->nextSibling_) {
        // Each child's oldRect_ is set as well, and no child is redrawn on its own.
        c->oldRect_ = c->rect_;
        c->rect_.x += dx;
        c->rect_.y += dy;
        c->moveChildrenBy(dx, dy);
    }
}

// ---- state ----

bool UiControl::visible() const {
    if (!onHostThread()) return callOnHost<bool>([this] { return visible_; });
    return visible_;
}

void UiControl::setVisible(bool value) {
    if (!onHostThread()) return runOnHost([this, value] { setVisible(value); });
    // Setting the same value does nothing: no announcement, message or redraw.
    if (value == visible_) return;
    visible_ = value;
    if (!created()) return;
    announceChildrenChanged(*host(), parent_);
    handleMessage(value ? kKitShown : kKitHidden, 0, 0);
    if (!value) host()->input().controlHidden(this);
    // An update asked for while hidden goes through update when shown again; otherwise only the
    // rectangle is recomposed.
    if (value && needsPaint_) {
        update();
    } else {
        redraw();
    }
}

bool UiControl::disabled() const {
    if (!onHostThread()) return callOnHost<bool>([this] { return disabled_; });
    return disabled_;
}

void UiControl::setDisabled(bool value) {
    if (!onHostThread()) return runOnHost([this, value] { setDisabled(value); });
    if (value == disabled_) return;
    disabled_ = value;
    if (!created()) return;
    // The accessible enabled state is the inverse of disabled.
    announceState(*this, kAccessibleEnabled, !value);
    if (value) host()->input().controlDisabled(this);
    // The look changes with disabled (its own look or half alpha), so the surface is repainted.
    update();
}

bool UiControl::focusable() const {
    if (!onHostThread()) return callOnHost<bool>([this] { return focusable_; });
    return focusable_;
}

void UiControl::setFocusable(bool value) {
    if (!onHostThread()) return runOnHost([this, value] { setFocusable(value); });
    // No repaint and no notice; input reads it when asked.
    focusable_ = value;
}

bool UiControl::hasFocus() const {
    if (!onHostThread()) return callOnHost<bool>([this] { return hasFocus(); });
    UiHost* h = host();
    if (!h) return false;
    const LResult answer = const_cast<UiControl*>(this)->handleMessage(kKitQueryFocus, 0, 0);
    // The control procedure may answer for itself: 1 means focused and any other value than -1
    // means not; -1 leaves it to the host's focused control.
    if (answer != -1) return answer == 1;
    return h->focused() == this;
}

void UiControl::setFocus() {
    if (!onHostThread()) return runOnHost([this] { setFocus(); });
    if (UiHost* h = host()) h->setFocusTo(this);
}

int UiControl::alpha() const {
    if (!onHostThread()) return callOnHost<int>([this] { return alpha_; });
    return alpha_;
}

void UiControl::setAlpha(int value) {
    if (!onHostThread()) return runOnHost([this, value] { setAlpha(value); });
    // Example: 300 becomes 255 and -5 becomes 0. A value equal to the current one after clamping
    // does nothing.
    value = std::clamp(value, 0, 255);
    if (value == alpha_) return;
    alpha_ = value;
    if (!created()) return;
    handleMessage(kKitAlphaChanged, static_cast<WParam>(value), 0);
    // Alpha only changes composing, so there is no repaint of the surface.
    redraw();
}

std::optional<SystemCursor> UiControl::cursor() const {
    if (!onHostThread()) {
        return callOnHost<std::optional<SystemCursor>>([this] { return cursor_; });
    }
    return cursor_;
}

void UiControl::setCursor(std::optional<SystemCursor> value) {
    if (!onHostThread()) return runOnHost([this, value] { setCursor(value); });
    cursor_ = value;
}

std::string UiControl::tag() const {
    if (!onHostThread()) return callOnHost<std::string>([this] { return tag_; });
    return tag_;
}

void UiControl::setTag(std::string value) {
    if (!onHostThread()) {
        // The string is moved into the task so it travels to the host thread without a further
        // copy.
        return runOnHost([this, v = std::move(value)]() mutable { setTag(std::move(v)); });
    }
    tag_ = std::move(value);
}

std::string UiControl::tooltip() const {
    if (!onHostThread()) return callOnHost<std::string>([this] { return tooltipText_; });
    return tooltipText_;
}

void UiControl::setTooltip(std::string text, bool updateNow) {
    if (!onHostThread()) {
        return runOnHost([this, t = std::move(text), updateNow]() mutable {
            setTooltip(std::move(t), updateNow);
        });
    }
    // The text is always stored; the host's tooltip changes only with updateNow and only while the
    // pointer is over this control.
    tooltipText_ = std::move(text);
    UiHost* h = host();
    if (updateNow && h && h->hovered() == this) h->updateTooltip(this, tooltipText_);
}

void UiControl::showTooltip(std::string text) {
    if (!onHostThread()) {
        return runOnHost([this, t = std::move(text)]() mutable { showTooltip(std::move(t)); });
    }
    // Shows the text without storing it: tooltipText_ stays as it was.
    if (UiHost* h = host()) h->updateTooltip(this, text);
}

// ---- painting ----

void UiControl::update() {
    if (!onHostThread()) return runOnHost([this] { update(); });
    // The surface is painted when the redraw queue runs, so several changes cost one paint.
    needsPaint_ = true;
    // While locked, the flag waits; unlockPaint picks it up.
    if (paintLocks_ == 0) redraw();
}

void UiControl::paint() {
    if (!onHostThread()) return runOnHost([this] { paint(); });
    // Clearing the flag stops the redraw queue from painting the same change again.
    needsPaint_ = false;
    repaintSurface();
}

void UiControl::redraw() {
    if (!onHostThread()) return runOnHost([this] { redraw(); });
    // Also for a hidden control: its place shows what lies beneath now.
    if (UiHost* h = host()) h->invalidate(pixelBounds(rect_));
}

void UiControl::lockPaint() {
    if (!onHostThread()) return runOnHost([this] { lockPaint(); });
    ++paintLocks_;
}

void UiControl::unlockPaint() {
    if (!onHostThread()) return runOnHost([this] { unlockPaint(); });
    // Extra unlocks below zero are ignored. With nested locks, only the last unlock runs a pending
    // update.
    if (paintLocks_ > 0) --paintLocks_;
    if (paintLocks_ == 0 && needsPaint_) update();
}

void UiControl::repaintSurface() {
    // An empty surface, such as one from a zero-sized rectangle, skips onPaint, and the paint
    // count stays unchanged.
    if (surface_.empty()) return;
    Painter painter(surface_);
    painter.clear();
    ++paintCount_;
    onPaint(painter);
}

void UiControl::paintIfNeeded() {
    // When locked, the flag stays set, so a later unlock still gets the paint.
    if (!needsPaint_ || paintLocks_ > 0 || !created()) return;
    needsPaint_ = false;
    // Animation needs a positive interval and frame count, a visible control and a surface to
    // copy.
    const bool animate =
        animationInterval_ > 0 && animationFrames_ > 0 && visible_ && !surface_.empty();
    if (animate) {
        // Keep the old look for the cross-fade or slide.
        Surface old(surface_.width(), surface_.height(), surface_.scale());
        old.copyRect(surface_, surface_.pixelBounds());
        previousSurface_ = std::move(old);
    }
    repaintSurface();
    if (animate) {
        animationFrame_ = 0;
        animationRunning_ = true;
        // Sent through deliver, so event handlers hear of the start as well as the control
        // procedure.
        deliver(kKitAnimateStart, 0, 0);
        startTimer(kAnimationSlot, std::chrono::milliseconds(animationInterval_));
    }
}

// By default nothing is drawn; the surface stays as repaintSurface cleared it.
void UiControl::onPaint(Painter& painter) {
    (void)painter;
}

void UiControl::onResized(float width, float height) {
    (void)width, (void)height;
}

LResult UiControl::onMouse(MessageId msg, Point at, WParam keys) {
    (void)msg, (void)at, (void)keys;
    return -1;
}

LResult UiControl::onKey(MessageId msg, WParam key, LParam data) {
    (void)msg, (void)key, (void)data;
    return -1;
}

// ---- change animations ----

void UiControl::setAnimation(int frames, int intervalMs) {
    if (!onHostThread()) return runOnHost([=, this] { setAnimation(frames, intervalMs); });
    // Negative values become 0, which turns off animation for later updates but does not stop one
    // already running.
    animationFrames_ = std::max(frames, 0);
    animationInterval_ = std::max(intervalMs, 0);
}

void UiControl::setAnimationType(int type) {
    if (!onHostThread()) return runOnHost([=, this] { setAnimationType(type); });
    animationType_ = type;
}

void UiControl::animationStep() {
    if (!onHostThread()) return runOnHost([this] { animationStep(); });
    // A tick after the animation ended is ignored.
    if (!animationRunning_) return;
    ++animationFrame_;
    // Example: with 4 frames, ticks 1 to 3 recompose in-between looks; tick 4 stops the timer,
    // drops the old look, sends the stop message and recomposes the final one.
    if (animationFrame_ >= animationFrames_) {
        stopTimer(kAnimationSlot);
        previousSurface_ = Surface();
        animationFrame_ = 0;
        animationRunning_ = false;
        deliver(kKitStopAnimation, 0, 0);
    }
    redraw();
}

// ---- events ----

void UiControl::setEventHandler(MessageId code, EventHandler handler) {
    if (!onHostThread()) {
        return runOnHost([this, code, h = std::move(handler)]() mutable {
            setEventHandler(code, std::move(h));
        });
    }
    // One entry per code: replacing keeps its place in the table, a new code is appended. An empty
    // handler stays in the table but hasEventHandler does not count it.
    for (auto& entry : eventTable_) {
        if (entry.first == code) {
            entry.second = std::move(handler);
            return;
        }
    }
    eventTable_.emplace_back(code, std::move(handler));
}

bool UiControl::hasEventHandler(MessageId code) const {
    return std::any_of(eventTable_.begin(), eventTable_.end(),
                       [code](const auto& e) { return e.first == code && e.second; });
}

LResult UiControl::sendEvent(MessageId code, WParam w, LParam l) {
    // Not created: 0 without going to the host thread. It is checked again there, because
    // destruction may come first; 0 is also the fallback when the call fails.
    if (!created()) return 0;
    return callOnHost<LResult>([=, this] { return created() ? deliver(code, w, l) : 0; }, 0);
}

void UiControl::postEvent(MessageId code, WParam w, LParam l) {
    UiHost* h = host();
    if (!h) return;
    // Always posted, even on the host thread, unlike runOnHost.
    detail::postToHost(h, this, [=, this] {
        if (created()) deliver(code, w, l);
    });
}

LResult UiControl::deliver(MessageId msg, WParam w, LParam l) {
    if (!created()) return 0;
    // The control procedure's result is returned whatever the handler does; handler results are
    // dropped. When the procedure destroyed the control, the table is skipped.
    const LResult result = handleMessage(msg, w, l);
    if (eventTable_.empty() || !created()) return result;
    // A double click's press goes to a 515 handler when there is one.
    const bool doubleClick = msg == kMsgLButtonDown && w == kDoubleClickMark;
    auto match = eventTable_.end();
    if (doubleClick) {
        match = std::find_if(eventTable_.begin(), eventTable_.end(),
                             [](const auto& e) { return e.first == kMsgLButtonDblClk; });
    }
    // When there is no double-click handler, the press falls back to its own handler. An entry for
    // kMsgLButtonDblClk never matches a plain message.
    if (match == eventTable_.end()) {
        match = std::find_if(eventTable_.begin(), eventTable_.end(), [msg](const auto& e) {
            return e.first == msg && msg != kMsgLButtonDblClk;
        });
    }
    if (match != eventTable_.end() && match->second) {
        // A copy: the handler may replace itself.
        const EventHandler handler = match->second;
        handler(*this, msg, w, l);
    }
    return result;
}

bool UiControl::takesPress() const {
    if (focusable_) return true;
    // handleMessage is a non-const virtual, hence the cast; the default turns kKitQueryPress into
    // queryPress's answer.
    return const_cast<UiControl*>(this)->handleMessage(kKitQueryPress, 0, 0) != -1;
}

bool UiControl::takesMouse(MessageId msg, WParam w) const {
    if (takesPress() || hasEventHandler(msg)) return true;
    if (msg == kMsgLButtonDown && w == kDoubleClickMark && hasEventHandler(kMsgLButtonDblClk)) {
        return true;
    }
    // Moves matter only for a tooltip, a cursor or enter and leave handlers; otherwise they pass
    // through.
    if (msg == kMsgMouseMove) {
        return !tooltipText_.empty() || cursor_.has_value() || hasEventHandler(kKitMouseEnter) ||
               hasEventHandler(kKitMouseLeave);
    }
    return false;
}

LResult UiControl::handleMessage(MessageId msg, WParam w, LParam l) {
    // The ranges are checked before the switch, so messages in them never reach it. The mouse
    // point is unpacked from lParam in window coordinates.
    if ((msg >= kMsgMouseFirst && msg <= kMsgMouseLast) || msg == kMsgMouseLeave) {
        return onMouse(msg, unpackPoint(l), w);
    }
    if ((msg >= kMsgKeyFirst && msg <= kMsgKeyLast) || msg == kMsgImeChar ||
        msg == kMsgImeComposition) {
        return onKey(msg, w, l);
    }
    switch (msg) {
        case kKitSetFocus:
            // wParam carries the control that lost the focus, as a pointer.
            onFocus(reinterpret_cast<UiControl*>(w));
            return 0;
        case kKitKillFocus:
            onBlur();
            return 0;
        case kKitMouseEnter:
            onMouseEnter();
            return 0;
        case kKitMouseLeave:
            onMouseLeave();
            return 0;
        case kKitClick:
            onClick();
            return 0;
        case kKitResized:
            onResized(static_cast<float>(w), static_cast<float>(l));
            return 0;
        case kKitHidden:
        case kKitShown:
            onShownChanged(msg == kKitShown);
            return 0;
        case kKitQueryPress:
            // 1 takes presses, -1 does not; takesPress compares against -1.
            return queryPress() ? 1 : -1;
        case kKitQueryDisabledLook:
            return queryDisabledLook() ? 1 : -1;
        case kKitQueryFocus:
            // The base has no answer of its own, so hasFocus falls back to the host.
            return -1;
        case kKitAlphaChanged:
            onAlphaChanged(static_cast<int>(w));
            return 0;
        case kKitMoveDone:
            onMoveDone();
            return 0;
        case kKitRepaintState:
            update();
            return 0;
        default:
            return 0;
    }
}

// ---- timers ----

std::uintptr_t UiControl::timerId(int slot) const {
    // The id is the object's address plus the slot, so one control's eight slots get neighbouring
    // ids.
    return reinterpret_cast<std::uintptr_t>(this) + static_cast<std::uintptr_t>(slot);
}

void UiControl::startTimer(int slot, std::chrono::milliseconds interval) {
    if (slot < 0 || slot >= kSlotCount) return;
    if (!onHostThread()) return runOnHost([=, this] { startTimer(slot, interval); });
    if (UiHost* h = host()) h->startControlTimer(this, slot, interval);
}

void UiControl::requestSelectionText(Selection which) {
    if (!onHostThread()) return runOnHost([=, this] { requestSelectionText(which); });
    if (UiHost* h = host()) h->requestSelection(this, which);
}

void UiControl::stopTimer(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    if (!onHostThread()) return runOnHost([=, this] { stopTimer(slot); });
    if (UiHost* h = host()) h->stopControlTimer(this, slot);
}

void UiControl::timerFired(int slot) {
    // The host calls this when a slot's timer fires.
    if (slot == kAnimationSlot) {
        animationStep();
    } else {
        onTimer(slot);
    }
}

// ---- accessibility ----

UiControl::AccessibleSettings& UiControl::accessibleSettings() {
    // Made on first use and not released by clearFields, so settings survive destroy and create.
    if (!accessibleSettings_) accessibleSettings_ = std::make_unique<AccessibleSettings>();
    return *accessibleSettings_;
}

void UiControl::setAccessibleName(std::string name) {
    if (!onHostThread()) {
        return runOnHost(
            [this, n = std::move(name)]() mutable { setAccessibleName(std::move(n)); });
    }
    accessibleSettings().name = std::move(name);
    // The name is announced on every call, even when unchanged.
    announceName(*this);
}

void UiControl::setAccessibleDescription(std::string text) {
    if (!onHostThread()) {
        return runOnHost(
            [this, t = std::move(text)]() mutable { setAccessibleDescription(std::move(t)); });
    }
    std::string& description = accessibleSettings().description;
    // An unchanged description is not announced again.
    if (description == text) return;
    description = std::move(text);
    announceDescription(*this);
}

void UiControl::setAccessibleRole(AccessibleRole role) {
    if (!onHostThread()) return runOnHost([this, role] { setAccessibleRole(role); });
    // A role change is stored without an announcement.
    accessibleSettings().role = role;
}

void UiControl::setAccessibleHidden(bool hidden) {
    if (!onHostThread()) return runOnHost([this, hidden] { setAccessibleHidden(hidden); });
    if (accessibleHidden() == hidden) return;
    accessibleSettings().hidden = hidden;
    // Hiding takes the node out of the bus's tree, so the parent's child list is announced.
    if (UiHost* h = host()) announceChildrenChanged(*h, parent_);
}

bool UiControl::accessibleHidden() const {
    if (!onHostThread()) return callOnHost<bool>([this] { return accessibleHidden(); });
    // Without settings the control is never accessibly hidden.
    return accessibleSettings_ && accessibleSettings_->hidden;
}

AccessibleNodePtr UiControl::accessibleNode() {
    if (!accessible_) {
        // The node is made only when the control is created and the bridge wants nodes; once made
        // it is reused until destroy drops it.
        if (!created() || !accessibleNodesWanted()) return nullptr;
        accessible_ = std::make_shared<ControlAccessible>(*this);
    }
    return accessible_;
}

void UiControl::dropAccessibleNode() {
    if (!accessible_) return;
    // Marked defunct before release, so holders of the shared node can see that the control is
    // gone.
    accessible_->markDefunct();
    accessible_.reset();
}

AccessibleRole UiControl::effectiveAccessibleRole() const {
    if (accessibleSettings_ && accessibleSettings_->role) return *accessibleSettings_->role;
    return accessibleRoleOf();
}

std::string UiControl::effectiveAccessibleName() const {
    if (accessibleSettings_ && !accessibleSettings_->name.empty()) return accessibleSettings_->name;
    return accessibleNameOf();
}

std::string UiControl::accessibleNameOf() const {
    // A mnemonic's "&" is no part of what a reader says.
    return parseHotkeyPrefix(describeText()).text;
}

std::string UiControl::accessibleDescriptionText() const {
    if (accessibleSettings_ && !accessibleSettings_->description.empty()) {
        return accessibleSettings_->description;
    }
    // Without a description of its own, the tooltip text serves as one.
    return tooltipText_;
}

std::uint32_t UiControl::accessibleStateBits() const {
    std::uint32_t bits = accessibleStatesOf();
    bool enabled = true;
    bool showing = true;
    // Enabled and showing need this control and every ancestor: a visible control under a hidden
    // parent reports visible but not showing.
    for (const UiControl* c = this; c; c = c->parent_) {
        enabled = enabled && !c->disabled_;
        showing = showing && c->visible_;
    }
    const UiHost* h = host();
    if (enabled) bits |= kAccessibleEnabled;
    // Caption buttons never report focusable.
    if (focusable_ && kind_ != kKindCaptionButton) bits |= kAccessibleFocusable;
    if (h && h->focused() == this) bits |= kAccessibleFocused;
    if (visible_) bits |= kAccessibleVisible;
    if (showing && h && isWindowVisible(h->hwnd())) bits |= kAccessibleShowing;
    return bits;
}

void UiControl::clickAsUser() {
    UiHost* h = host();
    if (!h) return;
    for (const UiControl* c = this; c; c = c->parent_) {
        // When any control up the chain is hidden or disabled, the click is ignored without
        // notice.
        if (!c->visible_ || c->disabled_) return;
    }
    h->input().click(this);
}

Rect UiControl::screenBounds() const {
    const Rect local = pixelBounds(rect_);
    // The corner is mapped from the host window's client area to the screen; width and height stay
    // as they are.
    const Point corner = clientToScreen(hwnd(), {local.x, local.y});
    return {corner.x, corner.y, local.width, local.height};
}

// ---- describe ----

void UiControl::describe(JsonWriter& w) const {
    const UiHost* h = host();
    w.startObject();
    w.key("kind");
    w.writeInt(kind_);
    w.key("rect");
    w.startArray();
    w.writeDouble(rect_.x);
    w.writeDouble(rect_.y);
    w.writeDouble(rect_.width);
    w.writeDouble(rect_.height);
    w.endArray();
    w.key("text");
    w.writeString(describeText());
    w.key("visible");
    w.writeBool(visible_);
    w.key("disabled");
    w.writeBool(disabled_);
    w.key("focusable");
    w.writeBool(focusable_);
    w.key("focused");
    w.writeBool(h && h->focused() == this);
    w.key("hovered");
    w.writeBool(h && h->hovered() == this);
    w.key("pressed");
    w.writeBool(h && h->pressed() == this);
    w.key("state");
    w.writeInt(visualState());
    w.key("alpha");
    w.writeInt(alpha_);
    w.key("tag");
    w.writeString(tag_);
    w.key("paints");
    w.writeInt(paintCount_);
    w.key("animating");
    w.writeBool(animationRunning_);
    // Subclass fields come after the base fields and before the children, which nest in sibling
    // order.
    describeFields(w);
    w.key("children");
    w.startArray();
    for (const UiControl* c = firstChild_; c; c = c->nextSibling_) c->describe(w);
    w.endArray();
    w.endObject();
}

}  // namespace qm
