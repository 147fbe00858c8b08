// Windows over Xlib: the display of each thread, window creation, and the window operations.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/surface.h"
#include "platform/x_display.h"
#include "support/trace.h"

namespace qm {
namespace detail {
namespace {

// The error of the innermost trap of this thread (each display is used by one thread only, and
// Xlib calls the handler on the thread that reads the error). Requests from before the trap
// are told apart by their serial number, so opening a trap needs no round trip.
thread_local int trappedError = 0;
// ULONG_MAX is at or above every ordinary request serial, so while no trap is open the test in
// onXError sends each error to the untrapped path.
thread_local unsigned long trapFirstSerial = ULONG_MAX;  // no trap open
// Shared by initPlatform and threadDisplay, so the process-wide Xlib setup runs exactly once,
// whichever of them is called first.
std::once_flag initOnce;
// Turns true only at the end of initOnceBody, after the locale and both error handlers are in
// place; platformReady reports it.
bool initialised = false;
// Set once by initPlatform before other threads start; read only afterwards.
float scale = 1;

// Errors outside a trap concern requests whose result nobody checks (a window gone meanwhile);
// they are dropped instead of ending the process as Xlib's default handler would.
int onXError(Display* display, XErrorEvent* event) {
    // Errors for requests issued at or after the innermost trap opened belong to that trap. For
    // example, a trap opened when NextRequest was 100 catches an error for serial 103, while one
    // for serial 97 falls through to the trace below.
    if (event->serial >= trapFirstSerial) {
        // Only the latest code is kept; XErrorTrap::failed asks only whether it is nonzero.
        trappedError = event->error_code;
        return 0;
    }
    // Nothing waits for this one: the trace keeps its reason and the request that caused it.
    if (traceOn(TraceArea::X11)) {
        // The texts are looked up only when the X11 trace area is on, so an untraced stray error
        // costs just the serial compare.
        char error[256] = {};
        XGetErrorText(display, event->error_code, error, sizeof error);
        // The decimal major opcode is both the lookup key and the default text, so an opcode
        // missing from the error database still prints as its number.
        const std::string major = std::to_string(event->request_code);
        char request[128] = {};
        XGetErrorDatabaseText(display, "XRequest", major.c_str(), major.c_str(), request,
                              sizeof request);
        trace(TraceArea::X11, std::string("error outside a trap: ") + error + " from " + request +
                                  " (request " + major + "." + std::to_string(event->minor_code) +
                                  ", resource " + std::to_string(event->resourceid) + ", serial " +
                                  std::to_string(event->serial) + ")");
    }
    // Returning lets Xlib carry on as if the failed request had never been made.
    return 0;
}

// Xlib does not expect this handler to return; _exit ends the process at once, without atexit
// handlers or static destructors.
[[noreturn]] int onXIoError(Display*) {
    std::fputs("quillmoor: the connection to the X display was lost; exiting\n", stderr);
    // _exit does not flush stdio buffers, so the message is flushed by hand first.
    std::fflush(stderr);
    _exit(1);
}

void initOnceBody() {
    // Xlib requires XInitThreads before any other Xlib call on any thread; threadDisplay reaches
    // this body through call_once before its own XOpenDisplay.
    XInitThreads();
    // Input methods and Xutf8LookupString need a locale that Xlib supports.
    if (!std::setlocale(LC_CTYPE, "") || !XSupportsLocale()) {
        // The environment's locale is kept when Xlib supports it; otherwise C.UTF-8 is used so
        // that UTF-8 input still works.
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    // The handlers are process-wide, so installing them once here covers the display connections
    // of every thread.
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIoError);
    // An empty string makes Xlib take the modifiers from XMODIFIERS. This must come after
    // setlocale, because the modifiers belong to the current locale.
    XSetLocaleModifiers("");
    // Set last, so platformReady reports true only once the whole setup has run.
    initialised = true;
}

// Interns every atom in one XInternAtoms call, a single round trip, and copies the results into
// Atoms field by field in array order.
void internAtoms(Display* d, Atoms& a) {
    const char* names[] = {"WM_PROTOCOLS",
                           "WM_DELETE_WINDOW",
                           "WM_STATE",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_ABOVE",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ",
                           "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_STATE_SKIP_PAGER",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_WORKAREA",
                           "_NET_WM_MOVERESIZE",
                           "_NET_WM_ICON",
                           "_NET_WM_WINDOW_OPACITY",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_WINDOW_TYPE_UTILITY",
                           "_NET_WM_WINDOW_TYPE_TOOLTIP",
                           "_NET_SUPPORTING_WM_CHECK",
                           "_MOTIF_WM_HINTS",
                           "CLIPBOARD",
                           "TARGETS",
                           "TEXT",
                           "INCR",
                           "QM_SELECTION",
                           "_NET_WM_PID"};
    constexpr int count = sizeof names / sizeof names[0];
    // Only the count is checked, not the order: each name must sit at the same position as its
    // field in Atoms, and a new atom needs both a name and a field.
    static_assert(count * sizeof(Atom) == sizeof(Atoms));
    Atom values[count];
    // XInternAtoms takes char** but does not write the names. With only_if_exists False, atoms
    // that do not exist yet are created.
    XInternAtoms(d, const_cast<char**>(names), count, False, values);
    std::memcpy(&a, values, sizeof values);
}

// Whether the input-method server that XMODIFIERS names ("@im=NAME") has registered itself on
// the display; true when none is named.
bool configuredImServerRunning(Display* d) {
    // For example, XMODIFIERS "@im=ibus@foo" gives "ibus@foo" after the "@im=" prefix, then "ibus"
    // once the text is cut at the next '@'.
    const char* modifiers = std::getenv("XMODIFIERS");
    const std::string_view all = modifiers ? modifiers : "";
    const auto at = all.find("@im=");
    if (at == std::string_view::npos) return true;
    std::string_view name = all.substr(at + 4);
    name = name.substr(0, name.find('@'));
    // These values name no external server, so there is nothing to look for and the check passes.
    if (name.empty() || name == "none" || name == "local") return true;
    // With only_if_exists True, a missing atom means no server has registered on this display, so
    // the configured one cannot be running.
    const Atom servers = XInternAtom(d, "XIM_SERVERS", True);
    if (servers == None) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool running = false;
    // Servers list their registration atoms on the root window; up to 1024 of them are read.
    if (XGetWindowProperty(d, XDefaultRootWindow(d), servers, 0, 1024, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Registrations are named "@server=NAME", optionally followed by more names after a comma.
        // So "@server=ibus,x" matches the name ibus, but "@server=ibusx" does not.
        const std::string wanted = "@server=" + std::string(name);
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        // The loop stops at the first live match.
        for (unsigned long i = 0; i < count && !running; ++i) {
            char* atomName = XGetAtomName(d, atoms[i]);
            if (!atomName) continue;
            const std::string_view registered(atomName);
            const bool match =
                registered.starts_with(wanted) &&
                (registered.size() == wanted.size() || registered[wanted.size()] == ',');
            XFree(atomName);
            // An atom can outlive its server, so a server counts as running only while some client
            // owns that atom's selection.
            running = match && XGetSelectionOwner(d, atoms[i]) != None;
        }
    }
    if (data) XFree(data);
    return running;
}

// Returns null when even the built-in method cannot be opened; callers test x.im before creating
// any input context.
XIM openInputMethod(Display* d) {
    // Note: Xlib's attempt to reach a named server that is not running may crash inside
    // XOpenIM, so an absent server is never asked: the built-in method serves instead.
    if (configuredImServerRunning(d)) {
        // If the configured server cannot be opened either, the code falls through to the built-in
        // method.
        if (XIM im = XOpenIM(d, nullptr, nullptr, nullptr)) return im;
    }
    // "@im=none" selects Xlib's own input method for the XOpenIM that follows.
    XSetLocaleModifiers("@im=none");
    return XOpenIM(d, nullptr, nullptr, nullptr);
}

// Whether the input method offers over-the-spot input without a status area of ours.
bool offersOverTheSpot(XIM im) {
    XIMStyles* styles = nullptr;
    // XGetIMValues returns null on success and otherwise names the first argument it could not
    // read.
    if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) != nullptr || !styles) return false;
    bool offered = false;
    for (unsigned short i = 0; i < styles->count_styles; ++i) {
        // Only this exact pairing counts: a method that offers position preedit only together with
        // a status area is not enough.
        offered |= styles->supported_styles[i] == (XIMPreeditPosition | XIMStatusNothing);
    }
    XFree(styles);
    return offered;
}

// A font set for over-the-spot input: any font the server has in the locale's charsets. Xvfb
// and Xorg carry the core font "fixed" built in, so one is always found there.
XFontSet imFontSet(Display* d) {
    char** missing = nullptr;
    int missingCount = 0;
    char* fallback = nullptr;
    // The base list goes from general to specific fallbacks. Charsets for which no font is found
    // do not make the call fail.
    XFontSet set = XCreateFontSet(d, "-*-*-medium-r-normal--*-*-*-*-*-*-*-*,fixed,*", &missing,
                                  &missingCount, &fallback);
    // The missing-charset list is freed and otherwise ignored, because a set with only some
    // charsets still draws. The fallback string belongs to the font set and is not freed.
    if (missing) XFreeStringList(missing);
    return set;
}

// Decided once per display: over-the-spot input needs both the matching style and a font set, and
// createInputContext reads x.imOverTheSpot for each window.
void chooseInputStyle(XThreadDisplay& x) {
    if (!x.im || !offersOverTheSpot(x.im)) return;
    x.imFontSet = imFontSet(x.display);
    x.imOverTheSpot = x.imFontSet != nullptr;
    trace(TraceArea::X11, x.imOverTheSpot ? "input method: over the spot"
                                          : "input method: no font set, root window style");
}

// The input context of a window: over the spot at the caret when chosen, else the input
// method's own place (root window style).
XIC createInputContext(XThreadDisplay& x, XWindowState& s, bool& overTheSpot) {
    // Reset first, so every path that does not produce an over-the-spot context leaves it false.
    overTheSpot = false;
    if (x.imOverTheSpot) {
        XVaNestedList preedit =
            XVaCreateNestedList(0, XNSpotLocation, &s.imeSpot, XNFontSet, x.imFontSet, nullptr);
        XIC ic =
            XCreateIC(x.im, XNInputStyle, XIMPreeditPosition | XIMStatusNothing, XNClientWindow,
                      s.xid, XNFocusWindow, s.xid, XNPreeditAttributes, preedit, nullptr);
        // The nested list is needed only for the XCreateIC call and is freed right after it.
        XFree(preedit);
        // When the method refuses, overTheSpot stays false, so imeSpot reports no position for
        // this window and the code falls back to root window style.
        overTheSpot = ic != nullptr;
        if (ic) return ic;
        trace(TraceArea::X11, "input method: refused an over-the-spot context");
    }
    // Root window style: the input method shows preedit in its own window. This call can still
    // return null, which leaves the window without a context.
    return XCreateIC(x.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                     s.xid, XNFocusWindow, s.xid, nullptr);
}

// Deleter of the per-thread display. It frees each window's resources in the same order as
// xDestroyWindow, then the shared ones, and accepts null or a display that was never opened.
void freeDisplay(XThreadDisplay* x) {
    if (!x) return;
    if (x->display) {
        for (auto& [id, state] : x->windows) {
            releasePresentImage(*x, state.present);
            // Input contexts are destroyed before XCloseIM because they belong to that input
            // method.
            if (state.ic) XDestroyIC(state.ic);
            if (state.gc) XFreeGC(x->display, state.gc);
            XDestroyWindow(x->display, state.xid);
            if (state.ownColormap) XFreeColormap(x->display, state.colormap);
        }
        for (Cursor c : x->cursors) {
            if (c) XFreeCursor(x->display, c);
        }
        if (x->selectionWindow) XDestroyWindow(x->display, x->selectionWindow);
        if (x->im) XCloseIM(x->im);
        if (x->imFontSet) XFreeFontSet(x->display, x->imFontSet);
        // Closed last, because every resource freed above lives on this connection.
        XCloseDisplay(x->display);
    }
    delete x;
}

// The window named by _NET_SUPPORTING_WM_CHECK on `owner`; 0 when none (or on error).
::Window supportingWmCheck(Display* display, ::Window owner, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    // Exactly one 32-bit window id is expected; anything else counts as no check window.
    if (XGetWindowProperty(display, owner, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32) {
        // Xlib returns format-32 property data as an array of longs, so the id is read as an
        // unsigned long.
        found = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return found;
}

// A window manager that ended may leave its property on the root window: it runs only while
// the window it names still names itself.
bool windowManagerRunning(XThreadDisplay& x) {
    // Step one: the root window names the manager's check window.
    const ::Window check = supportingWmCheck(x.display, x.root, x.atoms.netSupportingWmCheck);
    if (!check) return false;
    // The named window may already be gone; the trap turns the resulting BadWindow into a plain
    // failure instead of a stray error.
    XErrorTrap trap(x.display);
    const ::Window self = supportingWmCheck(x.display, check, x.atoms.netSupportingWmCheck);
    // For example, a manager that exited leaves the root pointing at a destroyed window: the read
    // fails, so the result is false. A live window whose property names some other window also
    // yields false.
    return !trap.failed() && self == check;
}

// _NET_WM_STATE change of a mapped window goes through the window manager; before mapping
// the property is written directly.
void changeNetState(XThreadDisplay& x, XWindowState& s, bool add, Atom first, Atom second = 0) {
    // An unmapped window's state is kept only in the property, which the manager reads when the
    // window is first mapped.
    if (!s.mapped) {
        std::vector<Atom> states;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Up to 64 existing state atoms are read and kept.
        if (XGetWindowProperty(x.display, s.xid, x.atoms.netWmState, 0, 64, False, XA_ATOM, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            states.assign(atoms, atoms + count);
        }
        if (data) XFree(data);
        // Both atoms are removed first, so adding never duplicates them and removing drops every
        // copy.
        std::erase_if(states, [&](Atom a) { return a == first || (second && a == second); });
        if (add) {
            states.push_back(first);
            if (second) states.push_back(second);
        }
        // The property is written even when it ends up empty, which clears the last state.
        XChangeProperty(x.display, s.xid, x.atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()),
                        static_cast<int>(states.size()));
        return;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = s.xid;
    e.xclient.message_type = x.atoms.netWmState;
    e.xclient.format = 32;
    // Action 1 adds and 0 removes. A second atom of 0 stands for no second property, and data.l[3]
    // = 1 marks a normal application as the source.
    e.xclient.data.l[0] = add ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(first);
    e.xclient.data.l[2] = static_cast<long>(second);
    e.xclient.data.l[3] = 1;
    // Sent to the root window with the redirect mask, which is how the manager receives it instead
    // of the window itself.
    XSendEvent(x.display, x.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void setMotifDecorations(XThreadDisplay& x, ::Window xid, bool decorated) {
    // flags (decorations given), functions, decorations, input mode, status
    long hints[5] = {2, 0, decorated ? 1 : 0, 0, 0};
    // The property's type is the _MOTIF_WM_HINTS atom itself, with five 32-bit fields.
    XChangeProperty(x.display, xid, x.atoms.motifWmHints, x.atoms.motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
}

// With info null, as on style changes and when maximising, a sizable window gets no minimum at
// all.
void setSizeHints(XThreadDisplay& x, XWindowState& s, std::uint32_t style, const Rect& rect,
                  const MinMaxInfo* info) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    // USPosition asks the manager to honour the given position instead of placing the window
    // itself.
    hints->flags = PPosition | PSize | USPosition;
    hints->x = rect.x;
    hints->y = rect.y;
    hints->width = rect.width;
    hints->height = rect.height;
    if (!(style & kStyleSizingBorder)) {
        hints->flags |= PMinSize | PMaxSize;
        // A window without a sizing border gets its current size as both minimum and maximum; for
        // example, 400×300 pins it to exactly 400×300.
        hints->min_width = hints->max_width = rect.width;
        hints->min_height = hints->max_height = rect.height;
    } else if (info) {
        hints->flags |= PMinSize;
        // The procedure's minimum is in units and is converted to pixels; a zero or negative value
        // still yields a minimum of 1.
        hints->min_width = std::max(1, toPixels(info->minTrackSize.x));
        hints->min_height = std::max(1, toPixels(info->minTrackSize.y));
    }
    XSetWMNormalHints(x.display, s.xid, hints);
    XFree(hints);
}

void setTitle(XThreadDisplay& x, ::Window xid, const std::string& text) {
    // The UTF-8 title for managers that read _NET_WM_NAME.
    XChangeProperty(x.display, xid, x.atoms.netWmName, x.atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XTextProperty property{};
    char* list[] = {const_cast<char*>(text.c_str())};
    // WM_NAME for older managers. XStdICCTextStyle gives STRING when the text fits Latin-1 and
    // compound text otherwise. A positive result means some characters could not be converted, but
    // a property was still produced.
    if (Xutf8TextListToTextProperty(x.display, list, 1, XStdICCTextStyle, &property) >= 0) {
        XSetWMName(x.display, xid, &property);
        XFree(property.value);
    }
}

// The process and machine behind a window: window managers name and end a program that stopped
// answering by them, and tools find its windows by process.
void setProcessProperties(XThreadDisplay& x, ::Window xid) {
    // Format-32 property data is passed as longs, so the pid travels in an unsigned long.
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(x.display, xid, x.atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last byte zero, even when gethostname
    // truncates the name without ending it.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
        char* list[] = {host};
        XTextProperty property{};
        if (XStringListToTextProperty(list, 1, &property)) {
            XSetWMClientMachine(x.display, xid, &property);
            XFree(property.value);
        }
    }
}

Rect centredInWorkArea(int width, int height) {
    const Rect area = workArea();
    // For example, work area {0, 0, 1920, 1040} and an 800×600 window give x 560 and y 220. A
    // window larger than the area gets a negative offset.
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

// Runs `op` on the owner's thread with the window's X state; `fallback` when impossible.
template <typename T, typename Op>
T withState(WindowHandle window, T fallback, Op op) {
    // Stays the fallback when the owner thread has no display or the window is not in that
    // thread's map.
    T result = fallback;
    // The result is read right after runOnOwner returns.
    runOnOwner(window, [&] {
        XThreadDisplay* x = threadDisplay();
        if (!x) return;
        if (XWindowState* s = windowState(*x, window)) result = op(*x, *s);
    });
    return result;
}

// Without a window manager the window follows the pointer until the left button is up.
bool dragByHand(XThreadDisplay& x, XWindowState& s, Point start) {
    // Positions are taken relative to where the drag started; for example, origin (100,100), start
    // (150,120) and pointer (170,125) give (120,105).
    const Rect origin = s.rect;
    for (;;) {
        ::Window rootReturn = 0;
        ::Window child = 0;
        int rx = 0;
        int ry = 0;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        // The loop ends once the left button is up or the pointer cannot be queried; either case
        // counts as a finished drag.
        if (!XQueryPointer(x.display, x.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) ||
            !(mask & Button1Mask)) {
            return true;
        }
        const int left = origin.x + rx - start.x;
        const int top = origin.y + ry - start.y;
        // A move is sent only when the position changed, so a still pointer sends no requests.
        if (left != s.rect.x || top != s.rect.y) {
            XMoveWindow(x.display, s.xid, left, top);
            // The cached rectangle follows each move, so windowRect and other readers agree with
            // the window during the drag.
            s.rect.x = left;
            s.rect.y = top;
            XFlush(x.display);
        }
        // This polls every 10 ms and blocks the owner thread for the whole drag.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int toPixels(int units) {
    // Rounds to the nearest pixel; at scale 1.25, 10 units becomes 12.5, which rounds to 13.
    return scale == 1 ? units : static_cast<int>(std::lround(static_cast<float>(units) * scale));
}

int toUnits(int pixels) {
    // Floors, with a small allowance for float error: at scale 1.25, 25 px is 20 units even if the
    // division lands just under 20, and 13 px is 10.4, which floors to 10.
    return scale == 1 ? pixels
                      : static_cast<int>(std::floor(static_cast<float>(pixels) / scale + 0.001f));
}

XErrorTrap::XErrorTrap(Display* display)
    : display_(display), previousError_(trappedError), previousSerial_(trapFirstSerial) {
    // The next request's serial marks where this trap starts; no round trip is needed.
    trapFirstSerial = NextRequest(display_);
    trappedError = 0;
}

XErrorTrap::~XErrorTrap() {
    // Restoring the outer trap's error means an error caught here never shows up as the outer
    // trap's failure.
    trappedError = previousError_;
    trapFirstSerial = previousSerial_;
}

bool XErrorTrap::failed() {
    // XSync waits until the server has answered every request so far, so errors from requests made
    // inside the trap have already reached onXError. Each call costs one round trip.
    XSync(display_, False);
    return trappedError != 0;
}

XThreadDisplay* threadDisplay() {
    // Each thread queue holds its own connection, opened lazily on its first use.
    auto queue = currentQueue();
    if (queue->display) return queue->display.get();
    // The global setup, including XInitThreads, must precede the first XOpenDisplay.
    std::call_once(initOnce, initOnceBody);
    Display* d = XOpenDisplay(nullptr);
    // On failure nothing is cached, so the next call tries to open the display again.
    if (!d) return nullptr;
    auto x =
        std::unique_ptr<XThreadDisplay, void (*)(XThreadDisplay*)>(new XThreadDisplay, freeDisplay);
    x->display = d;
    x->screen = XDefaultScreen(d);
    x->root = XRootWindow(d, x->screen);
    internAtoms(d, x->atoms);
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    // Records whether the shared-memory extension answers; sharedMemoryPresent reports it.
    x->shmAvailable = XShmQueryVersion(d, &major, &minor, &pixmaps) == True;
    Bool supported = False;
    // Held keys then repeat as presses only, so a repeat can be told from a new press.
    XkbSetDetectableAutoRepeat(d, True, &supported);
    // The input method must exist before chooseInputStyle, which reads x.im.
    x->im = openInputMethod(d);
    chooseInputStyle(*x);
    queue->display = std::move(x);
    return queue->display.get();
}

XWindowState* windowState(XThreadDisplay& x, WindowHandle window) {
    // Keyed by the window record's id, not by the X id; byXid maps the other way.
    const auto it = x.windows.find(window.id);
    return it == x.windows.end() ? nullptr : &it->second;
}

void xCloseDisplay(XThreadDisplay* display) {
    freeDisplay(display);
}

void xSetTitle(WindowHandle window, const std::string& text) {
    // The bool result only satisfies withState; a window not owned by any display is silently
    // skipped.
    withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        setTitle(x, s.xid, text);
        XFlush(x.display);
        return true;
    });
}

int xConnectionFd(ThreadQueue& queue) {
    // -1 when this queue has no display yet, so there is no socket to wait on.
    return queue.display ? XConnectionNumber(queue.display->display) : -1;
}

void xFlush(ThreadQueue& queue) {
    if (queue.display) XFlush(queue.display->display);
}

bool xCreateWindow(WindowRecord& record, const WindowOptions& options) {
    XThreadDisplay* x = threadDisplay();
    if (!x) return false;
    Display* d = x->display;
    XWindowState s;
    // Ordinary windows take the screen's default visual, depth and colormap.
    const bool layered = options.exStyle & kExLayered;
    s.visual = XDefaultVisual(d, x->screen);
    s.depth = XDefaultDepth(d, x->screen);
    s.colormap = XDefaultColormap(d, x->screen);
    // Per-pixel alpha needs a 32-bit TrueColor visual; a colormap must match its window's visual,
    // so this one gets its own and frees it on destroy.
    if (layered) {
        XVisualInfo info{};
        // No 32-bit visual means no layered window; nothing has been created yet, so there is
        // nothing to free.
        if (!XMatchVisualInfo(d, x->screen, 32, TrueColor, &info)) return false;
        s.visual = info.visual;
        s.depth = 32;
        s.colormap = XCreateColormap(d, x->root, info.visual, AllocNone);
        s.ownColormap = true;
    }

    MinMaxInfo limits{};
    // X rejects zero sizes, so width and height are raised to at least 1.
    const int width = std::max(1, options.width);
    const int height = std::max(1, options.height);
    Rect rect{options.x, options.y, width, height};
    // kDefaultPosition is checked per axis: only the axis given that value takes the centred
    // coordinate. This happens in units, before the rectangle is converted to pixels.
    if (options.x == kDefaultPosition || options.y == kDefaultPosition) {
        const Rect centred = centredInWorkArea(width, height);
        if (options.x == kDefaultPosition) rect.x = centred.x;
        if (options.y == kDefaultPosition) rect.y = centred.y;
    }

    XSetWindowAttributes attributes{};
    attributes.colormap = s.colormap;
    // The border pixel is set explicitly, because X requires it when the visual differs from the
    // parent's.
    attributes.border_pixel = 0;
    // With no background, the server does not clear exposed areas before the program paints them.
    attributes.background_pixmap = None;
    // NorthWest bit gravity keeps the existing contents at the top left when the window is
    // resized.
    attributes.bit_gravity = NorthWestGravity;
    // Override-redirect windows bypass the window manager: no decorations and no placement.
    attributes.override_redirect = (options.exStyle & kExOverrideRedirect) ? True : False;
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                            PropertyChangeMask;
    const unsigned long mask =
        CWColormap | CWBorderPixel | CWBackPixmap | CWBitGravity | CWOverrideRedirect | CWEventMask;
    // From here on the rectangle is in pixels; limits stays in units until setSizeHints converts
    // it.
    rect = toPixels(rect);
    // Creation errors such as BadMatch from an unsuitable visual are caught here, and the own
    // colormap is freed if creation failed.
    XErrorTrap trap(d);
    s.xid = XCreateWindow(d, x->root, rect.x, rect.y, static_cast<unsigned>(rect.width),
                          static_cast<unsigned>(rect.height), 0, s.depth, InputOutput, s.visual,
                          mask, &attributes);
    if (trap.failed() || !s.xid) {
        if (s.ownColormap) XFreeColormap(d, s.colormap);
        return false;
    }
    // The cached and the reported rectangle both start as the requested pixel rectangle.
    s.rect = s.reported = rect;
    s.gc = XCreateGC(d, s.xid, 0, nullptr);

    Atom protocols[] = {x->atoms.wmDeleteWindow};
    // With WM_DELETE_WINDOW listed, the manager asks the program to close the window instead of
    // cutting its connection.
    XSetWMProtocols(d, s.xid, protocols, 1);
    XClassHint classHint{};
    std::string className = options.className.empty() ? "Quillmoor" : options.className;
    std::string instance = "quillmoor";
    // The hint holds pointers into these local strings, which stay alive until XSetClassHint
    // returns.
    classHint.res_name = instance.data();
    classHint.res_class = className.data();
    XSetClassHint(d, s.xid, &classHint);
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    // InputHint False tells the manager not to give this window the keyboard focus.
    wmHints.input = (options.exStyle & kExNoActivate) ? False : True;
    XSetWMHints(d, s.xid, &wmHints);
    setTitle(*x, s.xid, options.title);
    setProcessProperties(*x, s.xid);
    if (options.style & kStylePopup) setMotifDecorations(*x, s.xid, false);
    if (options.owner) {
        // The owner may belong to another thread (a worker's message box): its X id is valid on
        // this connection too.
        const XWindowState* owner = windowState(*x, options.owner);
        // X ids are shared by all connections to the server, so an owner on another thread is
        // found through xidOfWindow.
        if (const ::Window ownerXid = owner ? owner->xid : xidOfWindow(options.owner)) {
            XSetTransientForHint(d, s.xid, ownerXid);
        }
    }
    Atom type = x->atoms.netTypeNormal;
    if (options.exStyle & kExToolWindow) type = x->atoms.netTypeUtility;
    XChangeProperty(d, s.xid, x->atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    if (options.exStyle & kExToolWindow) {
        // The window is not mapped yet, so changeNetState writes these states straight into the
        // property.
        changeNetState(*x, s, true, x->atoms.netWmStateSkipTaskbar, x->atoms.netWmStateSkipPager);
    }
    if (options.exStyle & kExTopMost) changeNetState(*x, s, true, x->atoms.netWmStateAbove);
    // Created only after the window exists, since the context is bound to s.xid.
    if (x->im) s.ic = createInputContext(*x, s, s.icOverTheSpot);

    x->byXid.emplace(s.xid, record.id);
    registerXid(s.xid, record.id);
    // s has been moved into the map; later steps use it->second.
    auto [it, inserted] = x->windows.emplace(record.id, std::move(s));
    // The procedure may narrow the limits before the window manager first sees the window.
    deliver(WindowHandle{record.id}, kMsgGetMinMaxInfo, 0, reinterpret_cast<LParam>(&limits));
    setSizeHints(*x, it->second, options.style, rect, &limits);
    // Reports whether a new entry was made for this id.
    return inserted;
}

void xDestroyWindow(ThreadQueue& queue, std::uint64_t id) {
    if (!queue.display) return;
    XThreadDisplay& x = *queue.display;
    const auto it = x.windows.find(id);
    if (it == x.windows.end()) return;
    XWindowState& s = it->second;
    if (x.capture.id == id) {
        // The pointer grab is released so it does not outlive the window that holds it.
        XUngrabPointer(x.display, CurrentTime);
        x.capture = {};
    }
    // The focus is dropped without a kill-focus message; the window is being destroyed.
    if (x.focus.id == id) x.focus = {};
    releasePresentImage(x, s.present);
    if (s.ic) XDestroyIC(s.ic);
    if (s.gc) XFreeGC(x.display, s.gc);
    XDestroyWindow(x.display, s.xid);
    if (s.ownColormap) XFreeColormap(x.display, s.colormap);
    x.byXid.erase(s.xid);
    // Removed from both the per-display map and the registry, so later look-ups by this X id find
    // nothing.
    unregisterXid(s.xid);
    x.windows.erase(it);
    XFlush(x.display);
}

}  // namespace detail

using namespace detail;

bool initPlatform() {
    // Runs the global setup even when this thread's display cannot be opened.
    std::call_once(initOnce, initOnceBody);
    // Fails when the calling thread has no X display.
    if (!threadDisplay()) return false;
    static std::once_flag scaleOnce;
    // The scale is computed once, on the first successful call. desktopScale reads the resources
    // through this thread's display, which is why it runs only after the display is open.
    std::call_once(scaleOnce, [] { scale = desktopScale(); });
    return true;
}

float displayScale() {
    return scale;
}

bool platformReady() {
    return initialised;
}

void closeThreadDisplay() {
    auto queue = currentQueue();
    // The clipboard is handed over first, while this connection and its selection window still
    // exist.
    if (queue->display) (void)handClipboardToManager();
    for (const auto& record : windowsOfQueue(queue.get())) {
        destroyWindow(WindowHandle{record->id});
    }
    // Resetting the pointer runs freeDisplay, which frees whatever the loop above did not.
    queue->display.reset();
}

bool sharedMemoryPresent() {
    XThreadDisplay* x = threadDisplay();
    return x && x->shmAvailable;
}

bool setWindowStyle(WindowHandle window, std::uint32_t style) {
    // Fails for unknown windows; otherwise always returns true, even when the X state is on no
    // display.
    auto record = findWindow(window);
    if (!record) return false;
    {
        std::lock_guard lock(record->mutex);
        record->style = style;
    }
    withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        // The current pixel rectangle is used; with info null a sizable window loses any minimum
        // it had.
        setSizeHints(x, s, style, s.rect, nullptr);
        return true;
    });
    return true;
}

bool setWindowExStyle(WindowHandle window, std::uint32_t exStyle) {
    auto record = findWindow(window);
    if (!record) return false;
    std::uint32_t old = 0;
    {
        std::lock_guard lock(record->mutex);
        old = record->exStyle;
        // The visual is chosen at creation; a window cannot become layered later.
        constexpr std::uint32_t fixed = kExLayered | kExMessageOnly | kExOverrideRedirect;
        exStyle = (exStyle & ~fixed) | (old & fixed);
        record->exStyle = exStyle;
    }
    // Only a change of the top-most bit is passed on; setTopMost also tells the window manager.
    if ((old ^ exStyle) & kExTopMost) setTopMost(window, exStyle & kExTopMost);
    return true;
}

bool showWindow(WindowHandle window, ShowCommand command) {
    bool wasVisible = false;
    const bool found = withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        // The result reports whether the window was mapped before this command, as long as the
        // window was found.
        wasVisible = s.mapped;
        Display* d = x.display;
        switch (command) {
            case ShowCommand::hide:
                XUnmapWindow(d, s.xid);
                s.mapped = false;
                break;
            case ShowCommand::minimize:
            case ShowCommand::showMinimized:
                // The window is mapped first, so the manager knows it before XIconifyWindow asks
                // to iconify it.
                if (!s.mapped) XMapWindow(d, s.xid);
                s.mapped = true;
                XIconifyWindow(d, s.xid, x.screen);
                // Marked minimised right away, without waiting for the manager to confirm.
                s.minimized = true;
                break;
            case ShowCommand::showMaximized:
                if (!s.mapped) XMapRaised(d, s.xid);
                s.mapped = true;
                s.minimized = false;
                if (windowManagerRunning(x)) {
                    // A window of fixed size may still be maximised by the program.
                    if (!s.maximized) s.restoreRect = s.rect;
                    // Fixed-size hints are loosened first; otherwise the manager could refuse to
                    // maximise a window whose minimum equals its maximum.
                    setSizeHints(x, s, kStyleSizingBorder, s.rect, nullptr);
                    changeNetState(x, s, true, x.atoms.netWmStateMaxVert,
                                   x.atoms.netWmStateMaxHorz);
                    s.maximized = true;
                } else if (!s.maximized) {
                    s.restoreRect = s.rect;
                    s.maximized = s.maximizedByHand = true;
                    const Rect area = toPixels(workArea());
                    XMoveResizeWindow(d, s.xid, area.x, area.y, static_cast<unsigned>(area.width),
                                      static_cast<unsigned>(area.height));
                }
                break;
            case ShowCommand::restore:
                if (!s.mapped) XMapRaised(d, s.xid);
                s.mapped = true;
                if (s.minimized) {
                    s.minimized = false;
                    // Mapping again brings an iconified window back.
                    XMapRaised(d, s.xid);
                    // Activation goes through the manager only when one is running.
                    if (windowManagerRunning(x)) setForegroundWindow(window);
                } else if (s.maximizedByHand) {
                    s.maximized = s.maximizedByHand = false;
                    XMoveResizeWindow(d, s.xid, s.restoreRect.x, s.restoreRect.y,
                                      static_cast<unsigned>(s.restoreRect.width),
                                      static_cast<unsigned>(s.restoreRect.height));
                } else if (s.maximized) {
                    changeNetState(x, s, false, x.atoms.netWmStateMaxVert,
                                   x.atoms.netWmStateMaxHorz);
                    s.maximized = false;
                    // A fixed-size window gets its min=max hints back at the restore size, undoing
                    // the loosening done when it was maximised.
                    if (!(windowStyle(window) & kStyleSizingBorder)) {
                        setSizeHints(x, s, windowStyle(window), s.restoreRect, nullptr);
                    }
                }
                break;
            case ShowCommand::showNoActivate:
            case ShowCommand::showNa:
                // Mapped without raising, so the stacking order stays as it was.
                XMapWindow(d, s.xid);
                s.mapped = true;
                break;
            case ShowCommand::show:
            case ShowCommand::showNormal:
                XMapRaised(d, s.xid);
                s.mapped = true;
                break;
        }
        XFlush(d);
        return true;
    });
    return found && wasVisible;
}

bool isWindowVisible(WindowHandle window) {
    // Reports the cached mapped flag, not a fresh server query.
    return withState(window, false, [](XThreadDisplay&, XWindowState& s) { return s.mapped; });
}

bool isMinimized(WindowHandle window) {
    // A hidden window never counts as minimised, whatever its flag says.
    return withState(window, false,
                     [](XThreadDisplay&, XWindowState& s) { return s.mapped && s.minimized; });
}

bool isMaximized(WindowHandle window) {
    return withState(window, false, [](XThreadDisplay&, XWindowState& s) { return s.maximized; });
}

bool setForegroundWindow(WindowHandle window) {
    return withState(window, false, [](XThreadDisplay& x, XWindowState& s) {
        // An unmapped window cannot take the focus, so the call fails.
        if (!s.mapped) return false;
        XRaiseWindow(x.display, s.xid);
        if (windowManagerRunning(x)) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = s.xid;
            e.xclient.message_type = x.atoms.netActiveWindow;
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2;  // from a pager: honoured even without a recent user action
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(x.display, x.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &e);
        } else {
            XErrorTrap trap(x.display);
            // Without a manager the focus is set directly; the trap turns an error into a false
            // result.
            XSetInputFocus(x.display, s.xid, RevertToParent, CurrentTime);
            if (trap.failed()) return false;
        }
        XFlush(x.display);
        return true;
    });
}

std::uint64_t displayWindowId(WindowHandle window) {
    // 0 when the window is not found.
    return withState(window, std::uint64_t{0},
                     [](XThreadDisplay&, XWindowState& s) { return std::uint64_t{s.xid}; });
}

// Accepts any X id, including windows of other clients, and checks first that the window exists.
bool activateDisplayWindow(std::uint64_t id) {
    XThreadDisplay* x = threadDisplay();
    if (!x || id == 0) return false;
    const auto xid = static_cast<::Window>(id);
    XErrorTrap trap(x->display);
    XWindowAttributes attributes{};
    // A bad id fails here, inside the trap, before any other request uses it.
    if (!XGetWindowAttributes(x->display, xid, &attributes) || trap.failed()) return false;
    if (windowManagerRunning(*x)) {
        // The manager maps a minimised window again when it activates it.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xid;
        e.xclient.message_type = x->atoms.netActiveWindow;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager: honoured even without a recent user action
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x->display, x->root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &e);
        XRaiseWindow(x->display, xid);
    } else {
        XMapRaised(x->display, xid);
        XSetInputFocus(x->display, xid, RevertToParent, CurrentTime);
    }
    // XSync runs while the trap is still open, so errors from the raise or focus requests are
    // absorbed by it and do not change the result.
    XSync(x->display, False);
    return true;
}

WindowHandle activeWindow() {
    XThreadDisplay* x = threadDisplay();
    if (!x) return {};
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(x->display, &focused, &revert);
    // Focus on another client's window, or on none of ours, maps to an empty handle.
    const auto it = x->byXid.find(focused);
    return it == x->byXid.end() ? WindowHandle{} : WindowHandle{it->second};
}

bool setTopMost(WindowHandle window, bool topMost) {
    auto record = findWindow(window);
    if (!record) return false;
    {
        std::lock_guard lock(record->mutex);
        // The record changes even when the window has no X state; the result then comes from
        // withState alone.
        record->exStyle =
            topMost ? (record->exStyle | kExTopMost) : (record->exStyle & ~kExTopMost);
    }
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        changeNetState(x, s, topMost, x.atoms.netWmStateAbove);
        if (topMost) XRaiseWindow(x.display, s.xid);
        XFlush(x.display);
        return true;
    });
}

