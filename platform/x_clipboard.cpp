// Clipboard text over the CLIPBOARD selection (UTF8_STRING). We serve requests while we own
// the selection; the thread that set the text answers them from its message loop. Texts
// larger than one request travel in pieces both ways (the INCR protocol of the ICCCM).

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/x_display.h"
#include "support/text_codec.h"
#include "support/trace.h"

namespace qm {
namespace detail {
namespace {

// Larger texts are refused when read (the memory of a hostile owner's endless stream).
constexpr std::size_t kMaxIncomingText = 64u << 20;
// Incremental transfers whose requestor stopped taking pieces are dropped beyond this many.
constexpr std::size_t kMaxOutgoingTransfers = 8;

::Window selectionWindow(XThreadDisplay& x) {
    if (!x.selectionWindow) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        x.selectionWindow = XCreateWindow(x.display, x.root, -10, -10, 1, 1, 0, CopyFromParent,
                                          InputOnly, nullptr, CWEventMask, &attributes);
    }
    return x.selectionWindow;
}

// The largest piece one ChangeProperty request carries, leaving room for its header.
std::size_t pieceSize(Display* d) {
    const auto words = static_cast<std::size_t>(XMaxRequestSize(d));
    return std::clamp<std::size_t>(words * 4, 4096, 256u << 10) - 1024;
}

void writePiece(XThreadDisplay& x, XThreadDisplay::OutgoingTransfer& t) {
    const std::size_t length = std::min(pieceSize(x.display), t.text->size() - t.offset);
    XChangeProperty(x.display, t.requestor, t.property, x.atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.text->data() + t.offset),
                    static_cast<int>(length));
    t.offset += length;
    // The empty piece after the last one ends the transfer.
    if (length == 0) t.finished = true;
}

void startTransfer(XThreadDisplay& x, ::Window requestor, Atom property,
                   const std::shared_ptr<const std::string>& text) {
    std::erase_if(x.transfers, [&](const auto& t) {
        return t.requestor == requestor && t.property == property;
    });
    if (x.transfers.size() >= kMaxOutgoingTransfers) x.transfers.erase(x.transfers.begin());
    // We learn that a piece was taken when the requestor deletes the property.
    XSelectInput(x.display, requestor, PropertyChangeMask);
    const long size = static_cast<long>(text->size());
    XChangeProperty(x.display, requestor, property, x.atoms.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    x.transfers.push_back({requestor, property, text, 0, false});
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
    // The text of the selection asked for, while we own it.
    std::shared_ptr<const std::string> text;
    if (request.selection == a.clipboard && x.ownsClipboard) text = x.clipboardText;
    if (request.selection == XA_PRIMARY && x.ownsPrimary) text = x.primaryText;
    if (text) {
        if (request.target == a.targets) {
            Atom targets[] = {a.targets, a.utf8String, a.text};
            XChangeProperty(x.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets), 3);
            reply.xselection.property = property;
        } else if (request.target == a.utf8String || request.target == a.text) {
            if (text->size() > pieceSize(x.display)) {
                startTransfer(x, request.requestor, property, text);
            } else {
                XChangeProperty(x.display, request.requestor, property, a.utf8String, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text->data()),
                                static_cast<int>(text->size()));
            }
            reply.xselection.property = property;
        }
    }
    XSendEvent(x.display, request.requestor, False, NoEventMask, &reply);
    (void)trap.failed();
}

// A requestor deleted a property we write to: the next piece is due.
bool continueTransfer(XThreadDisplay& x, const XPropertyEvent& e) {
    const auto t = std::find_if(x.transfers.begin(), x.transfers.end(), [&](const auto& each) {
        return each.requestor == e.window && each.property == e.atom;
    });
    if (t == x.transfers.end()) return false;
    if (e.state != PropertyDelete) return true;
    XErrorTrap trap(x.display);
    if (t->finished) {
        x.transfers.erase(t);
    } else {
        writePiece(x, *t);
    }
    const bool gone = trap.failed();
    const bool open = std::any_of(x.transfers.begin(), x.transfers.end(),
                                  [&](const auto& other) { return other.requestor == e.window; });
    if (gone) {
        std::erase_if(x.transfers, [&](const auto& other) { return other.requestor == e.window; });
    } else if (!open) {
        XSelectInput(x.display, e.window, NoEventMask);
    }
    return true;
}

}  // namespace

bool handleSelectionEvent(XThreadDisplay& x, XEvent& event) {
    switch (event.type) {
        case SelectionRequest:
            answerRequest(x, event.xselectionrequest);
            return true;
        case SelectionClear:
            if (event.xselectionclear.selection == x.atoms.clipboard) {
                x.ownsClipboard = false;
                x.clipboardText.reset();
            }
            if (event.xselectionclear.selection == XA_PRIMARY) {
                x.ownsPrimary = false;
                x.primaryText.reset();
            }
            return true;
        case SelectionNotify:
            return true;  // an answer that came after its reader gave up
        case PropertyNotify:
            // Our own selection window's changes matter only to a reader waiting for them.
            if (event.xproperty.window == x.selectionWindow && x.selectionWindow) return true;
            return continueTransfer(x, event.xproperty);
        default:
            return false;
    }
}

}  // namespace detail

