/*
 * Checks image decoding end to end. PNG, JPEG and GIF fixtures are read from the test data folder,
 * either by path through Image::fromFile or as bytes through Image::fromBytes. Their format, size,
 * frame count, frame delays and premultiplied 0xAARRGGBB pixels are compared with known values.
 * Truncated, unknown or missing input must give an empty image, never a partial one. encodePng is
 * checked by a round trip through the decoder, and a decoded frame is drawn with Painter like any
 * other Surface.
 */
#include "platform/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/painter.h"

namespace qm {
namespace {

// QM_TEST_DATA_DIR must be defined by the build. An empty name yields the images folder itself,
// which the last damaged-data check opens as a file.
std::string fixturePath(const std::string& name) {
    return std::string(QM_TEST_DATA_DIR) + "/images/" + name;
}

std::string readFixture(const std::string& name) {
    // Opening at the end (std::ios::ate) makes tellg return the file size. A failed open gives -1,
    // which std::max clamps to 0, so a missing fixture becomes an empty string.
    std::ifstream file(fixturePath(name), std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(0, file.tellg())), '\0');
    // Rewinds so that the single read below fetches the whole file from its first byte.
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Compares the four 8-bit channels independently, and each must differ by at most tolerance. For
// example, 0xFFF00000 against 0xFFFF0000 passes at 24, because red differs by 0xFF - 0xF0 = 15.
bool nearPixel(std::uint32_t actual, std::uint32_t expected, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance) return false;
    }
    return true;
}

TEST(ImageTest, PngDecodesToPremultipliedPixels) {
    const Image image = Image::fromFile(fixturePath("quadrants.png"));
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.format(), ImageFormat::png);
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 4);
    EXPECT_EQ(image.frameCount(), 1);
    // A still image reports a delay of 0 for its only frame.
    EXPECT_EQ(image.frameDelay(0).count(), 0);
    const Surface& s = image.frame();
    EXPECT_EQ(s.pixel(0, 0), 0xFFFF0000u);  // red
    EXPECT_EQ(s.pixel(3, 0), 0x80008000u);  // green at alpha 128, premultiplied
    EXPECT_EQ(s.pixel(0, 3), 0xFF0000FFu);  // blue
    EXPECT_EQ(s.pixel(3, 3), 0u);           // transparent
}

TEST(ImageTest, JpegDecodesFromMemory) {
    const Image image = Image::fromBytes(readFixture("halves.jpg"));
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.format(), ImageFormat::jpeg);
    EXPECT_EQ(image.width(), 16);
    EXPECT_EQ(image.height(), 16);
    // lossy: near the colours, away from the edge between them
    EXPECT_TRUE(nearPixel(image.frame().pixel(2, 8), 0xFFFF0000, 24))
        << std::hex << image.frame().pixel(2, 8);
    EXPECT_TRUE(nearPixel(image.frame().pixel(13, 8), 0xFF0000FF, 24))
        << std::hex << image.frame().pixel(13, 8);
}

TEST(ImageTest, GifKeepsEveryFrameWithItsDelay) {
    const Image image = Image::fromFile(fixturePath("three_frames.gif"));
    ASSERT_EQ(image.frameCount(), 3);
    EXPECT_EQ(image.format(), ImageFormat::gif);
    // Each frame keeps its own delay, in the order the frames were stored.
    EXPECT_EQ(image.frameDelay(0).count(), 100);
    EXPECT_EQ(image.frameDelay(1).count(), 200);
    EXPECT_EQ(image.frameDelay(2).count(), 300);
    // frame 2 paints a blue square over frame 1's red, which stays around it
    EXPECT_EQ(image.frame(0).pixel(3, 3), 0xFFFF0000u);
    EXPECT_EQ(image.frame(1).pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image.frame(1).pixel(3, 3), 0xFF0000FFu);
    EXPECT_EQ(image.frame(2).pixel(0, 0), 0xFF00FF00u);
    // Indexes past either end give an empty surface or a zero delay rather than failing.
    EXPECT_TRUE(image.frame(3).empty());
    EXPECT_EQ(image.frameDelay(-1).count(), 0);

    const Image still = Image::fromFile(fixturePath("one_frame.gif"));
    ASSERT_EQ(still.frameCount(), 1);
    EXPECT_EQ(still.frame().pixel(1, 1), 0xFF0000FFu);
}

