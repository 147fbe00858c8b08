// X events turned into window messages, one message (or a short fixed series) per event.

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "platform/x_display.h"
#include "support/text_codec.h"

namespace qm::detail {
namespace {

// Virtual key of a key without modifiers applied; 0 when it has none.
int virtualKey(KeySym sym) {
    // Both letter cases map to the uppercase ASCII code: XK_c is two past XK_a, so it gives 'A' +
    // 2 = 'C', and XK_C gives the same.
    if (sym >= XK_a && sym <= XK_z) return static_cast<int>(sym - XK_a) + 'A';
    if (sym >= XK_A && sym <= XK_Z) return static_cast<int>(sym - XK_A) + 'A';
    if (sym >= XK_0 && sym <= XK_9) return static_cast<int>(sym - XK_0) + '0';
    // Function keys count up from kVkF1, so XK_F5, four past XK_F1, yields kVkF1 + 4; the range
    // test relies on F1 to F24 being consecutive keysyms.
    if (sym >= XK_F1 && sym <= XK_F24) return static_cast<int>(sym - XK_F1) + kVkF1;
    // Keypad digits map onto consecutive values from kVkNumpad0, so XK_KP_7 gives kVkNumpad0 + 7.
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<int>(sym - XK_KP_0) + kVkNumpad0;
    // The other keys map one to one or several to one; the keypad navigation keys share the codes
    // of the main block, so the virtual key alone does not tell them apart.
    switch (sym) {
        case XK_BackSpace:
            return kVkBack;
        case XK_Tab:
        // ISO_Left_Tab reports as plain Tab here; onKey adds the Shift flag for it.
        case XK_ISO_Left_Tab:
            return kVkTab;
        case XK_Return:
        case XK_KP_Enter:
            return kVkReturn;
        case XK_Shift_L:
        case XK_Shift_R:
            return kVkShift;
        case XK_Control_L:
        case XK_Control_R:
            return kVkControl;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return kVkMenu;
        case XK_Pause:
            return kVkPause;
        case XK_Caps_Lock:
            return kVkCapital;
        case XK_Escape:
            return kVkEscape;
        case XK_space:
            return kVkSpace;
        case XK_Prior:
        case XK_KP_Prior:
            return kVkPrior;
        case XK_Next:
        case XK_KP_Next:
            return kVkNext;
        case XK_End:
        case XK_KP_End:
            return kVkEnd;
        case XK_Home:
        case XK_KP_Home:
            return kVkHome;
        case XK_Left:
        case XK_KP_Left:
            return kVkLeft;
        case XK_Up:
        case XK_KP_Up:
            return kVkUp;
        case XK_Right:
        case XK_KP_Right:
            return kVkRight;
        case XK_Down:
        case XK_KP_Down:
            return kVkDown;
        case XK_Insert:
        case XK_KP_Insert:
            return kVkInsert;
        case XK_Delete:
        case XK_KP_Delete:
            return kVkDelete;
        case XK_Menu:
            return kVkApps;
        case XK_KP_Multiply:
            return kVkMultiply;
        case XK_KP_Add:
            return kVkAdd;
        case XK_KP_Subtract:
            return kVkSubtract;
        case XK_KP_Decimal:
            return kVkDecimal;
        case XK_KP_Divide:
            return kVkDivide;
        case XK_Num_Lock:
            return kVkNumLock;
        case XK_Scroll_Lock:
            return kVkScroll;
        // Punctuation keys map to the OEM codes by their unshifted symbol.
        case XK_semicolon:
            return kVkOem1;
        case XK_equal:
            return kVkOemPlus;
        case XK_comma:
            return kVkOemComma;
        case XK_minus:
            return kVkOemMinus;
        case XK_period:
            return kVkOemPeriod;
        case XK_slash:
            return kVkOem2;
        case XK_grave:
            return kVkOem3;
        case XK_bracketleft:
            return kVkOem4;
        case XK_backslash:
            return kVkOem5;
        case XK_bracketright:
            return kVkOem6;
        case XK_apostrophe:
            return kVkOem7;
        // For an unlisted keysym onKey posts a key message only when the key produced text, and
        // then it posts it as kVkPacket.
        default:
            return 0;
    }
}

// A key that only carries a character (typed Unicode, a remapped key): the packet key.
constexpr int kVkPacket = 0xE7;

// Builds the button and modifier flags of a mouse message from an X state mask; X gives the state
// as it was before the event, so a press does not yet show its own button.
WParam mouseKeys(unsigned state) {
    WParam keys = 0;
    if (state & Button1Mask) keys |= kMkLButton;
    if (state & Button2Mask) keys |= kMkMButton;
    if (state & Button3Mask) keys |= kMkRButton;
    if (state & ShiftMask) keys |= kMkShift;
    if (state & ControlMask) keys |= kMkControl;
    return keys;
}

// The flag of one of the three main buttons, or 0 for any other button.
WParam buttonBit(unsigned button) {
    switch (button) {
        case Button1:
            return kMkLButton;
        case Button2:
            return kMkMButton;
        case Button3:
            return kMkRButton;
        default:
            return 0;
    }
}

// Queues the message for the calling thread, stamped with messageTime() and a screen position in
// units.
void post(WindowHandle window, MessageId msg, WParam w, LParam l, Point screen) {
    postToSelf(Message{window, msg, w, l, messageTime(), screen});
}

// X reports the wheel's rightward notch as button 7; Xlib names buttons only up to Button5.
constexpr unsigned kButtonWheelRight = 7;

void onButton(XThreadDisplay& x, WindowHandle window, const XButtonEvent& e, bool press) {
    // Client and screen positions are converted from pixels to units before anything is posted.
    const Point client = toUnits(Point{e.x, e.y});
    const Point screen = toUnits(Point{e.x_root, e.y_root});
    // Buttons 4 and 5 are the wheel's up and down notches, 6 and 7 its left and right ones.
    if (e.button >= Button4 && e.button <= kButtonWheelRight) {
        // Only the press of a notch yields a message; its release is dropped.
        if (!press) return;
        const bool vertical = e.button <= Button5;
        // For example, button 5 is vertical but not forward and gives kMsgMouseWheel with
        // -kWheelDelta, while button 6 gives kMsgMouseHWheel with -kWheelDelta.
        const bool forward = e.button == Button4 || e.button == kButtonWheelRight;
        const int delta = forward ? kWheelDelta : -kWheelDelta;
        // The high word carries the signed delta and the low word the key flags; the point is in
        // screen units, unlike button messages, which carry client coordinates.
        const auto w = static_cast<WParam>(packWords(static_cast<int>(mouseKeys(e.state)), delta));
        post(window, vertical ? kMsgMouseWheel : kMsgMouseHWheel, w, packPoint(screen), screen);
        return;
    }
    // Indexed by button minus Button1: left, middle, right.
    static constexpr MessageId kDown[] = {kMsgLButtonDown, kMsgMButtonDown, kMsgRButtonDown};
    static constexpr MessageId kUp[] = {kMsgLButtonUp, kMsgMButtonUp, kMsgRButtonUp};
    static constexpr MessageId kDouble[] = {kMsgLButtonDblClk, kMsgMButtonDblClk,
                                            kMsgRButtonDblClk};
    // Buttons outside 1 to 7 produce nothing.
    if (e.button < Button1 || e.button > Button3) return;
    const auto index = e.button - Button1;
    WParam keys = mouseKeys(e.state);
    if (!press) {
        // The pre-release state still shows the released button, so it is masked out and the flags
        // describe the state after the release.
        post(window, kUp[index], keys & ~buttonBit(e.button), packPoint(client), screen);
        return;
    }
    // The pressed button is added for the same reason, because the state predates the press.
    keys |= buttonBit(e.button);
    auto& last = x.lastClick;
    // A press is a double click only on the same X window with the same button, in a window styled
    // for double clicks, and only when the previous press was not itself a double; three quick
    // presses give down, double, down.
    const bool candidate = (windowStyle(window) & kStyleDoubleClicks) && !last.wasDouble &&
                           last.xid == e.window && last.button == e.button;
    // Asked at the second press only, so that a change on the desktop counts at once.
    const DoubleClickLimits limits = candidate ? doubleClickLimits(x) : DoubleClickLimits{};
    // With limits.time 500 and a last press at 1000, a press at 1400 inside the distance on both
    // axes is a double, one at 1600 a plain down; the distance is in units and is converted to
    // pixels to match the root coordinates.
    const bool isDouble = candidate && e.time - last.time <= static_cast<Time>(limits.time) &&
                          std::abs(e.x_root - last.x) <= toPixels(limits.distance) &&
                          std::abs(e.y_root - last.y) <= toPixels(limits.distance);
    // Every press becomes the new reference, together with whether it was a double.
    last = {e.window, e.button, e.time, e.x_root, e.y_root, isDouble};
    post(window, isDouble ? kDouble[index] : kDown[index], keys, packPoint(client), screen);
}

void onKey(XThreadDisplay& x, WindowHandle window, XWindowState& s, XKeyEvent& e) {
    // The state is the one before the event: Alt itself counts as held while it goes down.
    const KeySym base = XLookupKeysym(&e, 0);
    // Only the unmodified keysym is used to tell whether the key is Alt itself.
    const bool altKey = base == XK_Alt_L || base == XK_Alt_R || base == XK_Meta_L;
    const bool alt = (e.state & Mod1Mask) || (altKey && e.type == KeyPress);
    const Point screen = toUnits(Point{e.x_root, e.y_root});
    // ISO_Left_Tab is Shift+Tab, also where a layout gives it a key of its own.
    const bool shift = (e.state & ShiftMask) || base == XK_ISO_Left_Tab;
    // Shift and Control flags shared by all key messages of this event.
    const LParam held =
        (shift ? kKeyShiftDown : 0) | ((e.state & ControlMask) ? kKeyControlDown : 0);
    if (e.type == KeyRelease) {
        // keysDown holds the keycodes whose press was posted; erasing one tells whether its press
        // was seen.
        const bool wasDown = s.keysDown.erase(e.keycode) > 0;
        int vk = virtualKey(base);
        // A key without a virtual key gets a key-up, as kVkPacket, only if its press was recorded,
        // which happens only when that press produced text.
        if (!vk && wasDown) vk = kVkPacket;
        if (!vk) return;
        // The low bits carry a repeat count of 1 and bit 16 up the keycode's low byte; kKeyRepeat
        // is set on every release, meaning the key was down before.
        const LParam data = 1 | (LParam{e.keycode & 0xFFu} << 16) | kKeyRepeat | kKeyReleased |
                            (alt ? kKeyAltDown : 0) | held;
        post(window, alt ? kMsgSysKeyUp : kMsgKeyUp, static_cast<WParam>(vk), data, screen);
        return;
    }

    char buffer[256];
    KeySym sym = NoSymbol;
    Status status = XLookupNone;
    int length = 0;
    // With an enabled input context the input method supplies UTF-8 and a status; on
    // XBufferOverflow the text did not fit and none is used.
    if (s.ic && s.imeEnabled) {
        length = Xutf8LookupString(s.ic, &e, buffer, sizeof buffer - 1, &sym, &status);
        if (status == XBufferOverflow) length = 0;
    } else {
        // Without one the status is made up: any text counts as keysym plus characters.
        length = XLookupString(&e, buffer, sizeof buffer - 1, &sym, nullptr);
        status = length > 0 ? XLookupBoth : XLookupKeySym;
        for (int i = 0; i < length; ++i) {
            // Without an input context only ASCII is trusted (the rest is Latin-1).
            if (static_cast<unsigned char>(buffer[i]) >= 0x80) length = 0;
        }
    }
    std::string text(buffer, static_cast<std::size_t>(std::max(length, 0)));
    // A status of XLookupKeySym or XLookupNone leaves no text, whatever the buffer holds.
    if (status != XLookupChars && status != XLookupBoth) text.clear();

    if (e.keycode == 0) {
        // Committed by the input method without a key of its own.
        if (!text.empty()) postImeResult(window, text);
        return;
    }

    // The key-down goes out before the characters it produced.
    int vk = virtualKey(base);
    if (!vk && !text.empty()) vk = kVkPacket;
    if (vk) {
        // A keycode already in keysDown marks this press as a repeat.
        const bool repeat = !s.keysDown.insert(e.keycode).second;
        const LParam data = 1 | (LParam{e.keycode & 0xFFu} << 16) | (repeat ? kKeyRepeat : 0) |
                            (alt ? kKeyAltDown : 0) | held;
        post(window, alt ? kMsgSysKeyDown : kMsgKeyDown, static_cast<WParam>(vk), data, screen);
    }
    // Delete is a key, not text: an edit box acts on its key-down and must not insert 0x7F.
    if (text == "\x7f") return;
    // Each UTF-16 unit is posted on its own, so a character outside the Basic Multilingual Plane
    // arrives as two messages, a surrogate pair.
    for (const char16_t unit : TextCodec::utf8ToUtf16(text)) {
        post(window, alt ? kMsgSysChar : kMsgChar, unit, 1, screen);
    }
    (void)x;
}

void onNetState(XThreadDisplay& x, WindowHandle window, XWindowState& s) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool hidden = false;
    bool maxVert = false;
    bool maxHorz = false;
    // Reads up to 64 atoms of _NET_WM_STATE; a failed read or a format other than 32 leaves all
    // three flags false.
    if (XGetWindowProperty(x.display, s.xid, x.atoms.netWmState, 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            hidden |= atoms[i] == x.atoms.netWmStateHidden;
            maxVert |= atoms[i] == x.atoms.netWmStateMaxVert;
            maxHorz |= atoms[i] == x.atoms.netWmStateMaxHorz;
        }
    }
    if (data) XFree(data);
    // Maximized needs both the vertical and the horizontal atom, unless maximizedByHand is set.
    const bool maximized = (maxVert && maxHorz) || s.maximizedByHand;
    // A size message is posted only when the minimized or maximized state changes.
    if (hidden == s.minimized && maximized == s.maximized) return;
    s.minimized = hidden;
    s.maximized = maximized;
    // Minimized takes precedence: a hidden window with both maximize atoms reports kSizeMinimized.
    const WParam kind = hidden ? kSizeMinimized : (maximized ? kSizeMaximized : kSizeRestored);
    post(window, kMsgSize, kind, packSize(toUnits(s.rect.width), toUnits(s.rect.height)), {});
}

// The units an exposed pixel rectangle touches (rounded outwards).
Rect exposedUnits(const XExposeEvent& e) {
    const int left = toUnits(e.x);
    const int top = toUnits(e.y);
    // The far edges get one unit's worth of pixels less one before conversion, so a partly exposed
    // unit is included; left and top are converted unchanged.
    const int right = toUnits(e.x + e.width + toPixels(1) - 1);
    const int bottom = toUnits(e.y + e.height + toPixels(1) - 1);
    return {left, top, right - left, bottom - top};
}

void onConfigure(XThreadDisplay& x, WindowHandle window, XWindowState& s,
                 const XConfigureEvent& e) {
    Point origin{e.x, e.y};
    // A synthetic event, sent by the window manager, already carries root coordinates; only real
    // ones are translated.
    if (!e.send_event) {
        // Relative to a frame when a window manager reparented us: ask for the root position.
        ::Window child = 0;
        XTranslateCoordinates(x.display, s.xid, x.root, 0, 0, &origin.x, &origin.y, &child);
    }
    // Compared with the last reported geometry, so a repeated identical configure posts nothing.
    const bool resized = e.width != s.reported.width || e.height != s.reported.height;
    const bool moved = origin.x != s.reported.x || origin.y != s.reported.y;
    s.rect = s.reported = {origin.x, origin.y, e.width, e.height};
    if (resized) {
        // The kind follows the maximized flag kept by onNetState; a configure never reports
        // minimized.
        const WParam kind = s.maximized ? kSizeMaximized : kSizeRestored;
        post(window, kMsgSize, kind, packSize(toUnits(e.width), toUnits(e.height)), {});
    }
    if (moved) post(window, kMsgMove, 0, packPoint(toUnits(origin)), {});
}

void onFocus(XThreadDisplay& x, WindowHandle window, XWindowState& s, const XFocusChangeEvent& e) {
    // Focus changes caused by keyboard grabs are ignored, as are the pointer and inferior details,
    // so these do not toggle activation.
    if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return;
    if (e.detail == NotifyPointer || e.detail == NotifyInferior) return;
    if (e.type == FocusIn) {
        // The previous focus is read before x.focus changes: activation carries it as a handle,
        // set-focus as its id.
        const WindowHandle previous = x.focus;
        post(window, kMsgActivate, kActivateActive, toParam(previous), {});
        // Activation is posted on each focus-in, set-focus only when the focus actually moves
        // here.
        if (x.focus != window) {
            x.focus = window;
            post(window, kMsgSetFocus, static_cast<WParam>(previous.id), 0, {});
        }
        if (s.ic && s.imeEnabled) XSetICFocus(s.ic);
    } else {
        // The window that takes the focus, when it is one of ours (of any thread).
        WindowHandle next = serverFocusWindow(x);
        // When the focus stays with this window it is reported as no window.
        if (next == window) next = {};
        post(window, kMsgActivate, kActivateInactive, toParam(next), {});
        if (x.focus == window) {
            x.focus = {};
            post(window, kMsgKillFocus, static_cast<WParam>(next.id), 0, {});
        }
        // The context loses focus even when the input method is disabled for the window, unlike
        // focus-in, which checks imeEnabled.
        if (s.ic) XUnsetICFocus(s.ic);
    }
}

void translate(XThreadDisplay& x, XEvent& e) {
    // Selection events are consumed before any window lookup.
    if (handleSelectionEvent(x, e)) return;
    if (e.type == MappingNotify) {
        // This event has no window of ours; the cached keyboard mapping is refreshed so later
        // lookups follow the new layout.
        XRefreshKeyboardMapping(&e.xmapping);
        return;
    }
    const auto found = x.byXid.find(e.xany.window);
    // Events for unknown X windows, or windows without state, are dropped.
    if (found == x.byXid.end()) return;
    const WindowHandle window{found->second};
    XWindowState* s = windowState(x, window);
    if (!s) return;
    switch (e.type) {
        case Expose:
            invalidateRect(window, exposedUnits(e.xexpose));
            break;
        case ConfigureNotify:
            onConfigure(x, window, *s, e.xconfigure);
            break;
        case MapNotify:
            // Mapping is only recorded; no message is posted.
            s->mapped = true;
            break;
        case PropertyNotify:
            if (e.xproperty.atom == x.atoms.netWmState) onNetState(x, window, *s);
            break;
        case FocusIn:
        case FocusOut:
            onFocus(x, window, *s, e.xfocus);
            break;
        case ButtonPress:
        case ButtonRelease:
            onButton(x, window, e.xbutton, e.type == ButtonPress);
            break;
        case MotionNotify: {
            const Point screen = toUnits(Point{e.xmotion.x_root, e.xmotion.y_root});
            // Every motion posts set-cursor first, with the window id and kHitClient packed with
            // the mouse-move message id, and then the move in client units.
            post(window, kMsgSetCursor, static_cast<WParam>(window.id),
                 packWords(kHitClient, static_cast<int>(kMsgMouseMove)), screen);
            post(window, kMsgMouseMove, mouseKeys(e.xmotion.state),
                 packPoint(toUnits(Point{e.xmotion.x, e.xmotion.y})), screen);
            break;
        }
        case LeaveNotify:
            // While the window holds the capture it keeps the mouse; the leave comes with the
            // release.
            if (e.xcrossing.mode == NotifyNormal && x.capture != window) {
                post(window, kMsgMouseLeave, 0, 0,
                     toUnits(Point{e.xcrossing.x_root, e.xcrossing.y_root}));
            }
            break;
        case KeyPress:
        case KeyRelease:
            onKey(x, window, *s, e.xkey);
            break;
        case ClientMessage:
            // Only WM_DELETE_WINDOW among the WM protocols becomes a close message.
            if (e.xclient.message_type == x.atoms.wmProtocols &&
                static_cast<Atom>(e.xclient.data.l[0]) == x.atoms.wmDeleteWindow) {
                post(window, kMsgClose, 0, 0, {});
            }
            break;
        default:
            break;
    }
}

}  // namespace

// Exposes virtualKey to callers that hold the keysym as unsigned long.
int virtualKeyOfSym(unsigned long sym) {
    return virtualKey(static_cast<KeySym>(sym));
}

void xDrainEvents(ThreadQueue& queue) {
    // A thread without a display has nothing to drain.
    if (!queue.display) return;
    XThreadDisplay& x = *queue.display;
    // Handles only events that have already arrived and returns without waiting once none remain.
    while (XPending(x.display) > 0) {
        XEvent event;
        XNextEvent(x.display, &event);
        // The input method sees key events first and may keep them (composition).
        if (XFilterEvent(&event, None)) continue;
        translate(x, event);
    }
}

}  // namespace qm::detail
