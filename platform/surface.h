#pragma once

// Pixel memory the kit draws into: premultiplied ARGB32 (0xAARRGGBB in native byte order,
// the layout cairo's CAIRO_FORMAT_ARGB32 uses), rows of `stride` bytes, top row first.
//
// A surface has a size in the kit's units and a scale: the pixels per unit (2 on a 2x desktop,
// and for artwork drawn at 2x). Sizes, bounds and the painter's coordinates are in units;
// rows, pixel(), stride and the pixel rectangles of fill and copy are in pixels.

#include <cstdint>
#include <memory>

#include "platform/messages.h"

namespace qm {

class Surface {
  public:
    Surface() = default;
    // An empty surface when the size is not positive or the memory cannot be had. The pixel
    // size is the size times the scale, rounded up.
    Surface(int width, int height, float scale = 1);

    Surface(Surface&&) noexcept = default;
    Surface& operator=(Surface&&) noexcept = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    [[nodiscard]] bool empty() const { return !pixels_; }
    [[nodiscard]] int width() const { return unitWidth_; }
    [[nodiscard]] int height() const { return unitHeight_; }
    [[nodiscard]] Rect bounds() const { return {0, 0, unitWidth_, unitHeight_}; }
    [[nodiscard]] float scale() const { return scale_; }
    // Declares the pixels to be at `scale` per unit (a 2x picture): the size in units follows.
    void setScale(float scale);
    [[nodiscard]] int pixelWidth() const { return width_; }
    [[nodiscard]] int pixelHeight() const { return height_; }
    [[nodiscard]] Rect pixelBounds() const { return {0, 0, width_, height_}; }
    // The pixels a rectangle in units covers (rounded outwards).
    [[nodiscard]] Rect toPixels(const Rect& rect) const;
    [[nodiscard]] int stride() const { return width_ * 4; }  // bytes per row
    [[nodiscard]] std::uint32_t* pixels() { return pixels_.get(); }
    [[nodiscard]] const std::uint32_t* pixels() const { return pixels_.get(); }
    [[nodiscard]] std::uint32_t* row(int y) { return pixels_.get() + std::ptrdiff_t{y} * width_; }
    [[nodiscard]] const std::uint32_t* row(int y) const {
        return pixels_.get() + std::ptrdiff_t{y} * width_;
    }
    // 0 outside the surface.
    [[nodiscard]] std::uint32_t pixel(int x, int y) const;

    // Reallocates at scale 1 (contents cleared to transparent); false when the memory cannot
    // be had.
    bool resize(int width, int height);
    void fill(std::uint32_t premultipliedArgb);
    // Pixel rectangles.
    void fillRect(const Rect& rect, std::uint32_t premultipliedArgb);
    // Copies a rectangle of `source` to the same place here (both clipped).
    void copyRect(const Surface& source, const Rect& rect);

  private:
    std::unique_ptr<std::uint32_t[]> pixels_;
    int width_ = 0;  // pixels
    int height_ = 0;
    int unitWidth_ = 0;
    int unitHeight_ = 0;
    float scale_ = 1;
};

// Premultiplies a straight-alpha 0xAARRGGBB colour.
[[nodiscard]] std::uint32_t premultiply(std::uint32_t argb);
// The straight-alpha colour of a premultiplied pixel.
[[nodiscard]] std::uint32_t unpremultiply(std::uint32_t pixel);

}  // namespace qm
