#pragma once

// A tooltip window of our own: a small top-most popup with one text, shown near the cursor
// after a delay while the cursor rests over a tool rectangle of its owner window.

#include <chrono>
#include <memory>
#include <string>

#include "platform/window.h"

namespace qm {

class Tooltip {
  public:
    explicit Tooltip(WindowHandle owner);
    ~Tooltip();
    Tooltip(const Tooltip&) = delete;
    Tooltip& operator=(const Tooltip&) = delete;

    // The tool: a rectangle of the owner (client coordinates) and its text; an empty text
    // removes the tool.
    void setTool(const Rect& rect, std::string text);
    void setDelay(std::chrono::milliseconds delay);
    void setMaxWidth(int pixels);
    // Feed the owner's mouse messages; the tooltip shows after the delay at rest inside the
    // tool, and hides on leave, press or a move out of the tool.
    void relayMouse(MessageId msg, LParam lParam);
    void hide();
    [[nodiscard]] bool visible() const;
    [[nodiscard]] WindowHandle window() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qm
