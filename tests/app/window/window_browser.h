#pragma once

// The browser the window starts on its DevTools port, as the window tests that start it see it.

#include <chrono>

#include "app/window/main_window.h"
#include "collect/browser_backend.h"
#include "tests/common/waiting.h"

namespace qm::test {

// True while a browser answers on the window's DevTools port.
inline bool windowBrowserAnswers() {
    BrowserCollectorBackend browser(MainWindow::kPort);
    return browser.refreshPageTargets();
}

// Closes that browser and waits (handling messages) until it is gone.
inline bool closeWindowBrowser() {
    BrowserCollectorBackend browser(MainWindow::kPort);
    browser.closeBrowser();
    return pumpUntil([] { return !windowBrowserAnswers(); }, std::chrono::seconds(20));
}

}  // namespace qm::test
