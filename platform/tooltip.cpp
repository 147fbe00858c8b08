/*
 * Shows one text in a borderless popup near the cursor once the cursor has rested in a tool
 * rectangle. Tooltip owns a shared State, and the popup's procedure holds it only weakly, so
 * messages that arrive after the State is gone go to defWindowProc. relayMouse arms the show
 * timer, and the timer message calls show(). show() renders the text into a Surface, sizes and
 * places the window from it, and paint messages present that surface. Any other mouse message, or
 * an empty text, hides the popup and stops the timer.
 */
#include "platform/tooltip.h"

#include <algorithm>
#include <cmath>

#include "platform/painter.h"
#include "platform/surface.h"
#include "platform/text_layout.h"

namespace qm {

namespace {
constexpr std::uintptr_t kShowTimer = 1;
constexpr int kPadding = 4;
constexpr int kCursorGap = 20;  // below the cursor, clear of its arrow
}  // namespace

struct Tooltip::State {
    WindowHandle owner;
    WindowHandle window;
    Rect tool;
    std::string text;
    std::chrono::milliseconds delay{500};
    int maxWidth = 1024;
    bool shown = false;
    Surface surface;

    // Lays the text out and paints it; the window takes the text's size. The kit's text
    // layer draws it, so Chinese tips get the same simplified-Chinese font as the controls.
    void render() {
        // The wrap width leaves room for padding and a 1-pixel border on both sides, so maxWidth
        // 1024 gives 1024 - 8 - 2 = 1014.
        const float wrapWidth = static_cast<float>(maxWidth - 2 * kPadding - 2);
        const TextLayout layout(text, Font{"微软雅黑", 12}, {.wordWrap = true},
                                SizeF{wrapWidth, 0});
        const SizeF size = layout.size();
        const int width = static_cast<int>(std::ceil(size.width));
        const int height = static_cast<int>(std::ceil(size.height));
        // The surface is the text size plus padding and border, so a 100×14 text makes a 110×24
        // surface.
        surface = Surface(width + 2 * kPadding + 2, height + 2 * kPadding + 2, displayScale());
        if (surface.empty()) return;
        Painter p(surface);
        const auto w = static_cast<float>(surface.width());
        const auto h = static_cast<float>(surface.height());
        p.fillRect({0, 0, w, h}, colourFromArgb(255, 118, 118, 118));
        p.fillRect({1, 1, w - 2, h - 2}, colourFromArgb(255, 255, 255, 240));
        layout.draw(p, {kPadding + 1.0f, kPadding + 1.0f}, colourFromArgb(255, 26, 26, 26));
    }

    void show() {
        // Nothing happens when there is no text or window creation failed.
        if (text.empty() || !window) return;
        render();
        if (surface.empty()) return;
        const Point cursor = cursorPosition();
        const Rect area = workArea();
        Rect r{cursor.x, cursor.y + kCursorGap, surface.width(), surface.height()};
        // Kept on screen: flipped above the cursor at the bottom, pushed left at the right.
        if (r.bottom() > area.bottom()) r.y = cursor.y - r.height - 4;
        // The std::max pins a tip wider than the work area to its left edge.
        r.x = std::clamp(r.x, area.x, std::max(area.x, area.right() - r.width));
        moveWindow(window, r);
        showWindow(window, ShowCommand::showNa);
        setTopMost(window, true);
        shown = true;
        invalidateRect(window);
    }

    void hide() {
        // The timer is killed even when hidden, so a pending delay cannot show the tip afterwards.
        killTimer(window, kShowTimer);
        if (shown) showWindow(window, ShowCommand::hide);
        shown = false;
    }
};

Tooltip::Tooltip(WindowHandle owner) : state_(std::make_shared<State>()) {
    state_->owner = owner;
    WindowOptions options;
    options.owner = owner;
    options.title = "tooltip";
    options.width = 1;
    options.height = 1;
    options.style = kStylePopup;
    options.exStyle = kExTopMost | kExToolWindow | kExNoActivate | kExOverrideRedirect;
    std::weak_ptr<State> weak = state_;
    options.proc = [weak](WindowHandle w, MessageId msg, WParam wp, LParam lp) -> LResult {
        auto state = weak.lock();
        if (state && msg == kMsgTimer && wp == kShowTimer) {
            // Timers repeat every interval, so this one is killed before showing to make it
            // one-shot.
            killTimer(w, kShowTimer);
            state->show();
            return 0;
        }
        if (state && msg == kMsgPaint) {
            presentSurface(w, state->surface, unpackRect(lp));
            return 0;
        }
        return defWindowProc(w, msg, wp, lp);
    };
    state_->window = createWindow(options);
}

Tooltip::~Tooltip() {
    destroyWindow(state_->window);
}

void Tooltip::setTool(const Rect& rect, std::string text) {
    state_->tool = rect;
    state_->text = std::move(text);
    if (state_->text.empty()) state_->hide();
}

void Tooltip::setDelay(std::chrono::milliseconds delay) {
    // The delay is at least 1 ms.
    state_->delay = std::max(delay, std::chrono::milliseconds(1));
}

void Tooltip::setMaxWidth(int pixels) {
    // The floor of 16 keeps the wrap width in render() at 6 or more.
    state_->maxWidth = std::max(pixels, 2 * kPadding + 8);
}

void Tooltip::relayMouse(MessageId msg, LParam lParam) {
    State& s = *state_;
    const bool inside = s.tool.contains(unpackPoint(lParam));
    if (msg == kMsgMouseMove && inside && !s.text.empty()) {
        // Setting an existing timer id restarts it, so each move inside the tool pushes the show
        // back by the full delay.
        if (!s.shown) setTimer(s.window, kShowTimer, s.delay);
        return;
    }
    s.hide();
}

void Tooltip::hide() {
    state_->hide();
}

bool Tooltip::visible() const {
    return state_->shown;
}

WindowHandle Tooltip::window() const {
    return state_->window;
}

}  // namespace qm
