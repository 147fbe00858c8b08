#pragma once

// UiHost: takes over one top-level window. It draws the window's frame, background and caption
// area, keeps the tree of controls living on the window, composes their surfaces into a back
// buffer (only dirty rectangles, over a pre-rendered background) and presents it, routes
// input to the controls (input_routing.h), plays show and close animations, and runs control
// work that other threads forward to the window's thread.
//
//   UiHost host;
//   host.attach(window, {.background = {bytes1x, bytes2x}, .captionFlags = 276});
//   UiButton ok;  ok.create(window, 20, 40, 80, 26, "确定");
//
// Threads: a host belongs to the thread of its window. post/call and the control operations
// forwarded through them may come from any thread; everything else is host-thread only.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.h"
#include "platform/image.h"
#include "platform/painter.h"
#include "platform/surface.h"
#include "platform/tooltip.h"
#include "platform/window.h"
#include "ui/kit.h"
#include "ui/redraw_queue.h"

namespace qm {

class HostAccessible;
class JsonWriter;
class UiControl;
class UiCaptionButton;
class UiLabel;
class UiPicture;
class InputRouter;

// Caption flags of attach.
enum CaptionFlag : int {
    kCaptionIcon = 1,
    kCaptionTitle = 2,
    kCaptionClose = 4,
    kCaptionMaximize = 8,
    kCaptionMinimize = 16,
    kCaptionButton32 = 32,
    kCaptionButton64 = 64,
    kCaptionButton128 = 128,
    kCaptionMenu = 256,
    kCaptionAttached = 512,    // always set by attach
    kCaptionFromStyle = 1024,  // derive the set from the window's styles
};

// Show and close animation types.
enum WindowAnimation : int {
    kAnimateNone = 0,
    kAnimateFade = 1,
    kAnimateZoomFade = 2,  // close only
    kAnimateWipeLeft = 3,
    kAnimateWipeRight = 4,
    kAnimateWipeDown = 5,
    kAnimateWipeUp = 6,
    kAnimateZoomCentre = 7,
};

// Hooks. The message hook returns -1 to let the host go on, anything else ends the message
// with that result. Control hooks get (window, control or null, wParam, lParam, kind).
using MessageHook = std::function<LResult(WindowHandle, MessageId, WParam, LParam)>;
using ResizeHook = std::function<void(WindowHandle, int width, int height)>;
using BackgroundPaintHook = std::function<void(WindowHandle, Painter&, int width, int height)>;
using ControlHook = std::function<void(WindowHandle, UiControl*, WParam, LParam, int kind)>;

// The control hooks, for UiHost::runHook.
enum class HostHook {
    mouseDown,
    mouseUp,
    click,
    doubleClick,
    rightDown,
    rightUp,
    mouseLeave,
    mouseEnter,
    focus,
    blur,
};

struct AttachOptions {
    PictureBytes background{};                 // picture bytes (and its 2x); empty: none
    int pictureMode = 0;                       // 0 natural size at (5, 5), 1 stretched, 2 centred
    std::optional<int> captionFlags{};         // none: from the window's styles (as 1024)
    int alpha = -1;                            // -1 opaque; else layered (per-pixel alpha)
    int frameStyle = 7;                        // 1: picture alone (nine-grid by margins)
    std::optional<Colour> backgroundColour{};  // none: the picture's average colour
    Margins margins{};                         // nine-grid margins of the picture
};

class UiHost {
  public:
    UiHost();
    virtual ~UiHost();
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    // ---- life ----
    // Takes over the window. False when it does not exist or is already attached.
    [[nodiscard]] bool attach(WindowHandle window, const AttachOptions& options = {});
    // Gives the window back (also on its destruction): controls destroyed, procedure restored.
    void detach();
    [[nodiscard]] bool attached() const { return static_cast<bool>(hwnd_); }
    [[nodiscard]] WindowHandle hwnd() const { return hwnd_; }
    [[nodiscard]] std::thread::id threadId() const { return thread_.load(); }
    [[nodiscard]] bool onHostThread() const { return std::this_thread::get_id() == thread_.load(); }

    // The window procedure installed over the window's own.
    LResult windowProc(MessageId msg, WParam w, LParam l);

