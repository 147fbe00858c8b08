#pragma once

// The clip of a screenshot. The operation is a member of DevToolsConnection
// (browser/devtools_connection.h), defined in browser/screenshots.cpp.

#include <cstdint>

namespace qm {

struct ScreenshotClip {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Formats of captureScreenshot (and of canvas images); anything else is PNG.
inline constexpr int32_t kImageJpeg = 1;

}  // namespace qm
