// Clipboard text over the CLIPBOARD selection (UTF8_STRING). We serve requests while we own
// the selection; the thread that set the text answers them from its message loop.

#include <X11/Xatom.h>
#include <poll.h>

#include "platform/x_display.h"
#include "support/text_codec.h"

namespace qm {
namespace detail {
namespace {

::Window selectionWindow(XThreadDisplay& x) {
    if (!x.selectionWindow) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        x.selectionWindow = XCreateWindow(x.display, x.root, -10, -10, 1, 1, 0, CopyFromParent,
                                          InputOnly, nullptr, CWEventMask, &attributes);
    }
    return x.selectionWindow;
}

void answerRequest(XThreadDisplay& x, const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Old clients name no property; the target then serves as one.
    const Atom property = request.property != None ? request.property : request.target;
    reply.xselection.property = None;
    const Atoms& a = x.atoms;
    XErrorTrap trap(x.display);  // the requestor may vanish meanwhile
    if (x.ownsClipboard && request.selection == a.clipboard) {
        if (request.target == a.targets) {
            Atom targets[] = {a.targets, a.utf8String, a.text};
            XChangeProperty(x.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets), 3);
            reply.xselection.property = property;
        } else if (request.target == a.utf8String || request.target == a.text) {
            XChangeProperty(x.display, request.requestor, property, a.utf8String, 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(x.clipboardText.data()),
                            static_cast<int>(x.clipboardText.size()));
            reply.xselection.property = property;
        }
    }
    XSendEvent(x.display, request.requestor, False, NoEventMask, &reply);
    (void)trap.failed();
}

}  // namespace

void handleSelectionEvent(XThreadDisplay& x, XEvent& event) {
    if (event.type == SelectionRequest) {
        answerRequest(x, event.xselectionrequest);
    } else if (event.type == SelectionClear &&
               event.xselectionclear.selection == x.atoms.clipboard) {
        x.ownsClipboard = false;
        x.clipboardText.clear();
    }
}

}  // namespace detail

using namespace detail;

bool setClipboardText(std::string_view utf8) {
    XThreadDisplay* x = threadDisplay();
    if (!x) return false;
    // Larger texts would need the incremental transfer, which we do not offer.
    const auto limit = static_cast<std::size_t>(XExtendedMaxRequestSize(x->display) > 0
                                                    ? XExtendedMaxRequestSize(x->display)
                                                    : XMaxRequestSize(x->display)) *
                           4 -
                       1024;
    if (utf8.size() > limit) return false;
    const ::Window owner = selectionWindow(*x);
    XSetSelectionOwner(x->display, x->atoms.clipboard, owner, CurrentTime);
    if (XGetSelectionOwner(x->display, x->atoms.clipboard) != owner) return false;
    x->clipboardText.assign(utf8);
    x->ownsClipboard = true;
    XFlush(x->display);
    return true;
}

std::string clipboardText(std::chrono::milliseconds timeout) {
    XThreadDisplay* x = threadDisplay();
    if (!x) return {};
    Display* d = x->display;
    const ::Window window = selectionWindow(*x);
    // Asked of the server: a SelectionClear may still wait in our queue.
    if (x->ownsClipboard && XGetSelectionOwner(d, x->atoms.clipboard) == window) {
        return x->clipboardText;
    }
    XDeleteProperty(d, window, x->atoms.clipboardProperty);
    XConvertSelection(d, x->atoms.clipboard, x->atoms.utf8String, x->atoms.clipboardProperty,
                      window, CurrentTime);
    XFlush(d);
    const auto deadline = Clock::now() + timeout;
    XEvent event;
    while (!XCheckTypedWindowEvent(d, window, SelectionNotify, &event)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {};
        pollfd fd{XConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
    if (event.xselection.property == None) return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, window, x->atoms.clipboardProperty, 0, 0x1FFFFFFF, True,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 8 && type == x->atoms.utf8String) {
        // Another program's bytes: invalid UTF-8 is repaired, never passed on raw.
        text = TextCodec::repairUtf8({reinterpret_cast<const char*>(data), count});
    }
    if (data) XFree(data);
    return text;
}

}  // namespace qm
