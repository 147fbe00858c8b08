/*
 * Makes a popup dialog window owned by `owner`, with a system menu and a close caption, and
 * attaches it to the UI host with the main background. `what` names the window in either failure
 * message.
 */
#include "app/window/dialog_window.h"

#include "ui/artwork.h"
#include "ui/kit.h"

namespace qm {

StatusOr<WindowHandle> openDialogWindow(WindowHandle owner, const std::string& title, int width,
                                        int height, UiHost& host, const std::string& what) {
    KitWindowOptions o;
    o.owner = owner;
    o.title = title;
    o.width = width;
    o.height = height;
    o.style = kStylePopup | kStyleSysMenu;
    const WindowHandle window = createKitWindow(o);
    // The host is not asked to attach when the kit made no window.
    if (!window) return Status(StatusCode::NotStarted, "the " + what + " window could not be made");
    if (!host.attach(window,
                     {.background = artwork::mainBackground(), .captionFlags = kCaptionClose})) {
        return Status(StatusCode::NotStarted, "the kit could not take the " + what + " window");
    }
    return window;
}

}  // namespace qm
