// The popup menu on a real X server: measuring, placement at the work area's edges, choosing
// by mouse and keyboard, sub-menus on a stepped timer, closing without a choice, and the look
// of the corners without a compositor.

#include "ui/popup_menu.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <csignal>

#include "platform/image.h"
#include "tests/ui/kit_fixture.h"
#include "ui/control.h"
#include "ui/host.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

constexpr MessageId kRunScript = kMsgUser + 7;

// An owner window with a host, and a way to act while a menu's loop runs: the script runs on
// this thread from inside the menu's message loop, right after the menu window was shown.
struct MenuFixture {
    MenuFixture() {
        KitWindowOptions o;
        o.title = "menu owner";
        o.x = 40;
        o.y = 40;
        o.width = 300;
        o.height = 200;
        owner = createKitWindow(o);
        EXPECT_TRUE(host.attach(owner, {.captionFlags = 0, .backgroundColour = 0xFF2060C0u}));
        showWindow(owner, ShowCommand::show);
        WindowOptions helperOptions;
        helperOptions.exStyle = kExMessageOnly;
        helperOptions.proc = [this](WindowHandle w, MessageId msg, WParam wp, LParam lp) {
            if (msg == kRunScript && script) {
                auto run = std::move(script);
                script = nullptr;
                run();
                return LResult{0};
            }
            return defWindowProc(w, msg, wp, lp);
        };
        helper = createWindow(helperOptions);
        settle();
    }
    ~MenuFixture() {
        destroyWindow(helper);
        destroyWindow(owner);
    }

