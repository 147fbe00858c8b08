// Input routing through a real X server: xdotool presses, clicks and keys; results read back
// from the controls and the host's control tree.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/ui/kit_fixture.h"
#include "ui/caption_button.h"
#include "ui/control.h"
#include "ui/host.h"
#include "ui/input_routing.h"
#include "ui/panel.h"

namespace qm {
namespace {

using namespace test;

// Drives input with xdotool into host-attached windows on the X server and checks how the host
// routes it. The tests cover press and release pairing, a click that destroys its window, and
// single and double press handlers. They also cover hit testing past disabled or handler-less
// controls, Tab order, Alt shortcuts, Enter and Space, dragging by the background, resize zones
// and the caption menu button. Probe counts the messages a control receives. TestWindow shows and
// focuses a host-attached window and sends clicks and keys, pumping after each so routed messages
// are delivered before the counts are read.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// A control that records the messages it gets.
class Probe : public UiControl {
  public:
    // Creates a button-kind control; passing focusable false gives a control that Tab must skip,
    // as the label in the Tab test.
    bool create(UiParent parent, RectF rect, bool focusable = true, Colour colour = 0xFF4080C0u) {
        colour_ = colour;
        ControlOptions o;
        o.focusable = focusable;
        return createControl(parent, rect, kKindButton, o);
    }
    // Returns 0 for a message never seen, without inserting it into the map.
    int count(MessageId msg) const {
        const auto it = seen_.find(msg);
        return it == seen_.end() ? 0 : it->second;
    }
    void reset() { seen_.clear(); }

  protected:
    LResult handleMessage(MessageId msg, WParam w, LParam l) override {
        // The three kit query messages are left out, so only delivered input and notifications are
        // counted.
        if (msg != kKitQueryPress && msg != kKitQueryFocus && msg != kKitQueryDisabledLook) {
            // A left press flagged with kDoubleClickMark is counted as kMsgLButtonDblClk, so a
            // double click shows as one press and one double-click entry.
            ++seen_[msg == kMsgLButtonDown && w == kDoubleClickMark ? kMsgLButtonDblClk : msg];
        }
        // Every message still reaches the base class, so handlers and its click logic run as in a
        // plain control.
        return UiControl::handleMessage(msg, w, l);
    }
    void onPaint(Painter& p) override { p.clear(colour_); }

