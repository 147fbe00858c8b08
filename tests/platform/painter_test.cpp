/*
 * Checks Painter's rasterising onto Surface: rectangles, rounded rectangles, lines, polygons,
 * gradients, glow, images, nine-grid drawing and clipping with save and restore. Each test draws
 * into a new surface, where undrawn pixels read 0, and compares chosen pixels against expected
 * colours. Pixels are packed as 0xAARRGGBB and stored premultiplied, and they are compared channel
 * by channel within a tolerance. Painter coordinates are in units, while a surface's scale decides
 * how many pixels each unit covers.
 */
#include "platform/painter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/surface.h"

namespace qm {
namespace {

// These colours are opaque, so their premultiplied and straight forms match and they can be
// compared directly with stored pixels.
constexpr Colour kRed = colourFromArgb(255, 255, 0, 0);
constexpr Colour kGreen = colourFromArgb(255, 0, 255, 0);
constexpr Colour kBlue = colourFromArgb(255, 0, 0, 255);
constexpr Colour kWhite = colourFromArgb(255, 255, 255, 255);
constexpr Colour kBlack = colourFromArgb(255, 0, 0, 0);

// Channel by channel within `tolerance` (premultiplied values as stored).
::testing::AssertionResult near(std::uint32_t actual, std::uint32_t expected, int tolerance = 2) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        // Fails on the first channel that is out of range, printing both pixels in hex.
        if (std::abs(a - e) > tolerance) {
            return ::testing::AssertionFailure()
                   << std::hex << "pixel 0x" << actual << ", expected 0x" << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

struct PixelCase {
    int x;
    int y;
    std::uint32_t expected;
};

// Tags each failure with its coordinates. The rectangle and line tests pass tolerance 0 to demand
// exact pixels.
void expectPixels(const Surface& s, const std::vector<PixelCase>& cases, int tolerance = 2) {
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at (" << c.x << ", " << c.y << ")");
        EXPECT_TRUE(near(s.pixel(c.x, c.y), c.expected, tolerance));
    }
}

TEST(PainterTest, RectanglesFillAndOutlineWholePixels) {
    Surface s(20, 20);
    Painter p(s);
    ASSERT_TRUE(p.valid());
    // {2,2,6,6} covers pixels 2..7 on both axes. Since x + width is exclusive, (8,8) stays empty.
    p.fillRect({2, 2, 6, 6}, kRed);
    // {10,10,8,8} gives a ring on pixels 10..17, with 11..16 inside left empty.
    p.strokeRect({10, 10, 8, 8}, kBlue);
    expectPixels(s,
                 {{1, 1, 0},
                  {2, 2, kRed},
                  {7, 7, kRed},
                  {8, 8, 0},
                  // a 1-pixel outline covers exactly the border pixels, nothing outside
                  {9, 9, 0},
                  {10, 10, kBlue},
                  {17, 10, kBlue},
                  {17, 17, kBlue},
                  {13, 17, kBlue},
                  {11, 11, 0},
                  {18, 18, 0}},
                 0);
}

// A scaled surface is drawn in units at its own resolution: a 2x target gets two pixels per
// unit, and a 2x picture covers its size in units on a target of any scale.
TEST(PainterTest, ScaledSurfacesDrawInUnitsAtTheirResolution) {
    // At scale 2 each unit is two pixels, so 4 units are 8 pixels wide.
    Surface picture(4, 4, 2);  // 8 x 8 pixels
    ASSERT_EQ(picture.pixelWidth(), 8);
    picture.fill(premultiply(kBlue));
    struct Case {
        float scale;
        int pixels;  // of the 10-unit target
    };
    // Scale 1.5 gives 15 pixels for 10 units, which checks a fractional scale.
    for (const Case c : {Case{1, 10}, Case{1.5f, 15}, Case{2, 20}}) {
        SCOPED_TRACE(c.scale);
        Surface target(10, 10, c.scale);
        ASSERT_EQ(target.width(), 10);
        ASSERT_EQ(target.pixelWidth(), c.pixels);
        {
            Painter p(target);
            EXPECT_EQ(p.width(), 10);
            p.fillRect({0, 0, 5, 5}, kRed);
            p.drawImage(picture, PointF{5, 5});
        }
        // Maps a point in units to a pixel. At scale 1.5, (5.5, 5.5) becomes 8.25, which truncates
        // to pixel (8, 8).
        const auto at = [&](float x, float y) {
            return target.pixel(static_cast<int>(x * c.scale), static_cast<int>(y * c.scale));
        };
        EXPECT_EQ(at(4.5f, 4.5f), premultiply(kRed));
        // (5.5, 4.5) lies right of the red square and above the picture.
        EXPECT_EQ(at(5.5f, 4.5f), 0u);
        EXPECT_EQ(at(5.5f, 5.5f), premultiply(kBlue));
        // The 2x picture covers 4 units, from 5 to 9, at every target scale. (9.5, 9.5) lies past
        // it.
        EXPECT_EQ(at(8.5f, 8.5f), premultiply(kBlue));
        EXPECT_EQ(at(9.5f, 9.5f), 0u);
    }
}

TEST(PainterTest, TranslucentColoursBlendOverAndStayPremultiplied) {
    Surface s(4, 4);
    Painter p(s);
    p.fillRect({0, 0, 4, 4}, kBlack);
    // Half-transparent white over black gives 128 + 0 per colour channel and full alpha, so
    // 0xFF808080. Half red gives 0xFF800000.
    p.fillRect({0, 0, 2, 4}, colourFromArgb(128, 255, 255, 255));
    p.fillRect({2, 0, 2, 4}, colourFromArgb(128, 255, 0, 0));
    Surface t(2, 1);
    Painter q(t);
    q.fillRect({0, 0, 1, 1}, colourFromArgb(128, 255, 255, 255));
    expectPixels(s, {{0, 0, 0xFF808080}, {3, 3, 0xFF800000}});
    // on a transparent surface the pixel is stored premultiplied
    EXPECT_TRUE(near(t.pixel(0, 0), 0x80808080));
    EXPECT_EQ(t.pixel(1, 0), 0u);
}

TEST(PainterTest, RoundedCornersLeaveTheCornerPixelsOut) {
    Surface s(40, 30);
    Painter p(s);
    // The corners curve with radius 8. Pixel (8,0) is where the top edge leaves the curve, so it
    // is fully covered.
    p.fillRoundRect({0, 0, 40, 30}, 8, kGreen);
    expectPixels(s, {{0, 0, 0},
                     {39, 0, 0},
                     {0, 29, 0},
                     {39, 29, 0},
                     {20, 15, kGreen},
                     {0, 15, kGreen},
                     {20, 0, kGreen},
                     {8, 0, kGreen},
                     {39, 15, kGreen}});
    // without anti-aliasing every pixel is either in or out
    Surface hard(40, 30);
    Painter h(hard);
    // With anti-aliasing off, every pixel must be exactly 0 or kGreen, as the loop checks.
    h.setAntialias(false);
    EXPECT_FALSE(h.antialias());
    h.fillRoundRect({0, 0, 40, 30}, 8, kGreen);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const auto v = hard.pixel(x, y);
            ASSERT_TRUE(v == 0 || v == kGreen) << x << "," << y;
        }
    }
    // (1,1) lies outside the radius-8 curve.
    EXPECT_EQ(hard.pixel(1, 1), 0u);
    // an outline follows the same corner and leaves the middle empty
    Surface ring(40, 30);
    Painter r(ring);
    r.strokeRoundRect({0, 0, 40, 30}, 8, kBlue);
    // Tolerance 20 allows for the anti-aliased pixels along the outline.
    expectPixels(ring, {{0, 0, 0}, {20, 0, kBlue}, {0, 15, kBlue}, {20, 15, 0}, {3, 3, 0}}, 20);
}

