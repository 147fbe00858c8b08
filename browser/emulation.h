#pragma once

// Device overrides: user agent, screen and page size, mobile mode, touch, orientation,
// geolocation, processor speed. Each setting is kept in the session-settings table
// (browser/session_tables.h) so that frames and workers attached later get it too.

#include <cstdint>
#include <optional>
#include <string>

#include "browser/session_tables.h"

namespace qm {

// The arguments of setDeviceMetrics; members left empty are not sent.
struct DeviceMetricsOverride {
    bool mobile = false;
    int32_t width = 0;               // below 1: the real size
    int32_t height = 0;              // below 1: the real size
    double deviceScaleFactor = 0.0;  // 0: the real one
    std::optional<int32_t> screenWidth;
    std::optional<int32_t> screenHeight;
    std::optional<double> scale;
    std::optional<std::string> screenOrientationType;  // "portraitPrimary", ...
    int32_t screenOrientationAngle = 0;
    std::optional<int32_t> positionX;
    std::optional<int32_t> positionY;
    std::optional<bool> dontSetVisibleSize;
    struct Viewport {
        double x = 0.0;
        double y = 0.0;
        double width = 0.0;
        double height = 0.0;
        double scale = 1.0;
    };
    std::optional<Viewport> viewport;
};

// The stored record of an override, with the marks of what was not given.
[[nodiscard]] DeviceMetricsSetting deviceMetricsSetting(const DeviceMetricsOverride& metrics);

}  // namespace qm
