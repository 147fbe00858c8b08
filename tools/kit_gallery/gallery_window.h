#pragma once

// The window every gallery page opens.

#include "platform/window.h"
#include "ui/artwork.h"
#include "ui/host.h"

namespace qm {

// A window of the given size at (40, 40) with `host` attached over the main window's
// background picture and the given caption flags; null when either step fails.
inline WindowHandle openGalleryWindow(UiHost& host, int width, int height, int captionFlags) {
    KitWindowOptions o;
    o.title = "Quillmoor kit gallery";
    o.width = width;
    o.height = height;
    o.x = 40;
    o.y = 40;
    const WindowHandle window = createKitWindow(o);
    if (!window) return window;
    if (!host.attach(window, {.background = artwork::mainBackground(),
                              .pictureMode = 1,
                              .captionFlags = captionFlags})) {
        return WindowHandle{};
    }
    return window;
}

}  // namespace qm
