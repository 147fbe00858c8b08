/*
 * Draws one caption-area button as a cell cut from the kit's caption sprite and turns its clicks
 * into window commands. create stores the id, starts in state 0 and records whether the window is
 * maximised. Mouse enter, leave, press and release move the state between 0, 1 and 2, and each
 * real change repaints. spriteCell derives the cell from the id, the state and the maximised look,
 * so painting, describeFields and the accessible name all follow the same two fields. onMoveDone
 * rechecks the maximised state and repaints only when it changed.
 */
#include "ui/caption_button.h"

#include "json/json.h"
#include "ui/host.h"

namespace qm {
namespace {

constexpr int kCellTop = 2;
constexpr int kCellHeight = 19;
constexpr int kCloseCellWidth = 39;
constexpr int kCellWidth = 28;
constexpr int kFrameMs = 60;

// The x of the normal cell of an id; hover and pressed follow at +29 and +58 (+40, +80 for
// the close button).
int normalCellX(int id, bool maximized) {
    // Ids not listed here, the menu button among them, fall to the default cell.
    switch (id) {
        case kCaptionClose:
            return 0;
        case kCaptionMaximize:
            return maximized ? 207 : 120;
        case kCaptionMinimize:
            return 294;
        case kCaptionButton32:
            return 381;
        case kCaptionButton64:
            return 468;
        case kCaptionButton128:
            return 555;
        default:
            return 642;
    }
}

}  // namespace

bool UiCaptionButton::create(UiParent parent, const RectF& rect, int id) {
    id_ = id;
    state_ = 0;
    ControlOptions options;
    options.focusable = false;
    options.animationInterval = kFrameMs;
    options.animationFrames = 0;
    const bool ok = createControl(parent, rect, kKindCaptionButton, options);
    // The maximised look can only be read once the control has a window handle, so it is taken
    // after a successful createControl.
    if (ok) maximizedLook_ = isMaximized(hwnd());
    return ok;
}

Rect UiCaptionButton::spriteCell() const {
    // Worked example: the close button pressed is x = 0 + 40 * 2 = 80, 39 wide; maximise hovered
    // on a restored window is x = 120 + 29 = 149, 28 wide.
    const int step = id_ == kCaptionClose ? 40 : 29;
    const int width = id_ == kCaptionClose ? kCloseCellWidth : kCellWidth;
    return {normalCellX(id_, maximizedLook_) + step * state_, kCellTop, width, kCellHeight};
}

void UiCaptionButton::onPaint(Painter& painter) {
    const Surface& sprite = kit().captionSprite;
    // With no sprite loaded nothing is drawn, and the button stays blank.
    if (sprite.empty()) return;
    // Cells run from row 2 for 19 rows, one more than the 20-row sprite has: the last row of
    // the button stays empty.
    const Rect cell = intersectRects(spriteCell(), sprite.bounds());
    // The destination takes the clipped cell's own size, so the cell is copied 1:1 to the button's
    // top-left and is not stretched to the control's rect.
    painter.drawImage(sprite, cell,
                      RectF{0, 0, static_cast<float>(cell.width), static_cast<float>(cell.height)},
                      Interpolation::nearest);
}

void UiCaptionButton::setState(int state) {
    // Setting the state it already has skips the repaint.
    if (state == state_) return;
    state_ = state;
    update();
}

LResult UiCaptionButton::onMouse(MessageId msg, Point at, WParam keys) {
    (void)at, (void)keys;
    if (msg == kMsgLButtonDown) setState(2);
    // A release goes back to hover, not normal, because the pointer is still over the button.
    if (msg == kMsgLButtonUp) setState(1);
    return 0;
}

void UiCaptionButton::onMouseEnter() {
    setState(1);
}

void UiCaptionButton::onMouseLeave() {
    setState(0);
}

void UiCaptionButton::onClick() {
    const WindowHandle window = hwnd();
    switch (id_) {
        case kCaptionClose:
            postMessage(window, kMsgClose, 0, 0);
            break;
        case kCaptionMaximize:
            // Restore or maximise is chosen from the window's state at click time, not from
            // maximizedLook_.
            postMessage(window, kMsgSysCommand, isMaximized(window) ? kScRestore : kScMaximize, 0);
            break;
        case kCaptionMinimize:
            // An already minimised window gets no second minimise command.
            if (!isMinimized(window)) postMessage(window, kMsgSysCommand, kScMinimize, 0);
            break;
        default:
            break;  // the host's click hook tells the application
    }
}

void UiCaptionButton::onMoveDone() {
    const bool maximized = isMaximized(hwnd());
    // Unchanged state: no repaint.
    if (maximized == maximizedLook_) return;
    maximizedLook_ = maximized;
    update();
}

std::string UiCaptionButton::describeText() const {
    // No text of its own; readers get the button's name from accessibleNameOf.
    return {};
}

std::string UiCaptionButton::accessibleNameOf() const {
    switch (id_) {
        case kCaptionClose:
            return "关闭";
        case kCaptionMaximize:
            // The maximise button's name follows maximizedLook_, so it matches the cell being
            // drawn.
            return maximizedLook_ ? "还原" : "最大化";
        case kCaptionMinimize:
            return "最小化";
        case kCaptionMenu:
            return "菜单";
        default:
            return "按钮";
    }
}

void UiCaptionButton::describeFields(JsonWriter& writer) const {
    writer.key("id");
    writer.writeInt(id_);
    writer.key("cell");
    // Only the cell's x is written; it already reflects the id, the state and the maximised look.
    writer.writeInt(spriteCell().x);
}

}  // namespace qm