  private:
    std::map<MessageId, int> seen_;
    Colour colour_;
};

// Attaches with caption flags 0 so no caption buttons cover the client area. It then shows the
// window and brings it to the foreground so xdotool keys reach it, and the 100 ms pump handles
// that before a test starts.
struct TestWindow {
    explicit TestWindow(int width = 400, int height = 300, std::uint32_t style = 0) {
        KitWindowOptions o;
        o.title = "routing";
        o.width = width;
        o.height = height;
        o.x = 120;
        o.y = 100;
        if (style) o.style = style;
        window = createKitWindow(o);
        EXPECT_TRUE(host.attach(window, {.captionFlags = 0}));
        showWindow(window, ShowCommand::show);
        pumpUntil([this] { return isWindowVisible(window); });
        setForegroundWindow(window);
        pumpFor(100ms);
    }
    ~TestWindow() {
        // The host lets go of the window before the window is destroyed; settle then drains what
        // destruction queued.
        host.detach();
        destroyWindow(window);
        settle();
    }
    // A click (or a chain of xdotool commands) at window points.
    void click(Point at, int repeat = 1) {
        // xdotool's --sync waits for a motion, so the pointer first leaves the point.
        const Point p = clientToScreen(window, at);
        // With --repeat and a 60 ms delay, a repeat of 2 sends two presses close enough to form a
        // double click.
        xdotoolFrom({p.x + 3, p.y + 3},
                    {"mousemove", "--sync", std::to_string(p.x), std::to_string(p.y), "click",
                     "--repeat", std::to_string(repeat), "--delay", "60", "1"});
        // Gives the input time to be routed before callers read Probe counts.
        pumpFor(150ms);
    }
    void key(const std::string& keys) {
        // --clearmodifiers keeps modifiers already held on the display from altering the keys
        // sent.
        xdotool({"key", "--clearmodifiers", keys});
        pumpFor(150ms);
    }
    WindowHandle window;
    UiHost host;
};

TEST(InputRoutingTest, ClickStartedOnAControlAndReleasedOutsideIsNoClick) {
    TestWindow w;
    Probe button;
    ASSERT_TRUE(button.create(w.window, {50, 50, 80, 30}));
    const Point from = clientToScreen(w.window, {60, 60});
    const Point to = clientToScreen(w.window, {250, 200});
    // Presses at 60,60 inside the button, moves out to 250,200 and releases there, so press and
    // release land on different points.
    xdotoolFrom({from.x, from.y}, {"mousedown", "1", "mousemove", "--sync", std::to_string(to.x),
                                   std::to_string(to.y), "mouseup", "1"});
    pumpUntil([&] { return button.count(kMsgLButtonUp) > 0; });
    EXPECT_EQ(button.count(kMsgLButtonDown), 1);
    EXPECT_EQ(button.count(kMsgLButtonUp), 1) << "the pressed control gets the release";
    EXPECT_EQ(button.count(kKitClick), 0);
    // Leaving during the press still sends a mouse-leave, while the press keeps the release bound
    // to the button.
    EXPECT_GE(button.count(kKitMouseLeave), 1);
    EXPECT_FALSE(w.host.pressing());

    // Counts are cleared so only the plain click that follows is counted.
    button.reset();
    w.click({60, 60});
    EXPECT_EQ(button.count(kKitClick), 1) << "press and release on it is a click";
}

// A click whose handler closes the window (a menu item whose handler opens a message box,
// during which the menu is destroyed) ends there: no hook runs on the detached host.
TEST(InputRoutingTest, AClickThatClosesItsWindowEndsThere) {
    TestWindow w;
    Probe button;
    ASSERT_TRUE(button.create(w.window, {50, 50, 80, 30}));
    int hooks = 0;
    w.host.setClickHook([&](WindowHandle, UiControl*, WParam, LParam, int) { ++hooks; });
    // The handler destroys the window while that click is still being routed, before the host
    // would call its click hook.
    button.setEventHandler(kKitClick, [&](UiControl&, MessageId, WParam, LParam) -> LResult {
        destroyWindow(w.window);
        return 0;
    });
    w.click({60, 60});
    EXPECT_TRUE(pumpUntil([&] { return !isWindow(w.window); }));
    EXPECT_EQ(hooks, 0);
}

TEST(InputRoutingTest, DoubleClickHandlersAndSingleClickHandlers) {
    struct Case {
        const char* name;
        bool on513;
        bool on515;
        int repeat;
        int expected513;
        int expected515;
    };
    // Each case lists the handlers set, the presses sent, and the expected calls of the 513
    // (kMsgLButtonDown) and 515 (kMsgLButtonDblClk) handlers. A lone 515 handler never sees a
    // single click. With only a 513 handler, both presses of a double click reach it. With both
    // handlers, the second press goes to 515, giving one call each.
    const Case cases[] = {
        {"single click, 513 handler", true, false, 1, 1, 0},
        {"single click, 515 handler", false, true, 1, 0, 0},
        {"single click, both", true, true, 1, 1, 0},
        {"double click, 515 handler", false, true, 2, 0, 1},
        {"double click, 513 handler", true, false, 2, 2, 0},
        {"double click, both", true, true, 2, 1, 1},
    };
    TestWindow w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe target;
        ASSERT_TRUE(target.create(w.window, {50, 50, 80, 30}));
        int fired513 = 0;
        int fired515 = 0;
        if (c.on513) {
            target.setEventHandler(kMsgLButtonDown, [&](UiControl&, MessageId, WParam, LParam) {
                ++fired513;
                return LResult{0};
            });
        }
        if (c.on515) {
            target.setEventHandler(kMsgLButtonDblClk, [&](UiControl&, MessageId, WParam, LParam) {
                ++fired515;
                return LResult{0};
            });
        }
        w.click({70, 60}, c.repeat);
        // Waits for as many releases as presses, so every press of the case has been routed.
        pumpUntil([&] { return target.count(kMsgLButtonUp) >= c.repeat; });
        EXPECT_EQ(fired513, c.expected513);
        EXPECT_EQ(fired515, c.expected515);
        // A fresh Probe per case keeps handlers and counts from carrying over.
        target.destroy();
        pumpFor(600ms);  // the next case's first press must not pair with this one's last
    }
}

TEST(InputRoutingTest, DisabledControlIsSkippedByHitTesting) {
    TestWindow w;
    Probe behind;
    Probe front;
    ASSERT_TRUE(behind.create(w.window, {40, 40, 120, 60}));
    ASSERT_TRUE(front.create(w.window, {60, 50, 60, 30}));
    // The disabled front control overlaps behind at 70,60, so hit testing there falls through to
    // behind.
    front.setDisabled(true);
    settle();
    EXPECT_EQ(w.host.controlAt({70, 60}), &behind);
    w.click({70, 60});
    EXPECT_EQ(front.count(kMsgLButtonDown), 0);
    EXPECT_EQ(behind.count(kKitClick), 1);
    front.setDisabled(false);
    EXPECT_EQ(w.host.controlAt({70, 60}), &front);
    behind.setDisabled(true);
    front.setDisabled(true);
    EXPECT_EQ(w.host.controlAt({70, 60}), nullptr) << "nothing: a press drags the window";
}

TEST(InputRoutingTest, ControlsThatTakeNoPressLetTheMouseThrough) {
    TestWindow w;
    Probe list;
    ASSERT_TRUE(list.create(w.window, {40, 40, 200, 150}));
    UiPanel frame;  // not focusable, no handlers: an empty frame laid over the list
    ASSERT_TRUE(frame.create(w.window, 40, 40, 200, 150, ""));
    // The panel covers the list but takes no press, so the point resolves to the list beneath.
    EXPECT_EQ(w.host.controlAt({100, 100}), &list);
    w.click({100, 100});
    EXPECT_EQ(list.count(kKitClick), 1);
    // A handler for the press makes the frame take it.
    frame.setEventHandler(kMsgLButtonDown,
                          [](UiControl&, MessageId, WParam, LParam) { return LResult{0}; });
    EXPECT_EQ(w.host.controlAt({100, 100}), &frame);
}

TEST(InputRoutingTest, TabMovesTheFocusInOrderAndWrapsSkippingWhatCannotTakeIt) {
    TestWindow w;
    Probe a, hidden, b, disabled, label, c;
    ASSERT_TRUE(a.create(w.window, {20, 20, 40, 20}));
    ASSERT_TRUE(hidden.create(w.window, {70, 20, 40, 20}));
    ASSERT_TRUE(b.create(w.window, {120, 20, 40, 20}));
    ASSERT_TRUE(disabled.create(w.window, {170, 20, 40, 20}));
    ASSERT_TRUE(label.create(w.window, {220, 20, 40, 20}, false));
    // In creation order a, hidden, b, disabled, label, c, Tab can land only on a, b and c: hidden
    // is invisible, disabled is disabled and label is unfocusable.
    ASSERT_TRUE(c.create(w.window, {270, 20, 40, 20}));
    hidden.setVisible(false);
    disabled.setDisabled(true);
    a.setFocus();
    // Shift+Tab goes back the same way; ISO_Left_Tab is what many layouts give Shift+Tab.
    const struct {
        const char* keys;
        const UiControl* focus;
    } steps[] = {{"Tab", &b},       {"Tab", &c},          {"Tab", &a},
                 {"Tab", &b},       {"shift+Tab", &a},    {"shift+Tab", &c},
                 {"shift+Tab", &b}, {"ISO_Left_Tab", &a}, {"Tab", &b}};
    // Forward from a the focus goes b, c, then wraps to a; backward from b it goes a, then wraps
    // to c.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        w.key(step.keys);
        EXPECT_EQ(w.host.focused(), step.focus);
    }
    // b gains focus on steps 1, 4, 7 and 9. a, focused at the start, loses it on steps 1, 4, 6 and
    // 9, so each count is four.
    EXPECT_EQ(b.count(kKitSetFocus), 4);
    EXPECT_EQ(a.count(kKitKillFocus), 4);
}

