#pragma once

// The kit's start-up, its globals, its message numbers and the small functions every part of
// the kit shares: colours, the kit window class, finding the host of a window, pictures from
// bytes and the message-pumping pause.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/image.h"
#include "platform/painter.h"
#include "platform/surface.h"
#include "platform/text_layout.h"
#include "platform/window.h"

namespace qm {

class UiHost;

// ---- kit messages (to a control's procedure, or to the host window) ----
inline constexpr MessageId kKitSetFocus = 10240;      // control got the focus (w: lost)
inline constexpr MessageId kKitKillFocus = 10241;     // control lost the focus
inline constexpr MessageId kKitMouseEnter = 10242;    //
inline constexpr MessageId kKitMouseLeave = 10243;    // also: its press ended elsewhere
inline constexpr MessageId kKitClick = 10244;         // press and release, Enter, Space, mnemonic
inline constexpr MessageId kKitResized = 10245;       // w: width, l: height
inline constexpr MessageId kKitHidden = 10246;        //
inline constexpr MessageId kKitShown = 10247;         //
inline constexpr MessageId kKitAnimateFrame = 10248;  // one frame of a change animation
inline constexpr MessageId kKitQueryPress = 10250;    // not -1: takes presses
inline constexpr MessageId kKitRegisterMnemonic = 10251;   // host: w control, l character
inline constexpr MessageId kKitPresent = 10253;            // host: show the back buffer
inline constexpr MessageId kKitQueryDisabledLook = 10254;  // -1: drawn at half alpha when disabled
inline constexpr MessageId kKitRedrawRect = 10256;         // host: process the redraw queue
inline constexpr MessageId kKitMoveDone = 10257;           // host, then control: moved or resized
inline constexpr MessageId kKitDeliver = 10258;            // host: run the queued control work
inline constexpr WParam kDeliverWhole = 1;  // kKitDeliver wParam: run all of it, not a slice
inline constexpr MessageId kKitAnimateStart = 10263;   // a change animation begins
inline constexpr MessageId kKitQueryFocus = 10260;     // 1 focused, 0 not, -1 ask the host
inline constexpr MessageId kKitAlphaChanged = 10261;   // w: new alpha
inline constexpr MessageId kKitRepaintState = 10262;   //
inline constexpr MessageId kKitStopAnimation = 10264;  //
// host: run the std::function<void()> at lParam now (sent only; the accessible nodes' work)
inline constexpr MessageId kKitAccessibleTask = 10265;

// wParam of a left press that is the second press of a double click.
inline constexpr WParam kDoubleClickMark = 10086;

// Control kinds (UiControl::kind()).
enum ControlKind : int {
    kKindNone = 0,
    kKindCaptionButton = 1,
    kKindButton = 2,
    kKindLabel = 3,
    kKindPicture = 4,
    kKindListView = 8,
    kKindEdit = 9,
    kKindComboBox = 15,
    kKindPanel = 16,
    kKindScrollBar = 19,
    kKindMenuList = 20,
    kKindMenuItem = 21,
    kKindMessageButton = 23,  // the buttons of message boxes
};

// Popup kinds (window property "Kit_PopupKind").
inline constexpr int kPopupMenu = 1;
inline constexpr int kPopupDropDown = 2;
inline constexpr int kPopupMessageBox = 3;

// The kit's colour from 0x00BBGGRR (red in the low byte) and an alpha: 0xAARRGGBB, straight
// alpha. An alpha of 255 is stored as 254 (kept for colours compared with stored values).
[[nodiscard]] constexpr Colour colourFromBgr(std::uint32_t bgr, int alpha) {
    const std::uint32_t a = alpha >= 255 ? 254u : static_cast<std::uint32_t>(alpha < 0 ? 0 : alpha);
    return (a << 24) | ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
}

// The globals of the kit, set once by initKit.
struct KitGlobals {
    Font defaultFont;  // the family standing in for "宋体", 12 px, regular
    SystemCursor defaultCursor = SystemCursor::arrow;
    Surface captionSprite;  // 729 x 20: the caption-button glyphs
    // The pause between frames of show and close animations; tests put a clock of their own
    // here. Empty: a message-pumping wait.
    std::function<void(std::chrono::milliseconds)> animationPause;
};

// Once, on the main thread, before any window is attached: the platform layer (when not yet
// started) and the globals. False when no display can be opened.
[[nodiscard]] bool initKit();
[[nodiscard]] KitGlobals& kit();

// Width and height of the caption sprite, and where a glyph cell starts.
inline constexpr int kCaptionSpriteWidth = 729;
inline constexpr int kCaptionSpriteHeight = 20;

struct KitWindowOptions {
    WindowHandle owner;
    std::string title;
    int x = kDefaultPosition;  // centred in the work area by default
    int y = kDefaultPosition;
    int width = 380;
    int height = 250;
    std::string className = "Quillmoor";
    std::uint32_t style = kStylePopup | kStyleSysMenu | kStyleMinimizeBox | kStyleMaximizeBox;
    std::uint32_t exStyle = 0;
    bool show = false;
};
// A window of the kit's class (double clicks on); shown when asked.
[[nodiscard]] WindowHandle createKitWindow(const KitWindowOptions& options);

// The host attached to a window, or null.
[[nodiscard]] UiHost* hostOf(WindowHandle window);

// A picture from PNG, JPEG, GIF or BMP bytes; with prependSignature the bytes are a PNG
// without its 8-byte signature. Empty when the bytes are no picture.
[[nodiscard]] Image loadImageFromBytes(std::span<const std::uint8_t> bytes,
                                       bool prependSignature = false);

// A picture's bytes, and the same picture drawn at 2x when there is one (twice the pixels, the
// same size in units, as tools/artwork draws its sheets), so that a 2x desktop never shows a
// 1x picture enlarged. Plain bytes convert to a 1x picture alone. A view: the bytes must
// outlive it.
struct PictureBytes {
    std::span<const std::uint8_t> oneX{};
    std::span<const std::uint8_t> twoX{};  // empty: none

