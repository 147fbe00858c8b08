/*
 * Helpers for drawing control text. controlFont fills in a font family, and drawControlText draws
 * a text layout with an optional blurred halo or shadow under it. contrastingColour picks black or
 * white from the brightness of the host background under a rectangle.
 */
#include "ui/text_drawing.h"

#include <algorithm>
#include <cmath>

#include "platform/surface.h"
#include "ui/host.h"
#include "ui/kit.h"

namespace qm {
namespace {

// The halo is the text drawn small and enlarged again: shrinking by this factor spreads
// each glyph over about as many pixels around it.
constexpr int kHaloShrink = 3;

}  // namespace

// An empty family takes the kit's default; any other goes through resolveFontFamily.
Font controlFont(Font asked) {
    asked.family =
        asked.family.empty() ? kit().defaultFont.family : resolveFontFamily(asked.family);
    return asked;
}

// Dark text gets a translucent white glow, light text a translucent black one.
Colour defaultGlowColour(Colour textColour) {
    return luminance(textColour) < 128 ? colourFromArgb(85, 255, 255, 255)
                                       : colourFromArgb(75, 0, 0, 0);
}

void drawControlText(Painter& painter, const TextLayout& layout, PointF at, Colour colour, int glow,
                     std::optional<Colour> glowColour) {
    const PointF origin{std::round(at.x), std::round(at.y)};
    if (glow == kGlowHalo || glow == kGlowShadow) {
        const SizeF box = layout.box();
        // For a 40.2 by 13 box, the full surface is 47 by 19 with 3 pixels of margin and the small
        // one is 16 by 7. The halo is drawn back at 48 by 21, starting 3 pixels up and left of the
        // text, and one pixel further right and down for a shadow.
        const int w = static_cast<int>(std::ceil(box.width)) + 2 * kHaloShrink;
        const int h = static_cast<int>(std::ceil(box.height)) + 2 * kHaloShrink;
        const Colour halo = glowColour.value_or(defaultGlowColour(colour));
        Surface full(w, h);
        {
            // Thickened by a one-pixel ring so that thin strokes still give a halo.
            Painter p(full);
            const Colour solid = withAlpha(halo, 255);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    layout.draw(p,
                                {static_cast<float>(kHaloShrink + dx),
                                 static_cast<float>(kHaloShrink + dy)},
                                solid);
                }
            }
        }
        Surface small((w + kHaloShrink - 1) / kHaloShrink, (h + kHaloShrink - 1) / kHaloShrink);
        {
            Painter p(small);
            p.drawImage(full,
                        RectF{0, 0, static_cast<float>(w) / kHaloShrink,
                              static_cast<float>(h) / kHaloShrink},
                        Interpolation::highQuality);
        }
        const float shift = glow == kGlowShadow ? 1.0f : 0.0f;
        // The halo colour's alpha is doubled and capped at 1, so the default alpha of 85 draws at
        // about 0.67.
        const float alpha = std::min(1.0f, static_cast<float>(alphaOf(halo)) / 255.0f * 2.0f);
        painter.drawImage(small,
                          RectF{origin.x - kHaloShrink + shift, origin.y - kHaloShrink + shift,
                                static_cast<float>(small.width() * kHaloShrink),
                                static_cast<float>(small.height() * kHaloShrink)},
                          Interpolation::highQuality, alpha);
    }
    layout.draw(painter, origin, colour);
}

// Samples are weighted by alpha, so transparent background counts for nothing. With no part of the
// rectangle inside the background the colour is returned as is, and with only transparent samples
// white is chosen. The result keeps the given colour's alpha.
Colour contrastingColour(const UiHost& host, const RectF& rect, Colour colour) {
    const Surface& under = host.backgroundBuffer();
    const Rect r = intersectRects(pixelBounds(rect), under.bounds());
    if (r.empty()) return colour;
    double sum = 0;
    double weight = 0;
    // Every fourth pixel each way is plenty for an average.
    for (int y = r.y; y < r.bottom(); y += 4) {
        for (int x = r.x; x < r.right(); x += 4) {
            const Rect at = under.toPixels({x, y, 1, 1});
            const Colour c = unpremultiply(under.pixel(at.x, at.y));
            const double a = alphaOf(c) / 255.0;
            sum += luminance(c) * a;
            weight += a;
        }
    }
    const bool light = weight > 0 && sum / weight >= 128;
    return withAlpha(light ? 0xFF000000u : 0xFFFFFFFFu, alphaOf(colour));
}

}  // namespace qm