TEST(PainterTest, LinesLightWholePixelRowsAndColumns) {
    Surface s(12, 12);
    Painter p(s);
    // The end point is excluded: the line from x 0 to 10 lights pixels 0..9, and (10,5) stays
    // empty.
    p.drawLine({0, 5}, {10, 5}, kRed);
    p.drawLine({11, 0}, {11, 4}, kBlue);
    expectPixels(s,
                 {{0, 5, kRed},
                  {9, 5, kRed},
                  {10, 5, 0},
                  {5, 4, 0},
                  {5, 6, 0},
                  {11, 0, kBlue},
                  {11, 3, kBlue},
                  {11, 4, 0},
                  {10, 2, 0}},
                 0);
}

TEST(PainterTest, PolygonsFillInsideTheirEdgesAndOutlineAlongThem) {
    Surface s(20, 20);
    Painter p(s);
    // Anti-aliasing is off so that edge pixels are exactly in or out.
    p.setAntialias(false);
    // A right triangle: the corner at (2, 2), the legs along x and y.
    p.fillPolygon(std::vector<PointF>{{2, 2}, {18, 2}, {2, 18}}, kRed);
    expectPixels(s,
                 {{3, 3, kRed}, {15, 3, kRed}, {3, 15, kRed}, {15, 15, 0}, {1, 1, 0}, {10, 10, 0}});
    // Fewer than three points draw nothing.
    p.fillPolygon(std::vector<PointF>{{0, 19}, {19, 19}}, kBlue);
    EXPECT_EQ(s.pixel(10, 19), 0u);

    Surface t(20, 20);
    Painter q(t);
    q.setAntialias(false);
    // Half-pixel coordinates centre the stroke on whole pixels, so the edge at y 2.5 lights row 2
    // and the closing diagonal passes through (9,9).
    q.strokePolygon(std::vector<PointF>{{2.5f, 2.5f}, {16.5f, 2.5f}, {16.5f, 16.5f}}, kBlue);
    // Closed: the edge back to the start is drawn; the inside stays empty.
    expectPixels(t, {{9, 2, kBlue}, {16, 9, kBlue}, {9, 9, kBlue}, {12, 6, 0}});
    Surface u(20, 20);
    Painter r(u);
    r.setAntialias(false);
    // The last argument, false, leaves the polygon open. The diagonal back to the start is not
    // drawn, so (9,9) stays empty.
    r.strokePolygon(std::vector<PointF>{{2.5f, 2.5f}, {16.5f, 2.5f}, {16.5f, 16.5f}}, kBlue, 1,
                    false);
    expectPixels(u, {{9, 2, kBlue}, {16, 9, kBlue}, {9, 9, 0}});
}