    // ---- options ----
    [[nodiscard]] bool dragByBackground() const { return dragByBackground_; }
    void setDragByBackground(bool value) { dragByBackground_ = value; }
    [[nodiscard]] int frameStyle() const { return frameStyle_; }
    void setFrameStyle(int style);
    [[nodiscard]] int captionFlags() const { return captionFlags_; }
    [[nodiscard]] int alpha() const { return alpha_; }
    [[nodiscard]] bool layered() const { return alpha_ != -1; }
    [[nodiscard]] bool resizable() const { return resizable_; }
    [[nodiscard]] Point size() const { return size_; }
    [[nodiscard]] Colour backgroundColour() const { return backgroundColour_; }
    [[nodiscard]] int pictureMode() const { return pictureMode_; }
    void setFlags(int value) { flags_ = value; }
    [[nodiscard]] int flags() const { return flags_; }
    void setCursor(SystemCursor cursor) { cursor_ = cursor; }
    [[nodiscard]] SystemCursor cursor() const { return cursor_; }
    void setCloseAnimation(int type) { closeAnimation_ = type; }
    [[nodiscard]] int closeAnimation() const { return closeAnimation_; }
    [[nodiscard]] bool busy() const { return busy_; }
    // A layered window without a compositor shows its transparent pixels black: with this on,
    // the window is cut to the opaque pixels of its background instead (kept through
    // repaints of the background).
    void setAlphaShape(bool on);
    [[nodiscard]] bool alphaShape() const { return alphaShape_; }

    // ---- background ----
    // A new picture (empty bytes keep the current one) and colour (none: the picture's
    // average), then the background is drawn again and the whole window recomposed.
    void setBackground(PictureBytes bytes, std::optional<Colour> colour = {},
                       std::optional<int> pictureMode = {});
    void setMargins(const Margins& margins);
    [[nodiscard]] Margins margins() const { return margins_; }
    // The bytes of the background picture and of its 2x variant (empty when none), so that
    // another window (a message box) can take on this window's look.
    [[nodiscard]] const std::vector<std::uint8_t>& backgroundBytes() const {
        return backgroundBytes_;
    }
    [[nodiscard]] const std::vector<std::uint8_t>& backgroundBytes2x() const {
        return backgroundBytes2x_;
    }
    [[nodiscard]] const Surface& backgroundBuffer() const { return background_; }
    [[nodiscard]] const Surface& backBuffer() const { return back_; }

    // ---- painting ----
    // Mode 0 appends the rectangle to the redraw queue, 1 recomposes it now, 2 puts it first.
    // Any thread. The whole window when none.
    void invalidate(std::optional<Rect> rect = std::nullopt, int mode = 0);
    // Recomposes and presents a rectangle now (the whole window when none).
    void presentRect(std::optional<Rect> rect = std::nullopt);
    [[nodiscard]] RedrawQueue& redrawQueue() { return redrawQueue_; }
    // Presents the back buffer (the rectangle; the whole window for layered hosts).
    void present(std::optional<Rect> rect = std::nullopt);
    // Shows the back buffer as it is, animations or not (a part of it: `rect`).
    void showBackBuffer(std::optional<Rect> rect);
    // Decides how a layered host shows its alpha: as alpha when a compositing manager runs,
    // else as a shape (pixels of alpha 128 and more, drawn opaque). Called at attach, when a
    // popup opens and when an animation starts.
    void refreshAlphaMode();
    [[nodiscard]] bool alphaByShape() const { return alphaByShape_; }

    // ---- caption ----
    void layoutCaption();
    [[nodiscard]] const std::vector<std::unique_ptr<UiCaptionButton>>& captionButtons() const {
        return captionButtons_;
    }
    [[nodiscard]] UiLabel* titleLabel() const { return titleLabel_.get(); }
    [[nodiscard]] UiPicture* iconPicture() const { return iconPicture_.get(); }

    // ---- controls ----
    [[nodiscard]] UiControl* firstControl() const { return firstControl_; }
    [[nodiscard]] UiControl* lastControl() const { return lastControl_; }
    // Focus, hover and press live in the input router (host thread).
    [[nodiscard]] UiControl* focused() const;
    [[nodiscard]] UiControl* hovered() const;
    [[nodiscard]] UiControl* pressed() const;
    [[nodiscard]] bool pressing() const;
    [[nodiscard]] InputRouter& input() const { return *input_; }
    // Moves the focus when the control is visible, enabled, focusable and no caption button.
    bool setFocusTo(UiControl* control, bool byKeyboard = false);
    // Ends the current press without a click (a control that opens a popup from its press:
    // the release goes to the popup).
    void endPress();
    void registerMnemonic(UiControl* control, char32_t character);
    void unregisterMnemonic(UiControl* control);
    [[nodiscard]] const std::vector<std::pair<UiControl*, char32_t>>& mnemonics() const {
        return mnemonics_;
    }
    void updateTooltip(UiControl* control, const std::string& text);
    // The deepest visible, enabled control under a window point that takes `msg` (mouse
    // through the others); null when none.
    [[nodiscard]] UiControl* controlAt(Point at, MessageId msg = kMsgLButtonDown,
                                       WParam w = 0) const;

