/*
 * Checks the kit's embedded pictures: each decodes as a PNG of exactly the size the kit cuts it
 * by, an icon size without a picture gives empty bytes, and each normal caption cell differs in
 * alpha from the two cells after it.
 */
#include "ui/artwork.h"

#include <gtest/gtest.h>

#include "platform/image.h"

namespace qm {
namespace {

// The kit cuts these pictures by fixed cells: a picture of another size shows wrong glyphs.
TEST(ArtworkTest, EveryPictureDecodesAtItsSize) {
    // Each case pairs a picture's bytes with the size it must decode to; the name only labels
    // failures through SCOPED_TRACE.
    const struct {
        const char* name;
        artwork::Bytes bytes;
        int width;
        int height;
    } cases[] = {
        {"caption sprite", artwork::captionSprite(), 729, 20},
        {"message icons", artwork::messageIcons(), 200, 40},
        {"message bands", artwork::messageBands(), 2, 160},
        {"message button", artwork::messageButton(), 20, 42},
        {"combo frame", artwork::comboFrame(), 40, 26},
        {"combo arrow", artwork::comboArrow(), 30, 12},
        {"main background", artwork::mainBackground(), 520, 400},
        {"pin", artwork::menuPinIcon(), 22, 22},
        {"unpin", artwork::menuUnpinIcon(), 22, 22},
        {"chat", artwork::menuChatIcon(), 20, 20},
        {"shop chat", artwork::menuShopChatIcon(), 25, 25},
        {"site", artwork::menuSiteIcon(), 22, 22},
        {"icon 16", artwork::appIcon(16), 16, 16},
        {"icon 32", artwork::appIcon(32), 32, 32},
        {"icon 48", artwork::appIcon(48), 48, 48},
        {"icon 64", artwork::appIcon(64), 64, 64},
        {"icon 128", artwork::appIcon(128), 128, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = Image::fromBytes(c.bytes);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(image.format(), ImageFormat::png);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
    }
    // An icon size with no picture, here 20, yields empty bytes.
    EXPECT_TRUE(artwork::appIcon(20).empty());
}

// Hover and pressed cells differ from the normal one; the glyph's cell is not empty.
TEST(ArtworkTest, CaptionCellsHoldTheirThreeLooks) {
    const Image sprite = Image::fromBytes(artwork::captionSprite());
    ASSERT_FALSE(sprite.empty());
    const Surface& s = sprite.frame();
    // Sums the alpha byte (top 8 bits) of each pixel in rows 2 to 19 across width columns from x,
    // so a fully transparent cell sums to 0.
    const auto cellSum = [&s](int x, int width) {
        std::uint64_t sum = 0;
        for (int y = 2; y < 20; ++y) {
            for (int i = 0; i < width; ++i) sum += s.pixel(x + i, y) >> 24;
        }
        return sum;
    };
    for (const int normal : {0, 120, 207, 294, 381, 468, 555, 642}) {
        SCOPED_TRACE(normal);
        // The cell at 0 is 39 wide and the rest 28; hover and pressed sit one and two pitches on,
        // e.g. from 120 at 149 and 178.
        const int width = normal == 0 ? 39 : 28;
        const int pitch = width + 1;
        EXPECT_GT(cellSum(normal, width), 0u);
        EXPECT_NE(cellSum(normal, width), cellSum(normal + pitch, width));
        EXPECT_NE(cellSum(normal, width), cellSum(normal + 2 * pitch, width));
    }
}

}  // namespace
}  // namespace qm
