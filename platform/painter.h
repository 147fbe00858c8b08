#pragma once

// Drawing into a Surface: the shapes, gradients, images and clips the kit paints with.
// Coordinates are pixels with (0, 0) at the top-left corner of the surface; a pixel (x, y)
// covers the square from (x, y) to (x + 1, y + 1), so rectangles on whole numbers fill whole
// pixels. Outlines lie inside their rectangle: a 1-pixel outline of (0, 0, 10, 10) covers
// exactly the border pixels 0 and 9.
//
// A Painter belongs to the thread that made it and must not outlive its surface, nor may the
// surface be resized while a Painter draws on it.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/messages.h"

namespace qm {

class Surface;

// Straight (not premultiplied) 0xAARRGGBB.
using Colour = std::uint32_t;

// The colour of alpha, red, green and blue channels, in that order.
[[nodiscard]] constexpr Colour colourFromArgb(std::uint8_t a, std::uint8_t r, std::uint8_t g,
                                              std::uint8_t b) {
    return (Colour{a} << 24) | (Colour{r} << 16) | (Colour{g} << 8) | Colour{b};
}
[[nodiscard]] constexpr std::uint8_t alphaOf(Colour c) {
    return static_cast<std::uint8_t>(c >> 24);
}
[[nodiscard]] constexpr Colour withAlpha(Colour c, std::uint8_t a) {
    return (c & 0xFFFFFFu) | (Colour{a} << 24);
}

struct PointF {
    float x = 0;
    float y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

struct SizeF {
    float width = 0;
    float height = 0;
    friend bool operator==(const SizeF&, const SizeF&) = default;
};

struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    RectF() = default;
    RectF(float x_, float y_, float width_, float height_)
        : x(x_), y(y_), width(width_), height(height_) {}
    explicit RectF(const Rect& r)
        : x(static_cast<float>(r.x)),
          y(static_cast<float>(r.y)),
          width(static_cast<float>(r.width)),
          height(static_cast<float>(r.height)) {}
    [[nodiscard]] bool empty() const { return !(width > 0) || !(height > 0); }
    [[nodiscard]] float right() const { return x + width; }
    [[nodiscard]] float bottom() const { return y + height; }
    // Grown (or shrunk, for negative d) by d on every side.
    [[nodiscard]] RectF inflated(float d) const {
        return {x - d, y - d, width + 2 * d, height + 2 * d};
    }
    friend bool operator==(const RectF&, const RectF&) = default;
};

// Linear gradient directions; the numbers are fixed, as saved artwork settings may hold them.
enum class GradientDirection {
    horizontal = 0,        // left to right
    vertical = 1,          // top to bottom
    forwardDiagonal = 2,   // top-left to bottom-right
    backwardDiagonal = 3,  // top-right to bottom-left
};

// How a stretched image is sampled.
enum class Interpolation {
    nearest,      // blocky, exact pixels; for pixel art and 1:1 copies
    bilinear,     // smooth and fast
    highQuality,  // smooth, with proper averaging when shrinking
};

// Nine-grid margins in source pixels: the corners keep their size, edges stretch one way,
// the centre both ways.
struct Margins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    [[nodiscard]] bool empty() const { return left <= 0 && top <= 0 && right <= 0 && bottom <= 0; }
};

class Painter {
  public:
    // An invalid Painter (every call does nothing) when the surface is empty.
    explicit Painter(Surface& surface);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    [[nodiscard]] bool valid() const { return state_ != nullptr; }
    [[nodiscard]] int width() const;
    [[nodiscard]] int height() const;

    // Replaces every pixel inside the current clip (no blending); transparent by default.
    void clear(Colour colour = 0);

    void fillRect(const RectF& rect, Colour colour);
    void strokeRect(const RectF& rect, Colour colour, float lineWidth = 1);
    // radius: corner radius in pixels; clamped to half the shorter side; 0 gives square corners.
    void fillRoundRect(const RectF& rect, float radius, Colour colour);
    void strokeRoundRect(const RectF& rect, float radius, Colour colour, float lineWidth = 1);
    // A line between pixel centres when given whole numbers: (0, 5)-(10, 5) lights row 5.
    void drawLine(PointF from, PointF to, Colour colour, float lineWidth = 1);
    // A closed polygon through the points (scroll-bar arrows, glyphs); fewer than three points
    // draw nothing. Self-crossing outlines fill by the non-zero rule.
    void fillPolygon(std::span<const PointF> points, Colour colour);
    // The polygon's outline centred on its edges with round joins, closed unless `closed` is
    // false (then a polyline with round ends, for check marks and chevrons).
    void strokePolygon(std::span<const PointF> points, Colour colour, float lineWidth = 1,
                       bool closed = true);

    // Fills the (rounded, when radius > 0) rectangle with a gradient across it.
    void fillGradient(const RectF& rect, Colour from, Colour to, GradientDirection direction,
                      float radius = 0);
    // A soft glow between two rounded outlines: `colour` at the inner outline fading to
    // nothing at the outer one. The inside of the inner outline is left untouched.
    void drawGlow(const RectF& inner, float innerRadius, const RectF& outer, float outerRadius,
                  Colour colour);

    // Images (premultiplied surfaces) with a constant alpha 0..1 on top of their own.
    void drawImage(const Surface& image, PointF at, float alpha = 1);
    void drawImage(const Surface& image, const RectF& dest, Interpolation interpolation,
                   float alpha = 1);
    // The part `source` of the image stretched to `dest`; never samples outside `source`.
    void drawImage(const Surface& image, const Rect& source, const RectF& dest,
                   Interpolation interpolation, float alpha = 1);
    // Nine-grid stretch of the part `source`; margins shrink in proportion when `dest` is
    // smaller than they are.
    void drawNineGrid(const Surface& image, const Rect& source, const Margins& margins,
                      const RectF& dest, Interpolation interpolation, float alpha = 1);

    // Clips narrow the current clip; save/restore bracket them. A restore without a matching
    // save is ignored.
    void save();
    void restore();
    void clipRect(const RectF& rect);
    void clipRoundRect(const RectF& rect, float radius);
    // The union of the rectangles (an empty list clips everything away).
    void clipRegion(std::span<const Rect> rects);
    void resetClip();
    // The smallest rectangle holding the current clip.
    [[nodiscard]] Rect clipBounds() const;

    // On by default; off gives hard pixel edges (and pixel-aligned rounded corners).
    void setAntialias(bool on);
    [[nodiscard]] bool antialias() const;

    // The drawing context, opaque outside the platform layer (see painter_context.h).
    struct State;
    [[nodiscard]] State* state() const { return state_.get(); }

  private:
    std::unique_ptr<State> state_;
};

// Keeps the painter's state (clip, anti-aliasing) for a scope.
class PainterSave {
  public:
    explicit PainterSave(Painter& painter) : painter_(painter) { painter_.save(); }
    ~PainterSave() { painter_.restore(); }
    PainterSave(const PainterSave&) = delete;
    PainterSave& operator=(const PainterSave&) = delete;

  private:
    Painter& painter_;
};

}  // namespace qm
