#pragma once

// Text as labels, buttons and panels draw it: an optional soft halo behind the glyphs, then
// the glyphs in their colour; and the black-or-white choice of auto-contrast.

#include <optional>

#include "platform/painter.h"
#include "platform/text_layout.h"

namespace qm {

class UiHost;

// Halo styles (a label's or button's glow option): none, or the halo right under the text,
// or one pixel lower and to the right (a soft shadow).
enum TextGlow : int { kGlowNone = 0, kGlowHalo = 3, kGlowShadow = 4 };

// The font a control draws with: an empty family is the kit's default font's, any other
// the installed family that stands in for it.
[[nodiscard]] Font controlFont(Font asked);

// The halo colour when none is given: white for dark text, black for light text.
[[nodiscard]] Colour defaultGlowColour(Colour textColour);

// Draws the laid-out text with its box's corner at `at` (rounded to whole pixels).
void drawControlText(Painter& painter, const TextLayout& layout, PointF at, Colour colour,
                     int glow = kGlowNone, std::optional<Colour> glowColour = std::nullopt);

// Black or white by the luminance of the host's background under `rect` (window
// coordinates), keeping the alpha of `colour`.
[[nodiscard]] Colour contrastingColour(const UiHost& host, const RectF& rect, Colour colour);

}  // namespace qm
