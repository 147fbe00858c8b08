#include "platform/tooltip.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "platform/surface.h"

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

    // Lays the text out and paints it; the window takes the text's size.
    void render() {
        cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(probe);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Sans 9");
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_width(layout, (maxWidth - 2 * kPadding) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        cairo_destroy(cr);
        cairo_surface_destroy(probe);

        if (surface.resize(width + 2 * kPadding + 2, height + 2 * kPadding + 2)) {
            cairo_surface_t* target = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(surface.pixels()), CAIRO_FORMAT_ARGB32,
                surface.width(), surface.height(), surface.stride());
            cairo_t* paint = cairo_create(target);
            cairo_set_source_rgb(paint, 0.46, 0.46, 0.46);
            cairo_paint(paint);
            cairo_rectangle(paint, 1, 1, surface.width() - 2, surface.height() - 2);
            cairo_set_source_rgb(paint, 1.0, 1.0, 0.94);
            cairo_fill(paint);
            cairo_set_source_rgb(paint, 0.1, 0.1, 0.1);
            cairo_move_to(paint, kPadding + 1, kPadding + 1);
            pango_cairo_update_layout(paint, layout);
            pango_cairo_show_layout(paint, layout);
            cairo_destroy(paint);
            cairo_surface_flush(target);
            cairo_surface_destroy(target);
        }
        g_object_unref(layout);
    }

    void show() {
        if (text.empty() || !window) return;
        render();
        if (surface.empty()) return;
        const Point cursor = cursorPosition();
        const Rect area = workArea();
        Rect r{cursor.x, cursor.y + kCursorGap, surface.width(), surface.height()};
        // Kept on screen: flipped above the cursor at the bottom, pushed left at the right.
        if (r.bottom() > area.bottom()) r.y = cursor.y - r.height - 4;
        r.x = std::clamp(r.x, area.x, std::max(area.x, area.right() - r.width));
        moveWindow(window, r);
        showWindow(window, ShowCommand::showNa);
        setTopMost(window, true);
        shown = true;
        invalidateRect(window);
    }

    void hide() {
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
    state_->delay = std::max(delay, std::chrono::milliseconds(1));
}

void Tooltip::setMaxWidth(int pixels) {
    state_->maxWidth = std::max(pixels, 2 * kPadding + 8);
}

void Tooltip::relayMouse(MessageId msg, LParam lParam) {
    State& s = *state_;
    const bool inside = s.tool.contains(unpackPoint(lParam));
    if (msg == kMsgMouseMove && inside && !s.text.empty()) {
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
