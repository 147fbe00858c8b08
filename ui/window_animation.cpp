// Show and close animations of a host. X has no per-window alpha without a compositing
// manager, and a window's visual cannot change after creation, so the steps are made of what
// every server has: the window's shape (wipes and zooms) and, when a compositor runs, the
// window's opacity (fades). Without a compositor a fade is a pause; never a black frame.

#include <algorithm>

#include "ui/host.h"

namespace qm {
namespace {

constexpr int kShowSteps = 10;
constexpr int kShowAlphaStep = 25;
constexpr int kFadeSteps = 15;
constexpr int kFadeAlphaStep = 17;
constexpr auto kFadePause = std::chrono::milliseconds(10);
constexpr int kZoomFadeSteps = 20;
constexpr int kZoomFadeAlphaStep = 12;
constexpr int kZoomSteps = 15;
constexpr int kWipeSteps = 15;
constexpr auto kWipePause = std::chrono::milliseconds(8);

void pause(std::chrono::milliseconds time) {
    if (const auto& clock = kit().animationPause) {
        clock(time);
        return;
    }
    waitPumping(time.count(), 0);
}

// The part of `full` shown at `fraction` (0..1) of a wipe or zoom.
Rect partShown(const Rect& full, int animation, double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int w = static_cast<int>(full.width * fraction + 0.5);
    const int h = static_cast<int>(full.height * fraction + 0.5);
    switch (animation) {
        case kAnimateWipeLeft:  // from the left edge rightwards
            return {full.x, full.y, w, full.height};
        case kAnimateWipeRight:  // from the right edge leftwards
            return {full.right() - w, full.y, w, full.height};
        case kAnimateWipeDown:  // from the top downwards
            return {full.x, full.y, full.width, h};
        case kAnimateWipeUp:  // from the bottom upwards
            return {full.x, full.bottom() - h, full.width, h};
        case kAnimateZoomCentre:
        case kAnimateZoomFade:
            return {full.x + (full.width - w) / 2, full.y + (full.height - h) / 2, w, h};
        default:
            return full;
    }
}

bool shapesOf(int animation) {
    return animation >= kAnimateWipeLeft && animation <= kAnimateZoomCentre;
}

}  // namespace

// The rounded rectangle an opaque host shows; a layered one shows all of itself.
static RoundRegion shownRegion(const UiHost& host, WindowHandle window) {
    const Point size = host.size();
    if (host.layered() || host.frameStyle() == 1) return {{0, 0, size.x, size.y}, 0, 0};
    const int inset = isMaximized(window) ? 5 : 6;
    const int corner = host.frameStyle() == 0 ? 0 : 5;
    return {{inset, inset, size.x - inset - 5, size.y - inset - 5}, corner, corner};
}

void UiHost::show(int animation, int durationMs) {
    if (!hwnd_ || !onHostThread()) return;
    presentRect();
    // Composed before the window maps: the animation shows the window, not an empty frame.
    redrawQueue_.process();
    if (animation == kAnimateNone) {
        showWindow(hwnd_, ShowCommand::showNormal);
        return;
    }
    refreshAlphaMode();
    const bool fades = compositorActive();
    // A layered host's shape belongs to its alpha: it only fades.
    const auto shapes = [this](int type) { return !layered() && shapesOf(type); };
    if (!fades && !shapes(animation)) {
        showWindow(hwnd_, ShowCommand::showNormal);
        return;
    }
    const RoundRegion full = shownRegion(*this, hwnd_);
    busy_ = true;
    if (fades) setWindowOpacity(hwnd_, 0);
    if (shapes(animation)) {
        setWindowRegion(hwnd_, RoundRegion{partShown(full.rect, animation, 0), full.cornerWidth,
                                           full.cornerHeight});
    }
    showWindow(hwnd_, ShowCommand::showNormal);
    const auto stepPause = std::chrono::milliseconds(std::max(durationMs, 0) / kShowSteps);
    for (int step = 1; step <= kShowSteps && hwnd_; ++step) {
        if (fades) {
            setWindowOpacity(hwnd_,
                             static_cast<std::uint8_t>(std::min(255, step * kShowAlphaStep)));
        }
        if (shapes(animation)) {
            const double fraction = static_cast<double>(step) / kShowSteps;
            setWindowRegion(hwnd_, RoundRegion{partShown(full.rect, animation, fraction),
                                               full.cornerWidth, full.cornerHeight});
        }
        pause(stepPause);
    }
    if (!hwnd_) return;  // closed meanwhile
    if (fades) setWindowOpacity(hwnd_, 255);
    busy_ = false;
    applyRegion();
    presentRect();
}

void UiHost::runCloseAnimation() {
    if (!hwnd_ || closeAnimation_ == kAnimateNone || !isWindowVisible(hwnd_)) return;
    refreshAlphaMode();
    const bool fades = compositorActive();
    const auto shapes = [this](int type) { return !layered() && shapesOf(type); };
    const RoundRegion full = shownRegion(*this, hwnd_);
    const int animation = closeAnimation_;
    busy_ = true;
    int steps = kWipeSteps;
    if (animation == kAnimateFade) steps = kFadeSteps;
    if (animation == kAnimateZoomFade) steps = kZoomFadeSteps;
    if (animation == kAnimateZoomCentre) steps = kZoomSteps;
    for (int step = 1; step <= steps; ++step) {
        std::chrono::milliseconds wait = kWipePause;
        int alpha = 255;
        double fraction = 1.0 - static_cast<double>(step) / steps;
        switch (animation) {
            case kAnimateFade:
                alpha = 255 - kFadeAlphaStep * step;
                wait = kFadePause;
                fraction = 1.0;
                break;
            case kAnimateZoomFade:
                alpha = 255 - kZoomFadeAlphaStep * step;
                wait = kFadePause;
                // The picture shrinks by a little over the second half (it cannot grow past
                // the window's own edges).
                fraction = step <= steps / 2 ? 1.0 : 1.0 - 0.05 * (step - steps / 2) / (steps / 2);
                break;
            case kAnimateZoomCentre:
                fraction = 1.0 - static_cast<double>(step) / 10.0;
                wait = std::chrono::milliseconds(std::max(13 - step, 1));
                break;
            default:
                break;
        }
        if (fades && alpha < 255) {
            setWindowOpacity(hwnd_, static_cast<std::uint8_t>(std::max(alpha, 0)));
        }
        if (shapes(animation) || (!layered() && animation == kAnimateZoomFade)) {
            setWindowRegion(hwnd_, RoundRegion{partShown(full.rect, animation, fraction),
                                               full.cornerWidth, full.cornerHeight});
        }
        pause(wait);
    }
    showWindow(hwnd_, ShowCommand::hide);
    if (fades) setWindowOpacity(hwnd_, 255);
    busy_ = false;
}

}  // namespace qm
