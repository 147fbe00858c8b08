/*
 * Decodes picture bytes into an Image and paints its current frame placed by the chosen fit.
 * Multi-frame pictures play on one timer slot, which is re-armed after each frame with that
 * frame's own delay. Setters called off the host thread re-post themselves through runOnHost, and
 * getters read through callOnHost. Animation runs only while the control is created, visible and
 * has two or more frames: onCreate, onShownChanged and setImage restart it, and onDestroy stops
 * it.
 */
#include "ui/picture.h"

#include <algorithm>
#include <cmath>

#include "json/json.h"
#include "ui/kit.h"

namespace qm {
namespace {

constexpr int kFrameSlot = 0;
// Browsers show GIF frames of no or a tiny delay for 100 ms; so do we.
constexpr std::chrono::milliseconds kShortestDelay{20};
constexpr std::chrono::milliseconds kDelayForNone{100};

// Delays under 20 ms become 100 ms, so a frame stored with 0 or 10 ms shows for 100 ms, and one
// with 20 ms keeps 20 ms.
std::chrono::milliseconds delayOf(const Image& image, int frame) {
    const auto delay = image.frameDelay(frame);
    return delay < kShortestDelay ? kDelayForNone : delay;
}

}  // namespace

// Nothing plays yet, because restartAnimation needs created(); the timer first starts from
// onCreate, at frame 0.
bool UiPicture::create(UiParent parent, float x, float y, float width, float height,
                       PictureBytes bytes, const PictureOptions& options) {
    image_ = loadPicture(bytes);
    options_ = options;
    frame_ = 0;
    playing_ = false;
    ControlOptions base;
    base.visible = options.visible;
    base.focusable = false;
    return createControl(parent, {x, y, width, height}, kKindPicture, base);
}

void UiPicture::onCreate() {
    restartAnimation();
}

void UiPicture::onDestroy() {
    stopAnimation();
}

void UiPicture::setImage(PictureBytes bytes) {
    setImage(loadPicture(bytes));
}

void UiPicture::setImage(Image image) {
    if (!onHostThread()) {
        // Image is move-only; the task owns it until it runs.
        auto shared = std::make_shared<Image>(std::move(image));
        return runOnHost([this, shared] { setImage(std::move(*shared)); });
    }
    image_ = std::move(image);
    frame_ = 0;
    restartAnimation();
    update();
}

void UiPicture::setFit(PictureFit fit) {
    if (!onHostThread()) return runOnHost([this, fit] { setFit(fit); });
    if (fit == options_.fit) return;
    options_.fit = fit;
    update();
}

bool UiPicture::empty() const {
    return callOnHost<bool>([this] { return image_.empty(); }, true);
}

int UiPicture::frameCount() const {
    return callOnHost<int>([this] { return image_.frameCount(); });
}

int UiPicture::currentFrame() const {
    return callOnHost<int>([this] { return frame_; });
}

bool UiPicture::playing() const {
    return callOnHost<bool>([this] { return playing_; });
}

void UiPicture::setFrame(int index) {
    if (!onHostThread()) return runOnHost([this, index] { setFrame(index); });
    // Out-of-range and unchanged indexes do nothing. With 3 frames, setFrame(3) and setFrame(-1)
    // are ignored.
    if (index < 0 || index >= image_.frameCount() || index == frame_) return;
    frame_ = index;
    // Re-arming gives the newly shown frame its full delay instead of what was left of the old
    // one.
    if (playing_) startTimer(kFrameSlot, delayOf(image_, frame_));
    update();
}

void UiPicture::restartAnimation() {
    stopAnimation();
    // A single frame needs no timer; nor does a picture nobody sees.
    if (!created() || image_.frameCount() < 2 || !visible()) return;
    playing_ = true;
    startTimer(kFrameSlot, delayOf(image_, frame_));
}

void UiPicture::stopAnimation() {
    // Stopping twice is a no-op; the timer slot is only stopped while playing.
    if (!playing_) return;
    playing_ = false;
    stopTimer(kFrameSlot);
}

void UiPicture::onShownChanged(bool shown) {
    if (shown) {
        restartAnimation();
    } else {
        stopAnimation();
    }
}

void UiPicture::onTimer(int slot) {
    if (slot != kFrameSlot || !playing_ || image_.frameCount() < 2) return;
    // Wraps to the first frame: with 4 frames, frame 3 goes to 0.
    frame_ = (frame_ + 1) % image_.frameCount();
    // Each frame keeps its own delay.
    startTimer(kFrameSlot, delayOf(image_, frame_));
    update();
}

void UiPicture::onPaint(Painter& painter) {
    const Surface& picture = image_.frame(frame_);
    if (picture.empty()) return;
    const float w = static_cast<float>(surface().width());
    const float h = static_cast<float>(surface().height());
    const float pw = static_cast<float>(picture.width());
    const float ph = static_cast<float>(picture.height());
    RectF dest{0, 0, w, h};
    switch (options_.fit) {
        case PictureFit::stretch:
            break;
        case PictureFit::natural:
            dest = {0, 0, pw, ph};
            break;
        case PictureFit::centre:
            // A 40 x 30 picture in a 100 x 80 control lands at (30, 25). A larger picture gets
            // negative offsets.
            dest = {std::floor((w - pw) / 2), std::floor((h - ph) / 2), pw, ph};
            break;
        case PictureFit::zoom: {
            // Scales by the tighter ratio: a 100 x 100 picture in a 200 x 100 control takes min(2,
            // 1) = 1 and is drawn 100 x 100 at (50, 0).
            const float scale = std::min(w / pw, h / ph);
            dest = {std::floor((w - pw * scale) / 2), std::floor((h - ph * scale) / 2), pw * scale,
                    ph * scale};
            break;
        }
    }
    painter.drawImage(picture, dest, Interpolation::highQuality);
}

void UiPicture::describeFields(JsonWriter& writer) const {
    writer.key("frames");
    writer.writeInt(image_.frameCount());
    writer.key("frame");
    writer.writeInt(frame_);
    writer.key("playing");
    writer.writeBool(playing_);
}

}  // namespace qm
