/*
 * Starts the kit, holds its process-wide globals, creates the kit's windows and turns picture
 * bytes into images for the display's scale. initKit must run before windows are attached: it
 * fills the globals kit() returns, loads the caption sprite and arranges a single hand-over of
 * attached windows to the accessibility bridge. Pictures go from bytes through loadImageFromBytes,
 * and loadPicture chooses between 1x and 2x bytes.
 */
#include "ui/kit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "support/message_pump.h"
#include "ui/artwork.h"
#include "ui/control_accessible.h"

namespace qm {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The program's icon in the sizes window managers ask for, decoded once for every thread.
std::span<const Surface> programIcons() {
    // A function-local static, built once on first call and shared by all later callers; sizes
    // whose bytes do not decode are skipped, so the list may be short or empty.
    static const std::vector<Surface> icons = [] {
        std::vector<Surface> out;
        for (const int size : {16, 32, 48, 64}) {
            const Image image = loadImageFromBytes(artwork::appIcon(size));
            if (image.empty()) continue;
            Surface icon(image.width(), image.height());
            icon.copyRect(image.frame(), image.frame().pixelBounds());
            out.push_back(std::move(icon));
        }
        return out;
    }();
    return icons;
}

}  // namespace

KitGlobals& kit() {
    static KitGlobals globals;
    return globals;
}

bool initKit() {
    if (!platformReady() && !initPlatform()) return false;
    KitGlobals& g = kit();
    g.defaultFont = Font{defaultFontFamily(), 12, kFontRegular};
    g.defaultCursor = SystemCursor::arrow;
    // The sprite is loaded only while still empty; later calls keep it but set the font and cursor
    // again.
    if (g.captionSprite.empty()) {
        Image sprite = loadKitPicture(artwork::captionSprite);
        if (!sprite.empty()) {
            g.captionSprite = Surface(sprite.width(), sprite.height(), sprite.frame().scale());
            g.captionSprite.copyRect(sprite.frame(), sprite.frame().pixelBounds());
        }
    }
    // The windows attached before the accessibility bridge starts are handed over then.
    static std::once_flag handOver;
    std::call_once(handOver, handOverWindowsWhenAccessibilityStarts);
    return true;
}

WindowHandle createKitWindow(const KitWindowOptions& options) {
    WindowOptions w;
    w.owner = options.owner;
    w.title = options.title;
    w.x = options.x;
    w.y = options.y;
    w.width = options.width;
    w.height = options.height;
    w.className = options.className;
    // Double clicks are always switched on, whatever style the caller passes.
    w.style = options.style | kStyleDoubleClicks;
    w.exStyle = options.exStyle;
    const WindowHandle window = createWindow(w);
    // Window managers never see override-redirect windows (menus, drop-downs).
    if (window && !(options.exStyle & kExOverrideRedirect)) setWindowIcons(window, programIcons());
    if (window && options.show) {
        showWindow(window, ShowCommand::show);
        updateWindow(window);
    }
    return window;
}

UiHost* hostOf(WindowHandle window) {
    return reinterpret_cast<UiHost*>(windowProperty(window, "Kit_Host"));
}

Image loadImageFromBytes(std::span<const std::uint8_t> bytes, bool prependSignature) {
    if (!prependSignature) return Image::fromBytes(bytes);
    // The signature bytes are copied in front of the given bytes in a new buffer.
    std::vector<std::uint8_t> whole(kPngSignature.begin(), kPngSignature.end());
    whole.insert(whole.end(), bytes.begin(), bytes.end());
    return Image::fromBytes(whole);
}

Image loadPicture(const PictureBytes& bytes) {
    // Above scale 1, or when there are no 1x bytes, the 2x bytes are tried first; at scale 2 with
    // 2x bytes that do not decode, the 1x picture is returned.
    if ((displayScale() > 1 || bytes.oneX.empty()) && !bytes.twoX.empty()) {
        Image picture = loadImageFromBytes(bytes.twoX);
        if (!picture.empty()) {
            picture.setScale(2);
            return picture;
        }
    }
    return loadImageFromBytes(bytes.oneX);
}

Image loadKitPicture(std::span<const std::uint8_t> (*sheet)(int scale)) {
    return loadPicture(PictureBytes(sheet));
}

int waitPumping(std::int64_t amount, int unit) {
    static constexpr std::array<std::int64_t, 4> kUnitMs = {1, 1000, 60000, 3600000};
    // An out-of-range unit is clamped to 0..3 and a negative amount to 0; amount 3 with unit 1
    // waits 3000 ms, and the condition never holds, so the wait runs the full time.
    const std::int64_t factor = kUnitMs[static_cast<std::size_t>(std::clamp(unit, 0, 3))];
    const auto total = std::chrono::milliseconds(std::max<std::int64_t>(amount, 0) * factor);
    waitPumping([] { return false; }, total, std::chrono::milliseconds(50));
    return 1;
}

Rect pixelBounds(const RectF& rect) {
    // Floors the top-left and ceils the bottom-right: x 1.5 with width 2 gives left 1, right 4,
    // width 3.
    if (rect.empty()) return {};
    const int left = static_cast<int>(std::floor(rect.x));
    const int top = static_cast<int>(std::floor(rect.y));
    const int right = static_cast<int>(std::ceil(rect.x + rect.width));
    const int bottom = static_cast<int>(std::ceil(rect.y + rect.height));
    return {left, top, right - left, bottom - top};
}

double luminance(Colour colour) {
    // Takes the low three bytes as R, G and B from high to low, matching the 0xAARRGGBB layout of
    // colourFromBgr.
    const double r = (colour >> 16) & 0xFF;
    const double g = (colour >> 8) & 0xFF;
    const double b = colour & 0xFF;
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

}  // namespace qm