bool moveWindow(WindowHandle window, const Rect& units) {
    // Sizes that are zero or negative are rejected, since X cannot take them.
    if (units.width <= 0 || units.height <= 0) return false;
    const Rect r = toPixels(units);
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        XMoveResizeWindow(x.display, s.xid, r.x, r.y, static_cast<unsigned>(r.width),
                          static_cast<unsigned>(r.height));
        // The cache is updated at once, without waiting for the server to confirm the new
        // geometry.
        s.rect = r;
        XFlush(x.display);
        return true;
    });
}

Rect windowRect(WindowHandle window) {
    return withState(window, Rect{}, [](XThreadDisplay& x, XWindowState& s) {
        int rx = 0;
        int ry = 0;
        ::Window child = 0;
        XErrorTrap trap(x.display);
        // The position comes from the server, translated to root coordinates, so it holds even
        // when the manager has reparented the window. The size comes from the cache.
        XTranslateCoordinates(x.display, s.xid, x.root, 0, 0, &rx, &ry, &child);
        // When translation fails, the last cached position is kept.
        if (!trap.failed()) {
            s.rect.x = rx;
            s.rect.y = ry;
        }
        return toUnits(s.rect);
    });
}

Rect clientRect(WindowHandle window) {
    return withState(window, Rect{}, [](XThreadDisplay&, XWindowState& s) {
        // The client area always starts at 0,0 and takes the cached size in units.
        return Rect{0, 0, toUnits(s.rect.width), toUnits(s.rect.height)};
    });
}

