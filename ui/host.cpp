/*
 * Binds the kit to one native window by replacing its window procedure, then turns each window
 * message into work for the kit's controls: input goes to the input router, timers and selection
 * reads go to the control that asked for them, and painting shows a back buffer. The host keeps a
 * background surface (picture, colour, frame and border) that is copied into the back buffer on
 * each resize or option change. It also draws the caption's icon, title and buttons, and keeps the
 * top-level control list that hit testing walks. Other threads reach the host only through a
 * locked work queue, which a posted message drains on the host thread. attach must succeed before
 * any of this runs, and detach undoes it in a fixed order.
 */
#include "ui/host.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "json/json.h"
#include "ui/artwork.h"
#include "ui/caption_button.h"
#include "ui/control.h"
#include "ui/control_accessible.h"
#include "ui/input_routing.h"
#include "ui/label.h"
#include "ui/picture.h"

namespace qm {
namespace {

constexpr int kCaptionRight = 12;
constexpr int kCaptionTop = 7;
constexpr int kCaptionButtonHeight = 19;
constexpr int kCloseButtonWidth = 39;
constexpr int kCaptionButtonWidth = 28;
constexpr Colour kDefaultBackground = 0xFFF0F0F0u;
// Background pixels at least this opaque stay in an alpha-shaped window.
constexpr std::uint8_t kAlphaShapeThreshold = 128;
constexpr Point kIconAt{11, 11};
constexpr int kIconSize = 16;
constexpr float kTitleAfterIcon = 28;
constexpr float kTitleAlone = 11;
constexpr float kTitleTop = 10;
constexpr float kTitleHeight = 20;

// The average colour of a picture's visible pixels (straight alpha, opaque).
Colour averageColour(const Surface& picture) {
    // Only the colour channels are summed, and each pixel's alpha is added to weight. For one
    // pixel of alpha 128 with a red byte of 128, the red result is 128 * 255 / 128 = 255.
    double r = 0, g = 0, b = 0, weight = 0;
    for (int y = 0; y < picture.pixelHeight(); ++y) {
        const std::uint32_t* row = picture.row(y);
        for (int x = 0; x < picture.pixelWidth(); ++x) {
            const std::uint32_t p = row[x];
            const double a = (p >> 24) & 0xFF;
            if (a == 0) continue;
            // Premultiplied sums divided by the summed alpha give the straight average.
            r += (p >> 16) & 0xFF;
            g += (p >> 8) & 0xFF;
            b += p & 0xFF;
            weight += a;
        }
    }
    // A fully transparent or empty picture has no weight, so the window keeps the default grey.
    if (weight <= 0) return kDefaultBackground;
    const auto channel = [weight](double sum) {
        return static_cast<std::uint8_t>(std::clamp(sum * 255.0 / weight, 0.0, 255.0));
    };
    return colourFromArgb(255, channel(r), channel(g), channel(b));
}

}  // namespace

namespace detail {

// Both helpers return false when there is no host. Otherwise they report whether the host queued
// or ran the work.
bool postToHost(UiHost* host, UiControl* owner, std::function<void()> fn) {
    return host && host->post(owner, std::move(fn));
}

bool callOnHostThread(UiHost* host, UiControl* owner, std::function<void()> fn) {
    return host && host->call(owner, std::move(fn));
}

}  // namespace detail

// The redraw queue and the input router both hold the host by reference, so they live exactly as
// long as it does.
UiHost::UiHost() : redrawQueue_(*this), input_(std::make_unique<InputRouter>(*this)) {}

UiHost::~UiHost() {
    // detach is run only from the host thread, and only while a window is still attached.
    if (hwnd_ && onHostThread()) detach();
    if (accessible_) accessible_->markDefunct();
}

// ---- attach and detach ----

bool UiHost::attach(WindowHandle window, const AttachOptions& options) {
    // Refuses a dead window, a window of another thread, a window another host already holds, and
    // a second attach of this host.
    if (!isWindow(window) || !isOwnedByThisThread(window) || hostOf(window) || hwnd_) return false;
    thread_.store(std::this_thread::get_id());
    hwnd_ = window;
    alpha_ = options.alpha;
    // Per-pixel alpha needs a window made with a 32-bit visual; others stay opaque.
    if (alpha_ != -1 && !(windowExStyle(window) & kExLayered)) alpha_ = -1;
    frameStyle_ = options.frameStyle;
    dragByBackground_ = true;
    margins_ = options.margins;
    pictureMode_ = options.pictureMode;
    std::uint32_t style = windowStyle(window);
    resizable_ = (style & kStyleSizingBorder) != 0;

    // With no flags given, or with kCaptionFromStyle in them, the caption takes the icon, title
    // and close button, plus minimize and maximize where the window style has those boxes.
    // Explicit nonzero flags are used as given. Both paths add the system menu.
    int flags = options.captionFlags.value_or(kCaptionFromStyle);
    if (!options.captionFlags || (flags & kCaptionFromStyle)) {
        style |= kStyleSysMenu;
        flags |= kCaptionIcon | kCaptionTitle | kCaptionClose;
        if (style & kStyleMaximizeBox) flags |= kCaptionMaximize;
        if (style & kStyleMinimizeBox) flags |= kCaptionMinimize;
        flags &= ~kCaptionFromStyle;
    } else if (flags != 0) {
        style |= kStyleSysMenu;
    }
    // kCaptionAttached is always set. This is why the min-max code masks it out when it asks
    // whether any caption part is shown.
    flags |= kCaptionAttached;
    captionFlags_ = flags;
    // Removes the style's minimize and maximize boxes when the caption has no button for them, so
    // the system does not offer them either.
    if (!(flags & kCaptionMinimize)) style &= ~kStyleMinimizeBox;
    if (!(flags & kCaptionMaximize)) style &= ~kStyleMaximizeBox;
    setWindowStyle(window, style);
    // hostOf() checks this property, and it is what refuses a second host for the same window.
    setWindowProperty(window, "Kit_Host", reinterpret_cast<std::intptr_t>(this));

    const Rect client = clientRect(window);
    size_ = {client.width, client.height};
    createBuffers();
    input_->reset();
    {
        // Once workWindow_ is set under the lock, other threads can post work. Before that, post
        // and call return false.
        std::lock_guard lock(workMutex_);
        workWindow_ = window;
    }
    oldWindowProc_ = setWindowProc(window, [this](WindowHandle, MessageId m, WParam w, LParam l) {
        return windowProc(m, w, l);
    });

    // The alpha mode has to be known before the caption and background are painted, because
    // applyRegion and showBackBuffer depend on it.
    refreshAlphaMode();
    // busy_ makes present return early and drops kKitMoveDone messages while the caption controls
    // are created one by one.
    busy_ = true;
    layoutCaption();
    busy_ = false;
    setBackground(options.background, options.backgroundColour);
    // A layered window has no paint message to show its first frame, so it is shown here.
    if (layered()) presentRect();
    tooltip_ = std::make_unique<Tooltip>(window);
    tooltip_->setMaxWidth(1024);
    // Windows made before the bridge started are handed over when it starts.
    rememberHostWindow(window);
    // When the accessibility bridge is already running, the window is handed over now. Otherwise
    // the bridge takes it up later through rememberHostWindow.
    if (accessibilityActive()) handOverToAccessibility();
    return true;
}

void UiHost::detach() {
    if (!hwnd_ || !onHostThread()) return;
    busy_ = true;
    const WindowHandle window = hwnd_;
    {
        std::lock_guard lock(workMutex_);
        workWindow_ = {};
    }
    // The old procedure is put back only if the window still exists. During kMsgDestroy it does.
    if (isWindow(window)) setWindowProc(window, oldWindowProc_);
    oldWindowProc_ = {};
    forgetHostWindow(window);
    // Before the controls go, so that their going is no news to a reader.
    if (accessible_) {
        accessible_->markDefunct();
        if (accessibleHandedOver_) removeAccessibleWindow(accessible_);
        accessible_.reset();
    }
    accessibleHandedOver_ = false;
    redrawQueue_.clear();
    // Destroys from the last control down. When a control's destroy leaves it in the list, it is
    // unlinked here, so the loop always moves on.
    while (lastControl_) {
        UiControl* c = lastControl_;
        c->destroy();
        if (lastControl_ == c) unlinkTopLevel(c);
    }
    captionButtons_.clear();
    iconPicture_.reset();
    titleLabel_.reset();
    if (isWindow(window)) setWindowRegion(window, std::nullopt);
    tooltip_.reset();
    if (captureWindow() == window) releaseCapture();
    for (const auto& t : timers_) killTimer(window, t.id);
    timers_.clear();
    input_->reset();
    backPainter_.reset();
    back_ = Surface();
    background_ = Surface();
    mnemonics_.clear();
    removeWindowProperty(window, "Kit_Host");
    {
        std::lock_guard lock(workMutex_);
        work_.clear();
        workPosted_ = false;
    }
    hwnd_ = {};
    busy_ = false;
}

// ---- the window procedure ----

LResult UiHost::windowProc(MessageId msg, WParam w, LParam l) {
    // The handle is copied, because a hook or kMsgDestroy can clear hwnd_ while this call is still
    // using it.
    const WindowHandle window = hwnd_;
    // The nodes' work is the kit's own: no hook sees it.
    if (msg == kKitAccessibleTask) {
        (*reinterpret_cast<const std::function<void()>*>(l))();
        return 1;
    }
    if (messageHook_) {
        // A copy: the hook may replace itself.
        const MessageHook hook = messageHook_;
        // A hook return of -1 means not handled. If the hook detached the host, nothing else may
        // run.
        const LResult r = hook(window, msg, w, l);
        if (r != -1) return r;
        if (!hwnd_) return 0;
    }
    const auto callOld = [&](MessageId m, WParam wp, LParam lp) {
        // The old procedure is read on each call, because detach resets it.
        const WindowProc old = oldWindowProc_;
        return old ? callWindowProc(old, window, m, wp, lp) : defWindowProc(window, m, wp, lp);
    };
    switch (msg) {
        case kKitDeliver:
            runQueuedWork(w == kDeliverWhole);
            return 0;
        case kKitRedrawRect:
            // Clears the posted flag before processing, so invalidations made while painting post
            // a new message instead of being lost.
            redrawQueue_.posted_ = false;
            redrawQueue_.process();
            return 0;
        case kKitPresent:
            present();
            return 0;
        case kKitSetFocus:
            setFocusTo(reinterpret_cast<UiControl*>(l));
            return 0;
        case kKitRegisterMnemonic:
            registerMnemonic(reinterpret_cast<UiControl*>(w), static_cast<char32_t>(l));
            return 0;
        case kKitMoveDone:
            // Returns early while busy_, because attach and detach move controls in bulk and
            // repaint them as a whole.
            if (busy_) return 0;
            if (auto* c = reinterpret_cast<UiControl*>(w)) controlMoved(c, c->oldRect_);
            return 1;
        case kMsgPaint:
            // The back buffer is always complete: showing it is enough, also while a show or
            // close animation runs (the window's shape or opacity does the animating).
            showBackBuffer(unpackRect(l));
            return 0;
        case kMsgSetCursor:
            setWindowCursor(window, input_->currentCursor());
            return 1;
        case kMsgGetMinMaxInfo: {
            auto* info = reinterpret_cast<MinMaxInfo*>(l);
            if (!info) return 0;
            const Rect area = workArea();
            // The maximized size is the work area plus 14 pixels, placed 7 pixels to the left of
            // and above it, so 7 pixels overhang on each side.
            info->maxSize = {area.width + 14, area.height + 14};
            info->maxPosition = {area.x - 7, area.y - 7};
            const bool caption = (captionFlags_ & ~kCaptionAttached) != 0;
            const int buttons = static_cast<int>(captionButtons_.size());
            const bool close = (captionFlags_ & kCaptionClose) != 0;
            // With a caption of close, maximize and minimize, the minimum width is 28 * 3 + 11 +
            // 35 + 1 = 131 and the minimum height is 38. With no caption parts the minimum is 21
            // by 20.
            info->minTrackSize = {caption ? 28 * buttons + (close ? 11 : 0) + 35 + 1 : 21,
                                  caption ? 38 : 20};
            return 0;
        }
        case kMsgSize:
            onSize(w, lowWord(l), highWord(l));
            return callOld(msg, w, l);
        case kMsgSetText: {
            const LResult r = callOld(msg, w, l);
            // The title label mirrors the window text only after the old procedure has stored the
            // new text.
            if (titleLabel_ && titleLabel_->created()) titleLabel_->setText(windowText(window));
            return r;
        }
        case kMsgKeyDown:
            return input_->onKeyDown(msg, w, l);
        case kMsgSysChar:
            return input_->onSysChar(msg, w, l);
        case kMsgSysKeyDown: {
            const LResult r = input_->onKeyDown(msg, w, l);
            // Unhandled system keys reach the old procedure, so the system's own Alt shortcuts
            // keep working.
            return r != -1 ? r : callOld(msg, w, l);
        }
        case kMsgKeyUp:
        case kMsgChar:
        case kMsgSysKeyUp:
        case kMsgImeComposition:
        case kMsgImeChar:
        case kMsgCommand: {
            // Key-up, character, input-method and command messages go to the focused control
            // first. Its result of -1 passes them on to the old procedure.
            if (UiControl* focus = focused()) {
                const LResult r = focus->deliver(msg, w, l);
                if (r != -1) return r;
            }
            return callOld(msg, w, l);
        }
        case kMsgSelectionText: {
            // Taken even when no control waits for it any more, so that it is not kept.
            std::string text = takeSelectionText(hwnd_, static_cast<std::uint64_t>(w));
            const auto it = std::find_if(selectionReads_.begin(), selectionReads_.end(),
                                         [w](const auto& e) { return e.request == w; });
            if (it == selectionReads_.end()) return 0;
            UiControl* control = it->control;
            selectionReads_.erase(it);
            control->onSelectionText(std::move(text));
            return 0;
        }
        case kMsgTimer: {
            const auto it = std::find_if(timers_.begin(), timers_.end(),
                                         [w](const TimerEntry& t) { return t.id == w; });
            // Only timers that a control started are handled here. Other timer ids go to the old
            // procedure.
            if (it != timers_.end()) {
                it->control->timerFired(it->slot);
                return 0;
            }
            return callOld(msg, w, l);
        }
        case kMsgLButtonDown:
        case kMsgRButtonDown:
        case kMsgMButtonDown:
        case kMsgLButtonDblClk:
            // A press on this window while another one's popup is open closes that popup.
            if (const WindowHandle popup = popupToCloseFor(window)) {
                // That first press is used up: it only closes the popup and does not reach any
                // control.
                postMessage(popup, kMsgClose, 0, 0);
                return 0;
            }
            if (msg == kMsgLButtonDblClk) {
                // A double click is passed as a plain press with kDoubleClickMark in wParam, so
                // the router has a single press path.
                return input_->onMouse(kMsgLButtonDown, kDoubleClickMark, l);
            }
            return input_->onMouse(msg, w, l);
        case kMsgMouseLeave:
            return input_->onMouse(msg, w, l);
        case kMsgMouseWheel:
        case kMsgMouseHWheel: {
            const LResult r = input_->onWheel(msg, w, l);
            return r != -1 ? r : callOld(msg, w, l);
        }
        case kMsgActivate:
            // Any activation state other than kActivateInactive counts as active, including
            // activation by click.
            input_->onActivate(w != kActivateInactive);
            if (accessible_) accessibleWindowActivated(accessible_, w != kActivateInactive);
            return callOld(msg, w, l);
        case kMsgClose:
            runCloseAnimation();
            return callOld(msg, w, l);
        case kMsgDestroy: {
            // The old procedure is saved before detach clears it, so the destroy message still
            // reaches it.
            const WindowProc old = oldWindowProc_;
            detach();
            return old ? callWindowProc(old, window, msg, w, l) : defWindowProc(window, msg, w, l);
        }
        default:
            break;
    }
    // Mouse messages without a case of their own, such as moves and button releases, still go to
    // the input router.
    if (msg >= kMsgMouseFirst && msg <= kMsgMouseLast) return input_->onMouse(msg, w, l);
    return callOld(msg, w, l);
}

// ---- options and background ----

void UiHost::setFrameStyle(int style) {
    // An unchanged style is ignored, which avoids a full repaint of the background.
    if (style == frameStyle_) return;
    frameStyle_ = style;
    if (hwnd_) paintBackground();
}

void UiHost::setMargins(const Margins& margins) {
    margins_ = margins;
    if (hwnd_) paintBackground();
}

void UiHost::setBackground(PictureBytes bytes, std::optional<Colour> colour,
                           std::optional<int> pictureMode) {
    // A picture that fails to load leaves the previous picture and its bytes in place. The 1x and
    // 2x bytes are kept only together with a picture that loaded.
    if (!hwnd_ || !onHostThread()) return;
    if (!bytes.empty()) {
        Image picture = loadPicture(bytes);
        if (!picture.empty()) {
            backgroundImage_ = std::move(picture);
            backgroundBytes_.assign(bytes.oneX.begin(), bytes.oneX.end());
            backgroundBytes2x_.assign(bytes.twoX.begin(), bytes.twoX.end());
        }
    }
    if (pictureMode) pictureMode_ = *pictureMode;
    // An explicit colour sticks for good. Until one is given, each call derives the colour again
    // from the current picture's average, or uses the default grey.
    if (colour) {
        backgroundColour_ = *colour;
        backgroundColourGiven_ = true;
    } else if (!backgroundColourGiven_) {
        backgroundColour_ =
            backgroundImage_.empty() ? kDefaultBackground : averageColour(backgroundImage_.frame());
    }
    paintBackground();
}

void UiHost::createBuffers() {
    // The painter holds the back surface, so it is released before the surface is replaced and is
    // rebuilt on the new one.
    backPainter_.reset();
    // Each side is at least 1 pixel, so a zero-sized client area still has valid surfaces.
    back_ = Surface(std::max(size_.x, 1), std::max(size_.y, 1), displayScale());
    background_ = Surface(back_.width(), back_.height(), back_.scale());
    backPainter_ = std::make_unique<Painter>(back_);
}

void UiHost::paintBackground() {
    const int w = background_.width();
    const int h = background_.height();
    {
        Painter p(background_);
        p.clear();
        // The frame sits 5 pixels inside each edge. A 200 by 100 window gives an inner rect of {5,
        // 5, 190, 90}.
        const RectF inner{5, 5, static_cast<float>(w - 10), static_cast<float>(h - 10)};
        const Surface& picture = backgroundImage_.frame();
        // Frame style 1 draws the picture over the whole surface, stretched as a nine-grid when
        // margins are set, and draws no border. The hook still paints on top.
        if (frameStyle_ == 1) {
            if (!picture.empty()) {
                if (margins_.empty()) {
                    p.drawImage(picture, PointF{0, 0});
                } else {
                    p.drawNineGrid(picture, picture.bounds(), margins_,
                                   RectF{0, 0, static_cast<float>(w), static_cast<float>(h)},
                                   Interpolation::bilinear);
                }
            }
            if (backgroundPaintHook_) backgroundPaintHook_(hwnd_, p, w, h);
        } else {
            {
                PainterSave save(p);
                p.clipRoundRect(inner.inflated(-1), 2);
                if (!picture.empty()) {
                    // The colour fills behind the picture at full opacity. Mode 1 stretches the
                    // picture into the frame, mode 2 centres it, and any other mode pins it to the
                    // frame's top-left.
                    p.clear(withAlpha(backgroundColour_, 255));
                    switch (pictureMode_) {
                        case 1:
                            p.drawImage(picture, inner, Interpolation::highQuality);
                            break;
                        case 2:
                            p.drawImage(picture,
                                        PointF{inner.x + (inner.width - picture.width()) / 2,
                                               inner.y + (inner.height - picture.height()) / 2});
                            break;
                        default:
                            p.drawImage(picture, PointF{inner.x, inner.y});
                            break;
                    }
                } else {
                    // Without a picture, a layered window uses alpha_ clamped to 0 to 255 as the
                    // fill opacity. Other windows are filled opaque.
                    const int a = layered() ? std::clamp(alpha_, 0, 255) : 255;
                    p.clear(withAlpha(backgroundColour_, static_cast<std::uint8_t>(a)));
                }
                if (backgroundPaintHook_) backgroundPaintHook_(hwnd_, p, w, h);
            }
            // Style 0 draws square corners. The other styles round the dark outer line by 7 and
            // the light inner line by 6.
            const float radiusOuter = frameStyle_ == 0 ? 0.0f : 7.0f;
            const float radiusInner = frameStyle_ == 0 ? 0.0f : 6.0f;
            p.strokeRoundRect(inner.inflated(-1), radiusOuter,
                              colourFromArgb(204, 0x60, 0x60, 0x60));
            p.strokeRoundRect(inner.inflated(-2), radiusInner, colourFromArgb(102, 255, 255, 255));
        }
    }
    // The finished background replaces the whole back buffer. The full invalidate then lets the
    // controls paint themselves over it again.
    applyRegion();
    back_.copyRect(background_, background_.pixelBounds());
    invalidate();
}

void UiHost::setAlphaShape(bool on) {
    alphaShape_ = on;
    if (hwnd_) {
        applyRegion();
        present();
    }
}

void UiHost::applyRegion() {
    // Shaped layered windows cut their outline at the next present. Emptying the stored spans
    // makes that present call setWindowShape.
    if (layered() && (alphaShape_ || alphaByShape_)) {
        shapeSpans_.clear();  // the next present cuts the window to its frame
        return;
    }
    if (layered() || frameStyle_ == 1) {
        setWindowRegion(hwnd_, std::nullopt);
        return;
    }
    // For a 300 by 200 window that is not maximized, the region is built from 6, 6, 289 and 189,
    // with corners of 5. Frame style 0 gives square corners.
    const int inset = isMaximized(hwnd_) ? 5 : 6;
    const int corner = frameStyle_ == 0 ? 0 : 5;
    setWindowRegion(
        hwnd_,
        RoundRegion{{inset, inset, size_.x - inset - 5, size_.y - inset - 5}, corner, corner});
}

void UiHost::onSize(WParam type, int width, int height) {
    // Minimize messages and repeats of the current size are ignored, so the buffers are rebuilt
    // only for a real new size.
    if (type == kSizeMinimized || !hwnd_) return;
    if (width == size_.x && height == size_.y) return;
    size_ = {width, height};
    // The resize hook sees the new size before the buffers, the caption and the background are
    // rebuilt.
    if (resizeHook_) resizeHook_(hwnd_, width, height);
    createBuffers();
    layoutCaption();
    paintBackground();
}

// ---- painting ----

void UiHost::invalidate(std::optional<Rect> rect, int mode) {
    // From another thread, the request is queued with no owner, so dropQueuedWork never removes
    // it.
    if (!onHostThread()) {
        post(nullptr, [this, rect, mode] { invalidate(rect, mode); });
        return;
    }
    if (!hwnd_) return;
    const Rect whole{0, 0, size_.x, size_.y};
    // The rect is clipped to the client area. When nothing is left, nothing is queued.
    const Rect r = rect ? intersectRects(*rect, whole) : whole;
    if (r.empty()) return;
    redrawQueue_.invalidate(r, mode);
}

void UiHost::presentRect(std::optional<Rect> rect) {
    if (!hwnd_ || !onHostThread()) return;
    const Rect whole{0, 0, size_.x, size_.y};
    const Rect r = rect ? intersectRects(*rect, whole) : whole;
    if (r.empty()) return;
    // Mode 1 is used here. Layered windows get no paint message, so they are shown at once.
    redrawQueue_.invalidate(r, 1);
    if (layered()) present();
}

void UiHost::present(std::optional<Rect> rect) {
    if (busy_) return;
    showBackBuffer(rect);
}

void UiHost::showBackBuffer(std::optional<Rect> rect) {
    if (!hwnd_) return;
    // In shape mode the whole frame is always presented. For a layered window any rect is ignored,
    // because the whole surface is shown.
    if (layered() && (alphaShape_ || alphaByShape_)) {
        presentShaped(back_);
        return;
    }
    presentSurface(hwnd_, back_, layered() ? std::nullopt : rect);
}

void UiHost::refreshAlphaMode() {
    // Shape mode is used only for a layered window when no compositor is running, because only a
    // compositor blends per-pixel alpha.
    const bool byShape = layered() && !compositorActive();
    if (byShape == alphaByShape_) return;
    alphaByShape_ = byShape;
    shapeSpans_.clear();
    // Leaving shape mode removes the window region that the cut had set.
    if (!byShape && hwnd_) setWindowRegion(hwnd_, std::nullopt);
}

void UiHost::presentShaped(const Surface& frame) {
    // Without a compositor the server shows the colour bytes as they are: pixels of little
    // alpha are cut away by the shape, the others are shown at full strength.
    if (shapedBuffer_.pixelWidth() != frame.pixelWidth() ||
        shapedBuffer_.pixelHeight() != frame.pixelHeight()) {
        // The conversion buffer is reused while the frame's pixel size stays the same.
        shapedBuffer_ = Surface(frame.width(), frame.height(), frame.scale());
    }
    std::vector<Rect> spans;
    const int width = frame.pixelWidth();
    for (int y = 0; y < frame.pixelHeight(); ++y) {
        const std::uint32_t* in = frame.row(y);
        std::uint32_t* out = shapedBuffer_.row(y);
        int start = -1;
        // The extra pass at x == width closes a span that runs to the row's end. Row alphas 0,
        // 200, 255, 50 give one span starting at x 1 with length 2.
        for (int x = 0; x <= width; ++x) {
            const bool shown = x < width && (in[x] >> 24) >= kAlphaShapeThreshold;
            // A shown pixel is turned to straight colour with alpha forced to 255. A cut pixel
            // becomes 0.
            if (x < width) out[x] = shown ? (unpremultiply(in[x]) | 0xFF000000u) : 0;
            if (shown && start < 0) start = x;
            if (!shown && start >= 0) {
                spans.push_back({start, y, x - start, 1});
                start = -1;
            }
        }
    }
    // The window shape is set again only when the shown spans changed since the last present.
    if (spans != shapeSpans_) {
        setWindowShape(hwnd_, frame, kAlphaShapeThreshold);
        shapeSpans_ = std::move(spans);
    }
    presentSurface(hwnd_, shapedBuffer_);
}

// ---- caption ----

void UiHost::layoutCaption() {
    // Each layout destroys and recreates all caption controls, so it can follow any size or flag
    // change.
    for (auto& b : captionButtons_) b->destroy();
    captionButtons_.clear();
    if (iconPicture_) iconPicture_->destroy();
    if (titleLabel_) titleLabel_->destroy();
    if (captionFlags_ & kCaptionIcon) {
        if (!iconPicture_) iconPicture_ = std::make_unique<UiPicture>();
        (void)iconPicture_->create(hwnd_, kIconAt.x, kIconAt.y, kIconSize, kIconSize,
                                   {artwork::appIcon(kIconSize), artwork::appIcon(2 * kIconSize)});
        // The caption's icon and title repeat what the window's own node says.
        iconPicture_->setAccessibleHidden(true);
    }
    // Finds the left end of the button row first, so the title can stop there. The close button is
    // 39 wide and each other button is 28.
    int buttonsLeft = size_.x - kCaptionRight;
    for (int bit : {kCaptionClose, kCaptionMaximize, kCaptionMinimize, kCaptionButton32,
                    kCaptionButton64, kCaptionButton128, kCaptionMenu}) {
        if (captionFlags_ & bit) {
            buttonsLeft -= bit == kCaptionClose ? kCloseButtonWidth : kCaptionButtonWidth;
        }
    }
    if (captionFlags_ & kCaptionTitle) {
        if (!titleLabel_) titleLabel_ = std::make_unique<UiLabel>();
        const float x = (captionFlags_ & kCaptionIcon) ? kTitleAfterIcon : kTitleAlone;
        LabelOptions options;
        options.textColour = colourFromBgr(0xFFFFFF, 250);
        (void)titleLabel_->create(hwnd_, x, kTitleTop, std::max(0.0f, buttonsLeft - x),
                                  kTitleHeight, windowText(hwnd_), options);
        titleLabel_->setAccessibleHidden(true);
    }
    int x = size_.x - kCaptionRight;
    for (int bit : {kCaptionClose, kCaptionMaximize, kCaptionMinimize, kCaptionButton32,
                    kCaptionButton64, kCaptionButton128, kCaptionMenu}) {
        if (!(captionFlags_ & bit)) continue;
        const int width = bit == kCaptionClose ? kCloseButtonWidth : kCaptionButtonWidth;
        x -= width;
        auto button = std::make_unique<UiCaptionButton>();
        // Buttons are placed from the right in the order listed. A button whose create fails is
        // left out, and the next one takes the space it would have used.
        if (button->create(hwnd_, RectF(Rect{x, kCaptionTop, width, kCaptionButtonHeight}), bit)) {
            captionButtons_.push_back(std::move(button));
        }
    }
}

// ---- controls ----

void UiHost::linkTopLevel(UiControl* control) {
    control->parent_ = nullptr;
    // New controls go at the end of the list. hitIn walks from the end, so the newest control is
    // hit first.
    control->previousSibling_ = lastControl_;
    control->nextSibling_ = nullptr;
    if (lastControl_) {
        lastControl_->nextSibling_ = control;
    } else {
        firstControl_ = control;
    }
    lastControl_ = control;
}

void UiHost::unlinkTopLevel(UiControl* control) {
    // Only the host's first and last pointers are updated here. The neighbours' sibling links are
    // not touched.
    if (firstControl_ == control) firstControl_ = control->nextSibling_;
    if (lastControl_ == control) lastControl_ = control->previousSibling_;
}

void UiHost::forgetControl(UiControl* control) {
    // Removes every reference the host holds to the control, so input, a pending selection read or
    // a timer cannot reach it after it is gone.
    input_->forget(control);
    unregisterMnemonic(control);
    std::erase_if(selectionReads_, [&](const auto& e) { return e.control == control; });
    std::erase_if(timers_, [&](const TimerEntry& t) {
        if (t.control != control) return false;
        killTimer(hwnd_, t.id);
        return true;
    });
}

void UiHost::controlMoved(UiControl* control, const RectF& oldRect) {
    invalidate(pixelBounds(oldRect));
    invalidate(pixelBounds(control->rect_));
}

void UiHost::startControlTimer(UiControl* control, int slot, std::chrono::milliseconds interval) {
    const std::uintptr_t id = control->timerId(slot);
    // With manualTimers_ no system timer is started, and the slot is stepped by hand. When a
    // system timer fails to start, nothing is registered.
    if (!manualTimers_ && !setTimer(hwnd_, id, interval)) return;
    // Restarting a running slot keeps a single entry for it.
    if (std::none_of(timers_.begin(), timers_.end(),
                     [id](const TimerEntry& t) { return t.id == id; })) {
        timers_.push_back({id, control, slot});
    }
}

void UiHost::requestSelection(UiControl* control, Selection which) {
    // Each control waits on at most one read, so a newer request replaces the older one. A request
    // id of 0 means nothing was requested.
    std::erase_if(selectionReads_, [&](const auto& e) { return e.control == control; });
    const std::uint64_t request = requestSelectionText(hwnd_, which);
    if (request != 0) selectionReads_.push_back({request, control});
}

void UiHost::stopControlTimer(UiControl* control, int slot) {
    const std::uintptr_t id = control->timerId(slot);
    killTimer(hwnd_, id);
    std::erase_if(timers_, [id](const TimerEntry& t) { return t.id == id; });
}

bool UiHost::setFocusTo(UiControl* control, bool byKeyboard) {
    (void)byKeyboard;
    // From another thread, the focus change is queued and true is returned before it is known
    // whether the change will be accepted.
    if (!onHostThread()) {
        post(nullptr, [this, control] { setFocusTo(control); });
        return true;
    }
    // A null control passes these checks and is handed on, which clears the focus.
    if (control &&
        (control->host() != this || !control->focusable_ || control->kind_ == kKindCaptionButton)) {
        return false;
    }
    // A control under a hidden or disabled parent cannot take the focus either.
    for (const UiControl* c = control; c; c = c->parent_) {
        if (!c->visible_ || c->disabled_) return false;
    }
    input_->moveFocus(control);
    return true;
}

UiControl* UiHost::focused() const {
    return input_->focused();
}
UiControl* UiHost::hovered() const {
    return input_->hovered();
}
UiControl* UiHost::pressed() const {
    return input_->pressed();
}
bool UiHost::pressing() const {
    return input_->pressing();
}

void UiHost::registerMnemonic(UiControl* control, char32_t character) {
    if (!control) return;
    // A control keeps a single mnemonic, and registering again replaces its character.
    for (auto& m : mnemonics_) {
        if (m.first == control) {
            m.second = character;
            return;
        }
    }
    mnemonics_.emplace_back(control, character);
}

void UiHost::unregisterMnemonic(UiControl* control) {
    std::erase_if(mnemonics_, [control](const auto& m) { return m.first == control; });
}

void UiHost::updateTooltip(UiControl* control, const std::string& text) {
    if (!tooltip_) return;
    // A null control or empty text clears the tool.
    if (!control || text.empty()) {
        tooltip_->setTool({}, {});
        return;
    }
    tooltip_->setTool(pixelBounds(control->rect_), text);
}

namespace {

UiControl* hitIn(UiControl* last, Point at, MessageId msg, WParam w) {
    const float x = static_cast<float>(at.x);
    const float y = static_cast<float>(at.y);
    constexpr float kTolerance = 1e-7f;
    for (UiControl* c = last; c; c = c->previousSibling()) {
        // A hidden or disabled control is skipped together with all its children.
        if (!c->visible() || c->disabled()) continue;
        const RectF r = c->rect();
        // The rect is half-open, and the tolerance is subtracted on every side, so a point on the
        // right or bottom edge belongs to the next control.
        if (x < r.x - kTolerance || x >= r.x + r.width - kTolerance || y < r.y - kTolerance ||
            y >= r.y + r.height - kTolerance) {
            continue;
        }
        // Children are tried before their parent. If neither the children nor the parent take the
        // mouse, the search goes on to the siblings beneath.
        if (UiControl* child = hitIn(c->lastChild(), at, msg, w)) return child;
        if (c->takesMouse(msg, w)) return c;
    }
    return nullptr;
}

}  // namespace

UiControl* UiHost::controlAt(Point at, MessageId msg, WParam w) const {
    return hitIn(lastControl_, at, msg, w);
}

void UiHost::runControlHook(const ControlHook& hook, UiControl* control, WParam w, LParam l) {
    if (!hook) return;
    // The hook is called through a copy, so it may replace itself while it runs. A null control is
    // reported with kind 0.
    const ControlHook copy = hook;
    copy(hwnd_, control, w, l, control ? control->kind() : 0);
}

void UiHost::runHook(HostHook hook, UiControl* control, WParam w, LParam l) {
    switch (hook) {
        case HostHook::mouseDown:
            return runControlHook(mouseDownHook_, control, w, l);
        case HostHook::mouseUp:
            return runControlHook(mouseUpHook_, control, w, l);
        case HostHook::click:
            return runControlHook(clickHook_, control, w, l);
        case HostHook::doubleClick:
            return runControlHook(doubleClickHook_, control, w, l);
        case HostHook::rightDown:
            return runControlHook(rightDownHook_, control, w, l);
        case HostHook::rightUp:
            return runControlHook(rightUpHook_, control, w, l);
        case HostHook::mouseLeave:
            return runControlHook(mouseLeaveHook_, control, w, l);
        case HostHook::mouseEnter:
            return runControlHook(mouseEnterHook_, control, w, l);
        case HostHook::focus:
            return runControlHook(focusHook_, control, w, l);
        case HostHook::blur:
            return runControlHook(blurHook_, control, w, l);
    }
}

// ---- animations ----

void UiHost::endPress() {
    input_->endPress();
}

// ---- work from other threads ----

bool UiHost::post(UiControl* owner, std::function<void()> fn) {
    WindowHandle target;
    {
        std::lock_guard lock(workMutex_);
        // Fails once the host is detached. Only the first post into an idle queue sends a message,
        // and later posts ride on it until the queue is drained.
        if (!workWindow_) return false;
        work_.push_back({owner, std::move(fn)});
        if (workPosted_) return true;
        workPosted_ = true;
        target = workWindow_;
    }
    postMessage(target, kKitDeliver, 0, 0);
    return true;
}

bool UiHost::call(UiControl* owner, std::function<void()> fn) {
    // On the host thread the work runs at once, ahead of any queued work.
    if (onHostThread()) {
        fn();
        return true;
    }
    // 0 waiting, 1 running, 2 done, 3 given up: the caller's stack must not be touched once
    // it has given up.
    auto state = std::make_shared<std::atomic<int>>(0);
    WindowHandle target;
    {
        std::lock_guard lock(workMutex_);
        if (!workWindow_) return false;
        work_.push_back({owner, [state, f = std::move(fn)] {
                             int expected = 0;
                             if (!state->compare_exchange_strong(expected, 1)) return;
                             f();
                             state->store(2);
                         }});
        target = workWindow_;
    }
    // The host runs all queued work before it answers, this task included.
    sendMessage(target, kKitDeliver, kDeliverWhole, 0);
    int expected = 0;
    // When the task never started, the state is set to 3, so a later run does nothing and never
    // touches the caller's stack. Waiting for state 1 covers a task that is already running.
    if (state->compare_exchange_strong(expected, 3)) return false;
    while (state->load() == 1) std::this_thread::yield();
    return true;
}

void UiHost::runQueuedWork(bool whole) {
    // A burst of posted work (a run listing rows) runs in slices, so that painting and input
    // get their turn in between; a caller waiting in call() needs the whole queue run.
    constexpr auto kSlice = std::chrono::milliseconds(8);
    // For example, a posted burst that takes 20 ms runs as about three 8 ms slices, each started
    // by its own message.
    const auto sliceEnd = std::chrono::steady_clock::now() + kSlice;
    for (;;) {
        std::function<void()> fn;
        WindowHandle target;
        {
            std::lock_guard lock(workMutex_);
            if (work_.empty()) {
                workPosted_ = false;
                return;
            }
            if (!whole && std::chrono::steady_clock::now() >= sliceEnd) {
                // A post made during the last task already sent a message, so that message carries
                // the rest of the queue.
                if (workPosted_) return;  // a post since has sent its message
                workPosted_ = true;       // the rest follows this message
                target = workWindow_;
            } else {
                fn = std::move(work_.front().fn);
                work_.pop_front();
                // Work that runs a loop of its own (a modal box) must not keep later posts from
                // waking the thread: the next post sends its own message.
                workPosted_ = false;
            }
        }
        if (target) {
            // If the follow-up message cannot be posted, the flag is cleared, so the next post
            // tries again.
            if (!postMessage(target, kKitDeliver, 0, 0)) {
                std::lock_guard lock(workMutex_);
                workPosted_ = false;
            }
            return;
        }
        if (fn) fn();
    }
}

void UiHost::dropQueuedWork(UiControl* owner) {
    // Null-owner work, such as invalidate and setFocusTo requests, is never dropped by owner.
    if (!owner) return;
    std::lock_guard lock(workMutex_);
    std::erase_if(work_, [owner](const QueuedWork& w) { return w.owner == owner; });
}

// ---- accessibility ----

AccessibleRole UiHost::accessibleRole() const {
    // An explicit role wins. Otherwise the popup kind decides, and a plain window is a dialog when
    // it has an owner and a frame when it does not.
    if (accessibleRole_) return *accessibleRole_;
    switch (windowProperty(hwnd_, "Kit_PopupKind")) {
        case kPopupMessageBox:
            return AccessibleRole::alert;
        case kPopupMenu:
            return AccessibleRole::menu;
        case kPopupDropDown:
            return AccessibleRole::panel;
        default:
            break;
    }
    return windowOwner(hwnd_) ? AccessibleRole::dialog : AccessibleRole::frame;
}

std::uint32_t UiHost::accessibleStates() const {
    // A host always reports itself enabled. The other state bits follow the window's visibility,
    // activation and resizable style.
    std::uint32_t bits = kAccessibleEnabled;
    if (isWindowVisible(hwnd_)) bits |= kAccessibleVisible | kAccessibleShowing;
    if (activeWindow() == hwnd_) bits |= kAccessibleActive;
    if (resizable_) bits |= kAccessibleResizable;
    // A message box runs a modal loop over its owner.
    if (windowProperty(hwnd_, "Kit_PopupKind") == kPopupMessageBox) bits |= kAccessibleModal;
    return bits;
}

AccessibleNodePtr UiHost::accessibleNode() {
    if (!accessible_) {
        // The node is built lazily, only while attached and while nodes are wanted. It is then
        // kept until detach.
        if (!hwnd_ || !accessibleNodesWanted()) return nullptr;
        accessible_ = std::make_shared<HostAccessible>(*this);
    }
    return accessible_;
}

void UiHost::handOverToAccessibility() {
    // Runs at most once per attach, and only when the bridge is active and a node could be built.
    if (accessibleHandedOver_ || !hwnd_ || !accessibilityActive()) return;
    if (AccessibleNodePtr node = accessibleNode()) {
        accessibleHandedOver_ = true;
        addAccessibleWindow(node);
    }
}

// ---- inspection ----

std::string UiHost::describe() {
    // From another thread the description is built on the host thread. If the call fails, the
    // result is an empty string.
    if (!onHostThread()) {
        std::string text;
        call(nullptr, [&] { text = describe(); });
        return text;
    }
    JsonStringBuffer buffer;
    buffer.create();
    JsonWriter writer;
    writer.create(buffer);
    describeTo(writer);
    return buffer.getString();
}

void UiHost::describeTo(JsonWriter& w) const {
    w.startObject();
    w.key("window");
    // Keys are written in a fixed order, and controls in list order from first to last, which is
    // the reverse of hit-test order.
    w.writeInt64(static_cast<std::int64_t>(hwnd_.id));
    w.key("size");
    w.startArray();
    w.writeInt(size_.x);
    w.writeInt(size_.y);
    w.endArray();
    w.key("captionFlags");
    w.writeInt(captionFlags_);
    w.key("frameStyle");
    w.writeInt(frameStyle_);
    w.key("alpha");
    w.writeInt(alpha_);
    w.key("busy");
    w.writeBool(busy_);
    w.key("pressing");
    w.writeBool(input_->pressing());
    w.key("composed");
    w.writeInt64(redrawQueue_.composedCount());
    w.key("controls");
    w.startArray();
    for (const UiControl* c = firstControl_; c; c = c->nextSibling()) c->describe(w);
    w.endArray();
    w.endObject();
}

}  // namespace qm
