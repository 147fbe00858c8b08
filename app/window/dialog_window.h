#pragma once

// The window of one of the main window's dialogs: a popup owned by the main window, with its
// background and a close button, taken by the dialog's kit host.

#include <string>

#include "platform/window.h"
#include "support/status.h"
#include "ui/host.h"

namespace qm {

// Makes the window and attaches `host` to it; `what` names the dialog in a failure.
[[nodiscard]] StatusOr<WindowHandle> openDialogWindow(WindowHandle owner, const std::string& title,
                                                      int width, int height, UiHost& host,
                                                      const std::string& what);

}  // namespace qm
