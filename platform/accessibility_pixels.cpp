// Screen pixels for the bus. Readers, magnifiers and automation tools work in the screen's
// pixels while the kit works in units (pixels / displayScale()); boxes are turned into pixels
// here, from the window's exact position on the screen and the box's fractional units, so
// that nothing is rounded twice.

#include <X11/Xlib.h>

#include <cmath>

#include "platform/accessibility.h"
#include "platform/x_display.h"

namespace qm {
namespace {

using detail::threadDisplay;
using detail::XErrorTrap;
using detail::XThreadDisplay;

// The window's client origin on the screen in pixels; nullopt when the window is gone.
std::optional<Point> pixelOrigin(WindowHandle window) {
    XThreadDisplay* x = threadDisplay();
    const auto xid = static_cast<::Window>(displayWindowId(window));
    if (x == nullptr || xid == 0) return std::nullopt;
    int rx = 0;
    int ry = 0;
    ::Window child = 0;
    XErrorTrap trap(x->display);
    const Bool same = XTranslateCoordinates(x->display, xid, x->root, 0, 0, &rx, &ry, &child);
    if (trap.failed() || !same) return std::nullopt;
    return Point{rx, ry};
}

}  // namespace

Rect accessibleScreenPixels(WindowHandle window, const RectF& clientUnits) {
    if (clientUnits.empty()) return {};
    const std::optional<Point> origin = pixelOrigin(window);
    if (!origin) return {};
    const float scale = displayScale();
    // The pixels the box covers, partly covered ones included, as it is painted.
    const int left = static_cast<int>(std::floor(clientUnits.x * scale + 0.001f));
    const int top = static_cast<int>(std::floor(clientUnits.y * scale + 0.001f));
    const int right = static_cast<int>(std::ceil(clientUnits.right() * scale - 0.001f));
    const int bottom = static_cast<int>(std::ceil(clientUnits.bottom() * scale - 0.001f));
    return {origin->x + left, origin->y + top, right - left, bottom - top};
}

Rect accessibleScreenPixelsOfUnits(WindowHandle window, const Rect& screenUnits) {
    const Rect frame = windowRect(window);
    return accessibleScreenPixels(
        window, RectF(Rect{screenUnits.x - frame.x, screenUnits.y - frame.y, screenUnits.width,
                           screenUnits.height}));
}

std::optional<PointF> accessibleClientUnits(WindowHandle window, Point screenPixels) {
    const std::optional<Point> origin = pixelOrigin(window);
    if (!origin) return std::nullopt;
    const float scale = displayScale();
    return PointF{static_cast<float>(screenPixels.x - origin->x) / scale,
                  static_cast<float>(screenPixels.y - origin->y) / scale};
}

Rect accessibleWindowPixels(WindowHandle window) {
    const std::optional<Point> origin = pixelOrigin(window);
    if (!origin) return {};
    const Rect client = clientRect(window);
    // The size straight from the server: units rounded down would lose up to a pixel.
    XThreadDisplay* x = threadDisplay();
    ::Window root = 0;
    int gx = 0;
    int gy = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XErrorTrap trap(x->display);
    if (XGetGeometry(x->display, static_cast<::Window>(displayWindowId(window)), &root, &gx, &gy,
                     &width, &height, &border, &depth) == 0 ||
        trap.failed()) {
        return {origin->x, origin->y, detail::toPixels(client.width),
                detail::toPixels(client.height)};
    }
    return {origin->x, origin->y, static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace qm
