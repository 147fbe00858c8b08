#pragma once

// UiControl: the base of every windowless control of the kit.
//
// ---- How to write a control ----
//
//   class UiBadge : public UiControl {
//     public:
//       bool create(UiParent parent, float x, float y, float w, float h, std::string text) {
//           text_ = std::move(text);                    // own fields first ...
//           return createControl(parent, {x, y, w, h}, kKindLabel);  // ... then the base
//       }
//       void setText(std::string text) {                // may be called from any thread
//           if (!onHostThread()) {
//               return runOnHost([this, t = std::move(text)]() mutable { setText(std::move(t)); });
//           }
//           if (text == text_) return;                  // unchanged: no repaint
//           text_ = std::move(text);
//           update();                                   // repaint the surface, recompose
//       }
//     protected:
//       void onPaint(Painter& p) override {             // (0, 0) is the control's corner
//           p.clear();
//           TextLayout(text_, font(), {}, size()).draw(p, {0, 0}, colourFromBgr(0, 210));
//       }
//       LResult onMouse(MessageId msg, Point at, WParam keys) override { ... return 0; }
//       void onClick() override { ... }                 // press+release, Enter, Space, mnemonic
//       bool queryPress() const override { return true; }  // take presses without the focus
//       void describeFields(JsonWriter& w) const override { w.key("extra"); w.writeInt(1); }
//       std::string describeText() const override { return text_; }
//     private:
//       std::string text_;                              // host-thread field
//   };
//
// Rules:
// - Threads. A control's fields belong to its host's thread: painting, input, timers and
//   event handlers run there. A public operation called from another thread forwards itself
//   with runOnHost (a change: posted, returns at once, applied in call order) or callOnHost
//   (a result the caller needs: waits for the host thread, which never waits for workers).
//   Before the control is created (no host) operations work on the fields directly.
// - Painting. onPaint draws the control's whole look into its own surface (premultiplied
//   ARGB of the control's size). Call update() when the look changed: the surface is painted
//   again once, on the host thread, before the host recomposes the control's rectangle
//   (with the change animation when one is set). redraw() only recomposes (e.g. alpha).
// - Input. The host delivers messages through the control procedure handleMessage, whose
//   default calls the typed hooks below; then the event table runs. Mouse points are window
//   coordinates (as the rectangle is); localPoint() makes them the control's own.
//   A control takes presses when it is focusable or queryPress() is true; one that does not
//   and has no event handler for the message lets the mouse through to what lies beneath.
// - Timers: startTimer(slot, interval) runs onTimer(slot) on the host thread; slots 0 to 6
//   are the control's own (7 is the change animation's).
// - Children: create them with this control as parent; their rectangles are window
//   coordinates too and move with the parent. Child objects are owned by their C++ owner
//   (usually the parent's members); the tree links never own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility.h"
#include "platform/painter.h"
#include "platform/surface.h"
#include "platform/text_layout.h"
#include "platform/window.h"
#include "ui/kit.h"

namespace qm {

class ControlAccessible;
class JsonWriter;
class UiControl;
class UiHost;

// Where a control is created: on a host window (top level) or under a control.
struct UiParent {
    WindowHandle window;
    UiControl* control = nullptr;
    UiParent(WindowHandle w) : window(w) {}  // NOLINT: implicit by design
    UiParent(UiControl* c) : control(c) {}   // NOLINT
    UiParent(UiControl& c) : control(&c) {}  // NOLINT
};

// An event handler: (control, code, wParam, lParam); the control's parent is control.parent().
using EventHandler = std::function<LResult(UiControl& control, MessageId code, WParam w, LParam l)>;

// Options of the base create.
struct ControlOptions {
    bool visible = true;
    bool focusable = true;
    std::optional<SystemCursor> cursor{};  // none: the host's cursor
    int animationInterval = 0;             // ms between frames of a change animation; 0: none
    int animationFrames = 0;
    int animationType = 0;  // 0 cross-fade, 1 slide up, 2 down, 3 left, 4 right
};

class UiControl {
  public:
    UiControl();
    virtual ~UiControl();
    UiControl(const UiControl&) = delete;
    UiControl& operator=(const UiControl&) = delete;

