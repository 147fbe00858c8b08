#pragma once

// The pixels a drawing touched on a surface, for tests of text and shapes.

#include "platform/surface.h"

namespace qm::test {

// Pixels with any alpha, and their bounding box.
struct Ink {
    int count = 0;
    Rect box;
};

inline Ink inkOf(const Surface& s) {
    Ink ink;
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
            if (s.pixel(x, y) >> 24) {
                ++ink.count;
                ink.box = uniteRects(ink.box, {x, y, 1, 1});
            }
        }
    }
    return ink;
}

}  // namespace qm::test
