#pragma once

// UiButton: a push button drawn in six translucent layers that take the tint of the window's
// picture, with an optional icon and a mnemonic ("&S" in the text: Alt+S clicks it).
// Focusable; a change of state cross-fades over four 60 ms frames.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/image.h"
#include "ui/control.h"
#include "ui/text_drawing.h"

namespace qm {

// Visual states.
enum ButtonState : int {
    kButtonDisabled = -1,
    kButtonNormal = 0,
    kButtonHover = 1,
    kButtonPressed = 2,
    kButtonFocused = 3,
};

struct ButtonOptions {
    Colour textColour = colourFromBgr(0, 210);
    Font font{};                                // empty family: the kit's default font
    std::vector<std::uint8_t> icon{};           // picture bytes; drawn at its own size
    TextAlign iconAlignment = TextAlign::near;  // where the icon goes when there is text
    TextAlign textAlignment = TextAlign::centre;
    std::optional<bool> rounded{};  // none: rounded unless the host's frame style is 0
    bool autoContrast = false;
    int glow = kGlowNone;
    bool visible = true;
};

class UiButton : public UiControl {
  public:
    [[nodiscard]] bool create(UiParent parent, float x, float y, float width, float height,
                              std::string text, const ButtonOptions& options = {});

    // Any thread. The same text again changes nothing.
    void setText(std::string text);
    [[nodiscard]] std::string text() const;
    void setTextColour(Colour colour);
    void setIcon(std::span<const std::uint8_t> bytes);
    // The state drawn now (kButtonDisabled while disabled).
    [[nodiscard]] int state() const;
    [[nodiscard]] int visualState() const override;

    // One layer of a state's look: colour 0xRRGGBB and alpha.
    struct Layer {
        std::uint32_t rgb;
        int alpha;
    };
    // The six layers of a state (fill, gradient top, gradient bottom, outer outline, inner
    // outline, bottom line); the gradient's colour is the host's background colour.
    [[nodiscard]] static const std::array<Layer, 6>& layersOf(int state);

  protected:
    void onCreate() override;
    void onDestroy() override;
    void onPaint(Painter& painter) override;
    LResult onMouse(MessageId msg, Point at, WParam keys) override;
    void onMouseEnter() override;
    void onMouseLeave() override;
    void onFocus(UiControl* lost) override;
    void onBlur() override;
    [[nodiscard]] std::string describeText() const override { return text_; }
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override {
        return AccessibleRole::pushButton;
    }
    [[nodiscard]] std::vector<std::string> accessibleActionsOf() const override {
        return {"click"};
    }
    void runAccessibleAction(int index) override {
        (void)index;
        clickAsUser();
    }

  private:
    void setState(int state);
    void registerHotkey();
    [[nodiscard]] bool rounded() const;

    std::string text_;
    ButtonOptions options_;
    Image icon_;
    int state_ = kButtonNormal;
};

}  // namespace qm