    // ---- animations ----
    // Shows the window with an animation (type 0: at once); duration of a fade in ms.
    void show(int animation = kAnimateNone, int durationMs = 200);

    // ---- hooks ----
    void setBackgroundPaintHook(BackgroundPaintHook hook) {
        backgroundPaintHook_ = std::move(hook);
    }
    void setMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }
    void setResizeHook(ResizeHook hook) { resizeHook_ = std::move(hook); }
    void setMouseDownHook(ControlHook hook) { mouseDownHook_ = std::move(hook); }
    void setMouseUpHook(ControlHook hook) { mouseUpHook_ = std::move(hook); }
    void setClickHook(ControlHook hook) { clickHook_ = std::move(hook); }
    void setDoubleClickHook(ControlHook hook) { doubleClickHook_ = std::move(hook); }
    void setRightDownHook(ControlHook hook) { rightDownHook_ = std::move(hook); }
    void setRightUpHook(ControlHook hook) { rightUpHook_ = std::move(hook); }
    void setMouseLeaveHook(ControlHook hook) { mouseLeaveHook_ = std::move(hook); }
    void setMouseEnterHook(ControlHook hook) { mouseEnterHook_ = std::move(hook); }
    void setFocusHook(ControlHook hook) { focusHook_ = std::move(hook); }
    void setBlurHook(ControlHook hook) { blurHook_ = std::move(hook); }
    // Runs the hook set for `hook` (none set: nothing) with the control and message values.
    void runHook(HostHook hook, UiControl* control, WParam w = 0, LParam l = 0);

    // The window's tooltip (null while detached).
    [[nodiscard]] Tooltip* tooltip() const { return tooltip_.get(); }

    // ---- work from other threads ----
    // Queues fn to run on the host thread, in order with all other queued work; false when
    // the host is detached. `owner` lets a control's pending work be dropped with it.
    bool post(UiControl* owner, std::function<void()> fn);
    // Runs fn on the host thread after the work queued before it and waits for it (at once
    // on the host thread). False when the host or its window went away first.
    bool call(UiControl* owner, std::function<void()> fn);
    // Runs the queued work now (host thread; the kKitDeliver handler): all of it when `whole`,
    // else a time slice, posting the rest behind the messages already waiting.
    void runQueuedWork(bool whole);
    // Drops the queued work of a control (host thread).
    void dropQueuedWork(UiControl* owner);

    // ---- timers ----
    // With manual timers the controls' timers are kept but never fire by themselves: tests
    // step them with kMsgTimer and the control's timerId, so timing holds on a busy machine.
    void setManualTimers(bool manual) { manualTimers_ = manual; }

    // ---- accessibility (ui/control_accessible.h; host thread) ----
    // The window's role on the bus. By default: alert for a message box, menu for a popup
    // menu, panel for a drop-down, dialog for a window with an owner, frame otherwise.
    void setAccessibleRole(AccessibleRole role) { accessibleRole_ = role; }
    [[nodiscard]] AccessibleRole accessibleRole() const;
    // What a reader says after the window's name (a message box: its message).
    void setAccessibleDescription(std::string text) { accessibleDescription_ = std::move(text); }
    [[nodiscard]] const std::string& accessibleDescription() const {
        return accessibleDescription_;
    }
    [[nodiscard]] std::uint32_t accessibleStates() const;
    // The window's node, made now when nodes are wanted; null otherwise.
    [[nodiscard]] AccessibleNodePtr accessibleNode();
    [[nodiscard]] bool hasAccessibleNode() const { return accessible_ != nullptr; }
    // Gives the window to the bridge (addAccessibleWindow), once.
    void handOverToAccessibility();

    // ---- inspection ----
    // The control tree as JSON: {"window", "size", "captionFlags", "focused", "controls":
    // [{"kind", "rect", "text", "visible", "disabled", "focused", "hovered", "pressed",
    // "state", "tag", ..., "children"}]}. Any thread.
    [[nodiscard]] std::string describe();

