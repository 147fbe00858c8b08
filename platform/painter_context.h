#pragma once

// Inside the platform layer only: the cairo context behind a Painter.

#include <cairo.h>

#include "platform/painter.h"

namespace qm {

struct Painter::State {
    cairo_surface_t* target = nullptr;
    cairo_t* cr = nullptr;
    int width = 0;
    int height = 0;
    float scale = 1;  // the target's pixels per unit
    int saveDepth = 0;
};

// Null for an invalid painter.
[[nodiscard]] inline cairo_t* cairoContext(const Painter& painter) {
    return painter.state() ? painter.state()->cr : nullptr;
}

// Straight ARGB to the context's source colour.
inline void setSourceColour(cairo_t* cr, Colour c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

}  // namespace qm
