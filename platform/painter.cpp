/*
 * Implements Painter on top of cairo. The constructor wraps the surface's pixel buffer in a cairo
 * image surface and context, scaled by the surface's scale. Most drawing methods then clear the
 * context's path, build a new one, set a source and fill, stroke or clip it. Every public method
 * does nothing when state_ is null, which is how a failed construction shows. Images are read
 * through short-lived CairoImage views, so the context's source is reset before each view goes out
 * of scope. save and restore keep a depth count so restores never outnumber saves, and the
 * destructor flushes the target before releasing it.
 */
#include "platform/painter.h"

#include <algorithm>
#include <cmath>

#include "platform/painter_context.h"
#include "platform/surface.h"

namespace qm {
namespace {

// A cairo view of a surface's pixels; owns the view, never the pixels.
class CairoImage {
  public:
    // An empty surface, or a cairo surface that fails to create, leaves surface_ null, so callers
    // test get() before use. Sizes and stride are in pixels, not units.
    explicit CairoImage(const Surface& image) {
        if (image.empty()) return;
        // cairo only reads a source surface; the cast is for its C signature.
        auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels()));
        surface_ = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, image.pixelWidth(), image.pixelHeight(), image.stride());
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
        }
    }
    ~CairoImage() {
        if (surface_) cairo_surface_destroy(surface_);
    }
    CairoImage(const CairoImage&) = delete;
    CairoImage& operator=(const CairoImage&) = delete;
    [[nodiscard]] cairo_surface_t* get() const { return surface_; }

  private:
    // Null means there is no view; the destructor skips the destroy in that case.
    cairo_surface_t* surface_ = nullptr;
};

// Keeps the radius between 0 and half the shorter side so opposite corner arcs never overlap. For
// example, a 20x10 rectangle with radius 8 gets 5, and a negative radius gets 0.
double clampRadius(const RectF& r, float radius) {
    return std::clamp(static_cast<double>(radius), 0.0,
                      std::min(static_cast<double>(r.width), static_cast<double>(r.height)) / 2);
}

