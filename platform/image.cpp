#include "platform/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace qm {
namespace {

// Pictures above this many pixels are refused (a 16384 x 16384 picture is 1 GiB decoded).
constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;
constexpr std::streamoff kMaxFileBytes = 256LL * 1024 * 1024;

struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};

const char* loaderName(ImageFormat format) {
    switch (format) {
        case ImageFormat::png:
            return "png";
        case ImageFormat::jpeg:
            return "jpeg";
        case ImageFormat::gif:
            return "gif";
        case ImageFormat::bmp:
            return "bmp";
        case ImageFormat::unknown:
            break;
    }
    return nullptr;
}

// The number of pictures in a GIF, by walking its blocks (the decoder does not say).
// 0 when the data ends before a picture is complete.
int gifFrameCount(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 13) return 0;
    std::size_t i = 13;
    if (b[10] & 0x80) i += 3u * (2u << (b[10] & 7));
    const auto skipSubBlocks = [&]() {
        while (i < n) {
            const std::size_t length = b[i++];
            if (length == 0) return true;
            i += length;
        }
        return false;
    };
    int frames = 0;
    while (i < n) {
        switch (b[i]) {
            case 0x21:  // extension: label, then data blocks
                i += 2;
                if (!skipSubBlocks()) return frames;
                break;
            case 0x2C: {  // picture: descriptor, colour table, code size, data blocks
                if (i + 10 > n) return frames;
                const std::uint8_t flags = b[i + 9];
                i += 10;
                if (flags & 0x80) i += 3u * (2u << (flags & 7));
                i += 1;
                if (!skipSubBlocks()) return frames;
                ++frames;
                break;
            }
            default:  // 0x3B ends the file; anything else is damage past the last picture
                return frames;
        }
    }
    return frames;
}

bool contains(std::span<const std::uint8_t> b, std::string_view what) {
    const auto* begin = reinterpret_cast<const char*>(b.data());
    return std::string_view(begin, b.size()).rfind(what) != std::string_view::npos;
}

// The decoders show a picture that was cut short as far as it goes, padded with grey or
// black; a picture without its end mark is refused instead.
bool hasEnd(ImageFormat format, std::span<const std::uint8_t> bytes) {
    switch (format) {
        case ImageFormat::png:
            return contains(bytes, "IEND");
        case ImageFormat::jpeg:
            return contains(bytes, "\xFF\xD9");
        case ImageFormat::gif:
            return gifFrameCount(bytes) > 0;
        case ImageFormat::bmp:
            return true;  // sizes in the header; the decoder checks them
        case ImageFormat::unknown:
            break;
    }
    return false;
}

Surface toSurface(const GdkPixbuf* pixbuf) {
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return {};
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (channels != (alpha ? 4 : 3)) return {};
    Surface surface(width, height);
    if (surface.empty()) return surface;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        const guint8* in = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint32_t* out = surface.row(y);
        for (int x = 0; x < width; ++x, in += channels) {
            const std::uint32_t a = alpha ? in[3] : 255;
            const auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            out[x] = (a << 24) | (scale(in[0]) << 16) | (scale(in[1]) << 8) | scale(in[2]);
        }
    }
    return surface;
}

void refuseHugePictures(GdkPixbufLoader* loader, gint width, gint height, gpointer tooBig) {
    if (static_cast<std::int64_t>(width) * height > kMaxPixels) {
        *static_cast<bool*>(tooBig) = true;
        // Stop the decoder from allocating the picture; the result is thrown away.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

}  // namespace

ImageFormat sniffImageFormat(std::span<const std::uint8_t> b) {
    const auto starts = [&b](std::string_view magic) {
        return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::png;
    if (starts("\xFF\xD8\xFF")) return ImageFormat::jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::gif;
    if (starts("BM") && b.size() > 14) return ImageFormat::bmp;
    return ImageFormat::unknown;
}

Image Image::fromBytes(std::string_view bytes) {
    return fromBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Image Image::fromFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    const std::streamoff size = file.tellg();
    if (size <= 0 || size > kMaxFileBytes) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(bytes.data(), size)) return {};
    return fromBytes(bytes);
}

Image Image::fromBytes(std::span<const std::uint8_t> bytes) {
    Image image;
    const ImageFormat format = sniffImageFormat(bytes);
    const char* name = loaderName(format);
    if (!name || !hasEnd(format, bytes)) return image;

    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(
        gdk_pixbuf_loader_new_with_type(name, &error));
    if (!loader) {
        g_clear_error(&error);
        return image;
    }
    bool tooBig = false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuseHugePictures), &tooBig);
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    g_clear_error(&error);
    // Always closed, so the loader is finished before it goes; a failed close means the data
    // was damaged or cut short.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    if (!written || !closed || tooBig) return image;

    GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader.get());
    if (!animation) return image;
    const int pictures = format == ImageFormat::gif ? gifFrameCount(bytes) : 1;
    if (gdk_pixbuf_animation_is_static_image(animation) || pictures <= 1) {
        Surface still = toSurface(gdk_pixbuf_animation_get_static_image(animation));
        if (still.empty()) return image;
        image.frames_.push_back({std::move(still), std::chrono::milliseconds(0)});
        image.format_ = format;
        return image;
    }

    // The decoder hands frames out by time: step through one round of the animation,
    // copying each frame as it comes (the decoder reuses its picture).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal time{0, 0};
    std::unique_ptr<GdkPixbufAnimationIter, GObjectUnref> iter(
        gdk_pixbuf_animation_get_iter(animation, &time));
    for (int k = 0; iter && k < pictures; ++k) {
        Surface pixels = toSurface(gdk_pixbuf_animation_iter_get_pixbuf(iter.get()));
        if (pixels.empty()) break;
        const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter.get());
        image.frames_.push_back({std::move(pixels), std::chrono::milliseconds(std::max(0, delay))});
        // -1: this frame stays for good; 0 would never move on.
        if (delay <= 0) break;
        g_time_val_add(&time, static_cast<glong>(delay) * 1000);
        gdk_pixbuf_animation_iter_advance(iter.get(), &time);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!image.frames_.empty()) image.format_ = format;
    return image;
}

const Surface& Image::frame(int index) const {
    static const Surface kNone;
    if (index < 0 || index >= frameCount()) return kNone;
    return frames_[static_cast<std::size_t>(index)].pixels;
}

std::chrono::milliseconds Image::frameDelay(int index) const {
    if (index < 0 || index >= frameCount()) return std::chrono::milliseconds(0);
    return frames_[static_cast<std::size_t>(index)].delay;
}

void Image::setScale(float scale) {
    for (Frame& f : frames_) f.pixels.setScale(scale);
}

std::string encodePng(const Surface& surface) {
    std::string png;
    if (surface.empty()) return png;
    // cairo only reads the pixels; the cast is for its C signature.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(surface.pixels()));
    cairo_surface_t* view = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, surface.pixelWidth(), surface.pixelHeight(), surface.stride());
    const auto append = [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
    };
    const bool written =
        cairo_surface_status(view) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_write_to_png_stream(view, append, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(view);
    if (!written) png.clear();
    return png;
}

}  // namespace qm
