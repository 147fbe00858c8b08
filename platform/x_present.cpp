// Back buffers reach the screen through MIT-SHM when the server offers it, XPutImage otherwise.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "platform/surface.h"
#include "platform/x_display.h"

namespace qm {
namespace detail {
namespace {

bool createSharedImage(XThreadDisplay& x, XWindowState& s, int width, int height) {
    PresentImage& p = s.present;
    p.image = XShmCreateImage(x.display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, nullptr,
                              &p.shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!p.image) return false;
    const auto bytes =
        static_cast<std::size_t>(p.image->bytes_per_line) * static_cast<std::size_t>(height);
    p.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (p.shm.shmid < 0) {
        XDestroyImage(p.image);
        p.image = nullptr;
        return false;
    }
    p.shm.shmaddr = static_cast<char*>(shmat(p.shm.shmid, nullptr, 0));
    p.image->data = p.shm.shmaddr;
    p.shm.readOnly = False;
    bool attached = false;
    if (p.shm.shmaddr != reinterpret_cast<char*>(-1)) {
        XErrorTrap trap(x.display);
        XShmAttach(x.display, &p.shm);
        attached = !trap.failed();
    }
    // Marked for removal now: it goes away by itself once both sides detach.
    shmctl(p.shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (p.shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(p.shm.shmaddr);
        p.image->data = nullptr;
        XDestroyImage(p.image);
        p.image = nullptr;
        // A server that cannot reach our memory (another host) will not learn to later.
        x.shmAvailable = false;
        return false;
    }
    p.shared = true;
    p.width = width;
    p.height = height;
    return true;
}

// Our pixel layout is 0xAARRGGBB in 32-bit words; visuals that want another one are refused.
bool visualMatches(const XWindowState& s) {
    return s.visual && s.visual->red_mask == 0xFF0000 && s.visual->green_mask == 0xFF00 &&
           s.visual->blue_mask == 0xFF && (s.depth == 24 || s.depth == 32);
}

bool putDirect(XThreadDisplay& x, XWindowState& s, const Surface& surface, const Rect& r) {
    // An image over the surface's own memory: no copy on our side.
    XImage* image =
        XCreateImage(x.display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, 0,
                     reinterpret_cast<char*>(const_cast<std::uint32_t*>(surface.pixels())),
                     static_cast<unsigned>(surface.pixelWidth()),
                     static_cast<unsigned>(surface.pixelHeight()), 32, surface.stride());
    if (!image) return false;
    XPutImage(x.display, s.xid, s.gc, image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.width),
              static_cast<unsigned>(r.height));
    image->data = nullptr;  // the surface keeps its memory
    XDestroyImage(image);
    XFlush(x.display);
    return true;
}

bool present(XThreadDisplay& x, XWindowState& s, const Surface& surface, const Rect& r) {
    if (!visualMatches(s)) return false;
    if (x.shmAvailable) {
        PresentImage& p = s.present;
        if (p.image && (p.width != surface.pixelWidth() || p.height != surface.pixelHeight())) {
            releasePresentImage(x, p);
        }
        if (p.image || createSharedImage(x, s, surface.pixelWidth(), surface.pixelHeight())) {
            auto* data = reinterpret_cast<std::uint8_t*>(p.image->data);
            for (int y = r.y; y < r.bottom(); ++y) {
                std::memcpy(data + static_cast<std::ptrdiff_t>(y) * p.image->bytes_per_line +
                                static_cast<std::ptrdiff_t>(r.x) * 4,
                            surface.row(y) + r.x, static_cast<std::size_t>(r.width) * 4);
            }
            XErrorTrap trap(x.display);
            XShmPutImage(x.display, s.xid, s.gc, p.image, r.x, r.y, r.x, r.y,
                         static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), False);
            // The server reads the segment later: the round trip of failed() also keeps the
            // next frame from overwriting it too early.
            return !trap.failed();
        }
    }
    return putDirect(x, s, surface, r);
}

}  // namespace

void releasePresentImage(XThreadDisplay& x, PresentImage& p) {
    if (!p.image) return;
    if (p.shared) {
        XShmDetach(x.display, &p.shm);
        XSync(x.display, False);
        shmdt(p.shm.shmaddr);
        p.image->data = nullptr;
    }
    XDestroyImage(p.image);
    p = PresentImage{};
}

}  // namespace detail

using namespace detail;

bool presentSurface(WindowHandle window, const Surface& surface, std::optional<Rect> rect) {
    if (surface.empty()) return false;
    const bool layered = windowExStyle(window) & kExLayered;
    // The rectangle is in units; the window shows the surface's pixels one to one.
    const Rect area = intersectRects(
        layered || !rect ? surface.pixelBounds() : surface.toPixels(*rect), surface.pixelBounds());
    if (area.empty()) return true;
    bool result = false;
    runOnOwner(window, [&] {
        XThreadDisplay* x = threadDisplay();
        if (!x) return;
        if (XWindowState* s = windowState(*x, window)) result = present(*x, *s, surface, area);
    });
    return result;
}

}  // namespace qm