// Appends to the current path without clearing it, so callers call cairo_new_path first. drawGlow
// relies on this to put two outlines into one path.
void roundRectPath(cairo_t* cr, const RectF& r, float radius) {
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    const double rad = clampRadius(r, radius);
    if (rad <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    constexpr double kQuarter = M_PI / 2;
    // Starts a sub-path so the first arc is not joined by a line to the end of an outline already
    // in the path.
    cairo_new_sub_path(cr);
    // In y-down space the arcs run clockwise: top-right, bottom-right, bottom-left, then top-left.
    // Cairo joins consecutive arcs with the straight edges.
    cairo_arc(cr, x + w - rad, y + rad, rad, -kQuarter, 0);
    cairo_arc(cr, x + w - rad, y + h - rad, rad, 0, kQuarter);
    cairo_arc(cr, x + rad, y + h - rad, rad, kQuarter, 2 * kQuarter);
    cairo_arc(cr, x + rad, y + rad, rad, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cr);
}

cairo_filter_t filterFor(Interpolation interpolation) {
    switch (interpolation) {
        case Interpolation::nearest:
            return CAIRO_FILTER_NEAREST;
        case Interpolation::bilinear:
            return CAIRO_FILTER_BILINEAR;
        case Interpolation::highQuality:
            return CAIRO_FILTER_GOOD;
    }
    // Reached only for a value that matches none of the enumerators.
    return CAIRO_FILTER_BILINEAR;
}

// Tells whole-number coordinates from fractional ones: 3.0 passes, 3.5 does not.
bool isWhole(double v) {
    return v == std::floor(v);
}

// Fills the current path with the current source at a constant alpha.
void fillWithAlpha(cairo_t* cr, double alpha) {
    // Any alpha of 1 or more takes the plain fill. Otherwise the path becomes a clip and
    // paint_with_alpha applies the constant alpha. The surrounding save/restore removes that
    // temporary clip again.
    if (alpha >= 1) {
        cairo_fill(cr);
        return;
    }
    cairo_save(cr);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}  // namespace

// Leaves state_ null when the surface is empty, when its stride differs from what cairo needs for
// ARGB32 at that width, or when any cairo object fails. Each failure path releases what was
// already made.
Painter::Painter(Surface& surface) {
    if (surface.empty() || cairo_format_stride_for_width(
                               CAIRO_FORMAT_ARGB32, surface.pixelWidth()) != surface.stride()) {
        return;
    }
    // State is built locally and moved into state_ only once everything succeeds, so a half-made
    // context never becomes visible.
    auto state = std::make_unique<State>();
    state->target = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(surface.pixels()), CAIRO_FORMAT_ARGB32,
        surface.pixelWidth(), surface.pixelHeight(), surface.stride());
    if (cairo_surface_status(state->target) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(state->target);
        return;
    }
    state->cr = cairo_create(state->target);
    if (cairo_status(state->cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(state->cr);
        cairo_surface_destroy(state->target);
        return;
    }
    // width and height are kept in units, while the cairo surface was made with pixel sizes. For
    // example, 200x100 units at scale 2 are backed by 400x200 pixels.
    state->width = surface.width();
    state->height = surface.height();
    // Everything is drawn in units; a scaled target gets it at its own resolution.
    state->scale = surface.scale();
    if (state->scale != 1) cairo_scale(state->cr, state->scale, state->scale);
    state_ = std::move(state);
}

// The context goes first. The flush makes pending drawing reach the pixel buffer before the
// wrapping surface is released.
Painter::~Painter() {
    if (!state_) return;
    cairo_destroy(state_->cr);
    cairo_surface_flush(state_->target);
    cairo_surface_destroy(state_->target);
}

int Painter::width() const {
    return state_ ? state_->width : 0;
}

int Painter::height() const {
    return state_ ? state_->height : 0;
}

// The SOURCE operator replaces pixels instead of blending, so a transparent colour really erases.
// The current clip still limits the paint, and save/restore puts back the previous operator and
// source.
void Painter::clear(Colour colour) {
    if (!state_) return;
    cairo_t* cr = state_->cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSourceColour(cr, colour);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Painter::fillRect(const RectF& rect, Colour colour) {
    fillRoundRect(rect, 0, colour);
}

void Painter::strokeRect(const RectF& rect, Colour colour, float lineWidth) {
    strokeRoundRect(rect, 0, colour, lineWidth);
}

void Painter::fillRoundRect(const RectF& rect, float radius, Colour colour) {
    // RectF::empty tests !(width > 0), so NaN sizes are rejected too.
    if (!state_ || rect.empty()) return;
    cairo_t* cr = state_->cr;
    cairo_new_path(cr);
    roundRectPath(cr, rect, radius);
    setSourceColour(cr, colour);
    cairo_fill(cr);
}

void Painter::strokeRoundRect(const RectF& rect, float radius, Colour colour, float lineWidth) {
    // The !(lineWidth > 0) form also rejects NaN widths.
    if (!state_ || rect.empty() || !(lineWidth > 0)) return;
    // A pen wider than the shape would paint outside it: that is a filled shape.
    if (rect.width <= 2 * lineWidth || rect.height <= 2 * lineWidth) {
        fillRoundRect(rect, radius, colour);
        return;
    }
    cairo_t* cr = state_->cr;
    // The pen runs half its width inside the edge so the outline stays within the rectangle.
    const float half = lineWidth / 2;
    cairo_new_path(cr);
    // Rectangle (0, 0, 10, 10) with a 1-pixel pen gets the path (0.5, 0.5, 9, 9), so the stroke
    // covers pixels 0 and 9. The radius shrinks by the same half so the outer curve keeps the
    // requested radius.
    roundRectPath(cr, rect.inflated(-half), std::max(0.0f, radius - half));
    setSourceColour(cr, colour);
    // The line width stays set on the context afterwards; each stroking method here sets its own
    // before stroking.
    cairo_set_line_width(cr, lineWidth);
    cairo_stroke(cr);
}

void Painter::drawLine(PointF from, PointF to, Colour colour, float lineWidth) {
    if (!state_ || !(lineWidth > 0)) return;
    cairo_t* cr = state_->cr;
    // Odd widths centred on whole numbers would straddle two pixel rows; move them onto the
    // pixel centres across the line (and along it for slanted lines).
    const double shift = std::fmod(static_cast<double>(lineWidth), 2.0) / 2;
    const bool horizontal = from.y == to.y;
    const bool vertical = from.x == to.x;
    const double dx = horizontal ? 0 : shift;
    const double dy = vertical ? 0 : shift;
    cairo_new_path(cr);
    cairo_move_to(cr, double{from.x} + dx, double{from.y} + dy);
    cairo_line_to(cr, double{to.x} + dx, double{to.y} + dy);
    setSourceColour(cr, colour);
    cairo_set_line_width(cr, lineWidth);
    // Butt caps end the stroke exactly at the end points rather than extending it past them.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

namespace {
// Reads points[0] directly, so it needs at least one point; the callers require three or two.
void polygonPath(cairo_t* cr, std::span<const PointF> points, bool closed) {
    cairo_new_path(cr);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (const PointF& p : points.subspan(1)) cairo_line_to(cr, p.x, p.y);
    if (closed) cairo_close_path(cr);
}
}  // namespace

void Painter::fillPolygon(std::span<const PointF> points, Colour colour) {
    if (!state_ || points.size() < 3) return;
    cairo_t* cr = state_->cr;
    polygonPath(cr, points, true);
    setSourceColour(cr, colour);
    // The caller's fill rule is put back afterwards so later fills and clips behave as before.
    // Non-zero winding fills the overlapping loops of a self-crossing outline.
    const cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, rule);
}

void Painter::strokePolygon(std::span<const PointF> points, Colour colour, float lineWidth,
                            bool closed) {
    if (!state_ || points.size() < 2 || !(lineWidth > 0)) return;
    cairo_t* cr = state_->cr;
    polygonPath(cr, points, closed);
    setSourceColour(cr, colour);
    // The path is not part of cairo's saved state, so it survives the save. The restore puts back
    // the width, join and cap.
    cairo_save(cr);
    cairo_set_line_width(cr, lineWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void Painter::fillGradient(const RectF& rect, Colour from, Colour to, GradientDirection direction,
                           float radius) {
    if (!state_ || rect.empty()) return;
    cairo_t* cr = state_->cr;
    // The end points start from top-left to bottom-right, which is forwardDiagonal. For rectangle
    // (10, 20, 100, 50), horizontal gives (10, 20) to (110, 20), and backwardDiagonal swaps x to
    // run from (110, 20) to (10, 70).
    double x0 = rect.x, y0 = rect.y, x1 = rect.right(), y1 = rect.bottom();
    switch (direction) {
        case GradientDirection::horizontal:
            y1 = y0;
            break;
        case GradientDirection::vertical:
            x1 = x0;
            break;
        case GradientDirection::forwardDiagonal:
            break;
        case GradientDirection::backwardDiagonal:
            std::swap(x0, x1);
            break;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_linear(x0, y0, x1, y1);
    // Unpacks straight 0xAARRGGBB into 0..1 channels, the same way setSourceColour does.
    const auto stop = [pattern](double offset, Colour c) {
        cairo_pattern_add_color_stop_rgba(pattern, offset, ((c >> 16) & 0xFF) / 255.0,
                                          ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                          (c >> 24) / 255.0);
    };
    stop(0, from);
    stop(1, to);
    // Points that project beyond either end take that end's colour rather than turning
    // transparent.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_new_path(cr);
    roundRectPath(cr, rect, radius);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    // The context holds its own reference to the pattern as its source, so releasing this one does
    // not end the pattern's use there.
    cairo_pattern_destroy(pattern);
}

void Painter::drawGlow(const RectF& inner, float innerRadius, const RectF& outer, float outerRadius,
                       Colour colour) {
    if (!state_ || outer.empty()) return;
    cairo_t* cr = state_->cr;
    // One ring per pixel of spread, each fading with the square of the distance travelled:
    // a cheap, smooth falloff that adds no overlap between rings.
    const float spread = std::max({inner.x - outer.x, inner.y - outer.y,
                                   outer.right() - inner.right(), outer.bottom() - inner.bottom()});
    const int steps = std::clamp(static_cast<int>(std::ceil(spread)), 1, 256);
    // Interpolates the rectangle and radius linearly, from the inner outline at t = 0 to the outer
    // one at t = 1.
    const auto at = [&](double t) {
        const auto mix = [t](float a, float b) {
            return static_cast<float>(double{a} + (double{b} - double{a}) * t);
        };
        return std::pair{RectF{mix(inner.x, outer.x), mix(inner.y, outer.y),
                               mix(inner.width, outer.width), mix(inner.height, outer.height)},
                         mix(innerRadius, outerRadius)};
    };
    const double alpha = (colour >> 24) / 255.0;
    cairo_save(cr);
    // With even-odd, the near outline cuts a hole in the far one, so each ring fills only the band
    // between them. When near is empty, the whole far shape is filled. The restore puts back the
    // previous rule.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (int k = 0; k < steps; ++k) {
        const double t0 = static_cast<double>(k) / steps;
        const double t1 = static_cast<double>(k + 1) / steps;
        // Fades by the ring's midpoint. With 4 steps, the first ring (t from 0 to 0.25) gets fade
        // 0.875, so its alpha is multiplied by about 0.766.
        const double fade = 1 - (t0 + t1) / 2;
        const auto [near, nearRadius] = at(t0);
        const auto [far, farRadius] = at(t1);
        cairo_new_path(cr);
        roundRectPath(cr, far, farRadius);
        if (!near.empty()) roundRectPath(cr, near, nearRadius);
        cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                              (colour & 0xFF) / 255.0, alpha * fade * fade);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void Painter::drawImage(const Surface& image, PointF at, float alpha) {
    if (!state_ || image.empty() || !(alpha > 0)) return;
    // A scaled image goes through the stretching overload, which maps its pixel buffer onto its
    // size in units.
    if (image.scale() != 1) {
        // At its size in units, its pixels resampled to the target's.
        drawImage(image, image.bounds(),
                  RectF{at.x, at.y, static_cast<float>(image.width()),
                        static_cast<float>(image.height())},
                  Interpolation::bilinear, alpha);
        return;
    }
    CairoImage source(image);
    if (!source.get()) return;
    cairo_t* cr = state_->cr;
    cairo_set_source_surface(cr, source.get(), at.x, at.y);
    // Whole-pixel placement copies pixels; elsewhere the image is resampled smoothly.
    cairo_pattern_set_filter(cairo_get_source(cr),
                             isWhole(at.x) && isWhole(at.y) && state_->scale == 1
                                 ? CAIRO_FILTER_NEAREST
                                 : CAIRO_FILTER_BILINEAR);
    cairo_new_path(cr);
    cairo_rectangle(cr, at.x, at.y, image.width(), image.height());
    fillWithAlpha(cr, alpha);
    // Drop the source so the view can go before the context does.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
}

void Painter::drawImage(const Surface& image, const RectF& dest, Interpolation interpolation,
                        float alpha) {
    drawImage(image, image.bounds(), dest, interpolation, alpha);
}

void Painter::drawImage(const Surface& image, const Rect& source, const RectF& dest,
                        Interpolation interpolation, float alpha) {
    if (!state_ || image.empty() || dest.empty() || !(alpha > 0)) return;
    // The source must lie wholly inside the image's bounds in units; a partly outside or empty
    // source draws nothing.
    if (intersectRects(source, image.bounds()) != source || source.empty()) return;
    // The part in the image's pixels (a 2x picture has two per unit).
    const Rect part = intersectRects(image.toPixels(source), image.pixelBounds());
    if (part.empty()) return;
    CairoImage full(image);
    if (!full.get()) return;
    // A sub-surface keeps smoothing from reaching pixels outside the part (the next cell of
    // a sprite sheet), and padding repeats its edge pixels instead of fading to transparent.
    cairo_surface_t* view = part == image.pixelBounds()
                                ? cairo_surface_reference(full.get())
                                : cairo_surface_create_for_rectangle(full.get(), part.x, part.y,
                                                                     part.width, part.height);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(view);
    cairo_matrix_t matrix;
    // The matrix maps user space to pattern space by subtracting dest's origin and then scaling by
    // part/dest. For dest (10, 10, 50, 50) and a 100x100 part, user (10, 10) maps to (0, 0) and
    // (60, 60) maps to (100, 100).
    cairo_matrix_init_scale(&matrix, part.width / static_cast<double>(dest.width),
                            part.height / static_cast<double>(dest.height));
    cairo_matrix_translate(&matrix, -static_cast<double>(dest.x), -static_cast<double>(dest.y));
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    const float ps = state_->scale;
    // Pixel-for-pixel when the part's pixel size equals dest's size in target pixels and dest
    // starts on a whole target pixel. For example, at scale 2 a 40x20 part drawn to 20x10 at (3.5,
    // 1) qualifies, so nearest filtering overrides the requested interpolation.
    const bool unscaled = static_cast<float>(part.width) == dest.width * ps &&
                          static_cast<float>(part.height) == dest.height * ps &&
                          isWhole(dest.x * ps) && isWhole(dest.y * ps);
    cairo_pattern_set_filter(pattern, unscaled ? CAIRO_FILTER_NEAREST : filterFor(interpolation));
    cairo_t* cr = state_->cr;
    cairo_set_source(cr, pattern);
    cairo_new_path(cr);
    cairo_rectangle(cr, dest.x, dest.y, dest.width, dest.height);
    fillWithAlpha(cr, alpha);
    // Clearing the source first, then releasing the pattern and view, leaves no reference to
    // full's surface once it is destroyed at the end of scope.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(view);
}

void Painter::drawNineGrid(const Surface& image, const Rect& source, const Margins& margins,
                           const RectF& dest, Interpolation interpolation, float alpha) {
    if (!state_ || image.empty() || dest.empty()) return;
    if (intersectRects(source, image.bounds()) != source || source.empty()) return;
    // Margins never take more than the source has.
    const auto fitSource = [](int a, int b, int size) {
        a = std::clamp(a, 0, size);
        b = std::clamp(b, 0, size - a);
        return std::pair{a, b};
    };
    const auto [left, right] = fitSource(margins.left, margins.right, source.width);
    const auto [top, bottom] = fitSource(margins.top, margins.bottom, source.height);
    // Pieces meet on whole pixels, so no seam shows between them.
    const int x0 = static_cast<int>(std::lround(dest.x));
    const int y0 = static_cast<int>(std::lround(dest.y));
    const int x3 = static_cast<int>(std::lround(dest.right()));
    const int y3 = static_cast<int>(std::lround(dest.bottom()));
    // When the margins do not fit, they are split in proportion. For margins 8 and 2 in a width of
    // 5, the left gets floor(8 * 5 / 10) = 4 and the right gets 1. A width of 0 gives 0 and 0.
    const auto fitDest = [](int a, int b, int size) {
        if (a + b <= size) return std::pair{a, b};
        const int scaledA = static_cast<int>(std::floor(static_cast<double>(a) * size / (a + b)));
        return std::pair{scaledA, size - scaledA};
    };
    const auto [dLeft, dRight] = fitDest(left, right, x3 - x0);
    const auto [dTop, dBottom] = fitDest(top, bottom, y3 - y0);
    // Four column edges in the source and four in the destination. The 3x3 loop draws the piece
    // between consecutive edges, and pieces of zero size, such as corners with zero margins, are
    // skipped.
    const int sx[4] = {source.x, source.x + left, source.right() - right, source.right()};
    const int sy[4] = {source.y, source.y + top, source.bottom() - bottom, source.bottom()};
    const int dx[4] = {x0, x0 + dLeft, x3 - dRight, x3};
    const int dy[4] = {y0, y0 + dTop, y3 - dBottom, y3};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const Rect piece{sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]};
            const Rect target{dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]};
            if (piece.empty() || target.empty()) continue;
            // Each piece goes through the source-rectangle overload so smoothing never mixes
            // pixels across piece boundaries. That overload also skips a zero alpha.
            drawImage(image, piece, RectF(target), interpolation, alpha);
        }
    }
}

// Counts only saves made through this API. The save/restore pairs inside other methods balance
// within each call.
void Painter::save() {
    if (!state_) return;
    cairo_save(state_->cr);
    ++state_->saveDepth;
}

void Painter::restore() {
    // An unmatched restore would put cairo into a permanent error state.
    if (!state_ || state_->saveDepth == 0) return;
    cairo_restore(state_->cr);
    --state_->saveDepth;
}

void Painter::clipRect(const RectF& rect) {
    clipRoundRect(rect, 0);
}

// An empty rectangle leaves an empty path, so the clip removes everything. Each clip intersects
// the current one.
void Painter::clipRoundRect(const RectF& rect, float radius) {
    if (!state_) return;
    cairo_t* cr = state_->cr;
    cairo_new_path(cr);
    if (!rect.empty()) roundRectPath(cr, rect, radius);
    cairo_clip(cr);
}

void Painter::clipRegion(std::span<const Rect> rects) {
    if (!state_) return;
    cairo_t* cr = state_->cr;
    cairo_new_path(cr);
    // An empty list, or one with only empty rectangles, leaves an empty path and clips everything
    // away.
    for (const Rect& r : rects) {
        if (!r.empty()) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    // Overlapping rectangles must add up, not cancel out. (Not save/restore: that would
    // drop the clip along with the rule.)
    const cairo_fill_rule_t rule = cairo_get_fill_rule(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, rule);
}

void Painter::resetClip() {
    if (!state_) return;
    cairo_reset_clip(state_->cr);
}

// The extents are in user space. They are widened outward to whole numbers, so (0.5, 1.2) to (9.5,
// 3.8) becomes (0, 1, 10, 3). Zero-size extents give an empty Rect.
Rect Painter::clipBounds() const {
    if (!state_) return {};
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(state_->cr, &x1, &y1, &x2, &y2);
    const int left = static_cast<int>(std::floor(x1));
    const int top = static_cast<int>(std::floor(y1));
    const int right = static_cast<int>(std::ceil(x2));
    const int bottom = static_cast<int>(std::ceil(y2));
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

void Painter::setAntialias(bool on) {
    if (!state_) return;
    // On restores cairo's default mode; antialias() reports true for any mode other than none.
    cairo_set_antialias(state_->cr, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

bool Painter::antialias() const {
    return state_ && cairo_get_antialias(state_->cr) != CAIRO_ANTIALIAS_NONE;
}

}  // namespace qm
