// The input method of a thread's display (XIM): opened with the display, dropped when its server
// goes away, found again when a server registers later, and the input contexts of the windows.

#include <X11/Xatom.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/x_display.h"
#include "support/trace.h"

namespace qm::detail {
namespace {

// libX11 keeps the open input methods in one list for the whole process, without a lock: two
// threads opening or closing one at the same time corrupt it. Only these calls are serialised;
// the lock is held for nothing else.
std::mutex& inputMethodListMutex() {
    static std::mutex instance;
    return instance;
}

// The server that XMODIFIERS names ("@im=NAME"); empty when none is named.
std::string configuredServerName() {
    const char* modifiers = std::getenv("XMODIFIERS");
    const std::string_view all = modifiers ? modifiers : "";
    const auto at = all.find("@im=");
    if (at == std::string_view::npos) return {};
    std::string_view name = all.substr(at + 4);
    name = name.substr(0, name.find('@'));
    if (name == "none" || name == "local") return {};
    return std::string(name);
}

// Whether the server `name` has registered itself on the display (XIM_SERVERS on the root
// window, and an owner for its selection).
bool serverRegistered(Display* d, const std::string& name) {
    const Atom servers = XInternAtom(d, "XIM_SERVERS", True);
    if (servers == None) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool running = false;
    if (XGetWindowProperty(d, XDefaultRootWindow(d), servers, 0, 1024, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const std::string wanted = "@server=" + name;
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !running; ++i) {
            char* atomName = XGetAtomName(d, atoms[i]);
            if (!atomName) continue;
            const std::string_view registered(atomName);
            const bool match =
                registered.starts_with(wanted) &&
                (registered.size() == wanted.size() || registered[wanted.size()] == ',');
            XFree(atomName);
            running = match && XGetSelectionOwner(d, atoms[i]) != None;
        }
    }
    if (data) XFree(data);
    return running;
}

// The built-in method (compose sequences) under "@im=none"; the modifiers go back to what
// XMODIFIERS says, so that the server is asked for again when it registers.
XIM openBuiltInMethod(Display* d) {
    XSetLocaleModifiers("@im=none");
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    XSetLocaleModifiers("");
    return im;
}

// Whether the input method offers over-the-spot input without a status area of ours.
bool offersOverTheSpot(XIM im) {
    XIMStyles* styles = nullptr;
    if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) != nullptr || !styles) return false;
    bool offered = false;
    for (unsigned short i = 0; i < styles->count_styles; ++i) {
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
    XFontSet set = XCreateFontSet(d, "-*-*-medium-r-normal--*-*-*-*-*-*-*-*,fixed,*", &missing,
                                  &missingCount, &fallback);
    if (missing) XFreeStringList(missing);
    return set;
}

void chooseInputStyle(XThreadDisplay& x) {
    x.imOverTheSpot = false;
    if (!x.im || !offersOverTheSpot(x.im)) return;
    if (!x.imFontSet) x.imFontSet = imFontSet(x.display);
    x.imOverTheSpot = x.imFontSet != nullptr;
    trace(TraceArea::X11, x.imOverTheSpot ? "input method: over the spot"
                                          : "input method: no font set, root window style");
}

// The input context of a window: over the spot at the caret when chosen, else the input
// method's own place (root window style).
XIC createInputContext(XThreadDisplay& x, XWindowState& s, bool& overTheSpot) {
    overTheSpot = false;
    if (x.imOverTheSpot) {
        XVaNestedList preedit =
            XVaCreateNestedList(0, XNSpotLocation, &s.imeSpot, XNFontSet, x.imFontSet, nullptr);
        XIC ic =
            XCreateIC(x.im, XNInputStyle, XIMPreeditPosition | XIMStatusNothing, XNClientWindow,
                      s.xid, XNFocusWindow, s.xid, XNPreeditAttributes, preedit, nullptr);
        XFree(preedit);
        overTheSpot = ic != nullptr;
        if (ic) return ic;
        trace(TraceArea::X11, "input method: refused an over-the-spot context");
    }
    return XCreateIC(x.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                     s.xid, XNFocusWindow, s.xid, nullptr);
}

// Called by Xlib (inside XFilterEvent) when the server went away. Xlib then closes and frees
// the method and its contexts itself: they are only forgotten here, and the built-in method
// takes over after the event.
void onServerGone(XIM im, XPointer client, XPointer) {
    auto& x = *reinterpret_cast<XThreadDisplay*>(client);
    if (im != x.im) return;  // one let go already (serverEndedUnseen)
    x.im = nullptr;
    x.imFromServer = false;
    x.imLost = true;
    for (auto& [id, s] : x.windows) {
        s.ic = nullptr;
        s.icOverTheSpot = false;
    }
    trace(TraceArea::X11, "input method: the server went away");
}

// A server that ended before its end was read (no event handled since) would be waited for
// forever by XDestroyIC and XCloseIM: its method and contexts are only forgotten then.
bool serverEndedUnseen(XThreadDisplay& x) {
    return x.imFromServer && !serverRegistered(x.display, configuredServerName());
}

void destroyContexts(XThreadDisplay& x, bool serverEnded) {
    for (auto& [id, s] : x.windows) {
        if (s.ic && !serverEnded) XDestroyIC(s.ic);
        s.ic = nullptr;
        s.icOverTheSpot = false;
    }
}

// Contexts for every window, the focused one told that it has the focus.
void createContexts(XThreadDisplay& x) {
    if (!x.im) return;
    for (auto& [id, s] : x.windows) {
        s.ic = createInputContext(x, s, s.icOverTheSpot);
        if (s.ic && id == x.focus.id && s.imeEnabled) XSetICFocus(s.ic);
    }
}

}  // namespace