Point clientToScreen(WindowHandle window, Point p) {
    // Each conversion asks the server for the window position once.
    const Rect r = windowRect(window);
    return {p.x + r.x, p.y + r.y};
}

Point screenToClient(WindowHandle window, Point p) {
    const Rect r = windowRect(window);
    return {p.x - r.x, p.y - r.y};
}

Rect workArea() {
    XThreadDisplay* x = threadDisplay();
    if (!x) return {};
    // The whole screen is the fallback when no work area is published.
    Rect area{0, 0, XDisplayWidth(x->display, x->screen), XDisplayHeight(x->display, x->screen)};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Only the first four values, the work area of the first desktop, are read.
    if (XGetWindowProperty(x->display, x->root, x->atoms.netWorkarea, 0, 4, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 4) {
        const auto* v = reinterpret_cast<const long*>(data);
        const Rect reported{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                            static_cast<int>(v[3])};
        // An empty reported rectangle is ignored, and the screen size stays.
        if (!reported.empty()) area = reported;
    }
    if (data) XFree(data);
    return toUnits(area);
}

Surface grabScreen(const Rect& units) {
    XThreadDisplay* x = threadDisplay();
    if (!x || units.empty()) return {};
    const Rect area = toPixels(units);
    XErrorTrap trap(x->display);
    // Reading outside the screen fails with an error, which the trap catches so the result is an
    // empty surface.
    XImage* image =
        XGetImage(x->display, x->root, area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image || trap.failed()) {
        if (image) XDestroyImage(image);
        return {};
    }
    Surface out(area.width, area.height);
    for (int y = 0; y < area.height; ++y) {
        std::uint32_t* row = out.row(y);
        for (int column = 0; column < area.width; ++column) {
            row[column] =
                0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(image, column, y)) & 0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    // The surface records the display scale, so its pixel size can be related to units.
    out.setScale(scale);
    return out;
}

Point cursorPosition() {
    XThreadDisplay* x = threadDisplay();
    if (!x) return {};
    ::Window rootReturn = 0;
    ::Window child = 0;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    // Coordinates are taken relative to the root window and returned in units.
    XQueryPointer(x->display, x->root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    return toUnits(Point{rx, ry});
}

bool beginSystemDrag(WindowHandle window, int hitCode) {
    static constexpr int kDirections[] = {-1, 7, 3, 1, 0, 2, 5, 6, 4};  // by hit code - 9
    int direction = 8;                                                  // move
    // Border hit codes index the table at hitCode - kHitLeft + 1, so kHitLeft reads entry 1 and
    // entry 0 is never read. A caption keeps direction 8, and any other code is refused.
    if (hitCode >= kHitLeft && hitCode <= kHitBottomRight) {
        direction = kDirections[hitCode - kHitLeft + 1];
    } else if (hitCode != kHitCaption) {
        return false;
    }
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        // The position goes back to pixels; the round trip through units can shift it by a pixel
        // when the scale is not 1.
        const Point at = toPixels(cursorPosition());
        // The program's own capture is dropped, and so is its record.
        if (x.capture) {
            XUngrabPointer(x.display, CurrentTime);
            x.capture = {};
        }
        // Without a manager only moves can happen, done by dragByHand; resizes fail.
        if (!windowManagerRunning(x)) return direction == 8 && dragByHand(x, s, at);
        // Also releases the implicit grab left by the button press, which would otherwise keep the
        // manager from grabbing the pointer.
        XUngrabPointer(x.display, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = s.xid;
        e.xclient.message_type = x.atoms.netWmMoveresize;
        e.xclient.format = 32;
        // Root position, direction, the button that drives the drag, and source 1 for a normal
        // application.
        e.xclient.data.l[0] = at.x;
        e.xclient.data.l[1] = at.y;
        e.xclient.data.l[2] = direction;
        e.xclient.data.l[3] = Button1;
        e.xclient.data.l[4] = 1;
        XSendEvent(x.display, x.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(x.display);
        return true;
    });
}

WindowHandle setCapture(WindowHandle window) {
    XThreadDisplay* x = threadDisplay();
    // Only the thread that owns the window may grab the pointer for it.
    if (!x || !isOwnedByThisThread(window)) return {};
    XWindowState* s = windowState(*x, window);
    if (!s) return {};
    const WindowHandle previous = x->capture;
    const unsigned events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // With owner_events False, every button and motion event goes to this window while the grab
    // lasts.
    if (XGrabPointer(x->display, s->xid, False, events, GrabModeAsync, GrabModeAsync, None, None,
                     CurrentTime) == GrabSuccess) {
        x->capture = window;
    }
    // The previous capture is returned even when the grab fails and the capture stays unchanged.
    return previous;
}

bool releaseCapture() {
    XThreadDisplay* x = threadDisplay();
    if (!x || !x->capture) return false;
    XUngrabPointer(x->display, CurrentTime);
    const WindowHandle released = x->capture;
    x->capture = {};
    XFlush(x->display);
    // A popup's grab outlives the captures of its own presses.
    if (const WindowHandle popup = inputGrabWindow()) (void)grabInput(popup);
    // A leave held back during the capture is due now if the pointer is elsewhere.
    if (!clientRect(released).contains(screenToClient(released, cursorPosition()))) {
        postMessage(released, kMsgMouseLeave, 0, 0);
    }
    return true;
}

WindowHandle captureWindow() {
    XThreadDisplay* x = threadDisplay();
    return x ? x->capture : WindowHandle{};
}

WindowHandle setFocus(WindowHandle window) {
    XThreadDisplay* x = threadDisplay();
    if (!x) return {};
    const WindowHandle previous = x->focus;
    // A null window clears the focus and tells the old holder, with 0 as the new window.
    if (!window) {
        if (previous) deliver(previous, kMsgKillFocus, 0, 0);
        x->focus = {};
        return previous;
    }
    XWindowState* s = windowState(*x, window);
    // An unknown window leaves the focus as it was and returns an empty handle.
    if (!s) return {};
    // Focusing the holder again sends no messages.
    if (previous == window) return previous;
    // The kill-focus message names the window that gains the focus, and the set-focus message
    // names the one that lost it.
    if (previous) deliver(previous, kMsgKillFocus, static_cast<WParam>(window.id), 0);
    x->focus = window;
    // The X focus is moved only for mapped windows; the program's own focus changes either way.
    if (s->mapped) {
        XErrorTrap trap(x->display);
        XSetInputFocus(x->display, s->xid, RevertToParent, CurrentTime);
        (void)trap.failed();
    }
    if (s->ic) XSetICFocus(s->ic);
    deliver(window, kMsgSetFocus, static_cast<WParam>(previous.id), 0);
    return previous;
}

WindowHandle focusWindow() {
    XThreadDisplay* x = threadDisplay();
    return x ? x->focus : WindowHandle{};
}

bool setWindowCursor(WindowHandle window, SystemCursor shape) {
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        if (s.cursor == shape) return true;
        // Indexed by SystemCursor, so its order must match that enum's.
        static constexpr unsigned kShapes[] = {XC_left_ptr,
                                               XC_xterm,
                                               XC_hand2,
                                               XC_sb_h_double_arrow,
                                               XC_sb_v_double_arrow,
                                               XC_bottom_right_corner,
                                               XC_bottom_left_corner,
                                               XC_fleur,
                                               XC_watch};
        const auto index = static_cast<std::size_t>(shape);
        // Each shape is created once per display, shared by all its windows, and freed in
        // freeDisplay.
        if (!x.cursors[index]) x.cursors[index] = XCreateFontCursor(x.display, kShapes[index]);
        XDefineCursor(x.display, s.xid, x.cursors[index]);
        s.cursor = shape;
        return true;
    });
}

bool setImeEnabled(WindowHandle window, bool enabled) {
    return withState(window, false, [&](XThreadDisplay&, XWindowState& s) {
        // The flag is kept even when the window has no input context.
        s.imeEnabled = enabled;
        if (s.ic) {
            if (enabled) {
                XSetICFocus(s.ic);
            } else {
                XUnsetICFocus(s.ic);
            }
        }
        return true;
    });
}

bool setImeCompositionPosition(WindowHandle window, Point p) {
    return withState(window, false, [&](XThreadDisplay&, XWindowState& s) {
        // The spot is stored in pixels even when there is no context, so a context made later
        // starts there.
        s.imeSpot = XPoint{static_cast<short>(toPixels(p.x)), static_cast<short>(toPixels(p.y))};
        if (!s.ic) return false;
        // Only the spot location changes; the rest of the preedit attributes stay as they were.
        XVaNestedList list = XVaCreateNestedList(0, XNSpotLocation, &s.imeSpot, nullptr);
        XSetICValues(s.ic, XNPreeditAttributes, list, nullptr);
        XFree(list);
        return true;
    });
}

std::optional<Point> imeSpot(WindowHandle window) {
    return withState(window, std::optional<Point>{},
                     [](XThreadDisplay&, XWindowState& s) -> std::optional<Point> {
                         // Only over-the-spot contexts place preedit at the spot, so other windows
                         // report none.
                         if (!s.ic || !s.icOverTheSpot) return std::nullopt;
                         return toUnits(Point{s.imeSpot.x, s.imeSpot.y});
                     });
}

bool setWindowRegion(WindowHandle window, std::optional<RoundRegion> region) {
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        int eventBase = 0;
        int errorBase = 0;
        // Without the shape extension the region is not stored and the call fails.
        if (!XShapeQueryExtension(x.display, &eventBase, &errorBase)) return false;
        s.region = region;
        if (!region) {
            // A null region removes the bounding shape, so the window is rectangular again.
            XShapeCombineMask(x.display, s.xid, ShapeBounding, 0, 0, None, ShapeSet);
            XFlush(x.display);
            return true;
        }
        // The rounded rectangle as horizontal spans, one per row where the corners curve.
        const Rect r = toPixels(region->rect);
        // The corner sizes are full ellipse widths and heights, so half of each gives the radii.
        const double rx = std::max(0, toPixels(region->cornerWidth)) / 2.0;
        const double ry = std::max(0, toPixels(region->cornerHeight)) / 2.0;
        std::vector<XRectangle> spans;
        for (int y = 0; y < r.height; ++y) {
            int inset = 0;
            const double cy = y + 0.5;
            double dy = 0;
            if (cy < ry) dy = ry - cy;
            if (cy > r.height - ry) dy = cy - (r.height - ry);
            if (dy > 0 && rx > 0 && ry > 0) {
                const double t = std::min(1.0, dy / ry);
                // The inset follows the ellipse. With radii 10, row 0 has cy 0.5, dy 9.5 and t
                // 0.95, so inset lround(10 − 3.12) = 7; row 5 has t 0.45 and inset 1.
                inset = static_cast<int>(std::lround(rx - rx * std::sqrt(1.0 - t * t)));
            }
            const int w = r.width - 2 * inset;
            // Rows whose insets meet or cross leave no span and are skipped.
            if (w <= 0) continue;
            spans.push_back(XRectangle{static_cast<short>(r.x + inset), static_cast<short>(r.y + y),
                                       static_cast<unsigned short>(w), 1});
        }
        XShapeCombineRectangles(x.display, s.xid, ShapeBounding, 0, 0, spans.data(),
                                static_cast<int>(spans.size()), ShapeSet, Unsorted);
        XFlush(x.display);
        return true;
    });
}