    // ---- tree ----
    [[nodiscard]] bool created() const { return host_.load(std::memory_order_acquire) != nullptr; }
    [[nodiscard]] UiHost* host() const { return host_.load(std::memory_order_acquire); }
    [[nodiscard]] WindowHandle hwnd() const;
    [[nodiscard]] UiControl* parent() const { return parent_; }
    [[nodiscard]] UiControl* firstChild() const { return firstChild_; }
    [[nodiscard]] UiControl* lastChild() const { return lastChild_; }
    [[nodiscard]] UiControl* previousSibling() const { return previousSibling_; }
    [[nodiscard]] UiControl* nextSibling() const { return nextSibling_; }
    [[nodiscard]] int kind() const { return kind_; }
    // Moves the control under another parent (null: top level), as the last child.
    void setParent(UiControl* parent);
    // Destroys the control and its children (the objects stay and can be created again).
    void destroy();
    // Removes the control from its sibling list.
    void unlink();

    // ---- geometry ----
    [[nodiscard]] RectF rect() const;
    [[nodiscard]] SizeF size() const;
    void setRect(const RectF& rect);
    // Any of the four; the others keep their values. Nothing happens when none differs by
    // more than 1e-7.
    void setRect(std::optional<float> x, std::optional<float> y, std::optional<float> width,
                 std::optional<float> height);
    [[nodiscard]] float left() const { return rect().x; }
    [[nodiscard]] float top() const { return rect().y; }
    [[nodiscard]] float width() const { return rect().width; }
    [[nodiscard]] float height() const { return rect().height; }
    void setLeft(float v) { setRect(v, std::nullopt, std::nullopt, std::nullopt); }
    void setTop(float v) { setRect(std::nullopt, v, std::nullopt, std::nullopt); }
    void setWidth(float v) { setRect(std::nullopt, std::nullopt, v, std::nullopt); }
    void setHeight(float v) { setRect(std::nullopt, std::nullopt, std::nullopt, v); }
    [[nodiscard]] RectF oldRect() const { return oldRect_; }
    // A window point relative to the control's corner.
    [[nodiscard]] PointF localPoint(Point windowPoint) const;
    // 2: bring to the front (last sibling), else send to the back.
    void setZOrder(int position);

    // ---- state ----
    [[nodiscard]] bool visible() const;
    void setVisible(bool visible);
    [[nodiscard]] bool disabled() const;
    void setDisabled(bool disabled);
    [[nodiscard]] bool focusable() const;
    void setFocusable(bool focusable);
    [[nodiscard]] bool hasFocus() const;
    void setFocus();
    [[nodiscard]] int alpha() const;
    void setAlpha(int alpha);
    [[nodiscard]] std::optional<SystemCursor> cursor() const;
    void setCursor(std::optional<SystemCursor> cursor);
    [[nodiscard]] std::string tag() const;
    void setTag(std::string tag);
    [[nodiscard]] std::string tooltip() const;
    // With update, the host's tooltip follows now.
    void setTooltip(std::string text, bool update = false);
    void showTooltip(std::string text);

    // ---- painting ----
    // The look changed: repaint the surface on the host thread, then recompose the rectangle.
    void update();
    // Repaints the surface now without composing (host thread; forwarded otherwise).
    void paint();
    // Recomposes the rectangle from the current surface.
    void redraw();
    void lockPaint();
    void unlockPaint();
    // How many times onPaint ran (tests count repaints through it).
    [[nodiscard]] int paintCount() const { return paintCount_; }

    // ---- change animations ----
    void setAnimation(int frames, int intervalMs);
    [[nodiscard]] int animationFrames() const { return animationFrames_; }
    [[nodiscard]] int animationInterval() const { return animationInterval_; }
    [[nodiscard]] int animationFrame() const { return animationFrame_; }
    [[nodiscard]] int animationType() const { return animationType_; }
    void setAnimationType(int type);
    [[nodiscard]] bool animating() const { return animationRunning_; }
    // One timer step of a change animation (also called by tests to step it).
    void animationStep();

    // ---- events ----
    // Adds or replaces the handler of `code`; 515 matches a left press with kDoubleClickMark.
    void setEventHandler(MessageId code, EventHandler handler);
    [[nodiscard]] bool hasEventHandler(MessageId code) const;
    // Runs the control procedure (and handlers) on the host thread: send waits and returns
    // its result, post returns at once. 0 when the control has no host.
    LResult sendEvent(MessageId code, WParam w = 0, LParam l = 0);
    void postEvent(MessageId code, WParam w = 0, LParam l = 0);
    // The host's delivery: control procedure, then the event table. Host thread only.
    LResult deliver(MessageId msg, WParam w, LParam l);

    // ---- threads ----
    [[nodiscard]] bool onHostThread() const;
    // Runs fn on the host thread: now when already there (or when there is no host), else
    // posted in order with the control's other forwarded work.
    void runOnHost(std::function<void()> fn);
    // Runs fn on the host thread and returns its result (fallback when the host is gone).
    template <typename R>
    R callOnHost(std::function<R()> fn, R fallback = R{}) const;

