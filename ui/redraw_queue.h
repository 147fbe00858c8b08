#pragma once

// The redraw queue of a host: dirty rectangles waiting to be recomposed. Composing one
// rectangle copies it from the pre-rendered background into the back buffer and draws over it
// every visible control that meets it, from the first sibling to the last, children inside
// their parent. An opaque host presents each rectangle; a layered one presents the whole
// buffer once the queue is empty. Host thread only.

#include <deque>

#include "platform/messages.h"
#include "platform/painter.h"

namespace qm {

class UiHost;
class UiControl;

class RedrawQueue {
  public:
    explicit RedrawQueue(UiHost& host) : host_(host) {}
    RedrawQueue(const RedrawQueue&) = delete;
    RedrawQueue& operator=(const RedrawQueue&) = delete;

    // Mode 0 appends, 2 puts first, 1 processes at once.
    void invalidate(const Rect& rect, int mode = 0);
    // Processes entries until none is left (unless already working or the host is busy).
    void process();
    void clear();
    [[nodiscard]] bool idle() const { return !working_ && entries_.empty(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    // How many rectangles were composed (tests and benchmarks read it).
    [[nodiscard]] long composedCount() const { return composed_; }

    // Composes one rectangle into the back buffer (no present).
    void compose(const Rect& rect);

  private:
    void composeControls(Painter& painter, UiControl* first, const Rect& dirty);
    void drawControl(Painter& painter, UiControl& control);
    void paintDirtySurfaces(UiControl* first);

    UiHost& host_;
    std::deque<Rect> entries_;
    bool working_ = false;
    bool posted_ = false;
    long composed_ = 0;

    friend class UiHost;
};

}  // namespace qm
