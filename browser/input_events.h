#pragma once

// Synthetic keyboard, mouse and touch input through the "Input" domain. Keys are named by a
// key description: five fields "charCode,key,printable,shift,virtualKey" such as
// "97,a,1,0,65"; the comma key, which cannot be written that way, is "44,,,1,0,188".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/operation_types.h"

namespace qm {

// Modifier bits of the protocol.
inline constexpr int32_t kModifierAlt = 1;
inline constexpr int32_t kModifierCtrl = 2;
inline constexpr int32_t kModifierMeta = 4;
inline constexpr int32_t kModifierShift = 8;

// Mouse buttons of mouseDown, mouseUp and mouseClick.

inline constexpr const char* kCommaKeyDescription = "44,,,1,0,188";
inline constexpr const char* kEnterKeyDescription = "13,Enter,1,0,13";

struct KeyDescription {
    int32_t charCode = 0;
    std::string key;
    bool printable = false;
    bool shift = false;
    int32_t virtualKey = 0;
};

// The fields of a key description; empty for text that is not one.
[[nodiscard]] std::optional<KeyDescription> parseKeyDescription(std::string_view text);
// The key description of a typed character or a key name ("a", "A", "~", "Tab", "F5",
// "ArrowLeft", "," and "\r\n" included); "" when the key table has none.
[[nodiscard]] std::string keySpecFor(std::string_view key);
// The text cut into whole UTF-8 characters, "\r\n" as one unit.
[[nodiscard]] std::vector<std::string> textUnits(std::string_view text);

// One finger of a touch event; members that are 0 are not sent, x and y always.
struct TouchPoint {
    int32_t x = 0;
    int32_t y = 0;
    int32_t radiusX = 0;
    int32_t radiusY = 0;
    int32_t rotationAngle = 0;
    int32_t force = 0;
    int32_t id = 0;
};

// The touch moves of a swipe from (x, y) by (dx, dy) in steps of about `step` pixels, the
// last one exactly at the target.
[[nodiscard]] std::vector<TouchPoint> swipePath(int32_t x, int32_t y, int32_t dx, int32_t dy,
                                                int32_t step);

}  // namespace qm
