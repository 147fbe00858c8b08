#pragma once

// UiPicture: a still picture, an icon, or an animated GIF that plays while it is shown.
// Takes no focus and no presses.

#include "platform/image.h"
#include "ui/control.h"
#include "ui/kit.h"

namespace qm {

// How the picture fills the control.
enum class PictureFit {
    stretch,  // to the control's size
    natural,  // at its own size in the top-left corner
    centre,   // at its own size, centred
    zoom,     // as large as fits, keeping its proportions, centred
};

struct PictureOptions {
    PictureFit fit = PictureFit::stretch;
    bool visible = true;
};

class UiPicture : public UiControl {
  public:
    // Bytes of a PNG, JPEG, GIF or BMP (and its 2x variant, taken on a scaled desktop); bytes
    // that are no picture leave it empty.
    [[nodiscard]] bool create(UiParent parent, float x, float y, float width, float height,
                              PictureBytes bytes, const PictureOptions& options = {});

    // A new picture (any thread); an animated one starts from its first frame.
    void setImage(PictureBytes bytes);
    // An icon or any decoded picture.
    void setImage(Image image);
    void setFit(PictureFit fit);

    [[nodiscard]] bool empty() const;
    [[nodiscard]] int frameCount() const;
    [[nodiscard]] int currentFrame() const;
    // Shows a frame; the animation goes on from there.
    void setFrame(int index);
    // True while an animated picture's frame timer runs.
    [[nodiscard]] bool playing() const;

  protected:
    void onCreate() override;
    void onDestroy() override;
    void onPaint(Painter& painter) override;
    void onShownChanged(bool shown) override;
    void onTimer(int slot) override;
    void describeFields(JsonWriter& writer) const override;
    // A picture has no name of its own: the application gives one where it says something.
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override { return AccessibleRole::image; }
    [[nodiscard]] std::string accessibleNameOf() const override { return {}; }

  private:
    void restartAnimation();
    void stopAnimation();

    Image image_;
    PictureOptions options_;
    int frame_ = 0;
    bool playing_ = false;
};

}  // namespace qm
