/*
 * Declares UiPanel, a control that keeps its caption in text_ and its look in a copy of
 * PanelOptions, both given at create(), and paints them in onPaint. The caption also serves as the
 * control's described text, and it reports itself to accessibility with the panel role.
 */
#pragma once

// UiPanel: a group frame with a caption in its top edge.

#include <string>

#include "ui/control.h"

namespace qm {

struct PanelOptions {
    Colour textColour = colourFromBgr(0, 210);
    Font font{};  // empty family: the kit's default font
    Colour borderColour = colourFromBgr(0, 80);
    std::optional<Colour> fillColour{};
    bool rounded = false;
    bool centredCaption = false;
    bool visible = true;
};

class UiPanel : public UiControl {
  public:
    [[nodiscard]] bool create(UiParent parent, float x, float y, float width, float height,
                              std::string text, const PanelOptions& options = {});
    [[nodiscard]] std::string text() const;
    void setText(std::string text);
    void setTextColour(Colour colour);
    void setBorderColour(Colour colour);

  protected:
    void onPaint(Painter& painter) override;
    [[nodiscard]] std::string describeText() const override { return text_; }
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override { return AccessibleRole::panel; }

  private:
    std::string text_;
    PanelOptions options_;
};

}  // namespace qm
