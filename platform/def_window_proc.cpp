// What a window does with a message its procedure leaves alone.

#include "platform/window_internal.h"

namespace qm {

using namespace detail;

namespace {

bool systemCommand(WindowHandle window, WParam command) {
    const WParam base = command & 0xFFF0;
    switch (base) {
        case kScMinimize:
            return showWindow(window, ShowCommand::minimize) || true;
        case kScMaximize:
            return showWindow(window, ShowCommand::showMaximized) || true;
        case kScRestore:
            return showWindow(window, ShowCommand::restore) || true;
        case kScClose:
            return postMessage(window, kMsgClose, 0, 0);
        case kScMove:
            return beginSystemDrag(window, kHitCaption);
        case kScSize: {
            // Edges 1..8 in the order left, right, top, top-left, top-right, bottom,
            // bottom-left, bottom-right map onto the hit codes from kHitLeft on.
            const int edge = static_cast<int>(command & 0xF);
            if (edge < 1 || edge > 8) return false;
            return beginSystemDrag(window, kHitLeft + edge - 1);
        }
        default:
            return false;
    }
}

std::u16string utf16Units(const std::string& text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        std::uint32_t cp = extra == 0 ? c : (c & (0x3Fu >> extra));
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < text.size(); ++k) {
            cp = (cp << 6) |
                 (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

LResult defWindowProc(WindowHandle window, MessageId msg, WParam w, LParam l) {
    switch (msg) {
        case kMsgClose:
            destroyWindow(window);
            return 0;
        case kMsgSetText: {
            const char* text = reinterpret_cast<const char*>(l);
            auto record = findWindow(window);
            if (!record || !text) return 0;
            {
                std::lock_guard lock(record->mutex);
                record->text = text;
            }
            xSetTitle(window, text);
            return 1;
        }
        case kMsgSetCursor:
            if (lowWord(l) == kHitClient) setWindowCursor(window, SystemCursor::arrow);
            return 0;
        case kMsgNcLButtonDown:
            if (w == static_cast<WParam>(kHitCaption)) beginSystemDrag(window, kHitCaption);
            if (w >= static_cast<WParam>(kHitLeft) && w <= static_cast<WParam>(kHitBottomRight)) {
                beginSystemDrag(window, static_cast<int>(w));
            }
            return 0;
        case kMsgSysCommand:
            systemCommand(window, w);
            return 0;
        case kMsgImeComposition:
            if (l & kImeResultString) {
                for (const char16_t unit : utf16Units(imeResultText(window))) {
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