using namespace detail;

namespace {

// What a read needs of its connection: the display, the window the owner writes to, and the
// atoms (atom values are the server's, valid on every connection to it).
struct SelectionRead {
    Display* display = nullptr;
    ::Window window = 0;
    Atom property = None;
    Atom utf8String = None;
    Atom incr = None;
    std::stop_token stop;  // asks a read on a helper thread to give up (the program ends)
};

// Waits for an event of `type` on the read's window that `wanted` accepts, dropping others of
// that type there; false at the deadline or when asked to stop.
template <typename Wanted>
bool waitForEvent(const SelectionRead& r, int type, Clock::time_point deadline, XEvent& event,
                  Wanted wanted) {
    for (;;) {
        while (XCheckTypedWindowEvent(r.display, r.window, type, &event)) {
            if (wanted(event)) return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || r.stop.stop_requested()) return false;
        pollfd fd{XConnectionNumber(r.display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
}

struct PropertyValue {
    Atom type = None;  // None: the property does not exist
    std::string bytes;
    bool ok = false;
};

// Reads and deletes the property; only 8-bit UTF8_STRING or a 32-bit INCR size are kept.
PropertyValue takeProperty(const SelectionRead& r) {
    PropertyValue value;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(r.display, r.window, r.property, 0, 0x1FFFFFFF, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
        return value;
    }
    value.type = type;
    if (type == r.incr) {
        value.ok = format == 32;
    } else if (type == r.utf8String && format == 8) {
        value.ok = true;
        if (data) value.bytes.assign(reinterpret_cast<const char*>(data), count);
    } else {
        value.ok = type == None;
    }
    if (data) XFree(data);
    return value;
}

// The pieces of an incremental transfer, each announced by a new value of the property.
std::optional<std::string> readIncrementally(const SelectionRead& r, Clock::time_point deadline) {
    std::string text;
    for (;;) {
        XEvent event;
        // One deadline for the whole text: a slow owner cannot hold the reader piece by piece.
        const bool arrived = waitForEvent(r, PropertyNotify, deadline, event, [&](const XEvent& e) {
            return e.xproperty.atom == r.property && e.xproperty.state == PropertyNewValue;
        });
        if (!arrived) return std::nullopt;
        const PropertyValue piece = takeProperty(r);
        // An event of a piece we already took finds the property gone.
        if (piece.type == None) continue;
        if (!piece.ok || piece.type != r.utf8String) return std::nullopt;
        if (piece.bytes.empty()) return text;
        if (text.size() + piece.bytes.size() > kMaxIncomingText) return std::nullopt;
        text += piece.bytes;
    }
}

// Asks the owner of `selection` for its text and waits for all of it; empty on any failure.
std::string readFromOwner(const SelectionRead& r, Atom selection, Clock::time_point deadline) {
    XDeleteProperty(r.display, r.window, r.property);
    XConvertSelection(r.display, selection, r.utf8String, r.property, r.window, CurrentTime);
    XFlush(r.display);
    XEvent event;
    if (!waitForEvent(r, SelectionNotify, deadline, event, [](const XEvent&) { return true; }) ||
        event.xselection.property == None) {
        return {};
    }
    const PropertyValue value = takeProperty(r);
    if (!value.ok || value.type == None) return {};
    std::string text;
    if (value.type == r.incr) {
        // Deleting the size (done by the read) asks the owner for the first piece.
        XFlush(r.display);
        auto pieces = readIncrementally(r, deadline);
        if (!pieces) return {};
        text = std::move(*pieces);
    } else {
        text = value.bytes;
    }
    // Another program's bytes: invalid UTF-8 is repaired, never passed on raw.
    return TextCodec::repairUtf8(text);
}

// Takes `selection` with `text`; false when another program kept it.
bool ownSelection(XThreadDisplay& x, Atom selection, std::string_view utf8,
                  std::shared_ptr<const std::string>& text, bool& owns) {
    const ::Window owner = selectionWindow(x);
    XSetSelectionOwner(x.display, selection, owner, CurrentTime);
    if (XGetSelectionOwner(x.display, selection) != owner) return false;
    // Transfers under way keep the text they started with.
    text = std::make_shared<const std::string>(utf8);
    owns = true;
    XFlush(x.display);
    return true;
}

Atom selectionAtom(const XThreadDisplay& x, Selection which) {
    return which == Selection::primary ? XA_PRIMARY : x.atoms.clipboard;
}

// Our own text when this thread owns the selection (asked of the server: a SelectionClear may
// still wait in our queue).
std::optional<std::string> ownSelectionText(XThreadDisplay& x, Selection which) {
    const bool primary = which == Selection::primary;
    const auto& ours = primary ? x.primaryText : x.clipboardText;
    if ((primary ? x.ownsPrimary : x.ownsClipboard) && ours &&
        XGetSelectionOwner(x.display, selectionAtom(x, which)) == selectionWindow(x)) {
        return *ours;
    }
    return std::nullopt;
}

std::string readSelection(Selection which, std::chrono::milliseconds timeout) {
    XThreadDisplay* x = threadDisplay();
    if (!x) return {};
    if (auto ours = ownSelectionText(*x, which)) return std::move(*ours);
    const SelectionRead read{x->display,          selectionWindow(*x), x->atoms.clipboardProperty,
                             x->atoms.utf8String, x->atoms.incr,       {}};
    return readFromOwner(read, selectionAtom(*x, which), Clock::now() + timeout);
}

// Reads that run on helper threads, each on a connection of its own, so that the owner's
// answers and the window's events never share a queue. Joined when the program ends (they
// stop at their next poll).
class BackgroundReads {
  public:
    void start(std::function<void(std::stop_token)> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread([work = std::move(work), done](std::stop_token stop) {
            work(stop);
            done->store(true);
        });
        std::vector<Entry> finished;
        {
            std::lock_guard lock(mutex_);
            auto split = std::stable_partition(reads_.begin(), reads_.end(),
                                               [](const Entry& e) { return !e.done->load(); });
            std::move(split, reads_.end(), std::back_inserter(finished));
            reads_.erase(split, reads_.end());
            reads_.push_back({std::move(thread), std::move(done)});
        }
        // `finished` joins here, outside the lock; those threads have returned already.
    }

  private:
    struct Entry {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Entry> reads_;
};

BackgroundReads& backgroundReads() {
    static BackgroundReads reads;
    return reads;
}

void readOnOwnConnection(const std::string& displayName, Atom selection, Atoms atoms,
                         Clock::time_point deadline, WindowHandle window, std::uint64_t request,
                         std::stop_token stop) {
    std::string text;
    if (Display* d = XOpenDisplay(displayName.c_str())) {
        const ::Window requestor = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0,
                                                 CopyFromParent, InputOnly, nullptr, 0, nullptr);
        XSelectInput(d, requestor, PropertyChangeMask);
        const SelectionRead read{d,          requestor, atoms.clipboardProperty, atoms.utf8String,
                                 atoms.incr, stop};
        text = readFromOwner(read, selection, deadline);
        if (text.empty()) trace(TraceArea::X11, "clipboard: no text from the owner in time");
        XDestroyWindow(d, requestor);
        XCloseDisplay(d);
    } else {
        trace(TraceArea::X11, "clipboard: no connection of its own for a read");
    }
    if (!stop.stop_requested()) postSelectionText(window, request, std::move(text));
}

}  // namespace

std::uint64_t requestSelectionText(WindowHandle window, Selection which,
                                   std::chrono::milliseconds timeout) {
    static std::atomic<std::uint64_t> lastRequest{0};
    XThreadDisplay* x = threadDisplay();
    if (!x || !isWindow(window)) return 0;
    const std::uint64_t request = ++lastRequest;
    if (auto ours = ownSelectionText(*x, which)) {
        postSelectionText(window, request, std::move(*ours));
        return request;
    }
    const Atom selection = selectionAtom(*x, which);
    const Clock::time_point deadline = Clock::now() + timeout;
    backgroundReads().start([name = std::string(XDisplayString(x->display)), selection,
                             atoms = x->atoms, deadline, window, request](std::stop_token stop) {
        readOnOwnConnection(name, selection, atoms, deadline, window, request, stop);
    });
    return request;
}

bool setClipboardText(std::string_view utf8) {
    XThreadDisplay* x = threadDisplay();
    return x && ownSelection(*x, x->atoms.clipboard, utf8, x->clipboardText, x->ownsClipboard);
}

bool setPrimarySelectionText(std::string_view utf8) {
    XThreadDisplay* x = threadDisplay();
    return x && ownSelection(*x, XA_PRIMARY, utf8, x->primaryText, x->ownsPrimary);
}

bool clipboardHasOwner() {
    XThreadDisplay* x = threadDisplay();
    return x && XGetSelectionOwner(x->display, x->atoms.clipboard) != None;
}

std::string clipboardText(std::chrono::milliseconds timeout) {
    return readSelection(Selection::clipboard, timeout);
}

std::string primarySelectionText(std::chrono::milliseconds timeout) {
    return readSelection(Selection::primary, timeout);
}

}  // namespace qm