    // Opens `menu` and runs `then` once the top-level menu window shows.
    void open(UiPopupMenu& menu, std::function<void()> then, int x = 0, int y = 0) {
        script = std::move(then);
        menu.setShownHandler([this](WindowHandle w, bool topLevel) {
            if (topLevel) {
                menuWindow = w;
                postMessage(helper, kRunScript, 0, 0);
            }
        });
        menu.popup(owner, x, y);
    }
    // Window point of the middle of an item of an open menu.
    static Point itemPoint(UiPopupMenu& menu, int index) {
        const RectF r = menu.itemControl(index)->rect();
        return {static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
    }

    WindowHandle owner;
    WindowHandle helper;
    WindowHandle menuWindow;
    UiHost host;
    std::function<void()> script;
};

// The screen as the server shows it.
Image screenPicture() {
    const std::string path = ::testing::TempDir() + "menu_screen.png";
    runTool({"import", "-window", "root", path});
    return Image::fromFile(path);
}

TEST(PopupMenuTest, MeasuringCountsItemsSeparatorsAndCaptions) {
    UiPopupMenu empty;
    EXPECT_EQ(empty.measure(), (Point{0, 16})) << "no items: 0 wide, 16 high";
    UiPopupMenu caption;
    for (int i = 0; i < 4; ++i) {
        caption.addItem("联系QQ", [] {});
        if (i < 3) caption.addSeparator();
    }
    const Point four = caption.measure();
    EXPECT_EQ(four.y, 4 * 22 + 3 * 3 + 16);
    const int textWidth =
        static_cast<int>(std::ceil(TextLayout("联系QQ", kit().defaultFont).size().width));
    EXPECT_EQ(four.x, textWidth + 50);
    UiPopupMenu sub;
    caption.addSubMenu("联系QQ", sub);
    EXPECT_EQ(caption.measure().x, textWidth + 50 + 15) << "room for the sub-menu arrow";
    MenuItem hidden;
    hidden.text = "a much longer caption than any other here";
    hidden.state = kItemUnmeasured;
    caption.addItem(std::move(hidden));
    EXPECT_EQ(caption.measure(), (Point{textWidth + 65, 113 + 22})) << "state 5 is not measured";
    struct Case {
        int fixed;
        int expected;
    } cases[] = {{1, 50}, {49, 50}, {50, 50}, {120, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixed);
        caption.setFixedWidth(c.fixed);
        EXPECT_EQ(caption.measure().x, c.expected);
    }
}

TEST(PopupMenuTest, NearTheBottomRightCornerTheMenuOpensUpAndLeft) {
    MenuFixture f;
    UiPopupMenu menu;
    for (const char* t : {"窗口置顶", "联系QQ", "联系旺旺", "打开官网"}) menu.addItem(t, [] {});
    const Rect area = workArea();
    const Point corner{area.x + area.width - 20, area.y + area.height - 20};
    xdotoolFrom({corner.x, corner.y}, {});
    const Point size = menu.measure();
    Rect shown;
    f.open(menu, [&] {
        shown = windowRect(f.menuWindow);
        postMessage(f.menuWindow, kMsgClose, 0, 0);
    });
    EXPECT_EQ(shown.x, corner.x - size.x);
    EXPECT_EQ(shown.y, corner.y - size.y + 5);
    EXPECT_EQ(shown.width, size.x);
    EXPECT_EQ(shown.height, size.y);
    // A given point is used as it is.
    f.open(
        menu,
        [&] {
            shown = windowRect(f.menuWindow);
            postMessage(f.menuWindow, kMsgClose, 0, 0);
        },
        100, 120);
    EXPECT_EQ(shown.x, 100);
    EXPECT_EQ(shown.y, 120);
}

// A handler runs after its menu window is hidden; rebuilding the same menu in it changes the
// next opening, not the open one (the caption menu's pin and unpin).
TEST(PopupMenuTest, ClickChoosesAndTheHandlerMayRebuildTheMenu) {
    MenuFixture f;
    UiPopupMenu menu;
    bool pinned = false;
    int runs = 0;
    bool hiddenInHandler = false;
    std::function<void()> build = [&] {
        menu.removeAllItems();
        menu.addItem(pinned ? "取消置顶" : "窗口置顶", [&] {
            ++runs;
            hiddenInHandler = !isWindowVisible(menu.window());
            pinned = !pinned;
            build();
        });
        menu.addSeparator();
        menu.addItem("联系QQ", [] {});
    };
    build();
    for (const char* expected : {"窗口置顶", "取消置顶"}) {
        SCOPED_TRACE(expected);
        std::string shownText;
        f.open(menu, [&] {
            JsonDocument doc = describeHost(*hostOf(f.menuWindow));
            shownText = doc.findMember("controls").at(0).findMember("text").getString();
            moveTo(f.menuWindow, MenuFixture::itemPoint(menu, 1));
            xdotool({"click", "1"});
            pumpUntil([&] { return !isWindow(f.menuWindow); });
        });
        EXPECT_EQ(shownText, expected);
        EXPECT_FALSE(isWindow(f.menuWindow));
        EXPECT_TRUE(hiddenInHandler);
        pumpFor(300ms);  // two openings are no double click
    }
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(pinned);
}

TEST(PopupMenuTest, KeyboardChoosesByLetterAndEnterAndEscChoosesNothing) {
    MenuFixture f;
    UiPopupMenu menu;
    std::string chosen;
    menu.addItem("复制(&C)", [&] { chosen = "copy"; });
    menu.addItem("粘贴(&V)", [&] { chosen = "paste"; });
    MenuItem disabled;
    disabled.text = "删除(&D)";
    disabled.state = kItemDisabled;
    disabled.handler = [&] { chosen = "delete"; };
    menu.addItem(std::move(disabled));
    menu.addItem("打印(&P)", [&] { chosen = "print"; });
    struct Case {
        std::vector<std::string> keys;
        std::string expected;
    } cases[] = {
        {{"v"}, "paste"},
        {{"C"}, "copy"},
        {{"Down", "Down", "Return"}, "paste"},
        {{"d", "Escape"}, ""},  // a disabled item's letter does nothing
        {{"Escape"}, ""},
        // F1's key code is the code of "p": keys without a character pick nothing.
        {{"F1", "Escape"}, ""},
        {{"p"}, "print"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.front() + " -> " + c.expected);
        chosen.clear();
        f.open(
            menu,
            [&] {
                for (const auto& k : c.keys) xdotool({"key", k});
                EXPECT_TRUE(pumpUntil([&] { return !isWindow(f.menuWindow); }));
            },
            60, 60);
        EXPECT_EQ(chosen, c.expected);
    }
}

// A press anywhere outside the menu closes it without a choice: on the owner window and on
// no window of ours at all (the menu holds the pointer).
TEST(PopupMenuTest, APressOutsideClosesWithoutAChoice) {
    MenuFixture f;
    UiPopupMenu menu;
    bool chosen = false;
    menu.addItem("联系QQ", [&] { chosen = true; });
    struct Case {
        const char* where;
        Point screen;
    } cases[] = {{"owner", {250, 200}}, {"desktop", {700, 500}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        f.open(
            menu,
            [&] {
                xdotoolFrom({c.screen.x, c.screen.y}, {});
                xdotool({"click", "1"});
                EXPECT_TRUE(pumpUntil([&] { return !isWindow(f.menuWindow); }));
            },
            60, 60);
        EXPECT_FALSE(chosen);
        pumpFor(300ms);
    }
}

TEST(PopupMenuTest, CommandItemsSendTheCommandWithTheSourceControl) {
    MenuFixture f;
    class Target : public UiControl {
      public:
        bool create(WindowHandle w) { return createControl(w, {20, 20, 100, 60}, kKindButton); }
        WParam command = 0;
        LParam source = 0;

      protected:
        LResult handleMessage(MessageId msg, WParam w, LParam l) override {
            if (msg != kMsgCommand) return UiControl::handleMessage(msg, w, l);
            command = w;
            source = l;
            return 0;
        }
    } target;
    ASSERT_TRUE(target.create(f.owner));
    settle();
    UiPopupMenu menu;
    menu.addCommand("全部选择(&A)", 177);
    moveTo(f.owner, {50, 50});
    f.open(menu, [&] {
        xdotool({"key", "a"});
        pumpUntil([&] { return !isWindow(f.menuWindow); });
    });
    settle();
    EXPECT_TRUE(target.hasFocus()) << "the control under the cursor took the focus";
    EXPECT_EQ(target.command, 177u);
    EXPECT_EQ(target.source, reinterpret_cast<LParam>(&target));
}

// With a compositor the card keeps its soft shadow, blended over what lies beneath; the mode
// is asked at each opening, so the next menu after the compositor ends is cut to shape again.
TEST(PopupMenuTest, WithACompositorTheShadowBlendsAndWithoutItIsLeftOut) {
    MenuFixture f;
    UiPopupMenu menu;
    menu.addItem("窗口置顶", [] {});
    menu.addItem("联系QQ", [] {});
    const auto openAndShoot = [&](Rect& r) {
        Image shot;
        f.open(
            menu,
            [&] {
                r = windowRect(f.menuWindow);
                pumpFor(200ms);
                shot = screenPicture();
                postMessage(f.menuWindow, kMsgClose, 0, 0);
            },
            100, 80);
        return shot;
    };
    const pid_t manager = startServerProcess({"xcompmgr"});
    ASSERT_GT(manager, 0);
    ASSERT_TRUE(pumpUntil([] { return compositorActive(); }, 10s));
    pumpFor(300ms);
    Rect r;
    Image composited = openAndShoot(r);
    ::kill(manager, SIGTERM);
    ::waitpid(manager, nullptr, 0);
    ASSERT_TRUE(pumpUntil([] { return !compositorActive(); }, 10s));
    pumpFor(300ms);
    Image plain = openAndShoot(r);
    ASSERT_FALSE(composited.empty());
    ASSERT_FALSE(plain.empty());
    const auto at = [](const Image& i, int x, int y) { return i.frame().pixel(x, y) & 0xFFFFFF; };
    const auto blue = [](std::uint32_t p) { return p & 0xFF; };
    const int midY = r.y + r.height / 2;
    // The ring right outside the card (x 5 of the window): shadow with a compositor only.
    const std::uint32_t beneath = at(plain, r.x - 5, midY);
    EXPECT_EQ(at(plain, r.x + 5, midY), beneath);
    EXPECT_LT(blue(at(composited, r.x + 5, midY)), blue(beneath)) << "a shadow darkens it";
    EXPECT_NE(at(composited, r.x + 5, midY), 0u) << "but is no black frame";
    EXPECT_EQ(at(composited, r.x, r.y), beneath) << "the window's corner is transparent";
    EXPECT_GT(blue(at(composited, r.x + r.width - 15, r.y + 19)), 0xD0u) << "the card";
}

// The sub-menu timer is stepped by hand: the test does not depend on the clock.
// Without a compositor the window is cut to its opaque pixels: what lies under the transparent
// margin and the rounded corners shows through, never black.
TEST(PopupMenuTest, WithoutACompositorTheCornersShowWhatLiesBeneath) {
    MenuFixture f;
    UiPopupMenu menu;
    menu.addItem("窗口置顶", [] {});
    menu.addSeparator();
    menu.addItem("联系QQ", [] {});
    Image shot;
    Rect r;
    f.open(
        menu,
        [&] {
            r = windowRect(f.menuWindow);
            pumpFor(100ms);
            shot = screenPicture();
            postMessage(f.menuWindow, kMsgClose, 0, 0);
        },
        100, 80);
    ASSERT_FALSE(shot.empty());
    const Surface& screen = shot.frame();
    const std::uint32_t beneath = screen.pixel(r.x - 5, r.y + 5);  // the owner, beside the menu
    struct Case {
        const char* where;
        int x;
        int y;
        bool card;
    } cases[] = {
        {"margin top-left", r.x + 1, r.y + 1, false},
        {"rounded corner", r.x + 6, r.y + 6, false},
        {"margin bottom-right", r.x + r.width - 2, r.y + r.height - 2, false},
        {"card inside", r.x + r.width - 15, r.y + 8 + 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::uint32_t p = screen.pixel(c.x, c.y) & 0xFFFFFF;
        EXPECT_NE(p, 0u) << "black";
        if (c.card) {
            EXPECT_GT(p & 0xFF, 0xD0u) << std::hex << p;
        } else {
            EXPECT_EQ(p, beneath & 0xFFFFFF) << std::hex << p;
        }
    }
}

TEST(PopupMenuTest, HoveringASubMenuItemOpensItOnItsTimerAndAChoiceClosesTheChain) {
    MenuFixture f;
    UiPopupMenu::setSubMenuDelay(std::chrono::hours(1));
    UiPopupMenu menu;
    UiPopupMenu sub;
    std::string chosen;
    menu.addItem("first", [&] { chosen = "first"; });
    menu.addSubMenu("more", sub);
    sub.addItem("inner", [&] { chosen = "inner"; });
    WindowHandle subWindow;
    Rect subRect;
    std::intptr_t subRoot = 0;
    sub.setShownHandler([&](WindowHandle w, bool topLevel) {
        EXPECT_FALSE(topLevel);
        subWindow = w;
        f.script = [&] {
            subRect = windowRect(subWindow);
            subRoot = windowProperty(subWindow, "Kit_MenuRoot");
            moveTo(subWindow, MenuFixture::itemPoint(sub, 1));
            xdotool({"click", "1"});
            pumpUntil([&] { return !isWindow(subWindow); });
        };
        postMessage(f.helper, kRunScript, 0, 0);
    });
    bool openedBeforeTick = true;
    Rect parentRect;
    float itemY = 0;
    f.open(
        menu,
        [&] {
            parentRect = windowRect(f.menuWindow);
            itemY = menu.itemControl(2)->rect().y;
            moveTo(f.menuWindow, MenuFixture::itemPoint(menu, 2));
            pumpUntil([&] { return menu.itemControl(2)->visualState() == 1; });
            pumpFor(50ms);
            openedBeforeTick = static_cast<bool>(subWindow);
            // The stepped timer opens the sub-menu; its loop runs inside this message.
            sendMessage(f.menuWindow, kMsgTimer, menu.itemControl(2)->timerId(0), 0);
        },
        80, 80);
    UiPopupMenu::setSubMenuDelay(std::chrono::milliseconds(500));
    EXPECT_FALSE(openedBeforeTick);
    ASSERT_TRUE(subWindow);
    EXPECT_EQ(chosen, "inner");
    EXPECT_FALSE(isWindow(f.menuWindow));
    EXPECT_EQ(subRect.x, parentRect.x + parentRect.width - 10);
    EXPECT_EQ(subRect.y, parentRect.y + static_cast<int>(itemY) - 7);
    EXPECT_EQ(subRoot, toParam(f.menuWindow));
}

// Right opens the highlighted item's sub-menu; Left closes it again, back in the parent.
TEST(PopupMenuTest, RightOpensASubMenuAndLeftClosesIt) {
    MenuFixture f;
    UiPopupMenu menu;
    UiPopupMenu sub;
    std::string chosen;
    menu.addItem("first", [&] { chosen = "first"; });
    menu.addSubMenu("more", sub);
    sub.addItem("inner", [&] { chosen = "inner"; });
    struct Case {
        std::vector<std::string> subKeys;
        std::vector<std::string> parentKeys;  // after the sub-menu closed
        std::string expected;
    } cases[] = {
        {{"Down", "Return"}, {}, "inner"},
        {{"Left"}, {"Up", "Return"}, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        chosen.clear();
        WindowHandle subWindow;
        sub.setShownHandler([&](WindowHandle w, bool) {
            subWindow = w;
            f.script = [&] {
                for (const auto& k : c.subKeys) xdotool({"key", k});
                pumpUntil([&] { return !isWindow(subWindow); });
            };
            postMessage(f.helper, kRunScript, 0, 0);
        });
        f.open(
            menu,
            [&] {
                xdotool({"key", "--delay", "30", "Down", "Down", "Right"});
                EXPECT_TRUE(pumpUntil([&] { return subWindow && !isWindow(subWindow); }));
                for (const auto& k : c.parentKeys) xdotool({"key", k});
                EXPECT_TRUE(pumpUntil([&] { return !isWindow(f.menuWindow); }));
            },
            80, 80);
        EXPECT_TRUE(subWindow);
        EXPECT_EQ(chosen, c.expected);
    }
}

}  // namespace
}  // namespace qm