    // ---- timers ----
    void startTimer(int slot, std::chrono::milliseconds interval);
    void stopTimer(int slot);
    // The window timer id of a slot (tests send kMsgTimer with it to step a timer).
    [[nodiscard]] std::uintptr_t timerId(int slot) const;

    // ---- clipboard ----
    // Asks for the clipboard's or PRIMARY's text without waiting; onSelectionText gets it on
    // the host thread, unless a later request of this control or its destruction came first.
    void requestSelectionText(Selection which);

    // ---- for the host ----
    [[nodiscard]] const Surface& surface() const { return surface_; }
    [[nodiscard]] const Surface& previousSurface() const { return previousSurface_; }
    [[nodiscard]] bool needsPaint() const { return needsPaint_; }
    // Paints the surface when update() asked for it; starts a change animation when set.
    void paintIfNeeded();
    // Writes this control and its children as a JSON object.
    void describe(JsonWriter& writer) const;
    // Takes a press (focusable or queryPress()).
    [[nodiscard]] bool takesPress() const;
    // Takes this mouse message: a press, or an event handler for it (mouse-through rule).
    [[nodiscard]] bool takesMouse(MessageId msg, WParam w) const;
    // Visual state for describe (and the change animation): 0 normal by default.
    [[nodiscard]] virtual int visualState() const { return 0; }

    // ---- accessibility (ui/control_accessible.h) ----
    // The name the accessibility bus gives the control instead of its own (its text, for most
    // controls; an edit has none of its own); empty: its own.
    void setAccessibleName(std::string name);
    void setAccessibleDescription(std::string text);
    // Another role than the control's own (a list view drawn as a caption reads as a label).
    void setAccessibleRole(AccessibleRole role);
    // A control that only decorates is left out of the bus's tree, with its children.
    void setAccessibleHidden(bool hidden);
    [[nodiscard]] bool accessibleHidden() const;
    // Host thread: the control's node, made now when nodes are wanted (the bridge runs); null
    // otherwise and for a control that is not created.
    [[nodiscard]] AccessibleNodePtr accessibleNode();
    [[nodiscard]] bool hasAccessibleNode() const { return accessible_ != nullptr; }
    // What the node answers (host thread).
    [[nodiscard]] AccessibleRole effectiveAccessibleRole() const;
    [[nodiscard]] std::string effectiveAccessibleName() const;
    [[nodiscard]] std::string accessibleDescriptionText() const;
    [[nodiscard]] std::uint32_t accessibleStateBits() const;
    // The control's box on the screen.
    [[nodiscard]] Rect screenBounds() const;

  protected:
    // The base create: links the control into the tree and paints it. False when the parent
    // window has no host or the parent control is not created.
    [[nodiscard]] bool createControl(UiParent parent, const RectF& rect, int kind,
                                     const ControlOptions& options = {});

    // The control procedure; the default sends each message to the hooks below and returns
    // their result (-1 for "not handled" where the caller asks for it).
    virtual LResult handleMessage(MessageId msg, WParam w, LParam l);

    virtual void onCreate() {}
    virtual void onDestroy() {}
    // Draws the whole look into the control's surface ((0, 0) is the control's corner).
    virtual void onPaint(Painter& painter);
    virtual void onResized(float width, float height);
    // Mouse messages (512-525 and kMsgMouseLeave) with the window point; -1: not handled.
    virtual LResult onMouse(MessageId msg, Point at, WParam keys);
    // Key and character messages (256-264, kMsgImeChar, kMsgImeComposition); -1: not handled
    // (for kMsgKeyDown the host then handles Tab, Enter and Space).
    virtual LResult onKey(MessageId msg, WParam key, LParam data);
    virtual void onMouseEnter() {}
    virtual void onMouseLeave() {}
    virtual void onFocus(UiControl* lost) { (void)lost; }
    virtual void onBlur() {}
    virtual void onClick() {}
    virtual void onShownChanged(bool shown) { (void)shown; }
    virtual void onMoveDone() {}
    virtual void onTimer(int slot) { (void)slot; }
    virtual void onAlphaChanged(int alpha) { (void)alpha; }
    // The text of requestSelectionText (empty: none, or the owner did not answer in time).
    virtual void onSelectionText(std::string text) { (void)text; }
    // True: the control takes presses although it is not focusable (kKitQueryPress).
    [[nodiscard]] virtual bool queryPress() const { return false; }
    // True: a disabled control draws its own look instead of being shown at half alpha.
    [[nodiscard]] virtual bool queryDisabledLook() const { return false; }
    // Draws one frame of a change animation at `at` on the host's back buffer; false for the
    // default cross-fade or slide.
    virtual bool animateFrame(Painter& painter, const RectF& at, int frame) {
        (void)painter, (void)at, (void)frame;
        return false;
    }
    // describe(): the control's text and state and any further fields of its own.
    [[nodiscard]] virtual std::string describeText() const { return {}; }
    virtual void describeFields(JsonWriter& writer) const { (void)writer; }

