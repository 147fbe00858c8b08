// A window made with the platform layer alone: its own caption, a line of text and a button
// that counts its clicks. It shows the pattern the kit's controls follow: state in the
// window's object, painting into a back buffer clipped to the dirty rectangle, presenting that
// rectangle, capture while the button is held, and Alt+letter for the underlined hotkey.
//
// Each click prints "clicked N" on standard output. Escape or the close box ends the program.

#include <cstdio>
#include <optional>
#include <string>

#include "platform/painter.h"
#include "platform/surface.h"
#include "platform/text_layout.h"
#include "platform/window.h"

namespace qm {
namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 200;
constexpr int kCaptionHeight = 32;
// The close box spans x 324 to 352 and y 4 to 28, so it lies wholly inside the 32-pixel caption
// band.
const Rect kCloseBox{kWidth - 36, 4, 28, 24};
// The button spans x 115 to 245, centred on the 360-pixel width.
const Rect kButton{kWidth / 2 - 65, 120, 130, 44};
const Rect kCountText{16, 56, kWidth - 32, 40};

constexpr Colour kBackground = colourFromArgb(255, 236, 241, 247);
constexpr Colour kCaption = colourFromArgb(255, 70, 110, 160);
constexpr Colour kInk = colourFromArgb(255, 30, 30, 30);

enum class Part { none, caption, close, button };

class ExampleWindow {
  public:
    bool create() {
        WindowOptions options;
        options.title = "Quillmoor kit example";
        options.width = kWidth;
        options.height = kHeight;
        options.style = kStylePopup | kStyleMinimizeBox | kStyleSysMenu;
        options.className = "KitExample";
        // The procedure captures this, so the ExampleWindow must outlive its window. main relies
        // on that when it closes the display.
        options.proc = [this](WindowHandle w, MessageId m, WParam wp, LParam lp) {
            return handle(w, m, wp, lp);
        };
        // The back buffer covers the whole window, and every paint redraws into it before
        // presenting.
        back_ = Surface(kWidth, kHeight);
        const Font font{"微软雅黑", 13};
        // The title box is 300 wide and is drawn from x 12, so it ends at 312, before the close
        // box.
        title_ = TextLayout(options.title, font, {.lineAlignment = TextAlign::centre},
                            {kWidth - 60.0f, static_cast<float>(kCaptionHeight)});
        closeMark_ = TextLayout(
            "×", Font{"微软雅黑", 18},
            {.alignment = TextAlign::centre, .lineAlignment = TextAlign::centre},
            SizeF{static_cast<float>(kCloseBox.width), static_cast<float>(kCloseBox.height)});
        buttonText_ = TextLayout(
            "点我(&C)", Font{"微软雅黑", 14},
            {.alignment = TextAlign::centre,
             .lineAlignment = TextAlign::centre,
             .hotkeyPrefix = HotkeyPrefix::show},
            SizeF{static_cast<float>(kButton.width), static_cast<float>(kButton.height)});
        // The count text is built before the window exists so that the first paint already has it.
        updateCountText();
        window_ = createWindow(options);
        if (!window_) return false;
        // Rounding the window's region with 12-pixel corners clips the popup window to a rounded
        // shape.
        setWindowRegion(window_, RoundRegion{{0, 0, kWidth, kHeight}, 12, 12});
        showWindow(window_, ShowCommand::show);
        setForegroundWindow(window_);
        return true;
    }

