#pragma once

// Input routing of a host: mouse messages to the control under the cursor (or the pressed
// one), press and capture, clicks and double clicks, hover, focus and Tab order, Enter and
// Space, mnemonics, dragging by the background, resize zones, tooltips; the message hook of
// the kit's popup windows and the modal loop. Host thread only.

#include "platform/window.h"
#include "ui/host.h"

namespace qm {

class UiControl;

// Resize edge codes (kScSize + edge), 0 for none.
enum ResizeEdge : int {
    kEdgeNone = 0,
    kEdgeLeft = 1,
    kEdgeRight = 2,
    kEdgeTop = 3,
    kEdgeTopLeft = 4,
    kEdgeTopRight = 5,
    kEdgeBottom = 6,
    kEdgeBottomLeft = 7,
    kEdgeBottomRight = 8,
};
// The zone of a point in a w x h window (no zone: kEdgeNone).
[[nodiscard]] int resizeEdgeAt(Point at, int width, int height);

class InputRouter {
  public:
    explicit InputRouter(UiHost& host) : host_(host) {}

    // ---- state ----
    [[nodiscard]] UiControl* focused() const { return focused_; }
    [[nodiscard]] UiControl* hovered() const { return hovered_; }
    [[nodiscard]] UiControl* pressed() const { return pressed_; }
    [[nodiscard]] bool pressing() const { return pressing_; }
    // Moves the focus to `control` (null: none), which the host has checked: kill and set
    // focus messages, blur and focus hooks.
    void moveFocus(UiControl* control);
    // The control is being destroyed: no focus, hover or press stays on it.
    void forget(UiControl* control);
    // The control was hidden or disabled.
    void controlHidden(UiControl* control);
    void controlDisabled(UiControl* control);
    // Attach and detach: no focus, hover, press or resize zone.
    void reset();
    // Ends the current press without a click.
    void endPress();

    // ---- messages ----
    // Mouse messages (512-525, kMsgMouseLeave); the result of the control that got it.
    LResult onMouse(MessageId msg, WParam w, LParam l);
    // The wheel (lParam: the screen point) to the control under the pointer, or the nearest
    // of its parents that scrolls; -1 when none does.
    LResult onWheel(MessageId msg, WParam w, LParam screenPoint);
    // True when the message was a resize-zone move or press and is handled.
    bool resizeHitTest(MessageId msg, LParam l);
    // Key-downs (kMsgKeyDown, kMsgSysKeyDown): the focused control and then its parents, then
    // Tab and Shift+Tab, Enter and Space, Alt+Space; -1 when nothing took a system key.
    LResult onKeyDown(MessageId msg, WParam key, LParam data);
    LResult onSysChar(MessageId msg, WParam character, LParam data);
    void onActivate(bool active);
    // Clicks a control: KitClick and the click hook.
    void click(UiControl* control);
    // Tab: the next focusable control after the top-level ancestor of the focus (Shift+Tab:
    // the one before it).
    void focusNext(bool backwards = false);
    // The cursor the window shows now.
    [[nodiscard]] SystemCursor currentCursor() const;

  private:
    void leaveHovered();
    void hideTooltip();

    UiHost& host_;
    UiControl* focused_ = nullptr;
    UiControl* hovered_ = nullptr;
    UiControl* pressed_ = nullptr;
    bool pressing_ = false;
    int zone_ = kEdgeNone;
};

// Makes the attached window of `host` a popup of `popupKind` (kPopupMenu, kPopupDropDown,
// kPopupMessageBox): sets "Kit_PopupKind", installs popupMessageHook and, for menus and
// drop-downs, shows it (without activating) and takes the pointer and keyboard so that a click
// anywhere else or Esc closes it (a refused grab is retried for a moment; without it the popup
// closes when it loses the focus). Returns whether the grab was had (always true for message
// boxes).
bool beginPopup(UiHost& host, int popupKind);

// The window a press on `window` should close first: the root of an open popup chain of this
// thread that `window` is not part of; none otherwise.
[[nodiscard]] WindowHandle popupToCloseFor(WindowHandle window);

// The message hook of the kit's popup windows (menus, drop-downs, message boxes): closes the
// popup (or its menu chain) when a window outside it becomes active, Esc closes, and on
// destruction the popup's properties are removed. Install it with UiHost::setMessageHook.
[[nodiscard]] MessageHook popupMessageHook(WindowHandle popup, int popupKind);

// The modal loop is the platform's modalLoop(window): it runs until the window is gone and
// drops keyboard and mouse input addressed to other windows.

}  // namespace qm