void openInputMethod(XThreadDisplay& x) {
    if (!x.rootWatched) {
        // XIM_SERVERS changes on the root window tell of a server that starts.
        XWindowAttributes attributes{};
        XGetWindowAttributes(x.display, x.root, &attributes);
        XSelectInput(x.display, x.root, attributes.your_event_mask | PropertyChangeMask);
        x.rootWatched = true;
    }
    const std::string server = configuredServerName();
    std::lock_guard lock(inputMethodListMutex());
    // Asking Xlib for a named server that is not running may crash inside XOpenIM, so an absent
    // server is never asked: the built-in method serves until it registers.
    if (!server.empty() && serverRegistered(x.display, server)) {
        x.im = XOpenIM(x.display, nullptr, nullptr, nullptr);
        x.imFromServer = x.im != nullptr;
        if (x.im) {
            XIMCallback gone{reinterpret_cast<XPointer>(&x), onServerGone};
            XSetIMValues(x.im, XNDestroyCallback, &gone, nullptr);
            trace(TraceArea::X11, "input method: server " + server);
        }
    } else if (server.empty()) {
        x.im = XOpenIM(x.display, nullptr, nullptr, nullptr);
    }
    if (!x.im) x.im = openBuiltInMethod(x.display);
    chooseInputStyle(x);
}

void closeInputMethod(XThreadDisplay& x) {
    const bool serverEnded = serverEndedUnseen(x);
    destroyContexts(x, serverEnded);
    if (x.im && !serverEnded) {
        std::lock_guard lock(inputMethodListMutex());
        XCloseIM(x.im);
    }
    x.im = nullptr;
    x.imFromServer = false;
}

void destroyInputContext(XThreadDisplay& x, XWindowState& s) {
    if (s.ic && !serverEndedUnseen(x)) XDestroyIC(s.ic);
    s.ic = nullptr;
}

void attachInputContext(XThreadDisplay& x, XWindowState& s) {
    if (serverEndedUnseen(x)) {
        // Asking it for a context would wait forever: the built-in method takes over now.
        closeInputMethod(x);
        openInputMethod(x);
        createContexts(x);
    }
    if (x.im) s.ic = createInputContext(x, s, s.icOverTheSpot);
}

void onRootPropertyChange(XThreadDisplay& x, const XPropertyEvent& e) {
    if (e.state != PropertyNewValue || x.imFromServer || configuredServerName().empty()) return;
    const Atom servers = XInternAtom(x.display, "XIM_SERVERS", True);
    if (servers == None || e.atom != servers) return;
    if (!serverRegistered(x.display, configuredServerName())) return;
    closeInputMethod(x);
    openInputMethod(x);
    createContexts(x);
}

void afterInputMethodEvent(XThreadDisplay& x) {
    if (!x.imLost) return;
    x.imLost = false;
    // The server may have come back already (a restart); else the built-in method serves.
    openInputMethod(x);
    createContexts(x);
}

}  // namespace qm::detail