TEST(PainterTest, GradientsRunInTheirDirection) {
    struct Case {
        GradientDirection direction;
        PointF start;
        PointF end;
    };
    // Each start and end point lies where the gradient should give pure red or pure blue.
    const Case cases[] = {
        {GradientDirection::horizontal, {0, 50}, {99, 50}},
        {GradientDirection::vertical, {50, 0}, {50, 99}},
        {GradientDirection::forwardDiagonal, {0, 0}, {99, 99}},
        {GradientDirection::backwardDiagonal, {99, 0}, {0, 99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        Surface s(100, 100);
        Painter p(s);
        p.fillGradient({0, 0, 100, 100}, kRed, kBlue, c.direction);
        const auto at = [&](PointF pt) {
            return s.pixel(static_cast<int>(pt.x), static_cast<int>(pt.y));
        };
        EXPECT_TRUE(near(at(c.start), kRed, 8));
        EXPECT_TRUE(near(at(c.end), kBlue, 8));
        // At the middle, red and blue mix about evenly, near 128 and 127.
        EXPECT_TRUE(near(s.pixel(50, 50), colourFromArgb(255, 128, 0, 127), 10));
    }
    // a gradient from transparent fades in
    Surface fade(100, 1);
    Painter f(fade);
    f.fillGradient({0, 0, 100, 1}, colourFromArgb(0, 255, 255, 255), kWhite,
                   GradientDirection::horizontal);
    // Fading from transparent white, alpha climbs from about 0 to 255 across 100 pixels and
    // reaches about 128 at x 50.
    EXPECT_LT(fade.pixel(0, 0) >> 24, 4u);
    EXPECT_GT(fade.pixel(99, 0) >> 24, 250u);
    EXPECT_NEAR(static_cast<int>(fade.pixel(50, 0) >> 24), 128, 6);
}

TEST(PainterTest, GlowFadesOutwardAndLeavesTheInsideAlone) {
    Surface s(60, 60);
    Painter p(s);
    p.fillRect({20, 20, 20, 20}, kBlue);
    // The glow fills between the blue square and the outer rectangle {10,10,40,40}, leaving the
    // square itself untouched.
    p.drawGlow({20, 20, 20, 20}, 4, {10, 10, 40, 40}, 14, kWhite);
    EXPECT_EQ(s.pixel(30, 30), kBlue);  // inside untouched
    std::uint32_t previous = 256;
    // Alpha must strictly fall at each step from x 19 to 10. It is near opaque at the edge and
    // nearly clear at the outer rectangle, and x 9 lies outside it with no glow.
    for (int x = 19; x >= 10; --x) {  // leftwards from the inner edge on the middle row
        const std::uint32_t a = s.pixel(x, 30) >> 24;
        EXPECT_LT(a, previous) << "x " << x;
        previous = a;
    }
    EXPECT_GT(s.pixel(19, 30) >> 24, 200u);
    EXPECT_LT(s.pixel(10, 30) >> 24, 8u);
    EXPECT_EQ(s.pixel(9, 30), 0u);
    EXPECT_EQ(s.pixel(5, 5), 0u);
}

// An 8 x 8 picture: quadrants red, green, blue, white.
Surface quadrants() {
    // A picture made of four 4x4 quadrants, so each drawn area can be identified by its colour.
    Surface img(8, 8);
    img.fillRect({0, 0, 4, 4}, kRed);
    img.fillRect({4, 0, 4, 4}, kGreen);
    img.fillRect({0, 4, 4, 4}, kBlue);
    img.fillRect({4, 4, 4, 4}, kWhite);
    return img;
}

TEST(PainterTest, ImagesWholeFromAPartStretchedAndWithAlpha) {
    const Surface img = quadrants();
    Surface s(40, 40);
    Painter p(s);
    p.clear(kBlack);
    // The whole image at (1,1) covers pixels 1..8, so (9,9) shows the black background.
    p.drawImage(img, PointF{1, 1});
    // The source rect {4,4,4,4} is the white quadrant, drawn unscaled at x 20..27, y 0..7.
    p.drawImage(img, Rect{4, 4, 4, 4}, RectF{20, 0, 8, 8}, Interpolation::nearest);
    // Doubled to 16x16 at (0,20). Source pixel (3,3) becomes the red block ending at (7,27), and
    // the image ends at x 15.
    p.drawImage(img, RectF{0, 20, 16, 16}, Interpolation::nearest);
    // Opacity 0.5 over black turns red into 0xFF800000 and white into 0xFF808080.
    p.drawImage(img, PointF{30, 30}, 0.5f);
    expectPixels(s, {{0, 0, kBlack},
                     {1, 1, kRed},
                     {8, 8, kWhite},
                     {9, 9, kBlack},
                     {20, 0, kWhite},
                     {27, 7, kWhite},
                     {28, 7, kBlack},
                     // stretched twice: each source pixel becomes a 2 x 2 block
                     {0, 20, kRed},
                     {7, 27, kRed},
                     {8, 27, kGreen},
                     {8, 28, kWhite},
                     {15, 35, kWhite},
                     {16, 35, kBlack},
                     // half alpha over black
                     {30, 30, 0xFF800000},
                     {37, 37, 0xFF808080}});
}

TEST(PainterTest, StretchingAPartNeverSamplesItsNeighbours) {
    // a sprite of two 4-pixel-high cells: red above, blue below
    Surface sprite(4, 8);
    sprite.fillRect({0, 0, 4, 4}, kRed);
    sprite.fillRect({0, 4, 4, 4}, kBlue);
    for (const auto interpolation : {Interpolation::bilinear, Interpolation::highQuality}) {
        SCOPED_TRACE(static_cast<int>(interpolation));
        Surface s(30, 30);
        Painter p(s);
        // Only the blue lower cell is stretched from 4x4 to 30x30. Filtering must stay inside the
        // cell so that no red from row 3 bleeds in, with either interpolation.
        p.drawImage(sprite, Rect{0, 4, 4, 4}, RectF{0, 0, 30, 30}, interpolation);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                ASSERT_TRUE(near(s.pixel(x, y), kBlue, 1)) << x << "," << y;
            }
        }
    }
}