  private:
    LResult handle(WindowHandle w, MessageId msg, WParam wp, LParam lp) {
        switch (msg) {
            case kMsgPaint:
                // lp carries the dirty rectangle, and paint redraws only within it.
                paint(unpackRect(lp));
                return 0;
            case kMsgMouseMove:
                // Every move re-tests the part under the pointer, and setHot ignores moves that
                // stay on the same part.
                setHot(partAt(unpackPoint(lp)));
                return 0;
            case kMsgMouseLeave:
                // The leave is ignored while a window holds the capture, so a held press keeps its
                // hot state until moves or the release change it.
                if (!captureWindow()) setHot(Part::none);
                return 0;
            case kMsgSetCursor:
                setWindowCursor(w, hot_ == Part::button ? SystemCursor::hand : SystemCursor::arrow);
                return 0;
            case kMsgLButtonDown:
                onPress(unpackPoint(lp));
                return 0;
            case kMsgLButtonUp:
                onRelease(unpackPoint(lp));
                return 0;
            case kMsgKeyDown:
                // Escape posts the close rather than acting at once, so it is handled after this
                // message returns, the same way the close box does it.
                if (wp == static_cast<WParam>(kVkEscape)) postMessage(w, kMsgClose, 0, 0);
                // Space and Return click without any press or capture.
                if (wp == static_cast<WParam>(kVkSpace) || wp == static_cast<WParam>(kVkReturn)) {
                    click();
                }
                return 0;
            case kMsgSysChar:
                // The underlined letter of the button's text.
                if (wp == 'c' || wp == 'C') click();
                return 0;
            case kMsgDestroy:
                // Quitting ends runMessageLoop in main.
                postQuitMessage(0);
                return 0;
            default:
                return defWindowProc(w, msg, wp, lp);
        }
    }

    static Part partAt(Point p) {
        // The order matters: the close box lies inside the caption band, so it must be tested
        // before the y < kCaptionHeight test or it would read as caption.
        if (kButton.contains(p)) return Part::button;
        if (kCloseBox.contains(p)) return Part::close;
        if (p.y < kCaptionHeight) return Part::caption;
        return Part::none;
    }

    void onPress(Point p) {
        const Part part = partAt(p);
        if (part == Part::caption) {
            // The window manager (or the layer, without one) moves the window from here.
            sendMessage(window_, kMsgNcLButtonDown, static_cast<WParam>(kHitCaption),
                        packPoint(clientToScreen(window_, p)));
            return;
        }
        // Presses on empty client area are dropped and take no capture.
        if (part == Part::none) return;
        pressed_ = part;
        // The capture makes sure the release reaches this window even when the pointer is let go
        // outside it.
        setCapture(window_);
        setHot(part);
        invalidateRect(window_, rectOf(part));
    }

    void onRelease(Point p) {
        // A release with no press of ours, such as one after a caption drag, does nothing.
        const Part was = pressed_;
        if (was == Part::none) return;
        // pressed_ is cleared before the invalidation, so the repaint shows the button raised
        // again.
        pressed_ = Part::none;
        releaseCapture();
        invalidateRect(window_, rectOf(was));
        // A press counts only when released over the part it began on.
        if (partAt(p) != was) return;
        if (was == Part::close) postMessage(window_, kMsgClose, 0, 0);
        if (was == Part::button) click();
    }

    void click() {
        // Each click prints and rebuilds the text. Only the count rectangle is repainted, and the
        // button's look is handled by the press and hot paths.
        ++clicks_;
        std::printf("clicked %d\n", clicks_);
        std::fflush(stdout);
        updateCountText();
        invalidateRect(window_, kCountText);
    }

    void setHot(Part part) {
        // The early return keeps moves within one part from repainting.
        if (part == hot_) return;
        // Both the old and the new part are repainted so that the highlight moves cleanly. Caption
        // and none have no rectangle and cause no repaint.
        if (auto r = rectOf(hot_)) invalidateRect(window_, r);
        hot_ = part;
        if (auto r = rectOf(hot_)) invalidateRect(window_, r);
    }

    static std::optional<Rect> rectOf(Part part) {
        switch (part) {
            case Part::button:
                return kButton;
            case Part::close:
                return kCloseBox;
            default:
                return std::nullopt;
        }
    }

