// Draws every picture the program carries and writes them as PNG files:
//   ui/artwork/       the kit's pictures (caption glyphs, message-box icons, bands and button
//                     cells, combo-box frame and arrow cells), the main window's background
//                     and the caption menu's item icons, each at 1x (NAME.png) and 2x
//                     (NAME_2x.png); embedded into the program
//   data/icons/hicolor/SIZExSIZE/apps/quillmoor.png   the program's icon for the desktop
//
// Usage: quillmoor-artwork SOURCE_ROOT
// The output is committed; run this again after changing a drawing and look at the files.
// Everything is drawn here from shapes; the pictures' sizes and cell places are the ones the
// kit cuts them by (ui/artwork.h).

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/painter.h"
#include "platform/surface.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr float kPi = 3.14159265f;

// The pixels per unit the sheets are drawn at now: each kit sheet is drawn at 1 and at 2 (for
// 2x desktops; other scales draw the 2x sheet smaller), from the same shapes.
float sheetScale = 1;
constexpr Colour kWhite = colourFromArgb(255, 255, 255, 255);

bool writePicture(const Surface& surface, const fs::path& path) {
    const std::string png = encodePng(surface);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (png.empty() || !out.write(png.data(), static_cast<std::streamsize>(png.size()))) {
        std::fprintf(stderr, "quillmoor-artwork: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s (%d x %d)\n", path.c_str(), surface.width(), surface.height());
    return true;
}

void fillCircle(Painter& p, float cx, float cy, float r, Colour c) {
    p.fillRoundRect({cx - r, cy - r, 2 * r, 2 * r}, r, c);
}

// Points on a circular arc from angle a0 to a1 (radians, clockwise on screen).
std::vector<PointF> arc(float cx, float cy, float r, float a0, float a1, int steps) {
    std::vector<PointF> points;
    for (int i = 0; i <= steps; ++i) {
        const float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(steps);
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return points;
}

void line(Painter& p, std::vector<PointF> points, Colour c, float width) {
    p.strokePolygon(points, c, width, false);
}

// ---- caption buttons ----
// One glyph per button kind, drawn centred on (cx, cy) in the given colour.
using Glyph = std::function<void(Painter&, float cx, float cy, Colour)>;

void closeGlyph(Painter& p, float cx, float cy, Colour c) {
    line(p, {{cx - 4, cy - 4}, {cx + 4, cy + 4}}, c, 1.6f);
    line(p, {{cx + 4, cy - 4}, {cx - 4, cy + 4}}, c, 1.6f);
}

void maximiseGlyph(Painter& p, float cx, float cy, Colour c) {
    p.strokeRect({cx - 5, cy - 4, 10, 9}, c, 1.2f);
    p.fillRect({cx - 5, cy - 4, 10, 2}, c);
}

void restoreGlyph(Painter& p, float cx, float cy, Colour c) {
    // The back window shows only where the front one does not cover it.
    line(p,
         {{cx - 2.5f, cy - 3},
          {cx - 2.5f, cy - 5.4f},
          {cx + 5.4f, cy - 5.4f},
          {cx + 5.4f, cy + 1.6f},
          {cx + 3, cy + 1.6f}},
         c, 1.2f);
    p.strokeRect({cx - 5.5f, cy - 2.5f, 8, 8}, c, 1.2f);
    p.fillRect({cx - 5.5f, cy - 2.5f, 8, 2}, c);
}

void minimiseGlyph(Painter& p, float cx, float cy, Colour c) {
    p.fillRect({cx - 5, cy + 2, 10, 2}, c);
}

void pinGlyph(Painter& p, float cx, float cy, Colour c) {
    // A push pin standing on its point: keeps the window on top.
    p.fillRoundRect({cx - 3, cy - 6, 6, 2}, 1, c);
    p.fillPolygon(std::vector<PointF>{{cx - 2, cy - 4},
                                      {cx + 2, cy - 4},
                                      {cx + 2.6f, cy},
                                      {cx + 4.5f, cy + 1.5f},
                                      {cx - 4.5f, cy + 1.5f},
                                      {cx - 2.6f, cy}},
                  c);
    line(p, {{cx, cy + 1.5f}, {cx, cy + 6}}, c, 1.2f);
}

void helpGlyph(Painter& p, float cx, float cy, Colour c) {
    std::vector<PointF> hook = arc(cx, cy - 2.2f, 3.2f, kPi * 1.05f, kPi * 2.35f, 12);
    hook.push_back({cx, cy + 2.2f});
    line(p, hook, c, 1.6f);
    fillCircle(p, cx, cy + 5, 1.1f, c);
}

void settingsGlyph(Painter& p, float cx, float cy, Colour c) {
    p.strokeRoundRect({cx - 4.2f, cy - 4.2f, 8.4f, 8.4f}, 4.2f, c, 2.0f);
    for (int k = 0; k < 8; ++k) {
        const float a = kPi / 4 * static_cast<float>(k);
        const float ca = std::cos(a), sa = std::sin(a);
        const auto at = [&](float along, float across) {
            return PointF{cx + ca * along - sa * across, cy + sa * along + ca * across};
        };
        p.fillPolygon(
            std::vector<PointF>{at(3.6f, -1.1f), at(6.0f, -0.8f), at(6.0f, 0.8f), at(3.6f, 1.1f)},
            c);
    }
}

void menuGlyph(Painter& p, float cx, float cy, Colour c) {
    for (const float dy : {-3.5f, 0.0f, 3.5f}) p.fillRect({cx - 5, cy + dy - 0.75f, 10, 1.5f}, c);
}

// 729 x 20; per button kind three cells (normal, hover, pressed), 39 wide for close and 28
// for the others, cut from row 2 down.
Surface captionSprite() {
    Surface s(729, 20, sheetScale);
    Painter p(s);
    struct Button {
        int x;  // the normal cell; hover and pressed follow at one cell width plus a gap
        int width;
        Glyph glyph;
        bool danger;
    };
    const Button buttons[] = {
        {0, 39, closeGlyph, true},       {120, 28, maximiseGlyph, false},
        {207, 28, restoreGlyph, false},  {294, 28, minimiseGlyph, false},
        {381, 28, pinGlyph, false},      {468, 28, helpGlyph, false},
        {555, 28, settingsGlyph, false}, {642, 28, menuGlyph, false},
    };
    for (const Button& b : buttons) {
        const int pitch = b.width + 1;
        for (int state = 0; state < 3; ++state) {
            const float x = static_cast<float>(b.x + state * pitch);
            const RectF face{x + 1, 2, static_cast<float>(b.width) - 2, 17};
            if (state == 1) {
                p.fillRoundRect(face, 3,
                                b.danger ? colourFromArgb(230, 224, 72, 64)
                                         : colourFromArgb(80, 255, 255, 255));
            } else if (state == 2) {
                p.fillRoundRect(
                    face, 3,
                    b.danger ? colourFromArgb(240, 170, 40, 36) : colourFromArgb(60, 0, 0, 0));
            }
            const float cx = x + static_cast<float>(b.width) / 2;
            const float cy = 10.5f + (state == 2 ? 1.0f : 0.0f);
            // A soft dark copy under the glyph keeps it readable on light pictures.
            b.glyph(p, cx, cy + 1, colourFromArgb(state == 0 ? 90 : 50, 0, 0, 0));
            b.glyph(p, cx, cy, colourFromArgb(240, 255, 255, 255));
        }
    }
    return s;
}

// ---- message box ----

// A round badge with a vertical gradient, a darker rim and a gloss on its upper half.
void badge(Painter& p, float cx, float cy, float r, Colour top, Colour bottom, Colour rim) {
    p.fillGradient({cx - r, cy - r, 2 * r, 2 * r}, top, bottom, GradientDirection::vertical, r);
    p.strokeRoundRect({cx - r, cy - r, 2 * r, 2 * r}, r, rim, 1.2f);
    p.fillGradient({cx - r * 0.7f, cy - r * 0.88f, r * 1.4f, r * 0.8f},
                   colourFromArgb(110, 255, 255, 255), colourFromArgb(0, 255, 255, 255),
                   GradientDirection::vertical, r * 0.4f);
}

// 200 x 40: five 40 x 40 cells: error, warning, question, information, success.
Surface messageIcons() {
    Surface s(200, 40, sheetScale);
    Painter p(s);
    // Error.
    badge(p, 20, 20, 16.5f, colourFromArgb(255, 240, 98, 88), colourFromArgb(255, 196, 44, 38),
          colourFromArgb(255, 150, 30, 26));
    line(p, {{14, 14}, {26, 26}}, kWhite, 3.4f);
    line(p, {{26, 14}, {14, 26}}, kWhite, 3.4f);
    // Warning: a rounded triangle.
    const std::vector<PointF> triangle{{60, 5}, {76.5f, 34}, {43.5f, 34}};
    p.fillPolygon(triangle, colourFromArgb(255, 246, 184, 40));
    p.strokePolygon(triangle, colourFromArgb(255, 246, 184, 40), 4);
    p.fillPolygon(std::vector<PointF>{{60, 6}, {70, 23}, {50, 23}},
                  colourFromArgb(60, 255, 255, 255));
    p.strokePolygon(std::vector<PointF>{{60, 3.2f}, {78.3f, 35}, {41.7f, 35}},
                    colourFromArgb(200, 190, 128, 10), 1.2f);
    p.fillPolygon(std::vector<PointF>{{58.2f, 14}, {61.8f, 14}, {61, 27}, {59, 27}},
                  colourFromArgb(255, 60, 42, 0));
    fillCircle(p, 60, 30.5f, 1.9f, colourFromArgb(255, 60, 42, 0));
    // Question.
    badge(p, 100, 20, 16.5f, colourFromArgb(255, 90, 156, 232), colourFromArgb(255, 34, 96, 184),
          colourFromArgb(255, 24, 70, 140));
    std::vector<PointF> hook = arc(100, 15.5f, 5.2f, kPi * 1.05f, kPi * 2.45f, 16);
    hook.push_back({100, 23});
    line(p, hook, kWhite, 3.2f);
    fillCircle(p, 100, 29, 2.1f, kWhite);
    // Information.
    badge(p, 140, 20, 16.5f, colourFromArgb(255, 70, 176, 226), colourFromArgb(255, 24, 118, 186),
          colourFromArgb(255, 16, 90, 146));
    fillCircle(p, 140, 11.5f, 2.3f, kWhite);
    p.fillRoundRect({137.6f, 16, 4.8f, 13}, 1.5f, kWhite);
    p.fillRoundRect({135, 27.5f, 10, 2.5f}, 1, kWhite);
    // Success.
    badge(p, 180, 20, 16.5f, colourFromArgb(255, 96, 200, 110), colourFromArgb(255, 36, 146, 64),
          colourFromArgb(255, 24, 110, 46));
    line(p, {{172, 20.5f}, {178, 26.5f}, {189, 14}}, kWhite, 3.4f);
    return s;
}

// 2 x 160: translucent light bands laid over the owner's picture: rows 0-95 the top band,
// 97-128 the middle band behind the message, 129-159 the bottom band behind the buttons.
Surface messageBands() {
    Surface s(2, 160, sheetScale);
    Painter p(s);
    p.fillGradient({0, 0, 2, 96}, colourFromArgb(40, 255, 255, 255),
                   colourFromArgb(150, 255, 255, 255), GradientDirection::vertical);
    p.fillRect({0, 96, 2, 1}, colourFromArgb(150, 255, 255, 255));
    p.fillRect({0, 97, 2, 32}, colourFromArgb(150, 255, 255, 255));
    p.fillRect({0, 129, 2, 1}, colourFromArgb(45, 0, 0, 0));
    p.fillRect({0, 130, 2, 1}, colourFromArgb(170, 255, 255, 255));
    p.fillGradient({0, 131, 2, 29}, colourFromArgb(130, 240, 243, 247),
                   colourFromArgb(170, 222, 228, 236), GradientDirection::vertical);
    return s;
}

// A rounded cell with a vertical gradient and a rim, for nine-grid stretching.
void cell(Painter& p, const RectF& r, float radius, Colour top, Colour bottom, Colour rim) {
    p.fillGradient(r, top, bottom, GradientDirection::vertical, radius);
    p.fillRect({r.x + radius, r.y + 1, r.width - 2 * radius, 1},
               colourFromArgb(120, 255, 255, 255));
    p.strokeRoundRect(r, radius, rim);
}

// One cell of a sheet of rounded cells: where it is and its colours.
struct CellLook {
    RectF rect;
    Colour top;
    Colour bottom;
    Colour rim;
};

Surface cellSheet(int width, int height, std::initializer_list<CellLook> cells) {
    Surface s(width, height, sheetScale);
    Painter p(s);
    for (const CellLook& c : cells) cell(p, c.rect, 3, c.top, c.bottom, c.rim);
    return s;
}

// 20 x 42: message-box button cells of 20 x 14: normal (y 0), hover and focus (y 14),
// pressed (y 28). Stretched with margins of 4 on every side.
Surface messageButton() {
    return cellSheet(20, 42,
                     {{{0, 0, 20, 14},
                       colourFromArgb(235, 255, 255, 255),
                       colourFromArgb(235, 230, 233, 238),
                       colourFromArgb(110, 0, 0, 0)},
                      {{0, 14, 20, 14},
                       colourFromArgb(240, 236, 245, 255),
                       colourFromArgb(240, 204, 226, 250),
                       colourFromArgb(220, 60, 127, 208)},
                      {{0, 28, 20, 14},
                       colourFromArgb(245, 196, 218, 242),
                       colourFromArgb(245, 220, 235, 250),
                       colourFromArgb(235, 44, 95, 158)}});
}

// 40 x 26: combo-box frame cells of 20 x 26, closed look (x 0) and open look (x 20). The
// kit stretches them with margins 5, 5, 10, 16, so both are flat apart from the rim.
Surface comboFrame() {
    return cellSheet(40, 26,
                     {{{0, 0, 20, 26},
                       colourFromArgb(225, 255, 255, 255),
                       colourFromArgb(225, 246, 247, 250),
                       colourFromArgb(100, 0, 0, 0)},
                      {{20, 0, 20, 26},
                       colourFromArgb(248, 255, 255, 255),
                       colourFromArgb(248, 250, 252, 255),
                       colourFromArgb(220, 60, 127, 208)}});
}

// 30 x 12: combo-box arrow cells of 15 x 12, closed (x 0, pointing down) and open (x 15,
// pointing up).
Surface comboArrow() {
    Surface s(30, 12, sheetScale);
    Painter p(s);
    p.fillRect({1, 1, 1, 10}, colourFromArgb(50, 0, 0, 0));
    p.fillPolygon(std::vector<PointF>{{4.5f, 4.5f}, {11.5f, 4.5f}, {8, 8.5f}},
                  colourFromArgb(170, 0, 0, 0));
    p.fillRect({16, 1, 1, 10}, colourFromArgb(70, 0, 96, 192));
    p.fillPolygon(std::vector<PointF>{{19.5f, 8.5f}, {26.5f, 8.5f}, {23, 4.5f}},
                  colourFromArgb(235, 0, 96, 192));
    return s;
}

// ---- the main window ----

// A band between two wavy edges across the whole width.
void wave(Painter& p, float width, float y, float amplitude, float length, float phase,
          float thickness, Colour c) {
    std::vector<PointF> points;
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        const float x = width * static_cast<float>(i) / steps;
        points.push_back({x, y + amplitude * std::sin(2 * kPi * x / length + phase)});
    }
    for (int i = steps; i >= 0; --i) {
        const float x = width * static_cast<float>(i) / steps;
        points.push_back(
            {x, y + thickness + amplitude * 0.7f * std::sin(2 * kPi * x / length + phase + 0.9f)});
    }
    p.fillPolygon(points, c);
}

// 520 x 400: sky blue at the top (behind the white caption glyphs) fading to a pale mint,
// with soft light circles and waves; light enough for black text everywhere.
Surface mainBackground() {
    Surface s(520, 400, sheetScale);
    Painter p(s);
    p.fillGradient({0, 0, 520, 60}, colourFromArgb(255, 92, 160, 210),
                   colourFromArgb(255, 176, 214, 236), GradientDirection::vertical);
    p.fillGradient({0, 60, 520, 340}, colourFromArgb(255, 176, 214, 236),
                   colourFromArgb(255, 226, 242, 236), GradientDirection::vertical);
    const struct {
        float x, y, r;
        std::uint8_t alpha;
    } lights[] = {{70, 30, 46, 40},  {190, 70, 28, 30},  {430, 40, 60, 36}, {330, 150, 38, 26},
                  {60, 230, 54, 24}, {470, 260, 70, 22}, {260, 330, 44, 26}};
    for (const auto& l : lights) {
        fillCircle(p, l.x, l.y, l.r, colourFromArgb(l.alpha, 255, 255, 255));
        p.drawGlow({l.x - l.r, l.y - l.r, 2 * l.r, 2 * l.r}, l.r,
                   {l.x - l.r - 14, l.y - l.r - 14, 2 * l.r + 28, 2 * l.r + 28}, l.r + 14,
                   colourFromArgb(l.alpha, 255, 255, 255));
    }
    wave(p, 520, 250, 12, 380, 0.4f, 40, colourFromArgb(36, 255, 255, 255));
    wave(p, 520, 290, 10, 300, 2.1f, 46, colourFromArgb(26, 40, 150, 140));
    wave(p, 520, 335, 14, 420, 4.0f, 60, colourFromArgb(34, 255, 255, 255));
    return s;
}

// ---- caption-menu item icons ----

void pushPin(Painter& p, float s, Colour c) {
    const auto at = [s](float x, float y) { return PointF{x * s, y * s}; };
    // A pin leaning to the right, its point at the lower left.
    p.fillPolygon(
        std::vector<PointF>{at(0.55f, 0.08f), at(0.92f, 0.45f), at(0.80f, 0.52f), at(0.68f, 0.48f),
                            at(0.52f, 0.64f), at(0.52f, 0.78f), at(0.44f, 0.82f), at(0.18f, 0.56f),
                            at(0.22f, 0.48f), at(0.36f, 0.48f), at(0.52f, 0.32f), at(0.48f, 0.20f)},
        c);
    line(p, {at(0.33f, 0.67f), at(0.10f, 0.90f)}, c, s * 0.08f);
    p.fillPolygon(
        std::vector<PointF>{at(0.57f, 0.16f), at(0.82f, 0.42f), at(0.76f, 0.44f), at(0.54f, 0.22f)},
        colourFromArgb(110, 255, 255, 255));
}

Surface pinIcon(int size, bool crossed) {
    Surface s(size, size, sheetScale);
    Painter p(s);
    const float f = static_cast<float>(size);
    pushPin(p, f, colourFromArgb(255, 60, 127, 208));
    if (crossed)
        line(p, {{f * 0.12f, f * 0.12f}, {f * 0.88f, f * 0.88f}}, colourFromArgb(255, 214, 58, 50),
             f * 0.1f);
    return s;
}

Surface chatIcon(int size, Colour colour) {
    Surface s(size, size, sheetScale);
    Painter p(s);
    const float f = static_cast<float>(size);
    p.fillRoundRect({f * 0.06f, f * 0.12f, f * 0.88f, f * 0.62f}, f * 0.2f, colour);
    p.fillPolygon(
        std::vector<PointF>{{f * 0.24f, f * 0.66f}, {f * 0.46f, f * 0.70f}, {f * 0.20f, f * 0.92f}},
        colour);
    for (const float x : {0.30f, 0.50f, 0.70f}) fillCircle(p, f * x, f * 0.43f, f * 0.07f, kWhite);
    return s;
}

// Two overlapping bubbles: talk with the shop.
Surface shopChatIcon(int size) {
    Surface s(size, size, sheetScale);
    Painter p(s);
    const float f = static_cast<float>(size);
    const Colour back = colourFromArgb(255, 250, 170, 70);
    const Colour front = colourFromArgb(255, 236, 120, 24);
    p.fillRoundRect({f * 0.36f, f * 0.06f, f * 0.60f, f * 0.46f}, f * 0.16f, back);
    p.fillPolygon(
        std::vector<PointF>{{f * 0.76f, f * 0.48f}, {f * 0.88f, f * 0.64f}, {f * 0.62f, f * 0.50f}},
        back);
    p.fillRoundRect({f * 0.04f, f * 0.30f, f * 0.66f, f * 0.48f}, f * 0.17f, kWhite);
    p.fillRoundRect({f * 0.07f, f * 0.33f, f * 0.60f, f * 0.42f}, f * 0.15f, front);
    p.fillPolygon(
        std::vector<PointF>{{f * 0.18f, f * 0.72f}, {f * 0.36f, f * 0.74f}, {f * 0.12f, f * 0.94f}},
        front);
    for (const float x : {0.22f, 0.37f, 0.52f}) fillCircle(p, f * x, f * 0.54f, f * 0.055f, kWhite);
    return s;
}

Surface globeIcon(int size) {
    Surface s(size, size, sheetScale);
    Painter p(s);
    const float f = static_cast<float>(size);
    const float c = f / 2, r = f * 0.42f;
    const Colour ink = colourFromArgb(255, 46, 157, 91);
    fillCircle(p, c, c, r, colourFromArgb(60, 46, 157, 91));
    p.strokeRoundRect({c - r, c - r, 2 * r, 2 * r}, r, ink, f * 0.075f);
    // The meridian: an ellipse half as wide as the globe.
    std::vector<PointF> meridian;
    for (int i = 0; i <= 32; ++i) {
        const float a = 2 * kPi * static_cast<float>(i) / 32;
        meridian.push_back({c + r * 0.45f * std::cos(a), c + r * std::sin(a)});
    }
    line(p, meridian, ink, f * 0.06f);
    line(p, {{c, c - r}, {c, c + r}}, ink, f * 0.06f);
    line(p, {{c - r, c}, {c + r, c}}, ink, f * 0.06f);
    line(p, {{c - r * 0.85f, c - r * 0.5f}, {c + r * 0.85f, c - r * 0.5f}}, ink, f * 0.05f);
    line(p, {{c - r * 0.85f, c + r * 0.5f}, {c + r * 0.85f, c + r * 0.5f}}, ink, f * 0.05f);
    return s;
}

// ---- the program's icon ----

// A white quill on a teal tile, with three dots for the layers of a search.
Surface appIcon(int size) {
    Surface s(size, size, sheetScale);
    Painter p(s);
    const float f = static_cast<float>(size);
    const auto at = [f](float x, float y) { return PointF{x * f, y * f}; };
    const RectF tile{f * 0.04f, f * 0.04f, f * 0.92f, f * 0.92f};
    p.fillGradient(tile, colourFromArgb(255, 22, 104, 140), colourFromArgb(255, 42, 182, 160),
                   GradientDirection::forwardDiagonal, f * 0.2f);
    if (size >= 32) {
        p.fillGradient({tile.x, tile.y, tile.width, tile.height * 0.5f},
                       colourFromArgb(60, 255, 255, 255), colourFromArgb(0, 255, 255, 255),
                       GradientDirection::vertical, f * 0.2f);
    }
    const std::vector<PointF> vane{at(0.26f, 0.74f), at(0.28f, 0.54f), at(0.40f, 0.36f),
                                   at(0.58f, 0.22f), at(0.80f, 0.14f), at(0.74f, 0.34f),
                                   at(0.62f, 0.50f), at(0.46f, 0.62f)};
    p.fillPolygon(vane, kWhite);
    if (size >= 22) {
        // The shaft and a notch in the vane.
        line(p, {at(0.30f, 0.70f), at(0.76f, 0.18f)}, colourFromArgb(150, 22, 104, 140), f * 0.03f);
        p.fillPolygon(std::vector<PointF>{at(0.64f, 0.48f), at(0.74f, 0.42f), at(0.58f, 0.46f)},
                      colourFromArgb(255, 33, 150, 152));
    }
    line(p, {at(0.30f, 0.70f), at(0.16f, 0.86f)}, kWhite, std::max(1.2f, f * 0.05f));
    if (size >= 24) {
        const float dot = f * 0.05f;
        for (int k = 0; k < 3; ++k) {
            fillCircle(p, f * (0.58f + 0.12f * static_cast<float>(k)), f * 0.80f,
                       dot * (1 - 0.2f * static_cast<float>(k)),
                       colourFromArgb(230, 255, 255, 255));
        }
    }
    return s;
}

int run(const fs::path& root) {
    const fs::path art = root / "ui" / "artwork";
    bool ok = true;
    for (const float scale : {1.0f, 2.0f}) {
        sheetScale = scale;
        const std::string suffix = scale == 1 ? ".png" : "_2x.png";
        ok &= writePicture(captionSprite(), art / ("caption_sprite" + suffix));
        ok &= writePicture(messageIcons(), art / ("message_icons" + suffix));
        ok &= writePicture(messageBands(), art / ("message_bands" + suffix));
        ok &= writePicture(messageButton(), art / ("message_button" + suffix));
        ok &= writePicture(comboFrame(), art / ("combo_frame" + suffix));
        ok &= writePicture(comboArrow(), art / ("combo_arrow" + suffix));
        ok &= writePicture(mainBackground(), art / ("main_background" + suffix));
        ok &= writePicture(pinIcon(22, false), art / ("menu_pin" + suffix));
        ok &= writePicture(pinIcon(22, true), art / ("menu_unpin" + suffix));
        ok &= writePicture(chatIcon(20, colourFromArgb(255, 42, 155, 224)),
                           art / ("menu_chat" + suffix));
        ok &= writePicture(shopChatIcon(25), art / ("menu_shop_chat" + suffix));
        ok &= writePicture(globeIcon(22), art / ("menu_site" + suffix));
    }
    // The desktop's icon sizes are pixel sizes of their own.
    sheetScale = 1;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        ok &= writePicture(appIcon(size),
                           root / "data" / "icons" / "hicolor" / folder / "apps" / "quillmoor.png");
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillmoor-artwork SOURCE_ROOT\n");
        return 2;
    }
    return qm::run(argv[1]);
}
