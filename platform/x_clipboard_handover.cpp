// Handing the clipboard to a clipboard manager before the program ends (the SAVE_TARGETS
// convention of freedesktop.org): the manager copies our text and serves it afterwards.

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>

#include "platform/x_display.h"
#include "support/trace.h"

namespace qm {

using namespace detail;

bool handClipboardToManager(std::chrono::milliseconds timeout) {
    XThreadDisplay* x = threadDisplay();
    if (!x || !x->ownsClipboard || !x->clipboardText || !x->selectionWindow) return false;
    Display* d = x->display;
    if (XGetSelectionOwner(d, x->atoms.clipboard) != x->selectionWindow) return false;
    const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    if (XGetSelectionOwner(d, manager) == None) return false;
    const Atom saveTargets = XInternAtom(d, "SAVE_TARGETS", False);
    const Atom request = XInternAtom(d, "QM_SAVE_TARGETS", False);
    // The targets worth keeping: the text, by both names we serve it under.
    Atom targets[] = {x->atoms.utf8String, x->atoms.text};
    XChangeProperty(d, x->selectionWindow, request, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets), 2);
    XConvertSelection(d, manager, saveTargets, request, x->selectionWindow, CurrentTime);
    XFlush(d);
    // The manager asks us for the text meanwhile: requests are served until it answers.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionNotify && event.xselection.selection == manager &&
                event.xselection.requestor == x->selectionWindow) {
                const bool saved = event.xselection.property != None;
                trace(TraceArea::X11, saved ? "clipboard: handed to the clipboard manager"
                                            : "clipboard: the clipboard manager refused it");
                return saved;
            }
            (void)handleSelectionEvent(*x, event);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd fd{XConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
    trace(TraceArea::X11, "clipboard: no answer from the clipboard manager in time");
    return false;
}

}  // namespace qm