    // Clicks the control as the user would (KitClick and the host's click hook), unless it
    // or a parent is hidden or disabled (host thread).
    void clickAsUser();

    // ---- accessibility hooks (host thread, while created) ----
    // What the control is, its own name and its own states beyond enabled, focusable,
    // focused, visible and showing, which the base knows.
    [[nodiscard]] virtual AccessibleRole accessibleRoleOf() const { return AccessibleRole::panel; }
    [[nodiscard]] virtual std::string accessibleNameOf() const;
    [[nodiscard]] virtual std::uint32_t accessibleStatesOf() const { return 0; }
    // Its actions by name ("click", "press", ...); runAccessibleAction runs one, posted to the
    // host thread after the bridge's call.
    [[nodiscard]] virtual std::vector<std::string> accessibleActionsOf() const { return {}; }
    virtual void runAccessibleAction(int index) { (void)index; }
    // Its interfaces, made once with its node; they are used on the host thread while the
    // control lives (the node checks), so they may hold a reference to the control.
    [[nodiscard]] virtual std::unique_ptr<AccessibleText> makeAccessibleText() { return nullptr; }
    [[nodiscard]] virtual std::unique_ptr<AccessibleValue> makeAccessibleValue() { return nullptr; }
    [[nodiscard]] virtual std::unique_ptr<AccessibleRows> makeAccessibleRows() { return nullptr; }

    // The font the control draws with: the kit's default unless one was set.
    [[nodiscard]] const Font& font() const { return font_; }
    void setFontFields(const Font& font) { font_ = font; }

  private:
    friend class UiHost;
    friend class RedrawQueue;
    friend class ControlAccessible;

    // Names, roles and hiding set by the application (kept across destroy and create).
    struct AccessibleSettings {
        std::string name;
        std::string description;
        std::optional<AccessibleRole> role;
        bool hidden = false;
    };
    AccessibleSettings& accessibleSettings();
    void dropAccessibleNode();

    void linkUnder(UiControl* parent);
    void destroyTree();
    void clearFields();
    void repaintSurface();
    void moveChildrenBy(float dx, float dy);
    void timerFired(int slot);

    std::atomic<UiHost*> host_{nullptr};
    UiControl* parent_ = nullptr;
    UiControl* firstChild_ = nullptr;
    UiControl* lastChild_ = nullptr;
    UiControl* previousSibling_ = nullptr;
    UiControl* nextSibling_ = nullptr;
    int kind_ = kKindNone;
    bool visible_ = true;
    bool disabled_ = false;
    bool focusable_ = true;
    int paintLocks_ = 0;
    std::optional<SystemCursor> cursor_;
    std::vector<std::pair<MessageId, EventHandler>> eventTable_;
    RectF rect_;
    RectF oldRect_;
    std::string tooltipText_;
    std::string tag_;
    Font font_;
    int alpha_ = 255;
    Surface surface_;
    Surface previousSurface_;
    bool needsPaint_ = false;
    int paintCount_ = 0;
    int animationInterval_ = 0;
    int animationFrames_ = 0;
    int animationType_ = 0;
    int animationFrame_ = 0;
    bool animationRunning_ = false;
    std::unique_ptr<AccessibleSettings> accessibleSettings_;  // none until one is set
    std::shared_ptr<ControlAccessible> accessible_;           // host thread; made when asked
};

// Host-thread work of a control that another thread asked for; see UiHost::post/call.
namespace detail {
bool postToHost(UiHost* host, UiControl* owner, std::function<void()> fn);
bool callOnHostThread(UiHost* host, UiControl* owner, std::function<void()> fn);
}  // namespace detail

template <typename R>
R UiControl::callOnHost(std::function<R()> fn, R fallback) const {
    UiHost* h = host();
    if (!h || onHostThread()) return fn();
    R result = fallback;
    // The host runs the task before answering, so `result` is written before we read it.
    if (!detail::callOnHostThread(h, const_cast<UiControl*>(this),
                                  [&result, &fn] { result = fn(); })) {
        return fallback;
    }
    return result;
}

}  // namespace qm
