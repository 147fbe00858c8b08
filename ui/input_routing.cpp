#include "ui/input_routing.h"

#include <chrono>
#include <cwctype>
#include <thread>
#include <vector>

#include "ui/control.h"

namespace qm {
namespace {

constexpr int kTopZone = 7;
constexpr int kFarZone = 10;
constexpr int kCornerWidth = 9;
constexpr int kMaximizeBand = 30;  // a double click this close to the top toggles maximise

char32_t foldCase(char32_t c) {
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

// Tab order: controls in tree order; a focusable control's own children belong to it.
void collectTabStops(UiControl* first, std::vector<UiControl*>& out) {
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
    if (host_.hovered_ && host_.hovered_->cursor_) return *host_.hovered_->cursor_;
    return host_.cursor_;
}

bool InputRouter::resizeHitTest(MessageId msg, LParam l) {
    if (msg != kMsgMouseMove && msg != kMsgLButtonDown) return false;
    const WindowHandle window = host_.hwnd_;
    const int zone = host_.resizable_ && !host_.pressing_ && !isMaximized(window)
                         ? resizeEdgeAt(unpackPoint(l), host_.size_.x, host_.size_.y)
                         : kEdgeNone;
    const int before = zone_;
    zone_ = zone;
    if (zone == kEdgeNone) {
        if (before != kEdgeNone) setWindowCursor(window, currentCursor());
        return false;
    }
    setWindowCursor(window, currentCursor());
    leaveHovered();
    if (msg == kMsgLButtonDown) {
        sendMessage(window, kMsgSysCommand, kScSize + static_cast<WParam>(zone),
                    packPoint(clientToScreen(window, unpackPoint(l))));
    }
    return true;
}

void InputRouter::leaveHovered() {
    UiControl* old = host_.hovered_;
    if (!old) return;
    host_.hovered_ = nullptr;
    old->deliver(kKitMouseLeave, 0, 0);
    host_.runControlHook(host_.mouseLeaveHook_, old, 0, 0);
    if (host_.tooltip_) host_.tooltip_->hide();
}

void InputRouter::endPress() {
    host_.pressed_ = nullptr;
    host_.pressing_ = false;
    if (captureWindow() == host_.hwnd_) releaseCapture();
}

void InputRouter::click(UiControl* control) {
    if (!control) return;
    control->deliver(kKitClick, 0, 0);
    // The click's handler may have closed the window (and detached the host).
    if (!host_.hwnd_) return;
    host_.runControlHook(host_.clickHook_, control, 0, 0);
}

LResult InputRouter::onMouse(MessageId msg, WParam w, LParam l) {
    if (host_.busy_ || !host_.hwnd_) return 0;
    const WindowHandle window = host_.hwnd_;
    if (host_.tooltip_ && msg != kMsgMouseLeave) host_.tooltip_->relayMouse(msg, l);
    if (msg == kMsgMouseLeave) {
        zone_ = kEdgeNone;
        if (host_.pressing_) return 0;  // the press keeps its control until the release
        leaveHovered();
        return 0;
    }
    if (resizeHitTest(msg, l)) return 0;
    const Point at = unpackPoint(l);

    if (host_.pressing_ && host_.pressed_) {
        UiControl* pressed = host_.pressed_;
        const LResult result = pressed->deliver(msg, w, l);
        if (msg != kMsgLButtonUp || !host_.hwnd_) return result;
        host_.runControlHook(host_.mouseUpHook_, pressed, w, l);
        if (!host_.hwnd_) return result;
        endPress();
        UiControl* under = host_.controlAt(at, kMsgLButtonDown, 0);
        if (under == pressed && pressed->created()) {
            click(pressed);
            if (!host_.hwnd_) return result;
            host_.hovered_ = pressed;
        } else {
            if (pressed->created()) pressed->deliver(kKitMouseLeave, 0, 0);
            host_.runControlHook(host_.mouseLeaveHook_, pressed, 0, 0);
            if (host_.hovered_ == pressed) host_.hovered_ = nullptr;
            if (under) {
                under->deliver(kKitMouseEnter, 0, 0);
                host_.runControlHook(host_.mouseEnterHook_, under, 0, 0);
            }
            host_.hovered_ = under;
        }
        return result;
    }

    UiControl* under = host_.controlAt(at, msg, w);
    if (under != host_.hovered_) leaveHovered();

    if (msg == kMsgLButtonDown) {
        if (focusWindow() != window) setFocus(window);
        if (under && under->takesPress()) {
            host_.runControlHook(host_.mouseDownHook_, under, w, l);
            if (!under->created()) return 0;
            host_.pressed_ = under;
            host_.pressing_ = true;
            if (under->focusable() && host_.focused_ != under) host_.setFocusTo(under, false);
            if (w == kDoubleClickMark) host_.runControlHook(host_.doubleClickHook_, under, w, l);
            setCapture(window);
        } else if (w == kDoubleClickMark && at.y < kMaximizeBand &&
                   (host_.captionFlags_ & kCaptionMaximize)) {
            postMessage(window, kMsgSysCommand, isMaximized(window) ? kScRestore : kScMaximize, 0);
            return 0;
        } else if (host_.dragByBackground_ && !under) {
            sendMessage(window, kMsgNcLButtonDown, static_cast<WParam>(kHitCaption),
                        packPoint(clientToScreen(window, at)));
            return 0;
        }
    } else if (msg == kMsgRButtonDown) {
        host_.runControlHook(host_.rightDownHook_, under, w, l);
    } else if (msg == kMsgRButtonUp) {
        host_.runControlHook(host_.rightUpHook_, under, w, l);
    }

    if (under && under != host_.hovered_ && under->created()) {
        host_.hovered_ = under;
        under->deliver(kKitMouseEnter, 0, 0);
        host_.runControlHook(host_.mouseEnterHook_, under, w, l);
        host_.updateTooltip(under, under->tooltipText_);
    } else if (!under && host_.hovered_ == nullptr) {
        host_.updateTooltip(nullptr, {});
    }
    if (!under || !under->created()) return 0;
    host_.hovered_ = under;
    return under->deliver(msg, w, l);
}

LResult InputRouter::onKeyDown(MessageId msg, WParam key, LParam data) {
    UiControl* focused = host_.focused_;
    if (focused) {
        const LResult r = focused->deliver(msg, key, data);
        if (r != -1) return r;
    }
    if (key == static_cast<WParam>(kVkTab)) {
        focusNext();
        return 0;
    }
    if (key == static_cast<WParam>(kVkReturn) || key == static_cast<WParam>(kVkSpace)) {
        focused = host_.focused_;
        if (focused && focused->visible() && !focused->disabled()) click(focused);
        return 0;
    }
    return 0;
}

LResult InputRouter::onSysChar(MessageId msg, WParam character, LParam data) {
    if (host_.focused_) host_.focused_->deliver(msg, character, data);
    const char32_t wanted = foldCase(static_cast<char32_t>(character));
    // A copy: a click may change the list.
    const auto mnemonics = host_.mnemonics_;
    for (const auto& [control, ch] : mnemonics) {
        if (foldCase(ch) != wanted) continue;
        if (!control->created() || !control->visible() || control->disabled()) continue;
        click(control);
        return 0;
    }
    return 0;
}

void InputRouter::focusNext() {
    std::vector<UiControl*> stops;
    collectTabStops(host_.firstControl_, stops);
    if (stops.empty()) return;
    std::size_t next = 0;
    if (UiControl* f = host_.focused_) {
        for (std::size_t i = 0; i < stops.size(); ++i) {
            bool holds = false;
            for (UiControl* c = f; c; c = c->parent()) holds = holds || c == stops[i];
            if (holds) {
                next = (i + 1) % stops.size();
                break;
            }
        }
    }
    host_.setFocusTo(stops[next], true);
}

void InputRouter::onActivate(bool active) {
    if (active) {
        if (host_.focused_) host_.focused_->deliver(kKitSetFocus, 0, 0);
        return;
    }
    leaveHovered();
    if (UiControl* pressed = host_.pressed_) {
        endPress();
        pressed->deliver(kKitKillFocus, 0, 0);
    }
}

namespace {

constexpr int kGrabTries = 10;
constexpr auto kGrabRetry = std::chrono::milliseconds(20);

// The window whose closing closes the popup chain `popup` belongs to.
WindowHandle chainRoot(WindowHandle popup) {
    const WindowHandle root = windowFromParam(windowProperty(popup, "Kit_MenuRoot"));
    return root ? root : popup;
}

bool inChainOf(WindowHandle window, WindowHandle root) {
    return window == root || windowFromParam(windowProperty(window, "Kit_MenuRoot")) == root;
}

}  // namespace

bool beginPopup(UiHost& host, int popupKind) {
    const WindowHandle popup = host.hwnd();
    if (!popup) return false;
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

WindowHandle popupToCloseFor(WindowHandle window) {
    const WindowHandle grab = inputGrabWindow();
    if (!grab || grab == window) return {};
    const WindowHandle root = chainRoot(grab);
    return inChainOf(window, root) ? WindowHandle{} : root;
}

MessageHook popupMessageHook(WindowHandle popup, int popupKind) {
    return [popup, popupKind](WindowHandle, MessageId msg, WParam w, LParam l) -> LResult {
        switch (msg) {
            case kMsgLButtonDown:
            case kMsgLButtonDblClk:
            case kMsgRButtonDown:
            case kMsgMButtonDown: {
                // With the grab, a press outside every window of ours arrives here.
                if (popupKind == kPopupMessageBox) return -1;
                if (clientRect(popup).contains(unpackPoint(l))) return -1;
                const WindowHandle under = windowFromPoint(clientToScreen(popup, unpackPoint(l)));
                if (under && inChainOf(under, chainRoot(popup))) return -1;
                postMessage(chainRoot(popup), kMsgClose, 0, 0);
                return 0;
            }
            case kMsgActivate:
            case kMsgKillFocus: {
                const bool losing = msg == kMsgKillFocus || w == kActivateInactive;
                if (!losing) return -1;
                const WindowHandle other =
                    windowFromParam(msg == kMsgKillFocus ? static_cast<LParam>(w) : l);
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
                    postMessage(popup, kMsgClose, 0, 0);
                    return 0;
                }
                if (popupKind == kPopupMenu) sendMessage(popup, kMsgSysChar, w, l);
                return -1;
            case kMsgDestroy:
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
                    // A sub-menu hands the grab back to the menu it came from.
                    const WindowHandle owner = windowOwner(popup);
                    if (windowProperty(owner, "Kit_PopupKind")) (void)grabInput(owner);
                }
                return -1;
            default:
                return -1;
        }
    };
}

}  // namespace qm
