/*
 * Routes a host's mouse, wheel and key messages to its controls and keeps the router's state: the
 * focused, hovered and pressed control, whether a press is under way, and the resize zone under
 * the pointer. onMouse checks the resize edges first. It then sends each message either to the
 * pressed control, until the left release, which becomes a click when released over it, or to the
 * control under the pointer, updating hover, tooltip and hooks on the way. Key-downs go to the
 * focused control and up its parents before Tab, Enter, Space and Alt+Space are handled, and any
 * delivery or hook may close the window, so host_.hwnd() is checked again after such calls. The
 * popup functions mark windows with properties, grab input and install a hook that closes a popup,
 * or its chain, on an outside press, focus loss or Esc.
 */
#include "ui/input_routing.h"

#include <chrono>
#include <cwctype>
#include <thread>
#include <vector>

#include "ui/caption_button.h"
#include "ui/control.h"
#include "ui/control_accessible.h"

namespace qm {
namespace {

// Pixel widths of the resize bands measured in from the edges: top and left use kTopZone, right
// and bottom kFarZone, and the top-left corner kCornerWidth.
constexpr int kTopZone = 7;
constexpr int kFarZone = 10;
constexpr int kCornerWidth = 9;
constexpr int kMaximizeBand = 30;  // a double click this close to the top toggles maximise

// Lowers a character with the C library's towlower so mnemonic matching ignores case; characters
// without a lower-case mapping come back unchanged.
char32_t foldCase(char32_t c) {
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

// Tab order: controls in tree order; a focusable control's own children belong to it.
void collectTabStops(UiControl* first, std::vector<UiControl*>& out) {
    // A focusable control ends the descent, so controls nested inside it are never separate stops;
    // a non-focusable control, or a caption button, is searched through instead.
    for (UiControl* c = first; c; c = c->nextSibling()) {
        if (!c->visible() || c->disabled()) continue;
        if (c->focusable() && c->kind() != kKindCaptionButton) {
            out.push_back(c);
        } else if (c->firstChild()) {
            collectTabStops(c->firstChild(), out);
        }
    }
}

}  // namespace

// For a 380 x 250 window: (3, 3) is top-left, (200, 3) top, (375, 100) right because 375 > 370,
// (5, 245) bottom-left because 245 > 240 and 5 < 10, and (200, 100) none.
int resizeEdgeAt(Point at, int width, int height) {
    if (at.y <= kTopZone) {
        if (at.x <= kCornerWidth) return kEdgeTopLeft;
        if (at.x > width - kFarZone) return kEdgeTopRight;
        return kEdgeTop;
    }
    if (at.y > height - kFarZone) {
        if (at.x < kFarZone) return kEdgeBottomLeft;
        if (at.x > width - kFarZone) return kEdgeBottomRight;
        return kEdgeBottom;
    }
    if (at.x <= kTopZone) return kEdgeLeft;
    if (at.x > width - kFarZone) return kEdgeRight;
    return kEdgeNone;
}

// A resize zone decides the cursor first, opposite corners sharing one diagonal arrow; outside the
// zones the hovered control's own cursor wins when it has one, else the host's.
SystemCursor InputRouter::currentCursor() const {
    switch (zone_) {
        case kEdgeLeft:
        case kEdgeRight:
            return SystemCursor::sizeWE;
        case kEdgeTop:
        case kEdgeBottom:
            return SystemCursor::sizeNS;
        case kEdgeTopLeft:
        case kEdgeBottomRight:
            return SystemCursor::sizeNWSE;
        case kEdgeTopRight:
        case kEdgeBottomLeft:
            return SystemCursor::sizeNESW;
        default:
            break;
    }
    if (hovered_ && hovered_->cursor()) return *hovered_->cursor();
    return host_.cursor();
}

// Recomputes zone_ on each move or left press; inside a zone the message is kept from the
// controls, and a press there starts the system size command as kScSize plus the edge code.
bool InputRouter::resizeHitTest(MessageId msg, LParam l) {
    if (msg != kMsgMouseMove && msg != kMsgLButtonDown) return false;
    const WindowHandle window = host_.hwnd();
    // While a press is under way, for a non-resizable host or a maximised window, the zone is
    // always kEdgeNone.
    const int zone = host_.resizable() && !pressing_ && !isMaximized(window)
                         ? resizeEdgeAt(unpackPoint(l), host_.size().x, host_.size().y)
                         : kEdgeNone;
    const int before = zone_;
    zone_ = zone;
    if (zone == kEdgeNone) {
        // The cursor is reset only on the move that leaves a zone, not on every move outside one.
        if (before != kEdgeNone) setWindowCursor(window, currentCursor());
        return false;
    }
    setWindowCursor(window, currentCursor());
    // The pointer is on the frame now, so the hovered control gets its leave notice.
    leaveHovered();
    if (msg == kMsgLButtonDown) {
        sendMessage(window, kMsgSysCommand, kScSize + static_cast<WParam>(zone),
                    packPoint(clientToScreen(window, unpackPoint(l))));
    }
    return true;
}

void InputRouter::hideTooltip() {
    if (Tooltip* tip = host_.tooltip()) tip->hide();
}

// hovered_ is cleared before the leave message and hook run, so a handler sees no hovered control
// and a re-entrant call returns at once.
void InputRouter::leaveHovered() {
    UiControl* old = hovered_;
    if (!old) return;
    hovered_ = nullptr;
    old->deliver(kKitMouseLeave, 0, 0);
    host_.runHook(HostHook::mouseLeave, old, 0, 0);
    hideTooltip();
}

// Capture is released only when this window holds it.
void InputRouter::endPress() {
    pressed_ = nullptr;
    pressing_ = false;
    const WindowHandle window = host_.hwnd();
    if (window && captureWindow() == window) releaseCapture();
}

// focused_ changes first; then the old control gets kill-focus with the new one in w and its blur
// hook, then the new control gets set-focus with the old one and its focus hook.
void InputRouter::moveFocus(UiControl* control) {
    if (control == focused_) return;
    UiControl* old = focused_;
    focused_ = control;
    if (old) {
        old->deliver(kKitKillFocus, reinterpret_cast<WParam>(control), 0);
        host_.runHook(HostHook::blur, old);
    }
    // A blur handler may have moved the focus on.
    if (control && focused_ == control) {
        control->deliver(kKitSetFocus, reinterpret_cast<WParam>(old), 0);
        host_.runHook(HostHook::focus, control);
        // The focus hook may also move the focus, so the focus is announced only if it still sits
        // on this control.
        if (focused_ == control) announceFocus(*control);
    }
}

// Unlike controlHidden, only the control itself is compared here, not its descendants.
void InputRouter::forget(UiControl* control) {
    if (focused_ == control) focused_ = nullptr;
    if (hovered_ == control) {
        hovered_ = nullptr;
        hideTooltip();
    }
    if (pressed_ == control) endPress();
}

namespace {

// Whether `c` is `root` or lies under it.
bool within(const UiControl* root, const UiControl* c) {
    // Walks up from c through its parents; a null c, meaning no focus, hover or press, yields
    // false.
    for (; c; c = c->parent()) {
        if (c == root) return true;
    }
    return false;
}

}  // namespace

void InputRouter::controlHidden(UiControl* control) {
    // Nothing under a hidden control keeps the focus, the hover or a press: a hidden edit
    // must not take typed text.
    if (within(control, hovered_)) {
        hovered_ = nullptr;
        hideTooltip();
    }
    if (within(control, pressed_)) endPress();
    if (within(control, focused_)) moveFocus(nullptr);
}

void InputRouter::controlDisabled(UiControl* control) {
    // Here the focus goes first, and the disabled control itself always gets a mouse-leave,
    // whether or not the pointer was over it.
    if (within(control, focused_)) moveFocus(nullptr);
    if (within(control, pressed_)) endPress();
    if (within(control, hovered_)) hovered_ = nullptr;
    control->deliver(kKitMouseLeave, 0, 0);
}

// Plain resets: no messages, hooks or capture release.
void InputRouter::reset() {
    focused_ = hovered_ = pressed_ = nullptr;
    pressing_ = false;
    zone_ = kEdgeNone;
}

void InputRouter::click(UiControl* control) {
    if (!control) return;
    control->deliver(kKitClick, 0, 0);
    // The click's handler may have closed the window (and detached the host).
    if (!host_.hwnd()) return;
    host_.runHook(HostHook::click, control, 0, 0);
}

LResult InputRouter::onMouse(MessageId msg, WParam w, LParam l) {
    // While the host is busy or detached, every mouse message is swallowed with 0.
    if (host_.busy() || !host_.hwnd()) return 0;
    const WindowHandle window = host_.hwnd();
    // The tooltip sees every mouse message except leave before the router acts on it.
    if (host_.tooltip() && msg != kMsgMouseLeave) host_.tooltip()->relayMouse(msg, l);
    if (msg == kMsgMouseLeave) {
        zone_ = kEdgeNone;
        if (pressing_) return 0;  // the press keeps its control until the release
        leaveHovered();
        return 0;
    }
    // Resize zones come before controls; a handled move or press ends here.
    if (resizeHitTest(msg, l)) return 0;
    const Point at = unpackPoint(l);

    // During a press every mouse message goes to the pressed control wherever the pointer is; only
    // the left release goes further.
    if (pressing_ && pressed_) {
        UiControl* pressed = pressed_;
        const LResult result = pressed->deliver(msg, w, l);
        // After the control's handler and again after the mouse-up hook, a detached host means the
        // window is gone, so the router stops.
        if (msg != kMsgLButtonUp || !host_.hwnd()) return result;
        host_.runHook(HostHook::mouseUp, pressed, w, l);
        if (!host_.hwnd()) return result;
        endPress();
        // The release is a click only when a hit test made as for a left press finds the pressed
        // control under the pointer. Press a button, drag off and release elsewhere: no click, the
        // button gets mouse-leave and the control now under the pointer gets mouse-enter.
        UiControl* under = host_.controlAt(at, kMsgLButtonDown, 0);
        if (under == pressed && pressed->created()) {
            click(pressed);
            if (!host_.hwnd()) return result;
            // After a click the pressed control stays hovered, since the pointer is over it.
            hovered_ = pressed;
        } else {
            if (pressed->created()) pressed->deliver(kKitMouseLeave, 0, 0);
            host_.runHook(HostHook::mouseLeave, pressed, 0, 0);
            if (hovered_ == pressed) hovered_ = nullptr;
            if (under) {
                under->deliver(kKitMouseEnter, 0, 0);
                host_.runHook(HostHook::mouseEnter, under, 0, 0);
            }
            hovered_ = under;
        }
        return result;
    }

    UiControl* under = host_.controlAt(at, msg, w);
    // Moving onto another control, or off all of them, first sends the old one its leave notice.
    if (under != hovered_) leaveHovered();

    if (msg == kMsgLButtonDown) {
        // A left press gives the window keyboard focus before anything else.
        if (focusWindow() != window) setFocus(window);
        if (under && under->takesPress()) {
            host_.runHook(HostHook::mouseDown, under, w, l);
            // The mouse-down hook may destroy the control; then no press is recorded.
            if (!under->created()) return 0;
            pressed_ = under;
            pressing_ = true;
            if (under->focusable() && focused_ != under) host_.setFocusTo(under, false);
            // A double click arrives as a left press with w equal to kDoubleClickMark; its hook
            // runs after the mouse-down hook, once the press is recorded.
            if (w == kDoubleClickMark) host_.runHook(HostHook::doubleClick, under, w, l);
            // Capture keeps moves and the release coming here after the pointer leaves the window,
            // which the press branch above relies on.
            setCapture(window);
        } else if (w == kDoubleClickMark && at.y < kMaximizeBand &&
                   (host_.captionFlags() & kCaptionMaximize)) {
            // A double click on a spot that takes no press, in the top 30 pixels, toggles maximise
            // when the caption allows it; posting defers it until after this message.
            postMessage(window, kMsgSysCommand, isMaximized(window) ? kScRestore : kScMaximize, 0);
            return 0;
        } else if (host_.dragByBackground() && !under) {
            // A press on bare background is passed on as a caption press in screen coordinates, so
            // the window is dragged by it.
            sendMessage(window, kMsgNcLButtonDown, static_cast<WParam>(kHitCaption),
                        packPoint(clientToScreen(window, at)));
            return 0;
        }
    } else if (msg == kMsgRButtonDown) {
        host_.runHook(HostHook::rightDown, under, w, l);
    } else if (msg == kMsgRButtonUp) {
        host_.runHook(HostHook::rightUp, under, w, l);
    }

    // A new hover gets, in order, the enter message, the enter hook and the control's tooltip
    // text.
    if (under && under != hovered_ && under->created()) {
        hovered_ = under;
        under->deliver(kKitMouseEnter, 0, 0);
        host_.runHook(HostHook::mouseEnter, under, w, l);
        host_.updateTooltip(under, under->tooltip());
    } else if (!under && hovered_ == nullptr) {
        host_.updateTooltip(nullptr, {});
    }
    if (!under || !under->created()) return 0;
    // Hover is set again so an already hovered control stays so, and the control gets the original
    // message.
    hovered_ = under;
    return under->deliver(msg, w, l);
}

// Each control from the one under the pointer up through its parents gets the wheel with a client
// point; the first result other than -1 ends the walk, and if none gives one, -1 is returned.
LResult InputRouter::onWheel(MessageId msg, WParam w, LParam screenPoint) {
    const WindowHandle window = host_.hwnd();
    if (host_.busy() || !window) return 0;
    // The wheel scrolls what the pointer is over, never the focused control elsewhere.
    const Point at = screenToClient(window, unpackPoint(screenPoint));
    for (UiControl* c = host_.controlAt(at, msg, w); c; c = c->parent()) {
        const LResult r = c->deliver(msg, w, packPoint(at));
        if (!host_.hwnd()) return 0;
        if (r != -1) return r;
    }
    return -1;
}

LResult InputRouter::onKeyDown(MessageId msg, WParam key, LParam data) {
    // The focused control first, then its parents (an editable combo box's inner edit leaves
    // Alt+Down to the box).
    for (UiControl* c = focused_; c; c = c->parent()) {
        const LResult r = c->deliver(msg, key, data);
        if (!host_.hwnd()) return 0;
        if (r != -1) return r;
    }
    // Unhandled system keys return -1; plain keys below always return 0.
    if (msg == kMsgSysKeyDown) {
        // Alt+Space: the caption's menu, as a click on its button.
        if (key == static_cast<WParam>(kVkSpace)) {
            for (const auto& button : host_.captionButtons()) {
                if (button->id() == kCaptionMenu && button->created()) {
                    click(button.get());
                    return 0;
                }
            }
        }
        return -1;
    }
    if (key == static_cast<WParam>(kVkTab)) {
        // Ctrl+Tab does not move the focus but is still consumed; Shift+Tab moves backwards.
        if ((data & kKeyControlDown) == 0) focusNext((data & kKeyShiftDown) != 0);
        return 0;
    }
    if (key == static_cast<WParam>(kVkReturn) || key == static_cast<WParam>(kVkSpace)) {
        UiControl* focused = focused_;
        // Enter and Space click the focused control only when it is shown and enabled, and are
        // consumed either way.
        if (focused && focused->visible() && !focused->disabled()) click(focused);
        return 0;
    }
    return 0;
}

LResult InputRouter::onSysChar(MessageId msg, WParam character, LParam data) {
    // The focused control sees the character first, but its result is ignored and the mnemonic
    // search always follows.
    if (focused_) focused_->deliver(msg, character, data);
    const char32_t wanted = foldCase(static_cast<char32_t>(character));
    // A copy: a click may change the list.
    const auto mnemonics = host_.mnemonics();
    // The first mnemonic whose character matches without case and whose control is created,
    // visible and enabled is clicked; Alt+F and Alt+f both click a control registered with 'F'.
    for (const auto& [control, ch] : mnemonics) {
        if (foldCase(ch) != wanted) continue;
        if (!control->created() || !control->visible() || control->disabled()) continue;
        click(control);
        return 0;
    }
    return 0;
}

void InputRouter::focusNext(bool backwards) {
    std::vector<UiControl*> stops;
    collectTabStops(host_.firstControl(), stops);
    if (stops.empty()) return;
    const std::size_t count = stops.size();
    // Without a focus Tab starts at the first stop and Shift+Tab at the last.
    std::size_t next = backwards ? count - 1 : 0;
    // The stop holding the focus is the first one found on the focus's parent chain; with 4 stops
    // and i = 3, Tab gives (3+1)%4 = 0, and from i = 0 Shift+Tab gives (0+3)%4 = 3. A focus under
    // no stop keeps the start index.
    if (UiControl* f = focused_) {
        for (std::size_t i = 0; i < count; ++i) {
            bool holds = false;
            for (UiControl* c = f; c; c = c->parent()) holds = holds || c == stops[i];
            if (holds) {
                next = backwards ? (i + count - 1) % count : (i + 1) % count;
                break;
            }
        }
    }
    host_.setFocusTo(stops[next], true);
}

// Activation re-sends set-focus to the focused control with no previous control in w; deactivation
// drops the hover and ends a press, sending the pressed control a kill-focus.
void InputRouter::onActivate(bool active) {
    if (active) {
        if (focused_) focused_->deliver(kKitSetFocus, 0, 0);
        return;
    }
    leaveHovered();
    if (UiControl* pressed = pressed_) {
        endPress();
        pressed->deliver(kKitKillFocus, 0, 0);
    }
}

namespace {

// A refused grab is retried up to 10 times, 20 ms apart, about 200 ms in all.
constexpr int kGrabTries = 10;
constexpr auto kGrabRetry = std::chrono::milliseconds(20);

// The window whose closing closes the popup chain `popup` belongs to.
WindowHandle chainRoot(WindowHandle popup) {
    // A popup without a "Kit_MenuRoot" window is the root of its own chain.
    const WindowHandle root = windowFromParam(windowProperty(popup, "Kit_MenuRoot"));
    return root ? root : popup;
}

// A window is in the chain when it is the root or names that root as its own "Kit_MenuRoot".
bool inChainOf(WindowHandle window, WindowHandle root) {
    return window == root || windowFromParam(windowProperty(window, "Kit_MenuRoot")) == root;
}

}  // namespace

bool beginPopup(UiHost& host, int popupKind) {
    const WindowHandle popup = host.hwnd();
    if (!popup) return false;
    // The kind and hook are set before any grab; message boxes stop here with true and take no
    // grab.
    setWindowProperty(popup, "Kit_PopupKind", popupKind);
    host.refreshAlphaMode();
    host.setMessageHook(popupMessageHook(popup, popupKind));
    if (popupKind == kPopupMessageBox) return true;
    // Only a window on screen can take a grab.
    if (!isWindowVisible(popup)) showWindow(popup, ShowCommand::showNa);
    for (int i = 0; i < kGrabTries; ++i) {
        if (grabInput(popup)) return true;
        std::this_thread::sleep_for(kGrabRetry);
    }
    return false;
}

// With a menu chain holding the grab, a press on one of its sub-menus gives none, and a press on
// an unrelated window gives the chain's root to close. No grab, or a press on the grabbing window
// itself, also gives none.
WindowHandle popupToCloseFor(WindowHandle window) {
    const WindowHandle grab = inputGrabWindow();
    if (!grab || grab == window) return {};
    const WindowHandle root = chainRoot(grab);
    return inChainOf(window, root) ? WindowHandle{} : root;
}

MessageHook popupMessageHook(WindowHandle popup, int popupKind) {
    // The hook returns -1 to pass a message on and 0 when it has consumed it.
    return [popup, popupKind](WindowHandle, MessageId msg, WParam w, LParam l) -> LResult {
        switch (msg) {
            case kMsgLButtonDown:
            case kMsgLButtonDblClk:
            case kMsgRButtonDown:
            case kMsgMButtonDown: {
                // With the grab, a press outside every window of ours arrives here.
                if (popupKind == kPopupMessageBox) return -1;
                // A press inside the popup's own client area is left to its controls; l holds a
                // client point.
                if (clientRect(popup).contains(unpackPoint(l))) return -1;
                const WindowHandle under = windowFromPoint(clientToScreen(popup, unpackPoint(l)));
                if (under && inChainOf(under, chainRoot(popup))) return -1;
                // A press on no window of the chain closes the whole chain through its root,
                // posted so it runs after this message.
                postMessage(chainRoot(popup), kMsgClose, 0, 0);
                return 0;
            }
            case kMsgActivate:
            case kMsgKillFocus: {
                // For kMsgActivate only deactivation counts; the window taking over is in w for
                // kill-focus and in l for activate.
                const bool losing = msg == kMsgKillFocus || w == kActivateInactive;
                if (!losing) return -1;
                const WindowHandle other =
                    windowFromParam(msg == kMsgKillFocus ? static_cast<LParam>(w) : l);
                // A menu closes its chain only when the new window has no "Kit_MenuRoot"; a
                // drop-down closes on any loss, a message box never does, and the message still
                // passes on.
                if (popupKind == kPopupMenu && !windowProperty(other, "Kit_MenuRoot")) {
                    const WindowHandle root =
                        windowFromParam(windowProperty(popup, "Kit_MenuRoot"));
                    postMessage(root ? root : popup, kMsgClose, 0, 0);
                } else if (popupKind == kPopupDropDown) {
                    postMessage(popup, kMsgClose, 0, 0);
                }
                return -1;
            }
            case kMsgKeyDown:
                if (w == static_cast<WParam>(kVkEscape)) {
                    // Esc marks the popup so its destruction can return the foreground to its
                    // owner.
                    setWindowProperty(popup, "Kit_ClosedByKey", 1);
                    postMessage(popup, kMsgClose, 0, 0);
                    return 0;
                }
                return -1;
            case kMsgChar:
                // A typed character picks a menu item by its mnemonic; keys without one (F1,
                // the arrows) never do.
                if (popupKind != kPopupMenu) return -1;
                // A character is re-sent to the menu as a system character and consumed.
                sendMessage(popup, kMsgSysChar, w, l);
                return 0;
            case kMsgDestroy: {
                // The flag is read before the properties are removed.
                const bool closedByKey = windowProperty(popup, "Kit_ClosedByKey") != 0;
                removeWindowProperty(popup, "Kit_ClosedByKey");
                if (popupKind == kPopupMenu) {
                    for (const char* name : {"Kit_MenuRoot", "Kit_SubMenu", "Kit_MenuActive",
                                             "Kit_MenuSource", "Kit_MenuHighlight"}) {
                        removeWindowProperty(popup, name);
                    }
                } else if (popupKind == kPopupMessageBox) {
                    removeWindowProperty(popup, "Kit_MsgBox");
                }
                removeWindowProperty(popup, "Kit_PopupKind");
                if (inputGrabWindow() == popup) {
                    releaseInputGrab();
                    // A sub-menu hands the grab back to the menu it came from; the last
                    // popup of a chain closed by Esc hands the keyboard back to the window it
                    // opened over (a click elsewhere leaves it where the click put it).
                    const WindowHandle owner = windowOwner(popup);
                    // An owner that is itself a popup takes the grab back; otherwise only a close
                    // by Esc returns the foreground to a still-existing owner.
                    if (windowProperty(owner, "Kit_PopupKind")) {
                        (void)grabInput(owner);
                    } else if (closedByKey && owner && isWindow(owner)) {
                        (void)setForegroundWindow(owner);
                    }
                }
                return -1;
            }
            default:
                return -1;
        }
    };
}

}  // namespace qm