    void updateCountText() {
        // With 3 clicks the text reads "已点击 3 次。 Clicks: 3".
        const std::string text = clicks_ == 0 ? "还没有点击。 No clicks yet."
                                              : "已点击 " + std::to_string(clicks_) +
                                                    " 次。 Clicks: " + std::to_string(clicks_);
        // The layout is rebuilt on each click. Ellipsis trimming keeps a long count inside the 328
        // by 40 box.
        countText_ = TextLayout(
            text, Font{"宋体", 14},
            {.alignment = TextAlign::centre,
             .lineAlignment = TextAlign::centre,
             .trimming = Trimming::ellipsisCharacter},
            SizeF{static_cast<float>(kCountText.width), static_cast<float>(kCountText.height)});
    }

    // Repaints everything that touches `dirty` into the back buffer, then shows that part.
    void paint(const Rect& dirty) {
        {
            // The painter lives only inside this block, so it is gone before the buffer is
            // presented.
            Painter p(back_);
            // The whole scene is drawn in back-to-front order, and the clip limits the changed
            // pixels to the dirty rectangle.
            p.clipRect(RectF(dirty));
            p.clear(kBackground);
            p.fillRect({0, 0, kWidth, kCaptionHeight}, kCaption);
            title_.draw(p, {12, 0}, colourFromArgb(255, 255, 255, 255));
            if (hot_ == Part::close) {
                p.fillRoundRect(RectF(kCloseBox), 4, colourFromArgb(255, 210, 60, 50));
            }
            closeMark_.draw(p, {static_cast<float>(kCloseBox.x), static_cast<float>(kCloseBox.y)},
                            colourFromArgb(255, 255, 255, 255));
            countText_.draw(p, {static_cast<float>(kCountText.x), static_cast<float>(kCountText.y)},
                            kInk);
            paintButton(p);
            // The border is drawn last so that nothing painted earlier covers it.
            p.strokeRoundRect({0, 0, kWidth, kHeight}, 6, colourFromArgb(255, 90, 100, 120));
        }
        // Only the dirty rectangle is copied to the window, and the rest of the screen keeps what
        // earlier presents put there.
        presentSurface(window_, back_, dirty);
    }

    void paintButton(Painter& p) const {
        const RectF r(kButton);
        // The button looks down only while it is both pressed and under the pointer, so dragging
        // off a held button shows it raised again.
        const bool down = pressed_ == Part::button && hot_ == Part::button;
        if (hot_ == Part::button) {
            p.drawGlow(r.inflated(-3), 4, r.inflated(1), 8, colourFromArgb(140, 90, 150, 230));
        }
        const RectF face = r.inflated(-3);
        const Colour top =
            down ? colourFromArgb(255, 150, 180, 220) : colourFromArgb(255, 250, 252, 255);
        const Colour bottom =
            down ? colourFromArgb(255, 190, 210, 240) : colourFromArgb(255, 205, 220, 240);
        p.fillGradient(face, top, bottom, GradientDirection::vertical, 4);
        p.strokeRoundRect(face, 4, colourFromArgb(255, 80, 110, 150));
        // The text moves down and right by one pixel while the button is down, to look pushed in.
        const float shift = down ? 1.0f : 0.0f;
        buttonText_.draw(p, {r.x + shift, r.y + shift}, kInk);
    }

    // The window handle is empty until create() succeeds.
    WindowHandle window_;
    Surface back_;
    TextLayout title_;
    TextLayout closeMark_;
    TextLayout buttonText_;
    TextLayout countText_;
    Part hot_ = Part::none;
    Part pressed_ = Part::none;
    int clicks_ = 0;
};

}  // namespace
}  // namespace qm

int main() {
    if (!qm::initPlatform()) {
        std::fputs("kit example: cannot open the X display (is DISPLAY set?)\n", stderr);
        return 1;
    }
    qm::ExampleWindow example;
    if (!example.create()) {
        std::fputs("kit example: the window could not be created\n", stderr);
        return 1;
    }
    // The exit code is the value given to postQuitMessage, which is 0 here.
    const int code = qm::runMessageLoop();
    // While the example object still lives: destroying its window calls into it.
    qm::closeThreadDisplay();
    return code;
}
