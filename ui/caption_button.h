#pragma once

// UiCaptionButton: a button of the host's caption area (close, maximise, minimise, three free
// ones, menu), drawn from a cell of the kit's caption sprite. Made by the host only.

#include "ui/control.h"

namespace qm {

class UiCaptionButton : public UiControl {
  public:
    // id: one of 4, 8, 16, 32, 64, 128, 256.
    [[nodiscard]] bool create(UiParent parent, const RectF& rect, int id);
    [[nodiscard]] int id() const { return id_; }
    // 0 normal, 1 hover, 2 pressed.
    [[nodiscard]] int state() const { return state_; }
    [[nodiscard]] int visualState() const override { return state_; }
    // The sprite cell drawn now: its x in the sprite and its width.
    [[nodiscard]] Rect spriteCell() const;

  protected:
    void onPaint(Painter& painter) override;
    LResult onMouse(MessageId msg, Point at, WParam keys) override;
    void onMouseEnter() override;
    void onMouseLeave() override;
    void onClick() override;
    void onMoveDone() override;
    [[nodiscard]] bool queryPress() const override { return true; }
    [[nodiscard]] std::string describeText() const override;
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override {
        return AccessibleRole::pushButton;
    }
    [[nodiscard]] std::string accessibleNameOf() const override;
    [[nodiscard]] std::vector<std::string> accessibleActionsOf() const override {
        return {"click"};
    }
    void runAccessibleAction(int index) override {
        (void)index;
        clickAsUser();
    }
    void describeFields(JsonWriter& writer) const override;

  private:
    void setState(int state);

    int id_ = 0;
    int state_ = 0;
    bool maximizedLook_ = false;
};

}  // namespace qm
