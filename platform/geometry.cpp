/*
 * Intersection and union of rectangles given by corner and size, where an empty rectangle stands
 * for none.
 */
#include <algorithm>

#include "platform/messages.h"

namespace qm {

Rect intersectRects(const Rect& a, const Rect& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.right(), b.right());
    const int bottom = std::min(a.bottom(), b.bottom());
    // Rectangles that only touch, such as x 0..10 and 10..20, share no area and give the empty
    // rectangle.
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

Rect uniteRects(const Rect& a, const Rect& b) {
    // An empty side is skipped, so its position cannot stretch the union.
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left,
            std::max(a.bottom(), b.bottom()) - top};
}

}  // namespace qm