// Alt+Space opens the caption's menu as a click on its button would.
TEST(InputRoutingTest, AltSpaceClicksTheCaptionMenuButton) {
    TestWindow w;
    // The fixture attached with no caption, so the host is reattached with close and menu buttons
    // for Alt+Space to find.
    w.host.detach();
    ASSERT_TRUE(w.host.attach(w.window, {.captionFlags = kCaptionClose | kCaptionMenu}));
    std::vector<int> clicked;
    w.host.setClickHook([&](WindowHandle, UiControl* c, WParam, LParam, int kind) {
        if (kind == kKindCaptionButton) clicked.push_back(static_cast<UiCaptionButton*>(c)->id());
    });
    w.key("alt+space");
    // Only the menu button is clicked, and the hook receives it with the caption-button kind.
    EXPECT_EQ(clicked, (std::vector<int>{kCaptionMenu}));
}

TEST(InputRoutingTest, EnterAndSpaceClickTheFocusedControl) {
    TestWindow w;
    Probe a;
    ASSERT_TRUE(a.create(w.window, {20, 20, 40, 20}));
    a.setFocus();
    // Return and space each give one click, two in all.
    w.key("Return");
    w.key("space");
    EXPECT_EQ(a.count(kKitClick), 2);
}

TEST(InputRoutingTest, MnemonicAltLetterClicksCaseInsensitively) {
    TestWindow w;
    Probe save, other, hidden;
    ASSERT_TRUE(save.create(w.window, {20, 20, 40, 20}));
    ASSERT_TRUE(other.create(w.window, {70, 20, 40, 20}));
    ASSERT_TRUE(hidden.create(w.window, {120, 20, 40, 20}));
    // hidden registers s first but is made invisible below, so alt+s goes to save, whose S matches
    // in either case.
    w.host.registerMnemonic(&hidden, U's');
    w.host.registerMnemonic(&save, U'S');
    w.host.registerMnemonic(&other, U'o');
    hidden.setVisible(false);
    int hookClicks = 0;
    w.host.setClickHook([&](WindowHandle, UiControl* c, WParam, LParam, int) {
        if (c == &save) ++hookClicks;
    });
    w.key("alt+s");
    EXPECT_EQ(save.count(kKitClick), 1);
    EXPECT_EQ(hidden.count(kKitClick), 0);
    EXPECT_EQ(other.count(kKitClick), 0);
    // A mnemonic click reaches the click hook as a mouse click does.
    EXPECT_EQ(hookClicks, 1);
    // The capital O still reaches other, which registered a lower-case o.
    w.key("alt+O");
    EXPECT_EQ(other.count(kKitClick), 1);
}