bool setWindowShape(WindowHandle window, const Surface& mask, std::uint8_t threshold) {
    // An empty mask removes the shape, the same way a null region does.
    if (mask.empty()) return setWindowRegion(window, std::nullopt);
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        int eventBase = 0;
        int errorBase = 0;
        if (!XShapeQueryExtension(x.display, &eventBase, &errorBase)) return false;
        // The stored round region is cleared, because the shape now comes from a mask.
        s.region.reset();
        // One rectangle per run of pixels at or above the threshold, row by row.
        std::vector<XRectangle> spans;
        for (int y = 0; y < mask.pixelHeight(); ++y) {
            const std::uint32_t* row = mask.row(y);
            int x0 = -1;
            // The loop runs one step past the last pixel, so a run that reaches the right edge is
            // closed too. With alpha [0,200,255,0] and threshold 128, one span starts at 1 with
            // width 2.
            for (int px = 0; px <= mask.pixelWidth(); ++px) {
                const bool in = px < mask.pixelWidth() && (row[px] >> 24) >= threshold;
                if (in && x0 < 0) x0 = px;
                if (!in && x0 >= 0) {
                    spans.push_back(XRectangle{static_cast<short>(x0), static_cast<short>(y),
                                               static_cast<unsigned short>(px - x0), 1});
                    x0 = -1;
                }
            }
        }
        XShapeCombineRectangles(x.display, s.xid, ShapeBounding, 0, 0, spans.data(),
                                static_cast<int>(spans.size()), ShapeSet, YXBanded);
        XFlush(x.display);
        return true;
    });
}

