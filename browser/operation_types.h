#pragma once

// The types the connection's operations take and give, declared only: a caller includes the
// group header (browser/cookies.h, browser/frames.h, ...) of the types it reads, so a change
// to one group recompiles only the code that uses it.

#include <cstdint>

namespace qm {

struct BrowserCookie;            // browser/cookies.h
struct DeviceMetricsOverride;    // browser/emulation.h
struct ElementPoint;             // browser/elements.h
struct ElementSize;              // browser/elements.h
struct EvaluateResult;           // browser/evaluation.h
struct FrameInfo;                // browser/frames.h
struct IframeTarget;             // browser/frames.h
struct InterceptionRuleSetting;  // browser/session_tables.h
struct PageResource;             // browser/page_data.h
struct PageWebSocket;            // browser/page_websockets.h
struct ScreenshotClip;           // browser/screenshots.h
struct SessionSetting;           // browser/session_tables.h
struct StorageEntry;             // browser/page_data.h
struct TouchPoint;               // browser/input_events.h

// Mouse buttons; here because the connection's mouse operations name the left one as their
// default.
inline constexpr int32_t kMouseLeft = 1;
inline constexpr int32_t kMouseMiddle = 2;
inline constexpr int32_t kMouseRight = 3;

}  // namespace qm