TEST(InputRoutingTest, PressOnTheBackgroundDragsTheWindow) {
    TestWindow w;
    Probe a;
    ASSERT_TRUE(a.create(w.window, {20, 20, 40, 20}));
    const Rect before = windowRect(w.window);
    const Point from = clientToScreen(w.window, {200, 150});
    // The 0.2 s pauses separate the press from the motion and the motion from the release; the
    // pointer ends 40 right and 30 down of the press.
    xdotoolFrom({from.x, from.y},
                {"mousedown", "1", "sleep", "0.2", "mousemove", std::to_string(from.x + 20),
                 std::to_string(from.y + 10), "mousemove", std::to_string(from.x + 40),
                 std::to_string(from.y + 30), "sleep", "0.2", "mouseup", "1"});
    pumpUntil([&] { return windowRect(w.window).x == before.x + 40; });
    EXPECT_EQ(windowRect(w.window).x, before.x + 40);
    EXPECT_EQ(windowRect(w.window).y, before.y + 30);

    // With background dragging off, the same gesture leaves the window in place.
    w.host.setDragByBackground(false);
    const Rect moved = windowRect(w.window);
    const Point again = clientToScreen(w.window, {210, 160});
    xdotoolFrom({again.x, again.y}, {"mousedown", "1", "mousemove", std::to_string(again.x + 40),
                                     std::to_string(again.y + 30), "mouseup", "1"});
    pumpFor(300ms);
    EXPECT_EQ(windowRect(w.window), moved);
}

