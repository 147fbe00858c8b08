#pragma once

// messageBox: the kit's modal message box. A small kit window with a title, an optional icon,
// the word-wrapped message and a row of buttons, in the look of the window that owns it. It
// runs its own modal loop on the calling thread until a button is chosen or the box is closed
// and returns the code of the button. The box is transient for its owner and centred on it
// (in the work area without one), above other programs only when the owner is, and never
// taller than the work area: a longer message scrolls inside it.
//
//   if (messageBox(window, "删除这些关键词？", {.buttons = kBoxYesNo, .icon = kBoxQuestion})
//       == kBoxCodeYes) { ... }
//
// Threads: any thread. Called from a worker, the box belongs to that thread (which gets its
// own display connection), so the windows of the other threads stay responsive meanwhile.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "ui/kit.h"

namespace qm {

// Button sets; each lists its captions from right to left with their codes.
enum MessageBoxButtons : int {
    kBoxOk = 0,                // "确认" 0
    kBoxOkCancel = 1,          // "取消" 1, "确认" 0
    kBoxAbortRetryIgnore = 2,  // "忽略" 4, "重试" 3, "放弃" 2
    kBoxYesNoCancel = 3,       // "取消" 1, "否(&N)" 6, "是(&Y)" 5
    kBoxYesNo = 4,             // "否(&N)" 6, "是(&Y)" 5
    kBoxRetryCancel = 5,       // "取消" 1, "重试" 3
};

// Codes: closing the box without a button (Esc, the close button) gives kBoxCodeCancel.
enum MessageBoxCode : int {
    kBoxCodeOk = 0,
    kBoxCodeCancel = 1,
    kBoxCodeAbort = 2,
    kBoxCodeRetry = 3,
    kBoxCodeIgnore = 4,
    kBoxCodeYes = 5,
    kBoxCodeNo = 6,
};

enum MessageBoxIcon : int {
    kBoxNoIcon = 0,
    kBoxError = 16,
    kBoxQuestion = 32,
    kBoxWarning = 48,
    kBoxInformation = 64,
    kBoxSuccess = 128,
};

struct MessageBoxOptions {
    int buttons = kBoxOk;
    std::string title = "提示：";
    int icon = kBoxNoIcon;
    // Runs with (box, width, height) after the layout, before the box is shown.
    std::function<void(WindowHandle, int width, int height)> created{};
    bool silent = false;       // no bell for an icon
    bool forceBeep = false;    // the bell even when silent
    int captionFlags = 2 | 4;  // title and close button
    // Captions in place of the set's (rightmost first); the codes stay the set's.
    std::vector<std::string> customCaptions{};
    int defaultButton = 1;  // 1: the rightmost button takes the focus
    // A background picture of the box's own (and its 2x); none: the owner's look (or a plain
    // one).
    PictureBytes background{};
    int pictureMode = 0;
    int showAnimation = 0;
    std::optional<int> closeAnimation{};
    bool useBoxButtons = false;  // the box's own buttons (70 x 26) instead of push buttons
};

// The box's default size and the geometry its layout starts from.
inline constexpr int kBoxWidth = 320;
inline constexpr int kBoxHeight = 150;

// Shows the box and returns the chosen code; kBoxCodeCancel when the box could not be made.
int messageBox(WindowHandle owner, std::string_view text, const MessageBoxOptions& options = {});

}  // namespace qm
