#pragma once

// Pictures decoded from PNG, JPEG, GIF (every frame, with its delay) or BMP data into
// premultiplied surfaces ready to draw. Other formats are refused without being looked at by
// a decoder, so a picture from outside cannot reach the less-travelled decoders.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/surface.h"

namespace qm {

enum class ImageFormat { unknown, png, jpeg, gif, bmp };

// The format named by the data's first bytes.
[[nodiscard]] ImageFormat sniffImageFormat(std::span<const std::uint8_t> bytes);

class Image {
  public:
    Image() = default;
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // An empty image when the data is not a picture of a known format or cannot be decoded.
    [[nodiscard]] static Image fromBytes(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static Image fromBytes(std::string_view bytes);
    [[nodiscard]] static Image fromFile(const std::string& path);

    [[nodiscard]] bool empty() const { return frames_.empty(); }
    [[nodiscard]] ImageFormat format() const { return format_; }
    [[nodiscard]] int width() const { return empty() ? 0 : frames_.front().pixels.width(); }
    [[nodiscard]] int height() const { return empty() ? 0 : frames_.front().pixels.height(); }
    // 1 for a still picture; an animated GIF has one whole picture per frame (each frame
    // already drawn over the ones before it, as it is shown).
    [[nodiscard]] int frameCount() const { return static_cast<int>(frames_.size()); }
    // An empty surface for an index out of range.
    [[nodiscard]] const Surface& frame(int index = 0) const;
    // Declares the pixels to be at `scale` per unit (a picture drawn at 2x); sizes follow.
    void setScale(float scale);
    // How long the frame stays on screen; 0 for a still picture.
    [[nodiscard]] std::chrono::milliseconds frameDelay(int index) const;

  private:
    struct Frame {
        Surface pixels;
        std::chrono::milliseconds delay{0};
    };
    std::vector<Frame> frames_;
    ImageFormat format_ = ImageFormat::unknown;
};

// The surface's pixels as PNG data (straight alpha, 8 bits per channel); empty for an empty
// surface. The same pixels always give the same bytes, so generated pictures can be committed.
[[nodiscard]] std::string encodePng(const Surface& surface);

}  // namespace qm
