#pragma once

// A kit window for control tests: a window of the kit class with a host attached (no caption
// controls, a known background colour), and helpers that drive it through the window's own
// dispatch or through the X server.

#include <string>

#include "tests/ui/kit_fixture.h"
#include "ui/control.h"
#include "ui/host.h"

namespace qm::test {

// A plain grey-blue, so the buttons' tint and the labels' contrast are known.
inline constexpr Colour kTestBackground = 0xFF6080A0u;

struct HostedWindow {
    explicit HostedWindow(int width = 320, int height = 200, Point at = {100, 100}) {
        KitWindowOptions o;
        o.title = "control test";
        o.width = width;
        o.height = height;
        o.x = at.x;
        o.y = at.y;
        o.show = true;
        window = createKitWindow(o);
        attached = host.attach(window, {.captionFlags = 0, .backgroundColour = kTestBackground});
        // Timers move only when a test ticks them.
        host.setManualTimers(true);
        settle();
    }
    ~HostedWindow() {
        host.detach();
        destroyWindow(window);
    }
    HostedWindow(const HostedWindow&) = delete;
    HostedWindow& operator=(const HostedWindow&) = delete;

    // A mouse message through the window's dispatch, as the platform would deliver it.
    LResult mouse(MessageId msg, Point at, WParam keys = 0) {
        return sendMessage(window, msg, keys, packPoint(at));
    }
    // A tick of a control's timer slot, as the platform would deliver it.
    LResult tick(const UiControl& control, int slot = 0) {
        return sendMessage(window, kMsgTimer, control.timerId(slot), 0);
    }
    // Steps a control's change animation to its end.
    void finishAnimation(const UiControl& control) {
        constexpr int kAnimationSlot = 7;
        settle();
        for (int i = 0; i < 100 && control.animating(); ++i) tick(control, kAnimationSlot);
        settle();  // the last frame's recompose
    }
    JsonDocument tree() { return describeHost(host); }

    WindowHandle window;
    UiHost host;
    bool attached = false;
};

// The straight colour a premultiplied pixel shows over nothing, and channel distance.
inline bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int x = static_cast<int>((a >> shift) & 0xFF);
        const int y = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(x - y) > tolerance) return false;
    }
    return true;
}

}  // namespace qm::test
