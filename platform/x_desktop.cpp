// Questions about the whole desktop rather than one window: which of our windows is where,
// which keys are held, input grabs for popups, and whether a compositing manager runs.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/x_display.h"

namespace qm {
namespace detail {
namespace {

// The table is shared by every thread's windows, so each lookup and change takes this lock; the
// table itself is a function-local static built on first use.
std::mutex xidMutex;
std::unordered_map<::Window, std::uint64_t>& xidTable() {
    static std::unordered_map<::Window, std::uint64_t> table;
    return table;
}

// Per thread: releaseInputGrab and inputGrabWindow see only the grab made by the calling thread.
thread_local WindowHandle grabbed;

}  // namespace

void registerXid(::Window xid, std::uint64_t id) {
    std::lock_guard lock(xidMutex);
    xidTable()[xid] = id;
}

void unregisterXid(::Window xid) {
    std::lock_guard lock(xidMutex);
    xidTable().erase(xid);
}

WindowHandle windowOfXid(::Window xid) {
    std::lock_guard lock(xidMutex);
    const auto it = xidTable().find(xid);
    return it == xidTable().end() ? WindowHandle{} : WindowHandle{it->second};
}

::Window xidOfWindow(WindowHandle window) {
    std::lock_guard lock(xidMutex);
    // The table is keyed by X id, so finding the X id of a handle scans every entry and returns
    // the first match.
    for (const auto& [xid, id] : xidTable()) {
        if (id == window.id) return xid;
    }
    return 0;
}

WindowHandle serverFocusWindow(XThreadDisplay& x) {
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(x.display, &focused, &revert);
    // XGetInputFocus reports None (0) or PointerRoot (1) when no single window has the focus; both
    // give an empty handle.
    return focused > PointerRoot ? windowOfXid(focused) : WindowHandle{};
}

}  // namespace detail

using namespace detail;

bool isKeyDown(int virtualKey) {
    XThreadDisplay* x = threadDisplay();
    if (!x || virtualKey <= 0) return false;
    char keys[32] = {};
    XQueryKeymap(x->display, keys);
    // XQueryKeymap fills a 256-bit map in which keycode c is bit c % 8 of byte c / 8; keycode 38,
    // for example, is bit 6 of byte 4. Codes below 8 are never valid X keycodes. Each pressed key
    // is matched by its unshifted symbol of group 0.
    for (int code = 8; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        const KeySym sym = XkbKeycodeToKeysym(x->display, static_cast<KeyCode>(code), 0, 0);
        if (sym != NoSymbol && virtualKeyOfSym(sym) == virtualKey) return true;
    }
    return false;
}

WindowHandle windowFromPoint(Point screenPoint) {
    XThreadDisplay* x = threadDisplay();
    if (!x) return {};
    // Down the stack of windows under the point: a window manager's frame holds ours.
    ::Window from = x->root;
    int px = toPixels(screenPoint.x);
    int py = toPixels(screenPoint.y);
    // Each step finds the child under the point in `from`'s coordinates, then moves the point into
    // that child's coordinates. The search gives up after 8 levels, or when a level has no child.
    for (int depth = 0; depth < 8; ++depth) {
        ::Window child = 0;
        int cx = 0;
        int cy = 0;
        XErrorTrap trap(x->display);
        const Bool ok = XTranslateCoordinates(x->display, from, from, px, py, &cx, &cy, &child);
        if (trap.failed() || !ok || !child) return {};
        if (const WindowHandle ours = windowOfXid(child)) return ours;
        int tx = 0;
        int ty = 0;
        ::Window ignored = 0;
        XTranslateCoordinates(x->display, from, child, px, py, &tx, &ty, &ignored);
        from = child;
        px = tx;
        py = ty;
    }
    return {};
}

bool grabInput(WindowHandle window) {
    XThreadDisplay* x = threadDisplay();
    if (!x) return false;
    XWindowState* s = windowState(*x, window);
    if (!s) return false;
    const unsigned mask =
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    // Owner events: our other windows keep their own input; the rest comes to `window`.
    const int pointer = XGrabPointer(x->display, s->xid, True, mask, GrabModeAsync, GrabModeAsync,
                                     None, None, CurrentTime);
    if (pointer != GrabSuccess) return false;
    const int keyboard =
        XGrabKeyboard(x->display, s->xid, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Without its keyboard grab, the pointer grab is released too, so a failure never leaves half
    // a grab in place.
    if (keyboard != GrabSuccess) {
        XUngrabPointer(x->display, CurrentTime);
        XFlush(x->display);
        return false;
    }
    // Recorded only after both grabs succeeded, so a later releaseInputGrab ungrabs only what was
    // actually taken.
    grabbed = window;
    XFlush(x->display);
    return true;
}

void releaseInputGrab() {
    XThreadDisplay* x = threadDisplay();
    if (!x || !grabbed) return;
    // Cleared first, so the state reads as released even before the server handles the ungrab
    // requests.
    grabbed = {};
    XUngrabPointer(x->display, CurrentTime);
    XUngrabKeyboard(x->display, CurrentTime);
    XFlush(x->display);
}

WindowHandle inputGrabWindow() {
    return grabbed;
}

bool compositorActive() {
    XThreadDisplay* x = threadDisplay();
    if (!x) return false;
    // Under the EWMH convention, a compositing manager owns this selection for its screen; screen
    // 0, for example, gives _NET_WM_CM_S0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(x->screen);
    const Atom selection = XInternAtom(x->display, name.c_str(), False);
    return XGetSelectionOwner(x->display, selection) != None;
}

}  // namespace qm
