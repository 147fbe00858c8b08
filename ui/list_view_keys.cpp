// The selection keys of UiListView that desktop lists share: Ctrl+A, Ctrl+Space and
// type-ahead find.

#include <algorithm>

#include "support/text_codec.h"
#include "ui/control_accessible.h"
#include "ui/list_view.h"

namespace qm {
namespace {

// Characters typed within this time of each other make one search text.
constexpr std::chrono::milliseconds kTypeAheadPause{1000};

char16_t folded(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Whether `text` starts with `prefix`, Latin letters without regard to case (CJK text, which
// has no case, compares as it is).
bool startsWithFolded(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char16_t a, char16_t b) { return folded(a) == folded(b); });
}

}  // namespace

LResult UiListView::onSelectionKey(MessageId msg, WParam key, LParam data) {
    const bool control = (data & kKeyControlDown) != 0;
    if (msg == kMsgKeyDown && control && key == 'A') {
        selectAllRows();
        return 0;
    }
    if (msg == kMsgKeyDown && control && key == static_cast<WParam>(kVkSpace)) {
        // Toggles the current row in a multi-selection, as a Ctrl+click on it does.
        if (multiSelect_ && selectedRow()) selectAt(selectedRow(), kMkControl);
        return 0;
    }
    if (msg == kMsgChar && !control) {
        const auto unit = static_cast<char16_t>(key);
        // Control characters (Enter, Tab, Esc, Backspace) are keys, not search text; a space
        // searches only after other characters (alone it is the space key).
        if (unit < 0x20 || unit == 0x7F || (unit == u' ' && typed_.empty())) return -1;
        findTyped(unit);
        return 0;
    }
    return -1;
}

void UiListView::selectAllRows() {
    const int count = rowCount();
    if (count == 0) return;
    if (!multiSelect_) return;
    {
        std::lock_guard lock(mutex_);
        if (current_ == 0) current_ = 1;
        for (int row = 1; row <= count; ++row) {
            if (row != current_) selected_.insert(row);
        }
    }
    announceSelection(*this);
    update();
}

void UiListView::findTyped(char16_t unit) {
    const auto now = std::chrono::steady_clock::now();
    if (now - typedAt_ > kTypeAheadPause) typed_.clear();
    typedAt_ = now;
    // The same letter again steps to the next row that starts with it.
    const bool repeat = typed_.size() == 1 && typed_[0] == unit;
    if (!repeat) typed_ += unit;
    const int count = rowCount();
    if (count == 0) return;
    const int current = selectedRow();
    // A longer text may still match the current row; a new one starts after it.
    const int first = (typed_.size() > 1 && current) ? current : current + 1;
    const int columns = std::max(1, columnCount());
    for (int step = 0; step < count; ++step) {
        const int row = (first - 1 + step) % count + 1;
        for (int column = 1; column <= columns; ++column) {
            if (!startsWithFolded(TextCodec::utf8ToUtf16(cellText(row, column)), typed_)) continue;
            selectAt(row, 0);
            ensureVisibleNow(row);
            return;
        }
    }
}

}  // namespace qm