TEST(PainterTest, NineGridKeepsCornersAndStretchesEdges) {
    // 9 x 9 source: 3-pixel margins; each of the nine pieces has its own colour
    const Colour colours[3][3] = {
        {kRed, kGreen, kBlue},
        {kWhite, colourFromArgb(255, 255, 255, 0), colourFromArgb(255, 0, 255, 255)},
        {colourFromArgb(255, 255, 0, 255), colourFromArgb(255, 128, 128, 128), kBlack}};
    Surface img(9, 9);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) img.fillRect({c * 3, r * 3, 3, 3}, colours[r][c]);
    }
    Surface s(40, 30);
    Painter p(s);
    // Margins of 3 keep 3-pixel corners at the target's corners. The target spans x 5..34 and y
    // 5..24, so corners take x 5..7 and 32..34 and y 5..7 and 22..24, while edges and middle
    // stretch between them.
    p.drawNineGrid(img, img.bounds(), {3, 3, 3, 3}, {5, 5, 30, 20}, Interpolation::bilinear);
    expectPixels(s,
                 {{4, 4, 0},
                  {5, 5, colours[0][0]},
                  {7, 7, colours[0][0]},
                  {8, 5, colours[0][1]},
                  {31, 7, colours[0][1]},
                  {32, 5, colours[0][2]},
                  {34, 7, colours[0][2]},
                  {35, 5, 0},
                  {5, 8, colours[1][0]},
                  {7, 21, colours[1][0]},
                  {20, 15, colours[1][1]},
                  {8, 8, colours[1][1]},
                  {31, 21, colours[1][1]},
                  {34, 15, colours[1][2]},
                  {5, 22, colours[2][0]},
                  {20, 24, colours[2][1]},
                  {34, 24, colours[2][2]},
                  {20, 25, 0}},
                 1);
    // smaller than its margins: the corners shrink in proportion and nothing spills over
    Surface small(10, 10);
    Painter q(small);
    // The 4-pixel target is smaller than the 6 pixels of margins. Each corner shrinks to 3/6 of 4,
    // which is 2 pixels, and nothing is drawn past 3.
    q.drawNineGrid(img, img.bounds(), {3, 3, 3, 3}, {0, 0, 4, 4}, Interpolation::nearest);
    expectPixels(small, {{0, 0, colours[0][0]}, {3, 3, colours[2][2]}, {4, 4, 0}, {0, 4, 0}}, 1);
}

