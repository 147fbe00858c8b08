#pragma once

// UiLabel: a line or block of text with optional halo, border, gradient fill and
// auto-contrast. Takes no focus and no presses; the mouse passes through it unless an event
// handler asks for it.

#include <optional>
#include <string>

#include "ui/control.h"
#include "ui/string_format.h"
#include "ui/text_drawing.h"

namespace qm {

struct LabelOptions {
    Colour textColour = colourFromBgr(0, 210);
    // -1: no fill; 0 horizontal, 1 vertical, 2 and 3 diagonal (GradientDirection).
    int gradientMode = -1;
    Colour gradientFrom = 0;  // transparent unless given
    Colour gradientTo = 0;
    bool wordWrap = false;
    Font font{};  // empty family: the kit's default font
    TextAlign alignment = TextAlign::near;
    TextAlign lineAlignment = TextAlign::near;  // single-line text is always centred
    int glow = kGlowNone;                       // kGlowHalo or kGlowShadow
    std::optional<Colour> glowColour{};         // none: white for dark text, black for light
    std::optional<Colour> borderColour{};
    bool autoContrast = false;  // black or white by what lies beneath
    bool visible = true;
};

// How setText changes the look: at once, or with a change animation.
struct TextChange {
    bool animate = false;
    int animationType = 0;  // 0 cross-fade, 1 slide up, 2 down, 3 left, 4 right
    int frames = 5;
    int intervalMs = 60;
};

class UiLabel : public UiControl {
  public:
    [[nodiscard]] bool create(UiParent parent, float x, float y, float width, float height,
                              std::string text, const LabelOptions& options = {});

    // Any thread. The same text again changes nothing (no repaint, no animation).
    void setText(std::string text, const TextChange& change = {});
    [[nodiscard]] std::string text() const;
    [[nodiscard]] LabelOptions options() const;
    // Every option but `visible` (that is setVisible's).
    void setOptions(const LabelOptions& options);
    void setTextColour(Colour colour);

  protected:
    void onPaint(Painter& painter) override;
    [[nodiscard]] std::string describeText() const override { return text_; }
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override { return AccessibleRole::label; }
    [[nodiscard]] std::unique_ptr<AccessibleText> makeAccessibleText() override;
    void describeFields(JsonWriter& writer) const override;

  private:
    void applyFont();
    [[nodiscard]] UiStringFormat stringFormat() const;

    std::string text_;
    LabelOptions options_;
    Colour drawnColour_ = 0;  // the text colour of the last paint (auto-contrast decides)
};

}  // namespace qm
