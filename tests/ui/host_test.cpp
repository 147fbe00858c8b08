// The host on a real X server: attach, caption layout, the control tree and painting.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/ui/kit_fixture.h"
#include "ui/caption_button.h"
#include "ui/control.h"
#include "ui/host.h"
#include "ui/label.h"
#include "ui/picture.h"

namespace qm {
namespace {

using namespace test;

// Tests a UiHost attached to a kit window on the X server that the shared KitEnvironment provides:
// attach and caption flags, where the caption buttons, icon and title are laid out, painting into
// the host's back buffer, and posted work. Each test builds its window, attaches one host, acts
// through the host, its controls or window calls, and then reads results back. Results come from
// accessors, from the back buffer, or from the JSON tree that describeHost builds. settle() runs
// queued work before paints are counted.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// A plain square that counts its paints and clicks.
class Square : public UiControl {
  public:
    // Stores the colour before createControl, so onPaint never sees the default 0 once the control
    // exists.
    bool create(UiParent parent, RectF rect, Colour colour) {
        colour_ = colour;
        return createControl(parent, rect, kKindButton);
    }
    int clicks = 0;

  protected:
    void onPaint(Painter& p) override { p.clear(colour_); }
    void onClick() override { ++clicks; }

  private:
    Colour colour_ = 0;
};

// Owns a kit window at 100,100 and destroys it at scope end; a host declared after it in a test is
// destroyed first.
struct Window {
    explicit Window(int width = 520, int height = 300) {
        KitWindowOptions o;
        o.title = "host test";
        o.width = width;
        o.height = height;
        o.x = 100;
        o.y = 100;
        handle = createKitWindow(o);
    }
    ~Window() { destroyWindow(handle); }
    WindowHandle handle;
};

TEST(HostTest, CaptionFlags276PlaceCloseMinimiseAndMenuFromTheRight) {
    Window w;
    UiHost host;
    // 276 is 4 | 16 | 256, the three button ids checked below.
    ASSERT_TRUE(host.attach(w.handle, {.captionFlags = 276}));
    EXPECT_FALSE(host.attach(w.handle)) << "a window is attached once";
    EXPECT_EQ(host.captionFlags(), 276 | kCaptionAttached);
    ASSERT_EQ(host.captionButtons().size(), 3u);
    struct Expected {
        int id;
        float x;
        float width;
    };
    // Buttons pack leftward from the right edge with no gaps: close spans 469 to 508, 12 short of
    // the 520 width; minimise spans 441 to 469 and menu 413 to 441.
    const Expected expected[] = {{4, 469, 39}, {16, 441, 28}, {256, 413, 28}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].id);
        const auto& b = *host.captionButtons()[i];
        EXPECT_EQ(b.id(), expected[i].id);
        EXPECT_EQ(b.rect(), (RectF{expected[i].x, 7, expected[i].width, 19}));
    }
    JsonDocument doc = describeHost(host);
    EXPECT_EQ(doc.findMember("controls").size(), 3u);
}

TEST(HostTest, CaptionFromTheWindowStylesHasIconTitleAndItsBoxes) {
    KitWindowOptions o;
    o.title = "标题";
    o.width = 400;
    o.height = 240;
    o.style = kStylePopup | kStyleMinimizeBox;  // no maximise box
    const WindowHandle window = createKitWindow(o);
    UiHost host;
    ASSERT_TRUE(host.attach(window));
    // No options are passed, so the flags come from the window and its styles rather than from the
    // caller.
    EXPECT_EQ(host.captionFlags(), 1 | 2 | 4 | 16 | kCaptionAttached);
    // The requested style held no system-menu bit, yet the window has one after attach.
    EXPECT_TRUE(windowStyle(window) & kStyleSysMenu);
    ASSERT_NE(host.titleLabel(), nullptr);
    ASSERT_NE(host.iconPicture(), nullptr);
    EXPECT_EQ(host.iconPicture()->rect(), (RectF{11, 11, 16, 16}));
    // The title runs from after the icon up to the minimise button (400 - 12 - 39 - 28).
    EXPECT_EQ(host.titleLabel()->rect(), (RectF{28, 10, 321 - 28, 20}));
    EXPECT_EQ(host.titleLabel()->text(), "标题");
    // The label follows later title changes, not just the text present at attach.
    setWindowText(window, "新标题");
    EXPECT_EQ(host.titleLabel()->text(), "新标题");
    destroyWindow(window);
    EXPECT_FALSE(host.attached()) << "the host lets go when its window is destroyed";
}

TEST(HostTest, ControlsPaintOnceAndComposeOverTheBackground) {
    Window w(300, 200);
    UiHost host;
    ASSERT_TRUE(host.attach(w.handle, {.captionFlags = 0}));
    Square square;
    ASSERT_TRUE(square.create(w.handle, {40, 50, 30, 20}, colourFromArgb(255, 255, 0, 0)));
    square.setTag("square");
    settle();
    EXPECT_EQ(square.paintCount(), 1);
    // (45, 55) lies inside the square, which spans x 40 to 70 and y 50 to 70; ARGB 255,255,0,0
    // reads back as 0xFFFF0000.
    EXPECT_EQ(host.backBuffer().pixel(45, 55), 0xFFFF0000u);
    // Both updates arrive before settle, so they merge into the one repaint counted below.
    square.update();
    square.update();
    settle();
    EXPECT_EQ(square.paintCount(), 2) << "two updates before the queue ran cost one paint";
    JsonDocument doc = describeHost(host);
    JsonValue c = findByTag(doc, "square");
    ASSERT_TRUE(c);
    EXPECT_EQ(c.findMember("kind").getInt(), kKindButton);
    EXPECT_EQ(c.findMember("paints").getInt(), 2);
}

// Posted work that runs a loop of its own (a modal box does) keeps later posts flowing: each
// wakes the thread, and the inner loop runs them.
TEST(HostTest, PostedWorkWithALoopOfItsOwnDoesNotHoldLaterPostsBack) {
    Window w;
    UiHost host;
    ASSERT_TRUE(host.attach(w.handle));
    std::atomic<bool> laterRan{false};
    bool seenInside = false;
    bool outerDone = false;
    // The task, run on the UI thread, starts a thread that posts again and pumps a nested loop
    // until that later task runs; it finishes only if the nested loop receives the cross-thread
    // post.
    ASSERT_TRUE(host.post(nullptr, [&] {
        std::thread poster([&] { (void)host.post(nullptr, [&] { laterRan = true; }); });
        seenInside = pumpUntil([&] { return laterRan.load(); }, 5s);
        poster.join();
        outerDone = true;
    }));
    // The outer wait outlasts the inner one's 5 seconds, so a failed inner wait still lets the
    // test end.
    ASSERT_TRUE(pumpUntil([&] { return outerDone; }, 10s));
    EXPECT_TRUE(seenInside);
}

}  // namespace
}  // namespace qm