TEST(PainterTest, ClipsNarrowAndRestoreBringsBack) {
    Surface s(40, 20);
    Painter p(s);
    p.save();
    // The clip set after save() is undone by the matching restore(), which widens clipBounds back
    // to the whole surface.
    p.clipRect({0, 0, 10, 10});
    EXPECT_EQ(p.clipBounds(), (Rect{0, 0, 10, 10}));
    p.fillRect({0, 0, 40, 20}, kRed);
    p.restore();
    EXPECT_EQ(p.clipBounds(), (Rect{0, 0, 40, 20}));
    p.restore();  // unmatched: ignored, the painter keeps working
    {
        PainterSave saved(p);
        // two overlapping rectangles: their overlap is inside, not cancelled out
        const Rect region[] = {{20, 0, 10, 10}, {25, 5, 10, 10}};
        // The region is the union of both rectangles. (34,14) is only in the second, and (20,14)
        // and (34,0) are in neither.
        p.clipRegion(region);
        p.fillRect({0, 0, 40, 20}, kBlue);
    }
    {
        PainterSave saved(p);
        // clear() is limited to the rounded clip of radius 5, so the rounded corners (0,10) and
        // (19,19) stay empty.
        p.clipRoundRect({0, 10, 20, 10}, 5);
        p.clear(kGreen);
    }
    // With every saved clip restored, drawing reaches the whole surface again.
    p.fillRect({39, 19, 1, 1}, kWhite);
    expectPixels(s,
                 {{9, 9, kRed},
                  {10, 9, 0},
                  {20, 0, kBlue},
                  {27, 7, kBlue},
                  {34, 14, kBlue},
                  {20, 14, 0},
                  {34, 0, 0},
                  {10, 15, kGreen},
                  {0, 10, 0},
                  {19, 19, 0},
                  {39, 19, kWhite}},
                 0);
    // an empty region clips everything
    p.clipRegion({});
    // clipRegion with no rectangles was not wrapped in a save, so only resetClip lifts it again.
    p.fillRect({0, 0, 40, 20}, kWhite);
    EXPECT_EQ(s.pixel(15, 5), 0u);
    p.resetClip();
    p.fillRect({15, 5, 1, 1}, kWhite);
    EXPECT_EQ(s.pixel(15, 5), kWhite);
}

TEST(PainterTest, AnEmptySurfaceGivesAPainterThatDoesNothing) {
    Surface empty;
    Painter p(empty);
    EXPECT_FALSE(p.valid());
    p.fillRect({0, 0, 10, 10}, kRed);
    p.drawImage(quadrants(), PointF{0, 0});
    p.save();
    p.restore();
    // An invalid painter reports an empty clip and ignores both drawing and save or restore.
    EXPECT_EQ(p.clipBounds(), Rect{});
    // and drawing an empty image or a part outside the image does nothing either
    Surface s(4, 4);
    Painter q(s);
    q.drawImage(empty, PointF{0, 0});
    q.drawImage(quadrants(), Rect{6, 6, 4, 4}, RectF{0, 0, 4, 4}, Interpolation::nearest);
    EXPECT_EQ(s.pixel(0, 0), 0u);
}

}  // namespace
}  // namespace qm
