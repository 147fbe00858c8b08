#pragma once

// The window layer: top-level windows over X11 as handles with a window procedure, properties
// and a message queue per thread, so that the kit's controls are plain message handlers that
// never see X. No X type appears here.
//
// Threads: a window belongs to the thread that created it; its procedure runs only there.
// Every function may be called from any thread; those that change a window from another
// thread send a message to the owner so that the change happens on the owner's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/messages.h"

namespace qm {

class Surface;

// A window handle: a process-wide number that is never reused, so a stale handle is simply
// "no window" (every operation on it fails with its neutral result).
struct WindowHandle {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
};
[[nodiscard]] inline LParam toParam(WindowHandle w) {
    return static_cast<LParam>(w.id);
}
[[nodiscard]] inline WindowHandle windowFromParam(std::intptr_t v) {
    return WindowHandle{static_cast<std::uint64_t>(v)};
}

using WindowProc = std::function<LResult(WindowHandle, MessageId, WParam, LParam)>;

// Style bits (fixed at creation except where noted).
enum WindowStyle : std::uint32_t {
    kStylePopup = 1u << 0,  // no frame from the window manager
    kStyleMinimizeBox = 1u << 1,
    kStyleMaximizeBox = 1u << 2,
    kStyleSizingBorder = 1u << 3,  // the user may resize
    kStyleSysMenu = 1u << 4,
    kStyleVisible = 1u << 5,       // shown at creation
    kStyleDoubleClicks = 1u << 6,  // button presses in quick succession become double clicks
};
enum WindowExStyle : std::uint32_t {
    kExTopMost = 1u << 0,
    kExToolWindow = 1u << 1,        // no taskbar entry
    kExLayered = 1u << 2,           // per-pixel alpha (32-bit ARGB visual); only at creation
    kExNoActivate = 1u << 3,        // never takes the focus (tooltips, drop-downs)
    kExOverrideRedirect = 1u << 4,  // menus, drop-downs, tooltips: placed without the manager
    kExMessageOnly = 1u << 5,       // no X window: a procedure and a queue only (cross-thread work)
};

// Placement value meaning "choose for me" (centred in the work area).
inline constexpr int kDefaultPosition = INT32_MIN;

struct WindowOptions {
    WindowHandle owner;
    std::string title;
    int x = kDefaultPosition;
    int y = kDefaultPosition;
    int width = 380;
    int height = 250;
    std::uint32_t style = kStylePopup;
    std::uint32_t exStyle = 0;
    WindowProc proc;                      // empty: defWindowProc
    LParam createParam = 0;               // lParam of kMsgCreate
    std::string className = "Quillmoor";  // WM_CLASS: docks group windows by it
};

// kMsgGetMinMaxInfo lParam: the procedure may change the fields.
struct MinMaxInfo {
    Point maxSize;
    Point maxPosition;
    Point minTrackSize;
    Point maxTrackSize;
};

enum class ShowCommand {
    hide = 0,
    showNormal = 1,
    showMinimized = 2,
    showMaximized = 3,
    showNoActivate = 4,
    show = 5,
    minimize = 6,
    showNa = 8,
    restore = 9,
};

enum class SystemCursor { arrow, ibeam, hand, sizeWE, sizeNS, sizeNWSE, sizeNESW, sizeAll, wait };

// ---- set-up ----
// Once, on the main thread before any other thread starts: thread-safe Xlib, the error
// handler, the input method (the configured server, else the built-in one). False when no
// display can be opened.
[[nodiscard]] bool initPlatform();
// The kit's scale, pixels per unit, decided once by initPlatform: QM_SCALE when set (1 to 4),
// else Xft.dpi / 96 of the X resources, rounded to 0.25 (1 without either). Every position and
// size the window layer takes and gives is in units; presentSurface shows a surface's pixels
// one to one, so the surfaces of a window are made at this scale.
[[nodiscard]] float displayScale();
[[nodiscard]] bool platformReady();
// Destroys the calling thread's windows and closes its display connection (also done when the
// thread ends); call it before the X server may go away.
void closeThreadDisplay();
// True when the server offered MIT-SHM for presenting on the calling thread's display.
[[nodiscard]] bool sharedMemoryPresent();

// ---- windows ----
[[nodiscard]] WindowHandle createWindow(const WindowOptions& options);
bool destroyWindow(WindowHandle window);
[[nodiscard]] bool isWindow(WindowHandle window);
[[nodiscard]] bool isOwnedByThisThread(WindowHandle window);
[[nodiscard]] WindowHandle windowOwner(WindowHandle window);
[[nodiscard]] std::uint32_t windowStyle(WindowHandle window);
[[nodiscard]] std::uint32_t windowExStyle(WindowHandle window);
// Changes the changeable bits (min/max boxes, sizing border, sys menu, top-most, tool window).
bool setWindowStyle(WindowHandle window, std::uint32_t style);
bool setWindowExStyle(WindowHandle window, std::uint32_t exStyle);

// Procedures and subclassing: setWindowProc returns the replaced procedure, which the new
// one calls through callWindowProc for what it does not handle.
WindowProc setWindowProc(WindowHandle window, WindowProc proc);
LResult callWindowProc(const WindowProc& proc, WindowHandle window, MessageId msg, WParam w,
                       LParam l);
LResult defWindowProc(WindowHandle window, MessageId msg, WParam w, LParam l);

// Properties by name; the value 0 means "not set".
bool setWindowProperty(WindowHandle window, std::string_view name, std::intptr_t value);
[[nodiscard]] std::intptr_t windowProperty(WindowHandle window, std::string_view name);
std::intptr_t removeWindowProperty(WindowHandle window, std::string_view name);

bool setWindowText(WindowHandle window, std::string_view text);
[[nodiscard]] std::string windowText(WindowHandle window);

// ---- showing, state, placement ----
bool showWindow(WindowHandle window, ShowCommand command);
[[nodiscard]] bool isWindowVisible(WindowHandle window);
[[nodiscard]] bool isMinimized(WindowHandle window);
[[nodiscard]] bool isMaximized(WindowHandle window);
bool setForegroundWindow(WindowHandle window);
[[nodiscard]] WindowHandle activeWindow();  // of the calling thread's display
// The window's id on the display, which another process can name it by (0 when none).
[[nodiscard]] std::uint64_t displayWindowId(WindowHandle window);
// Brings a top-level window of another process, named by its display id, to the front:
// restored when minimised, raised and activated through the window manager. False when the
// id names no window.
bool activateDisplayWindow(std::uint64_t id);
bool setTopMost(WindowHandle window, bool topMost);
bool moveWindow(WindowHandle window, const Rect& screenRect);
[[nodiscard]] Rect windowRect(WindowHandle window);  // on the screen
[[nodiscard]] Rect clientRect(WindowHandle window);  // (0, 0, width, height)
[[nodiscard]] Point clientToScreen(WindowHandle window, Point p);
[[nodiscard]] Point screenToClient(WindowHandle window, Point p);
[[nodiscard]] Rect workArea();
[[nodiscard]] Point cursorPosition();  // on the screen
// What the screen shows in `area` (screen coordinates), opaque 0xFFRRGGBB; empty on failure.
// For benchmarks that wait for a window's first frame.
[[nodiscard]] Surface grabScreen(const Rect& area);
// Starts the window manager's move (hit kHitCaption) or resize (kHitLeft.. kHitBottomRight)
// with the left button held; moves by hand when no window manager answers.
bool beginSystemDrag(WindowHandle window, int hitCode);

// ---- input ----
WindowHandle setCapture(WindowHandle window);  // returns the previous capture of this thread
bool releaseCapture();
[[nodiscard]] WindowHandle captureWindow();
WindowHandle setFocus(WindowHandle window);  // returns the previous focus of this thread
[[nodiscard]] WindowHandle focusWindow();
bool setWindowCursor(WindowHandle window, SystemCursor shape);
// Whether a key is held now: kVkShift, kVkControl, kVkMenu (Alt), letters, digits, and the
// named keys of messages.h that have a key of their own (asks the server).
[[nodiscard]] bool isKeyDown(int virtualKey);
// The window of ours (any thread's) that shows at a screen point, or none.
[[nodiscard]] WindowHandle windowFromPoint(Point screenPoint);
// Pointer and keyboard go to `window` until released (popups: menus, drop-downs). The window's
// own thread sees clicks outside its windows at points outside the window; clicks on its other
// windows reach them as usual. False when the server refused (another grab is active).
[[nodiscard]] bool grabInput(WindowHandle window);
void releaseInputGrab();
[[nodiscard]] WindowHandle inputGrabWindow();
// True when a compositing manager runs (an owner of _NET_WM_CM_S<screen>): per-pixel alpha of
// layered windows is shown as alpha; without one, pixels are drawn as they are.
[[nodiscard]] bool compositorActive();
bool setImeEnabled(WindowHandle window, bool enabled);
bool setImeCompositionPosition(WindowHandle window, Point clientPoint);
// Where the window's input context has the caret (client units) when the input method takes
// input over the spot, so that its candidate window sits there; none in any other style.
[[nodiscard]] std::optional<Point> imeSpot(WindowHandle window);
// The text the input method committed last (read on kMsgImeComposition).
[[nodiscard]] std::string imeResultText(WindowHandle window);
// Text committed by the input method: kept for imeResultText and announced to the window with
// kMsgImeComposition (kImeResultString). Any thread.
bool postImeResult(WindowHandle window, std::string_view utf8);

// ---- painting ----
// Marks a rectangle (the whole window when none) for a later kMsgPaint.
bool invalidateRect(WindowHandle window, std::optional<Rect> rect = std::nullopt);
// Delivers a pending kMsgPaint now (owner thread only).
bool updateWindow(WindowHandle window);
// Copies a rectangle of the back buffer to the window (the whole buffer for layered windows).
bool presentSurface(WindowHandle window, const Surface& surface,
                    std::optional<Rect> rect = std::nullopt);
// Rounded-rectangle window shape, its corners given as the size of the ellipse that rounds
// them; none clears.
struct RoundRegion {
    Rect rect;
    int cornerWidth = 0;
    int cornerHeight = 0;
    friend bool operator==(const RoundRegion&, const RoundRegion&) = default;
};
bool setWindowRegion(WindowHandle window, std::optional<RoundRegion> region);
[[nodiscard]] std::optional<RoundRegion> windowRegion(WindowHandle window);
// The window shows only where the mask's alpha reaches the threshold (layered popups without
// a compositor: their transparent pixels would otherwise show black). An empty mask clears it.
bool setWindowShape(WindowHandle window, const Surface& mask, std::uint8_t threshold);
// Whole-window opacity through the compositor (255 opaque); used by fade animations.
bool setWindowOpacity(WindowHandle window, std::uint8_t alpha);
bool setWindowIcon(WindowHandle window, const Surface& icon);
// The icon in several sizes at once (_NET_WM_ICON): the window manager picks the one it needs.
bool setWindowIcons(WindowHandle window, std::span<const Surface> icons);

// ---- messages ----
struct Message {
    WindowHandle window;  // none for thread messages
    MessageId message = kMsgNull;
    WParam wParam = 0;
    LParam lParam = 0;
    std::uint32_t time = 0;  // milliseconds, steady clock
    Point point;             // cursor on the screen when posted
};

// Waits for the next message of this thread; false on kMsgQuit (then m.wParam is the code).
bool getMessage(Message& m);
// Takes (remove) or looks at the next message without waiting.
bool peekMessage(Message& m, bool remove = true);
// Waits until a message is ready or the time passes; true when one is ready.
bool waitMessage(std::chrono::milliseconds timeout);
LResult dispatchMessage(const Message& m);
bool postMessage(WindowHandle window, MessageId msg, WParam w, LParam l);
// Synchronous: runs the procedure on the owner's thread and returns its result; while it
// waits, the caller serves sends addressed to its own thread. 0 for a window that is gone.
LResult sendMessage(WindowHandle window, MessageId msg, WParam w, LParam l);
void postQuitMessage(int exitCode);
// getMessage/dispatchMessage until kMsgQuit; returns the exit code.
int runMessageLoop();
// Runs while `window` exists; with dropOtherInput, keyboard and mouse messages addressed to
// other windows are dropped. Returns false when ended by kMsgQuit (which is posted again).
bool modalLoop(WindowHandle window, bool dropOtherInput = true);
// Makes the calling thread's waits (support/message_pump.h) handle messages.
void installMessagePump();

// ---- timers ----
// kMsgTimer with `id` every `interval`; setting an existing id restarts it. 0 on failure.
std::uintptr_t setTimer(WindowHandle window, std::uintptr_t id, std::chrono::milliseconds interval);
bool killTimer(WindowHandle window, std::uintptr_t id);

// ---- desktop services ----
// Any length: texts larger than one X request go out in pieces (INCR).
bool setClipboardText(std::string_view utf8);
// Whether any program holds the clipboard, asked without waiting for that program (to
// enable a Paste command; what it holds is known only by asking it, clipboardText()).
[[nodiscard]] bool clipboardHasOwner();
// Empty when the clipboard holds no text or the owner does not answer in time (one limit for
// the whole text, however many pieces it comes in; texts over 64 MiB are refused).
[[nodiscard]] std::string clipboardText(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// Before the program ends: a clipboard manager, when one runs, takes a copy of the text this
// thread holds on the clipboard (SAVE_TARGETS), so that the text outlives the program. Serves
// the manager's requests meanwhile; true when the manager confirmed. closeThreadDisplay does it.
bool handClipboardToManager(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// The PRIMARY selection: the text last selected, which a middle click pastes elsewhere.
bool setPrimarySelectionText(std::string_view utf8);
// As clipboardText, for the PRIMARY selection.
[[nodiscard]] std::string primarySelectionText(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// Reads the clipboard or PRIMARY without waiting: the text arrives later as
// kMsgSelectionText posted to `window` (wParam: the number returned here), to be taken with
// takeSelectionText; empty when there was none or the owner did not answer in time (one limit
// for the whole text). The read runs on a connection of its own, so the window's messages go
// on meanwhile. 0 when no read could start.
enum class Selection { clipboard, primary };
[[nodiscard]] std::uint64_t requestSelectionText(
    WindowHandle window, Selection which,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// The text of a kMsgSelectionText, once (later calls give an empty text).
[[nodiscard]] std::string takeSelectionText(WindowHandle window, std::uint64_t request);
void messageBeep();
// The desktop's double-click time and distance: XSETTINGS Net/DoubleClickTime and
// Net/DoubleClickDistance while a settings manager runs, 500 ms and 4 pixels otherwise.
[[nodiscard]] std::chrono::milliseconds doubleClickTime();
[[nodiscard]] int doubleClickDistance();
// Xft.dpi of the X resources as the root window holds them; 0 when not set.
[[nodiscard]] double resourceDpi();

}  // namespace qm
