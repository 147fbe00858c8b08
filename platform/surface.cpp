/*
 * Holds a premultiplied ARGB32 pixel buffer together with a size in units and a scale in pixels
 * per unit. The constructor and resize allocate zeroed memory, and setScale only changes how the
 * existing pixels map to units. toPixels converts a unit rectangle to a pixel rectangle. fillRect
 * and copyRect clip their pixel rectangles before touching rows. The two free functions convert
 * between straight and premultiplied alpha.
 */
#include "platform/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qm {

Surface::Surface(int width, int height, float scale) {
    if (!(scale > 0) || width <= 0 || height <= 0) return;
    // The small subtraction stops a float product just above a whole number from rounding up a
    // pixel: 10 units at scale 1.5 gives 15.0 (maybe 15.0000004) minus 0.001, so ceil gives 15 and
    // not 16.
    if (!resize(static_cast<int>(std::ceil(static_cast<float>(width) * scale - 0.001f)),
                static_cast<int>(std::ceil(static_cast<float>(height) * scale - 0.001f)))) {
        return;
    }
    // resize resets the scale to 1 and the unit size to the pixel size, so these are set only
    // after it succeeds; on failure the surface stays empty with zero sizes.
    scale_ = scale;
    unitWidth_ = width;
    unitHeight_ = height;
}

void Surface::setScale(float scale) {
    if (!(scale > 0)) return;
    scale_ = scale;
    // The unit size is the pixel size divided by the scale, rounded to nearest: 300 pixels at
    // scale 2 gives 150 units, and 301 gives lround(150.5) = 151.
    unitWidth_ = static_cast<int>(std::lround(static_cast<float>(width_) / scale));
    unitHeight_ = static_cast<int>(std::lround(static_cast<float>(height_) / scale));
}

Rect Surface::toPixels(const Rect& rect) const {
    if (scale_ == 1) return rect;
    // The left and top edges round down and the right and bottom round up, so partly covered
    // pixels are included: x=1, width=1 at scale 1.5 spans 1.5 to 3.0, giving left 1 and width 2.
    const int left = static_cast<int>(std::floor(static_cast<float>(rect.x) * scale_));
    const int top = static_cast<int>(std::floor(static_cast<float>(rect.y) * scale_));
    const int right = static_cast<int>(std::ceil(static_cast<float>(rect.right()) * scale_));
    const int bottom = static_cast<int>(std::ceil(static_cast<float>(rect.bottom()) * scale_));
    return {left, top, right - left, bottom - top};
}

bool Surface::resize(int width, int height) {
    pixels_.reset();
    width_ = height_ = unitWidth_ = unitHeight_ = 0;
    scale_ = 1;
    // Keep sizes where a row index times the width still fits comfortably.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The trailing () value-initialises every pixel to 0, which is fully transparent.
    pixels_.reset(new (std::nothrow) std::uint32_t[count]());
    if (!pixels_) return false;
    width_ = unitWidth_ = width;
    height_ = unitHeight_ = height;
    return true;
}

std::uint32_t Surface::pixel(int x, int y) const {
    if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return row(y)[x];
}

void Surface::fill(std::uint32_t premultipliedArgb) {
    fillRect(pixelBounds(), premultipliedArgb);
}

void Surface::fillRect(const Rect& rect, std::uint32_t premultipliedArgb) {
    const Rect area = intersectRects(rect, pixelBounds());
    for (int y = area.y; y < area.bottom(); ++y) {
        std::fill_n(row(y) + area.x, area.width, premultipliedArgb);
    }
}

void Surface::copyRect(const Surface& source, const Rect& rect) {
    // Clipped against both surfaces' pixel bounds, so each row copy stays inside the shorter of
    // the two rows.
    const Rect area = intersectRects(intersectRects(rect, pixelBounds()), source.pixelBounds());
    for (int y = area.y; y < area.bottom(); ++y) {
        std::memcpy(row(y) + area.x, source.row(y) + area.x,
                    static_cast<std::size_t>(area.width) * 4);
    }
}

std::uint32_t premultiply(std::uint32_t argb) {
    const std::uint32_t a = argb >> 24;
    // Adding 127 before dividing rounds to nearest: channel 255 at alpha 128 gives (32640 + 127) /
    // 255 = 128.
    const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale((argb >> 16) & 0xFF) << 16) | (scale((argb >> 8) & 0xFF) << 8) |
           scale(argb & 0xFF);
}

std::uint32_t unpremultiply(std::uint32_t pixel) {
    const std::uint32_t a = pixel >> 24;
    // A fully transparent pixel keeps no colour, so it maps to 0.
    if (a == 0) return 0;
    const auto scale = [a](std::uint32_t c) {
        // The result is capped at 255 for channels larger than alpha: channel 128 at alpha 128
        // gives (32640 + 64) / 128 = 255.
        return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
    };
    return (a << 24) | (scale((pixel >> 16) & 0xFF) << 16) | (scale((pixel >> 8) & 0xFF) << 8) |
           scale(pixel & 0xFF);
}

}  // namespace qm
