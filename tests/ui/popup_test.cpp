// Popup windows of the kit: per-pixel alpha with a compositing manager, a shape without one
// (never black corners or shadow boxes), and closing on a click elsewhere or Esc.

#include <gtest/gtest.h>

#include "tests/ui/kit_fixture.h"
#include "ui/host.h"
#include "ui/input_routing.h"

namespace qm {
namespace {

using namespace test;

// The environment is registered while statics are set up, so it exists before any test runs, and
// Google Test owns the object from then on.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

constexpr Colour kBody = 0xFFE8E8F0u;
// The popup spans 150..350 by 150..300, inside the underlay's 100..500 by 100..400, so every pixel
// around it has white beneath.
constexpr Rect kPopupAt{150, 150, 200, 150};

// An opaque white window under the popup, so that whatever shows through is known.
struct Underlay {
    Underlay() {
        WindowOptions o;
        o.x = 100;
        o.y = 100;
        o.width = 400;
        o.height = 300;
        o.style = kStylePopup | kStyleVisible;
        // Each paint copies the white surface into the damaged rectangle that arrives packed in
        // the message's LParam.
        o.proc = [this](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
            if (m == kMsgPaint) {
                presentSurface(w, white, unpackRect(lp));
                return 0;
            }
            return defWindowProc(w, m, wp, lp);
        };
        // The surface is filled before the window exists, so the first paint already shows white.
        white.fill(0xFFFFFFFFu);
        window = createWindow(o);
        pumpUntil([this] { return isWindowVisible(window); });
    }
    ~Underlay() { destroyWindow(window); }
    Surface white{400, 300};
    WindowHandle window;
};

// A drop-down-like popup: a light body with a soft shadow around it, drawn by the hook.
struct Popup {
    Popup() {
        KitWindowOptions o;
        o.x = kPopupAt.x;
        o.y = kPopupAt.y;
        o.width = kPopupAt.width;
        o.height = kPopupAt.height;
        o.style = kStylePopup;
        // The popup takes no activation, so the underlay keeps focus while the grab decides what
        // closes it.
        o.exStyle = kExLayered | kExOverrideRedirect | kExTopMost | kExNoActivate;
        window = createKitWindow(o);
        // Eight rings go from the edge inward: the radius shrinks from 8 to 4.5 and the alpha
        // rises as 6 + 8i, from 6 to 62. The body is inset by 8, so pixel (0, 0) lies outside the
        // outer ring's rounded corner.
        host.setBackgroundPaintHook([](WindowHandle, Painter& p, int w, int h) {
            for (int i = 0; i < 8; ++i) {
                const float d = static_cast<float>(i);
                p.strokeRoundRect({d, d, w - 2 * d, h - 2 * d}, 8 - d * 0.5f,
                                  colourFromArgb(static_cast<std::uint8_t>(6 + 8 * i), 0, 0, 0));
            }
            p.fillRoundRect({8, 8, w - 16.0f, h - 16.0f}, 4, kBody);
        });
        EXPECT_TRUE(host.attach(window, {.captionFlags = 0, .alpha = 255, .frameStyle = 1}));
        // The grab result is kept because the click test asserts it before clicking.
        grabbed = beginPopup(host, kPopupDropDown);
        showWindow(window, ShowCommand::showNa);
        pumpUntil([this] { return isWindowVisible(window); });
        // Presenting and then waiting 200 ms lets the server or compositor reach the screen before
        // the capture.
        host.presentRect();
        pumpFor(200ms);
    }
    ~Popup() {
        // Destroying happens only if the window still exists, because a click elsewhere or Esc may
        // already have removed it.
        if (isWindow(window)) destroyWindow(window);
    }
    WindowHandle window;
    UiHost host;
    bool grabbed = false;
};

// Counts near-black pixels.
int blackPixels(const Surface& shot) {
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const std::uint32_t p = shot.pixel(x, y);
            // A pixel counts as black only when red, green and blue are all below 60; alpha is
            // ignored. The darkest ring, alpha 62 over white, blends to about 193, so only an
            // unblended dark edge is counted.
            if (((p >> 16) & 0xFF) < 60 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60) ++count;
        }
    }
    return count;
}

void expectCleanEdges(const char* mode) {
    SCOPED_TRACE(mode);
    Underlay under;
    Popup popup;
    // The capture covers only the popup, so (100, 75) is its centre inside the body, and (0, 0) is
    // its corner.
    const Surface shot = screenArea(kPopupAt);
    ASSERT_FALSE(shot.empty());
    // The optional screenshot crops 300 x 250 from (100, 100), which covers the popup and part of
    // the underlay. The mode's first letter picks the file name.
    if (const char* dir = std::getenv("QM_SHOT_DIR")) {
        runTool(
            {"import", "-window", "root", "-crop", "300x250+100+100",
             std::string(dir) + "/popup_" + (mode[0] == 'n' ? "plain" : "composited") + ".png"});
    }
    EXPECT_EQ(blackPixels(shot), 0);
    EXPECT_EQ(shot.pixel(100, 75) & 0xFFFFFF, kBody & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu) << "a corner shows what is beneath";
}

TEST(PopupTest, LayeredPopupWithoutACompositorIsShapedWithoutBlackEdges) {
    // The test requires that no compositor runs; the compositor test stops its own before it ends.
    ASSERT_FALSE(compositorActive());
    expectCleanEdges("no compositor");
}

TEST(PopupTest, LayeredPopupWithACompositorBlendsItsShadow) {
    const pid_t manager = startServerProcess({"xcompmgr"});
    ASSERT_GT(manager, 0);
    ASSERT_TRUE(pumpUntil([] { return compositorActive(); }, 10s));
    expectCleanEdges("xcompmgr");
    {
        Underlay under;
        Popup popup;
        // With a compositor present, the host must not fall back to a shape for its alpha.
        EXPECT_FALSE(popup.host.alphaByShape());
    }
    ::kill(manager, SIGTERM);
    ::waitpid(manager, nullptr, 0);
    // This waits until the compositor is gone, so later tests again see none.
    pumpUntil([] { return !compositorActive(); });
}

TEST(PopupTest, AClickElsewhereOrEscClosesTheDropDown) {
    Underlay under;
    {
        Popup popup;
        ASSERT_TRUE(popup.grabbed);
        EXPECT_EQ(inputGrabWindow(), popup.window);
        // (600, 500) lies outside both the popup and the underlay, which ends at (500, 400).
        xdotoolFrom({600, 500}, {"click", "1"});
        EXPECT_TRUE(pumpUntil([&] { return !isWindow(popup.window); }));
        EXPECT_FALSE(inputGrabWindow());
    }
    {
        Popup popup;
        xdotool({"key", "Escape"});
        EXPECT_TRUE(pumpUntil([&] { return !isWindow(popup.window); }));
    }
    {
        Popup popup;
        // This point is the popup's centre, (250, 225) on the screen.
        const Point inside = {kPopupAt.x + 100, kPopupAt.y + 75};
        xdotoolFrom({inside.x, inside.y}, {"click", "1"});
        pumpFor(200ms);
        EXPECT_TRUE(isWindow(popup.window)) << "a click inside keeps it open";
    }
}

}  // namespace
}  // namespace qm
