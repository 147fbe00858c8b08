#pragma once

// Message numbers, key codes and parameter packing of the window layer. The numbers are fixed
// once given: controls, tests and recorded message traces name them, so a number never changes
// its meaning.

#include <cstdint>

namespace qm {

using MessageId = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Left/top edge plus size; empty when width or height is not positive.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
    [[nodiscard]] int right() const { return x + width; }
    [[nodiscard]] int bottom() const { return y + height; }
    [[nodiscard]] bool contains(Point p) const {
        return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

[[nodiscard]] Rect intersectRects(const Rect& a, const Rect& b);
[[nodiscard]] Rect uniteRects(const Rect& a, const Rect& b);  // an empty side is ignored

// ---- window messages ----
inline constexpr MessageId kMsgNull = 0;
inline constexpr MessageId kMsgCreate = 1;  // lParam: the createParam of the window options
inline constexpr MessageId kMsgDestroy = 2;
inline constexpr MessageId kMsgMove = 3;       // lParam: packPoint(client origin on screen)
inline constexpr MessageId kMsgSize = 5;       // wParam: kSize*, lParam: packSize(width, height)
inline constexpr MessageId kMsgActivate = 6;   // wParam: kActivate*, lParam: the other window id
inline constexpr MessageId kMsgSetFocus = 7;   // wParam: window that lost the focus (id or 0)
inline constexpr MessageId kMsgKillFocus = 8;  // wParam: window that gets the focus (id or 0)
inline constexpr MessageId kMsgSetText = 12;   // lParam: const char* (UTF-8, NUL-terminated)
inline constexpr MessageId kMsgPaint = 15;     // lParam: packRect(dirty rectangle)
inline constexpr MessageId kMsgClose = 16;
inline constexpr MessageId kMsgQuit = 18;       // wParam: exit code
inline constexpr MessageId kMsgSetCursor = 32;  // wParam: window id, lParam: packWords(hit, msg)
inline constexpr MessageId kMsgGetMinMaxInfo = 36;   // lParam: MinMaxInfo*
inline constexpr MessageId kMsgNcLButtonDown = 161;  // wParam: hit-test code, lParam: screen pt
inline constexpr MessageId kMsgKeyFirst = 256;
inline constexpr MessageId kMsgKeyDown = 256;  // wParam: virtual key, lParam: key data
inline constexpr MessageId kMsgKeyUp = 257;
inline constexpr MessageId kMsgChar = 258;        // wParam: one UTF-16 unit
inline constexpr MessageId kMsgSysKeyDown = 260;  // keys pressed with Alt
inline constexpr MessageId kMsgSysKeyUp = 261;
inline constexpr MessageId kMsgSysChar = 262;  // characters typed with Alt
inline constexpr MessageId kMsgKeyLast = 264;
inline constexpr MessageId kMsgImeComposition = 271;  // lParam: kImeResultString
inline constexpr MessageId kMsgCommand = 273;
inline constexpr MessageId kMsgSysCommand = 274;  // wParam: kSc* (+ edge for kScSize)
inline constexpr MessageId kMsgTimer = 275;       // wParam: timer id
inline constexpr MessageId kMsgMouseFirst = 512;
inline constexpr MessageId kMsgMouseMove = 512;  // wParam: kMk* bits, lParam: packPoint
inline constexpr MessageId kMsgLButtonDown = 513;
inline constexpr MessageId kMsgLButtonUp = 514;
inline constexpr MessageId kMsgLButtonDblClk = 515;
inline constexpr MessageId kMsgRButtonDown = 516;
inline constexpr MessageId kMsgRButtonUp = 517;
inline constexpr MessageId kMsgRButtonDblClk = 518;
inline constexpr MessageId kMsgMButtonDown = 519;
inline constexpr MessageId kMsgMButtonUp = 520;
inline constexpr MessageId kMsgMButtonDblClk = 521;
inline constexpr MessageId kMsgMouseWheel = 522;  // wParam: packWords(kMk*, delta), lParam: screen
// wParam: packWords(kMk*, delta), delta > 0 to the right; lParam: screen
inline constexpr MessageId kMsgMouseHWheel = 526;
inline constexpr MessageId kMsgMouseLast = 526;
inline constexpr MessageId kMsgImeChar = 646;  // wParam: one UTF-16 unit of a committed text
inline constexpr MessageId kMsgMouseLeave = 675;
// wParam: the request of requestSelectionText; the text is taken with takeSelectionText
inline constexpr MessageId kMsgSelectionText = 800;
inline constexpr MessageId kMsgUser = 1024;
inline constexpr MessageId kMsgKitFirst = 10240;

// kMsgSize wParam
inline constexpr WParam kSizeRestored = 0;
inline constexpr WParam kSizeMinimized = 1;
inline constexpr WParam kSizeMaximized = 2;

// kMsgActivate wParam
inline constexpr WParam kActivateInactive = 0;
inline constexpr WParam kActivateActive = 1;
inline constexpr WParam kActivateClick = 2;

// kMsgSysCommand wParam; kScSize is combined with an edge 1..8 (left, right, top, top-left,
// top-right, bottom, bottom-left, bottom-right).
inline constexpr WParam kScSize = 0xF000;
inline constexpr WParam kScMove = 0xF010;
inline constexpr WParam kScMinimize = 0xF020;
inline constexpr WParam kScMaximize = 0xF030;
inline constexpr WParam kScClose = 0xF060;
inline constexpr WParam kScRestore = 0xF120;

// kMsgImeComposition lParam
inline constexpr LParam kImeResultString = 0x800;

// Mouse key-state bits (kMsgMouse* wParam).
inline constexpr WParam kMkLButton = 0x0001;
inline constexpr WParam kMkRButton = 0x0002;
inline constexpr WParam kMkShift = 0x0004;
inline constexpr WParam kMkControl = 0x0008;
inline constexpr WParam kMkMButton = 0x0010;

// One notch of the wheel.
inline constexpr int kWheelDelta = 120;

// Hit-test codes (kMsgNcLButtonDown, kMsgSetCursor).
inline constexpr int kHitNowhere = 0;
inline constexpr int kHitClient = 1;
inline constexpr int kHitCaption = 2;
inline constexpr int kHitLeft = 10;
inline constexpr int kHitRight = 11;
inline constexpr int kHitTop = 12;
inline constexpr int kHitTopLeft = 13;
inline constexpr int kHitTopRight = 14;
inline constexpr int kHitBottom = 15;
inline constexpr int kHitBottomLeft = 16;
inline constexpr int kHitBottomRight = 17;

// Virtual-key codes (kMsgKeyDown wParam). Letters and digits are their upper-case ASCII codes.
inline constexpr int kVkBack = 0x08;
inline constexpr int kVkTab = 0x09;
inline constexpr int kVkReturn = 0x0D;
inline constexpr int kVkShift = 0x10;
inline constexpr int kVkControl = 0x11;
inline constexpr int kVkMenu = 0x12;  // Alt
inline constexpr int kVkPause = 0x13;
inline constexpr int kVkCapital = 0x14;
inline constexpr int kVkEscape = 0x1B;
inline constexpr int kVkSpace = 0x20;
inline constexpr int kVkPrior = 0x21;  // Page Up
inline constexpr int kVkNext = 0x22;   // Page Down
inline constexpr int kVkEnd = 0x23;
inline constexpr int kVkHome = 0x24;
inline constexpr int kVkLeft = 0x25;
inline constexpr int kVkUp = 0x26;
inline constexpr int kVkRight = 0x27;
inline constexpr int kVkDown = 0x28;
inline constexpr int kVkInsert = 0x2D;
inline constexpr int kVkDelete = 0x2E;
inline constexpr int kVkApps = 0x5D;
inline constexpr int kVkNumpad0 = 0x60;
inline constexpr int kVkMultiply = 0x6A;
inline constexpr int kVkAdd = 0x6B;
inline constexpr int kVkSubtract = 0x6D;
inline constexpr int kVkDecimal = 0x6E;
inline constexpr int kVkDivide = 0x6F;
inline constexpr int kVkF1 = 0x70;  // F1..F24 follow in order
inline constexpr int kVkF4 = kVkF1 + 3;
inline constexpr int kVkF5 = kVkF1 + 4;
inline constexpr int kVkF10 = kVkF1 + 9;
inline constexpr int kVkNumLock = 0x90;
inline constexpr int kVkScroll = 0x91;
inline constexpr int kVkOem1 = 0xBA;     // ;:
inline constexpr int kVkOemPlus = 0xBB;  // =+
inline constexpr int kVkOemComma = 0xBC;
inline constexpr int kVkOemMinus = 0xBD;
inline constexpr int kVkOemPeriod = 0xBE;
inline constexpr int kVkOem2 = 0xBF;  // /?
inline constexpr int kVkOem3 = 0xC0;  // `~
inline constexpr int kVkOem4 = 0xDB;  // [{
inline constexpr int kVkOem5 = 0xDC;  // backslash |
inline constexpr int kVkOem6 = 0xDD;  // ]}
inline constexpr int kVkOem7 = 0xDE;  // '"

// Key data of key messages (lParam): repeat count in bits 0-15, bit 29 set while Alt is down,
// bit 30 set on auto-repeat, bit 31 set on release.
inline constexpr LParam kKeyAltDown = LParam{1} << 29;
inline constexpr LParam kKeyRepeat = LParam{1} << 30;
inline constexpr LParam kKeyReleased = LParam{1} << 31;
// Bits above the low 32 (the key data above): Shift and Ctrl as they were when the key went down,
// so a handler sees the state of its own key press, not whatever is held when it runs.
inline constexpr LParam kKeyShiftDown = LParam{1} << 32;
inline constexpr LParam kKeyControlDown = LParam{1} << 33;

// ---- packing helpers ----
[[nodiscard]] constexpr LParam packWords(int low, int high) {
    return static_cast<LParam>(
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(low))) |
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}
[[nodiscard]] constexpr int lowWord(std::intptr_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uintptr_t>(v) & 0xFFFF);
}
[[nodiscard]] constexpr int highWord(std::intptr_t v) {
    return static_cast<std::uint16_t>((static_cast<std::uintptr_t>(v) >> 16) & 0xFFFF);
}
// Signed halves: coordinates left of or above a window are negative.
[[nodiscard]] constexpr int lowSigned(std::intptr_t v) {
    return static_cast<std::int16_t>(lowWord(v));
}
[[nodiscard]] constexpr int highSigned(std::intptr_t v) {
    return static_cast<std::int16_t>(highWord(v));
}
[[nodiscard]] constexpr LParam packPoint(Point p) {
    return packWords(p.x, p.y);
}
[[nodiscard]] constexpr Point unpackPoint(LParam v) {
    return {lowSigned(v), highSigned(v)};
}
[[nodiscard]] constexpr LParam packSize(int width, int height) {
    return packWords(width, height);
}
// A rectangle in one 64-bit parameter, four signed 16-bit fields (x, y, width, height).
[[nodiscard]] constexpr LParam packRect(const Rect& r) {
    const auto field = [](int v, int shift) {
        return static_cast<std::uint64_t>(static_cast<std::uint16_t>(v)) << shift;
    };
    return static_cast<LParam>(field(r.x, 0) | field(r.y, 16) | field(r.width, 32) |
                               field(r.height, 48));
}
[[nodiscard]] constexpr Rect unpackRect(LParam v) {
    const auto u = static_cast<std::uint64_t>(v);
    const auto field = [u](int shift) { return int{static_cast<std::int16_t>(u >> shift)}; };
    return {field(0), field(16), field(32), field(48)};
}
// Signed wheel delta from the high word of kMsgMouseWheel's wParam.
[[nodiscard]] constexpr int wheelDelta(WParam w) {
    return highSigned(static_cast<std::intptr_t>(w));
}

}  // namespace qm
