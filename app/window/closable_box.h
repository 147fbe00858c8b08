#pragma once

#include <mutex>

#include "platform/window.h"

namespace qm {

// A message box shown on a thread of its own that the UI thread may close: the verification
// box closes by itself once the page passes.
struct ClosableBox {
    std::mutex mutex;
    WindowHandle handle;
    bool open = false;
    bool closeAsked = false;

    // Marks the box open; false when one is open already (it stands for the new block too).
    bool claim() {
        std::lock_guard lock(mutex);
        if (open) return false;
        open = true;
        return true;
    }

    // The box's window exists: kept for `close`, and closed at once when that came first.
    void created(WindowHandle box) {
        bool closeNow = false;
        {
            std::lock_guard lock(mutex);
            handle = box;
            closeNow = closeAsked;
        }
        if (closeNow) postMessage(box, kMsgClose, 0, 0);
    }

    // The box is gone; true when the run closed it rather than the user answering it.
    bool closedByRun() {
        std::lock_guard lock(mutex);
        const bool byRun = closeAsked;
        open = false;
        closeAsked = false;
        handle = {};
        return byRun;
    }

    // Asks an open box to close; true when one was open.
    bool close() {
        WindowHandle box;
        {
            std::lock_guard lock(mutex);
            if (!open) return false;
            closeAsked = true;
            box = handle;
        }
        if (box) postMessage(box, kMsgClose, 0, 0);
        return true;
    }
};

}  // namespace qm
