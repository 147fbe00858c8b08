#pragma once

// The X side of one thread: its display connection and the X state of its windows.
// Only files of platform/ include this.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/window_internal.h"

namespace qm::detail {

struct Atoms {
    Atom wmProtocols, wmDeleteWindow, wmState, netWmName, utf8String, netWmState, netWmStateAbove,
        netWmStateHidden, netWmStateMaxVert, netWmStateMaxHorz, netWmStateSkipTaskbar,
        netWmStateSkipPager, netActiveWindow, netWorkarea, netWmMoveresize, netWmIcon,
        netWmWindowOpacity, netWmWindowType, netTypeNormal, netTypeUtility, netTypeTooltip,
        netSupportingWmCheck, motifWmHints, clipboard, targets, text, incr, clipboardProperty,
        netWmPid;
};

// The back-buffer image a window is presented through (shared memory when offered).
struct PresentImage {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shared = false;
    int width = 0;
    int height = 0;
};

struct XWindowState {
    ::Window xid = 0;
    GC gc = nullptr;
    int depth = 24;
    Visual* visual = nullptr;
    Colormap colormap = 0;
    bool ownColormap = false;
    XIC ic = nullptr;
    bool imeEnabled = true;
    XPoint imeSpot{0, 0};        // the caret in pixels, for an input context made later
    bool icOverTheSpot = false;  // the input context takes input at imeSpot
    Rect rect;                   // screen position of the client area and its size, as last known
    Rect reported;               // as last reported by kMsgMove / kMsgSize
    bool mapped = false;
    bool minimized = false;
    bool maximized = false;  // by the window manager or by hand
    bool maximizedByHand = false;
    Rect restoreRect;
    std::optional<SystemCursor> cursor;
    std::optional<RoundRegion> region;
    PresentImage present;
    std::unordered_set<unsigned> keysDown;
};

struct XThreadDisplay {
    Display* display = nullptr;
    int screen = 0;
    ::Window root = 0;
    XIM im = nullptr;
    // Over-the-spot (XIMPreeditPosition) when the input method offers it: its candidate window
    // then follows the caret. The font set is what Xlib requires for that style (the input
    // method draws its own window); none when the style is not used.
    bool imOverTheSpot = false;
    XFontSet imFontSet = nullptr;
    Atoms atoms{};
    bool shmAvailable = false;
    std::unordered_map<::Window, std::uint64_t> byXid;
    std::unordered_map<std::uint64_t, XWindowState> windows;
    std::array<Cursor, 9> cursors{};

    // Input state of this thread.
    WindowHandle capture;
    WindowHandle focus;
    struct LastClick {
        ::Window xid = 0;
        unsigned button = 0;
        Time time = 0;
        int x = 0;
        int y = 0;
        bool wasDouble = false;
    } lastClick;

    // Clipboard: a hidden window that owns the selection while we hold the text.
    ::Window selectionWindow = 0;
    std::shared_ptr<const std::string> clipboardText;
    bool ownsClipboard = false;
    // The PRIMARY selection's text while we own it (what was last selected).
    std::shared_ptr<const std::string> primaryText;
    bool ownsPrimary = false;
    // Texts larger than one request go to their requestors in pieces (INCR), each piece
    // after the requestor deleted the one before.
    struct OutgoingTransfer {
        ::Window requestor = 0;
        Atom property = 0;
        std::shared_ptr<const std::string> text;  // kept whole while the pieces go out
        std::size_t offset = 0;
        bool finished = false;  // the closing empty piece was written
    };
    std::vector<OutgoingTransfer> transfers;
};

// Units (what the window layer speaks) and pixels (what X speaks) at displayScale().
[[nodiscard]] int toPixels(int units);
[[nodiscard]] int toUnits(int pixels);
[[nodiscard]] inline Point toPixels(Point p) {
    return {toPixels(p.x), toPixels(p.y)};
}
[[nodiscard]] inline Point toUnits(Point p) {
    return {toUnits(p.x), toUnits(p.y)};
}
[[nodiscard]] inline Rect toPixels(const Rect& r) {
    return {toPixels(r.x), toPixels(r.y), toPixels(r.width), toPixels(r.height)};
}
[[nodiscard]] inline Rect toUnits(const Rect& r) {
    return {toUnits(r.x), toUnits(r.y), toUnits(r.width), toUnits(r.height)};
}
// The scale the desktop asks for (x_settings.cpp).
[[nodiscard]] float desktopScale();

// The calling thread's display, opened on first use; null when no display can be opened.
XThreadDisplay* threadDisplay();
XWindowState* windowState(XThreadDisplay& x, WindowHandle window);

// Error trap: X errors of the requests made between construction and `failed()` are caught
// here instead of ending the process.
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Waits for the server to handle what was sent, then reports whether anything failed.
    [[nodiscard]] bool failed();

  private:
    Display* display_;
    int previousError_;
    unsigned long previousSerial_;
};

// Every thread's X windows by X id, so that a window of another thread is known as ours
// (x_desktop.cpp).
void registerXid(::Window xid, std::uint64_t id);
void unregisterXid(::Window xid);
[[nodiscard]] WindowHandle windowOfXid(::Window xid);
// The X id of any thread's window (X ids name a window on every connection); 0 when none.
[[nodiscard]] ::Window xidOfWindow(WindowHandle window);
// The window of ours that holds the keyboard focus on the server now (any thread's), or none.
[[nodiscard]] WindowHandle serverFocusWindow(XThreadDisplay& x);

// The virtual key of a key symbol without modifiers applied; 0 when it has none (x_events.cpp).
[[nodiscard]] int virtualKeyOfSym(unsigned long sym);

// The desktop's double-click limits now (x_settings.cpp).
struct DoubleClickLimits {
    int time = 0;  // ms
    int distance = 0;
};
[[nodiscard]] DoubleClickLimits doubleClickLimits(XThreadDisplay& x);

// Selection events, and property events of incremental transfers (x_clipboard.cpp); true when
// the event was one of them.
bool handleSelectionEvent(XThreadDisplay& x, XEvent& event);
// Present resources of a window (x_present.cpp).
void releasePresentImage(XThreadDisplay& x, PresentImage& image);

}  // namespace qm::detail