    PictureBytes() = default;
    template <typename Range>
    requires std::convertible_to<const Range&, std::span<const std::uint8_t>> PictureBytes(
        const Range& bytes)
        : oneX(bytes) {}  // NOLINT: implicit by design
    PictureBytes(std::span<const std::uint8_t> oneXBytes, std::span<const std::uint8_t> twoXBytes)
        : oneX(oneXBytes), twoX(twoXBytes) {}
    // One of the program's pictures (artwork.h) at both scales.
    explicit PictureBytes(std::span<const std::uint8_t> (*sheet)(int scale))
        : oneX(sheet(1)), twoX(sheet(2)) {}

    [[nodiscard]] bool empty() const { return oneX.empty() && twoX.empty(); }
};

// The picture for the kit's scale: above 1 the 2x bytes when there are some and they decode
// (marked as two pixels per unit; the painter draws them smaller below 2, never larger), else
// the 1x bytes. Empty when the chosen bytes are no picture.
[[nodiscard]] Image loadPicture(const PictureBytes& bytes);

// One of the kit's pictures (artwork.h) for the kit's scale, as loadPicture.
[[nodiscard]] Image loadKitPicture(std::span<const std::uint8_t> (*sheet)(int scale));

// Pauses amount x unit milliseconds (unit 0: 1 ms, 1: s, 2: min, 3: h) while handling the
// calling thread's messages; returns 1.
int waitPumping(std::int64_t amount, int unit = 0);

// The whole pixels a rectangle touches.
[[nodiscard]] Rect pixelBounds(const RectF& rect);

// The luminance (0..255) of a colour, 0.299 R + 0.587 G + 0.114 B.
[[nodiscard]] double luminance(Colour colour);

}  // namespace qm