std::optional<RoundRegion> windowRegion(WindowHandle window) {
    return withState(window, std::optional<RoundRegion>{},
                     [](XThreadDisplay&, XWindowState& s) { return s.region; });
}

bool setWindowOpacity(WindowHandle window, std::uint8_t alpha) {
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        if (alpha == 255) {
            // Full opacity deletes the property instead of storing a maximum value.
            XDeleteProperty(x.display, s.xid, x.atoms.netWmWindowOpacity);
        } else {
            // The byte is repeated into all four bytes: 128 becomes 0x80808080, so the value
            // scales evenly across the 32-bit range.
            unsigned long value = alpha * 0x01010101UL;
            XChangeProperty(x.display, s.xid, x.atoms.netWmWindowOpacity, XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
        }
        XFlush(x.display);
        return true;
    });
}

bool setWindowIcon(WindowHandle window, const Surface& icon) {
    // A single icon is passed on as a span of one.
    return setWindowIcons(window, std::span<const Surface>(&icon, 1));
}

bool setWindowIcons(WindowHandle window, std::span<const Surface> icons) {
    // Format 32 properties travel as longs: per size width, height, then one pixel per long.
    std::vector<unsigned long> data;
    for (const Surface& icon : icons) {
        // Empty icons are skipped, while the remaining sizes are all kept in the property.
        if (icon.empty()) continue;
        data.push_back(static_cast<unsigned long>(icon.pixelWidth()));
        data.push_back(static_cast<unsigned long>(icon.pixelHeight()));
        for (int y = 0; y < icon.pixelHeight(); ++y) {
            for (int px = 0; px < icon.pixelWidth(); ++px) {
                // Each pixel passes through unpremultiply before it is stored.
                data.push_back(unpremultiply(icon.row(y)[px]));
            }
        }
    }
    // When every icon is empty the property stays as it was and the call fails.
    if (data.empty()) return false;
    return withState(window, false, [&](XThreadDisplay& x, XWindowState& s) {
        // The data is built before the hop to the owner thread, and is sent there in one property
        // write.
        XChangeProperty(x.display, s.xid, x.atoms.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        XFlush(x.display);
        return true;
    });
}

void messageBeep() {
    if (XThreadDisplay* x = threadDisplay()) {
        // Percent 0 rings at the server's base volume.
        XBell(x->display, 0);
        XFlush(x->display);
    }
}

}  // namespace qm