TEST(ImageTest, DamagedUnknownAndMissingDataGiveAnEmptyImage) {
    const std::string png = readFixture("quadrants.png");
    const std::string gif = readFixture("three_frames.gif");
    const std::string jpeg = readFixture("halves.jpg");
    // Each case must fail to decode. The cases are truncated copies of valid fixtures, formats the
    // decoder does not read, and bare headers or signatures.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"cut short", png.substr(0, png.size() / 2)},
        {"jpeg cut short", jpeg.substr(0, jpeg.size() - 40)},
        {"gif cut inside its first frame", gif.substr(0, 60)},
        {"just the signature", png.substr(0, 8)},
        {"text", "hello, not a picture"},
        {"svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"},
        {"xpm", "/* XPM */\nstatic char * x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};"},
        {"gif header only", gif.substr(0, 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = Image::fromBytes(c.bytes);
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(image.width(), 0);
        // Checking width 0 and an empty frame, as well as empty(), shows that no partially decoded
        // data leaks out.
        EXPECT_TRUE(image.frame().empty());
    }
    EXPECT_TRUE(Image::fromFile(fixturePath("no_such_file.png")).empty());
    EXPECT_TRUE(Image::fromFile(fixturePath("")).empty());  // a folder
}

TEST(ImageTest, EncodedPngDecodesToTheSamePixels) {
    // Column 0 is made opaque, column 1 half transparent, and column 2 is left fully transparent,
    // so the round trip covers all three kinds of alpha.
    Surface s(3, 2);
    Painter p(s);
    p.fillRect({0, 0, 1, 2}, colourFromArgb(255, 200, 10, 20));
    p.fillRect({1, 0, 1, 2},
               colourFromArgb(128, 0, 0, 255));  // half transparent survives the round trip
    const std::string png = encodePng(s);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(encodePng(s), png);  // the same pixels give the same bytes
    const Image back = Image::fromBytes(png);
    ASSERT_EQ(back.width(), 3);
    ASSERT_EQ(back.height(), 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // PNG stores straight alpha. The half-transparent column is therefore un-premultiplied
            // on encode and premultiplied again on decode, which can move a channel by 1.
            EXPECT_TRUE(nearPixel(back.frame().pixel(x, y), s.pixel(x, y), 1)) << x << "," << y;
        }
    }
    // An empty surface encodes to no bytes at all.
    EXPECT_TRUE(encodePng(Surface()).empty());
}

TEST(ImageTest, DecodedFramesDrawLikeAnySurface) {
    const Image image = Image::fromFile(fixturePath("quadrants.png"));
    Surface s(8, 8);
    s.fill(0xFFFFFFFF);
    Painter p(s);
    // The 4x4 frame lands on pixels 2..5. Source (3,0) maps to (5,2), and source (3,3) maps to
    // (5,5).
    p.drawImage(image.frame(), PointF{2, 2});
    EXPECT_EQ(s.pixel(2, 2), 0xFFFF0000u);
    // Premultiplied green at alpha 128 over white gives src + 255*(255-128)/255 per channel. Red
    // and blue come to 0 + 127 = 0x7F, and green to 128 + 127 = 0xFF.
    EXPECT_TRUE(nearPixel(s.pixel(5, 2), 0xFF7FFF7F, 2));  // half green over white
    EXPECT_EQ(s.pixel(5, 5), 0xFFFFFFFFu);                 // transparent leaves white
}

}  // namespace
}  // namespace qm
