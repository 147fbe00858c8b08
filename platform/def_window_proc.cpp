// What a window does with a message its procedure leaves alone.

#include "platform/window_internal.h"
#include "support/text_codec.h"

namespace qm {

using namespace detail;

namespace {

bool systemCommand(WindowHandle window, WParam command) {
    // The low four bits carry extra data, such as the edge of a size command, so they are masked
    // off to pick the command.
    const WParam base = command & 0xFFF0;
    switch (base) {
        case kScMinimize:
            // Minimize, maximize and restore count as handled whatever showWindow returns.
            return showWindow(window, ShowCommand::minimize) || true;
        case kScMaximize:
            return showWindow(window, ShowCommand::showMaximized) || true;
        case kScRestore:
            return showWindow(window, ShowCommand::restore) || true;
        case kScClose:
            // Close is posted, not done directly, so it arrives through the queue as kMsgClose.
            return postMessage(window, kMsgClose, 0, 0);
        case kScMove:
            return beginSystemDrag(window, kHitCaption);
        case kScSize: {
            // Edges 1..8 in the order left, right, top, top-left, top-right, bottom,
            // bottom-left, bottom-right map onto the hit codes from kHitLeft on.
            const int edge = static_cast<int>(command & 0xF);
            // For example, kScSize | 3 gives edge 3 and hit code kHitLeft + 2 (top). 0 and 9 to 15
            // name no edge.
            if (edge < 1 || edge > 8) return false;
            return beginSystemDrag(window, kHitLeft + edge - 1);
        }
        default:
            return false;
    }
}

}  // namespace

LResult defWindowProc(WindowHandle window, MessageId msg, WParam w, LParam l) {
    switch (msg) {
        case kMsgClose:
            destroyWindow(window);
            return 0;
        case kMsgSetText: {
            // l carries a pointer to nul-terminated text.
            const char* text = reinterpret_cast<const char*>(l);
            auto record = findWindow(window);
            if (!record || !text) return 0;
            {
                // The stored text is updated under the record's lock before the X title changes.
                std::lock_guard lock(record->mutex);
                record->text = text;
            }
            xSetTitle(window, text);
            return 1;
        }
        case kMsgSetCursor:
            // Only the client area gets the arrow; other hit codes keep whatever cursor is set.
            if (lowWord(l) == kHitClient) setWindowCursor(window, SystemCursor::arrow);
            return 0;
        case kMsgNcLButtonDown:
            if (w == static_cast<WParam>(kHitCaption)) beginSystemDrag(window, kHitCaption);
            // A press on the caption or on any edge or corner hit code starts the system's move or
            // resize drag.
            if (w >= static_cast<WParam>(kHitLeft) && w <= static_cast<WParam>(kHitBottomRight)) {
                beginSystemDrag(window, static_cast<int>(w));
            }
            return 0;
        case kMsgSysCommand:
            systemCommand(window, w);
            return 0;
        case kMsgImeComposition:
            if (l & kImeResultString) {
                // Each UTF-16 unit goes out as its own kMsgImeChar, which becomes kMsgChar below.
                // A character outside the basic plane therefore arrives as two messages.
                for (const char16_t unit : TextCodec::utf8ToUtf16(imeResultText(window))) {
                    sendMessage(window, kMsgImeChar, unit, 1);
                }
            }
            return 0;
        case kMsgImeChar:
            sendMessage(window, kMsgChar, w, l);
            return 0;
        default:
            return 0;
    }
}

}  // namespace qm