TEST(InputRoutingTest, ResizeZonesAtTheEdges) {
    struct Case {
        Point at;
        int edge;
    };
    // A 400 x 300 window: top 7 pixels, left 7, right and bottom 10, wider corners on top.
    const Case cases[] = {
        {{0, 0}, kEdgeTopLeft},         {{9, 7}, kEdgeTopLeft},      {{10, 7}, kEdgeTop},
        {{200, 7}, kEdgeTop},           {{390, 7}, kEdgeTop},        {{391, 0}, kEdgeTopRight},
        {{200, 8}, kEdgeNone},          {{7, 150}, kEdgeLeft},       {{8, 150}, kEdgeNone},
        {{390, 150}, kEdgeNone},        {{391, 150}, kEdgeRight},    {{200, 290}, kEdgeNone},
        {{200, 291}, kEdgeBottom},      {{9, 291}, kEdgeBottomLeft}, {{10, 299}, kEdgeBottom},
        {{391, 299}, kEdgeBottomRight},
    };
    // The cases pin each boundary: x 9 and 10 at y 7 split top-left from top, and y 7 and 8 end
    // the top zone. x 7 and 8 end the left zone, x 390 and 391 start the right, and y 290 and 291
    // start the bottom. Along the bottom, x 9 is still a corner and x 10 plain bottom.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        EXPECT_EQ(resizeEdgeAt(c.at, 400, 300), c.edge);
    }
}

TEST(InputRoutingTest, CaptionMenuButtonReachesTheClickHookWithKindOne) {
    KitWindowOptions o;
    o.title = "caption";
    o.width = 520;
    o.height = 300;
    o.x = 100;
    o.y = 100;
    const WindowHandle window = createKitWindow(o);
    UiHost host;
    // Flags 276 lay out close, minimise and menu as in the host test, with the menu button third
    // at x 413, 28 wide and 19 high.
    ASSERT_TRUE(host.attach(window, {.captionFlags = 276}));
    showWindow(window, ShowCommand::show);
    pumpUntil([&] { return isWindowVisible(window); });
    pumpFor(100ms);
    int kind = -1;
    UiControl* clicked = nullptr;
    host.setClickHook([&](WindowHandle, UiControl* c, WParam, LParam, int k) {
        clicked = c;
        kind = k;
    });
    // 413 + 14 and 7 + 9 put the pointer near the middle of the menu button's rectangle.
    const Point p = clientToScreen(window, {413 + 14, 7 + 9});
    xdotoolFrom({p.x, p.y}, {"click", "1"});
    pumpUntil([&] { return clicked != nullptr; });
    ASSERT_EQ(clicked, host.captionButtons()[2].get());
    EXPECT_EQ(kind, kKindCaptionButton);
    EXPECT_TRUE(isWindow(window)) << "the menu button only tells the application";
    EXPECT_FALSE(isMinimized(window));
    auto* menu = host.captionButtons()[2].get();
    // The pointer still rests on the button after the release, so its state is not the resting
    // one.
    EXPECT_EQ(menu->state(), 1) << "hover look after the release";
    EXPECT_EQ(menu->spriteCell().x, 671);
    // Detach comes before destroy, as in TestWindow.
    host.detach();
    destroyWindow(window);
}

}  // namespace
}  // namespace qm