  protected:
    // Tree bookkeeping for UiControl.
    friend class UiControl;
    friend class RedrawQueue;
    friend class UiCaptionButton;

    void linkTopLevel(UiControl* control);
    void unlinkTopLevel(UiControl* control);
    void forgetControl(UiControl* control);  // focus, hover, press, mnemonics, timers
    void controlMoved(UiControl* control, const RectF& oldRect);
    void startControlTimer(UiControl* control, int slot, std::chrono::milliseconds interval);
    void stopControlTimer(UiControl* control, int slot);
    void requestSelection(UiControl* control, Selection which);

    void paintBackground();
    void presentShaped(const Surface& frame);
    void applyRegion();
    void createBuffers();
    void onSize(WParam type, int width, int height);
    void runCloseAnimation();
    void describeTo(JsonWriter& writer) const;
    void runControlHook(const ControlHook& hook, UiControl* control, WParam w, LParam l);

    WindowHandle hwnd_;
    std::atomic<std::thread::id> thread_;
    WindowProc oldWindowProc_;
    bool busy_ = false;
    Surface back_;
    Surface background_;
    std::unique_ptr<Painter> backPainter_;
    Image backgroundImage_;
    std::vector<std::uint8_t> backgroundBytes_;
    std::vector<std::uint8_t> backgroundBytes2x_;
    Colour backgroundColour_ = 0xFFF0F0F0u;
    bool backgroundColourGiven_ = false;
    int pictureMode_ = 0;
    UiControl* firstControl_ = nullptr;
    UiControl* lastControl_ = nullptr;
    int captionFlags_ = 0;
    std::unique_ptr<Tooltip> tooltip_;
    int frameStyle_ = 7;
    int alpha_ = -1;
    bool dragByBackground_ = true;
    bool resizable_ = false;
    Point size_;
    Margins margins_;
    std::vector<std::pair<UiControl*, char32_t>> mnemonics_;
    std::vector<std::unique_ptr<UiCaptionButton>> captionButtons_;
    std::unique_ptr<UiPicture> iconPicture_;
    std::unique_ptr<UiLabel> titleLabel_;
    RedrawQueue redrawQueue_;
    int closeAnimation_ = kAnimateNone;
    SystemCursor cursor_ = SystemCursor::arrow;
    int flags_ = 0;
    bool alphaShape_ = false;
    bool alphaByShape_ = false;
    Surface shapedBuffer_;          // what a shaped layered host presents
    std::vector<Rect> shapeSpans_;  // its shape, as last set
    // Lives as long as the host: a handler the router called may have closed the window (a
    // menu item whose handler runs a message box) while the router is still on the stack.
    std::unique_ptr<InputRouter> input_;

    BackgroundPaintHook backgroundPaintHook_;
    MessageHook messageHook_;
    ResizeHook resizeHook_;
    ControlHook mouseDownHook_;
    ControlHook mouseUpHook_;
    ControlHook clickHook_;
    ControlHook doubleClickHook_;
    ControlHook rightDownHook_;
    ControlHook rightUpHook_;
    ControlHook mouseLeaveHook_;
    ControlHook mouseEnterHook_;
    ControlHook focusHook_;
    ControlHook blurHook_;

    // Queued work from other threads; the lock guards only the queue and the flag.
    struct QueuedWork {
        UiControl* owner = nullptr;
        std::function<void()> fn;
    };
    std::mutex workMutex_;
    std::deque<QueuedWork> work_;
    bool workPosted_ = false;
    WindowHandle workWindow_;  // the window work is posted to; none while detached

    // Live timers: (control, slot) by window timer id.
    struct TimerEntry {
        std::uintptr_t id = 0;
        UiControl* control = nullptr;
        int slot = 0;
    };
    std::vector<TimerEntry> timers_;
    // Clipboard reads under way, by request; a control's later request replaces its earlier.
    struct SelectionReadEntry {
        std::uint64_t request = 0;
        UiControl* control = nullptr;
    };
    std::vector<SelectionReadEntry> selectionReads_;
    bool manualTimers_ = false;

    std::optional<AccessibleRole> accessibleRole_;
    std::string accessibleDescription_;
    std::shared_ptr<HostAccessible> accessible_;  // made when asked
    bool accessibleHandedOver_ = false;
};

}  // namespace qm
