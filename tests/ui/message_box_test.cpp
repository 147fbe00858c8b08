// messageBox on a real X server, run on a worker thread as the program runs it: keys and
// clicks through XTest, the layout from the box's control tree.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "tests/ui/kit_fixture.h"
#include "ui/button.h"
#include "ui/message_box.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// One box shown by a worker thread; the test thread drives it and reads it.
class BoxRun {
  public:
    BoxRun(std::string text, MessageBoxOptions options, WindowHandle owner = {}) {
        options.created = [this](WindowHandle box, int, int) { box_ = box.id; };
        thread_ = std::thread([this, owner, text = std::move(text), options] {
            result_ = messageBox(owner, text, options);
        });
    }
    ~BoxRun() {
        if (!finished()) postMessage(window(), kMsgClose, 0, 0);
        thread_.join();
    }
    [[nodiscard]] WindowHandle window() const { return WindowHandle{box_.load()}; }
    [[nodiscard]] bool finished() const { return result_.load() != kRunning; }
    // Shown and holding the keyboard.
    bool waitShown() {
        return pumpUntil([&] {
            if (!box_ || !isWindowVisible(window()) || !hostOf(window())) return false;
            JsonDocument doc = describe();
            JsonValue controls = doc.findMember("controls");
            for (std::size_t i = 0; i < controls.size(); ++i) {
                if (controls.at(i).findMember("focused").isTrue()) return true;
            }
            return false;
        });
    }
    int waitResult() {
        pumpUntil([&] { return finished(); }, 5s);
        return result_.load();
    }
    JsonDocument describe() {
        JsonDocument doc;
        UiHost* host = hostOf(window());
        EXPECT_TRUE(host && doc.parse(host->describe()));
        return doc;
    }
    // A control's rectangle by its text.
    RectF rectOf(const std::string& text) {
        JsonDocument doc = describe();
        JsonValue c = findControl(doc.findMember("controls"), "text", text);
        JsonValue r = c.findMember("rect");
        if (!r) return {};
        return {static_cast<float>(r.at(0).getDouble()), static_cast<float>(r.at(1).getDouble()),
                static_cast<float>(r.at(2).getDouble()), static_cast<float>(r.at(3).getDouble())};
    }
    void key(const std::string& name) { xdotool({"key", name}); }

  private:
    static constexpr int kRunning = -100;
    std::atomic<std::uint64_t> box_{0};
    std::atomic<int> result_{kRunning};
    std::thread thread_;
};

TEST(MessageBoxTest, EscGivesOneForEverySet) {
    for (int set = kBoxOk; set <= kBoxRetryCancel; ++set) {
        SCOPED_TRACE(set);
        BoxRun box("按 Esc 关闭", {.buttons = set, .icon = kBoxInformation, .silent = true});
        ASSERT_TRUE(box.waitShown());
        box.key("Escape");
        EXPECT_EQ(box.waitResult(), kBoxCodeCancel);
    }
}

TEST(MessageBoxTest, YesNoCancelOrderAndMnemonics) {
    for (bool boxButtons : {false, true}) {
        SCOPED_TRACE(boxButtons);
        BoxRun box("保存更改？", {.buttons = kBoxYesNoCancel, .useBoxButtons = boxButtons});
        ASSERT_TRUE(box.waitShown());
        const RectF yes = box.rectOf("是(&Y)");
        const RectF no = box.rectOf("否(&N)");
        const RectF cancel = box.rectOf("取消");
        EXPECT_EQ(cancel, (RectF{237, 115, 70, boxButtons ? 26.0f : 24.0f}));
        EXPECT_LT(yes.x, no.x);
        EXPECT_LT(no.x, cancel.x);
        JsonDocument doc = box.describe();
        EXPECT_EQ(
            findControl(doc.findMember("controls"), "text", "取消").findMember("kind").getInt(),
            boxButtons ? kKindMessageButton : kKindButton);
        // The rightmost button has the focus.
        EXPECT_TRUE(
            findControl(doc.findMember("controls"), "text", "取消").findMember("focused").isTrue());
        box.key("y");
        pumpFor(300ms);
        EXPECT_FALSE(box.finished()) << "Y without Alt does nothing";
        box.key("alt+y");
        EXPECT_EQ(box.waitResult(), kBoxCodeYes);
    }
}

TEST(MessageBoxTest, ButtonsByClickEnterAndDefaultButton) {
    {
        BoxRun box("继续？", {.buttons = kBoxOkCancel});
        ASSERT_TRUE(box.waitShown());
        const RectF ok = box.rectOf("确认");
        moveTo(box.window(), {static_cast<int>(ok.x) + 10, static_cast<int>(ok.y) + 10});
        xdotool({"click", "1"});
        EXPECT_EQ(box.waitResult(), kBoxCodeOk);
    }
    {
        BoxRun box("重试？", {.buttons = kBoxAbortRetryIgnore, .defaultButton = 2});
        ASSERT_TRUE(box.waitShown());
        box.key("Return");
        EXPECT_EQ(box.waitResult(), kBoxCodeRetry);
    }
}

TEST(MessageBoxTest, TextAreaAndGrowth) {
    const std::string shortText = "请点击打开浏览器按钮，再重试！";
    const std::string longText =
        "请填写谷歌浏览器路径，请看软件文件夹内的使用说明获取路径填上，再重试！";
    const float longWidth = TextLayout(longText, kit().defaultFont).size().width;
    ASSERT_GT(longWidth, 200);
    struct Case {
        std::string text;
        int icon;
        RectF label;  // x, y; width and height checked where known
        int boxWidth;
    };
    const Case cases[] = {
        // No icon: the text starts at 30; a low message sits 4 pixels lower.
        {shortText, kBoxNoIcon, {30, 47, 260, 50}, 320},
        {shortText, kBoxError, {85, 47, 200, 50}, 320},
        // Wider than the 200-pixel area: the box grows to fit it on one line.
        {longText,
         kBoxError,
         {85, 47, std::ceil(longWidth) + 10, 50},
         320 + static_cast<int>(std::ceil(longWidth - 200))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.icon));
        BoxRun box(c.text, {.icon = c.icon, .silent = true});
        ASSERT_TRUE(box.waitShown());
        JsonDocument doc = box.describe();
        EXPECT_EQ(doc.findMember("size").at(0).getInt(), c.boxWidth);
        EXPECT_EQ(box.rectOf(c.text), c.label);
        // The box is centred in the work area again after growing.
        const Rect r = windowRect(box.window());
        const Rect work = workArea();
        EXPECT_NEAR(r.x + r.width / 2, work.x + work.width / 2, 1);
    }
}

TEST(MessageBoxTest, AMessageLongerThanTheScreenWrapsInsideIt) {
    std::string text;
    for (int i = 0; i < 120; ++i) text += "很长的消息";
    BoxRun box(text, {.icon = kBoxWarning, .silent = true});
    ASSERT_TRUE(box.waitShown());
    const Rect r = windowRect(box.window());
    const Rect work = workArea();
    EXPECT_LE(r.width, work.width);
    EXPECT_GE(r.x, work.x);
    EXPECT_GT(r.height, kBoxHeight);
    const RectF label = box.rectOf(text);
    EXPECT_LE(label.x + label.width, static_cast<float>(r.width));
    // The buttons stay inside the box.
    EXPECT_LE(box.rectOf("确认").bottom(), static_cast<float>(r.height));
}

TEST(MessageBoxTest, TwoHundredLinesFitTheWorkAreaAndScroll) {
    std::string text;
    for (int i = 1; i <= 200; ++i) text += "第 " + std::to_string(i) + " 行\n";
    BoxRun box(text, {.icon = kBoxError, .silent = true});
    ASSERT_TRUE(box.waitShown());
    const Rect r = windowRect(box.window());
    const Rect work = workArea();
    EXPECT_GE(r.y, work.y);
    EXPECT_LE(r.y + r.height, work.y + work.height);
    EXPECT_LE(box.rectOf("确认").bottom(), static_cast<float>(r.height));
    JsonDocument doc = box.describe();
    JsonValue message = findByTag(doc, "message");
    EXPECT_EQ(message.findMember("kind").getInt(), kKindEdit);
    EXPECT_LE(
        message.findMember("rect").at(1).getDouble() + message.findMember("rect").at(3).getDouble(),
        box.rectOf("确认").y);
    // The whole text is there to scroll to (and to copy).
    EXPECT_NE(message.findMember("text").getString().find("第 200 行"), std::string::npos);
}

// X property values of a window as xprop prints them.
std::string xprop(WindowHandle window, const std::string& property) {
    const ToolResult result =
        runTool({"xprop", "-id", std::to_string(displayWindowId(window)), property});
    return result.exitCode == 0 ? result.output : std::string{};
}

// A worker's box belongs with the main window: transient for it (one taskbar entry, stacked
// with it), centred on it, and not above other programs. With and without a window manager.
TEST(MessageBoxTest, AWorkersBoxIsTransientForItsOwnerAndCentredOnIt) {
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager);
        if (manager) {
            ASSERT_TRUE(xServer().startWindowManager());
        }
        KitWindowOptions o;
        o.title = "main";
        o.x = 60;
        o.y = 80;
        o.width = 500;
        o.height = 360;
        o.show = true;
        const WindowHandle main = createKitWindow(o);
        UiHost host;
        ASSERT_TRUE(host.attach(main, {.captionFlags = 0}));
        settle();
        {
            BoxRun box("采集出错", {.icon = kBoxError, .silent = true}, main);
            ASSERT_TRUE(box.waitShown());
            char ownerId[32];
            std::snprintf(ownerId, sizeof ownerId, "0x%llx",
                          static_cast<unsigned long long>(displayWindowId(main)));
            EXPECT_NE(xprop(box.window(), "WM_TRANSIENT_FOR").find(ownerId), std::string::npos)
                << xprop(box.window(), "WM_TRANSIENT_FOR");
            EXPECT_EQ(xprop(box.window(), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
                      std::string::npos);
            EXPECT_FALSE(windowExStyle(box.window()) & kExTopMost);
            // Both carry the program's icon in every size and their process.
            for (const WindowHandle w : {main, box.window()}) {
                const std::string icon = xprop(w, "_NET_WM_ICON");
                for (const char* size : {"16 x 16", "32 x 32", "48 x 48", "64 x 64"}) {
                    EXPECT_NE(icon.find(std::string("Icon (") + size + ")"), std::string::npos)
                        << size;
                }
                EXPECT_NE(xprop(w, "_NET_WM_PID").find(" = " + std::to_string(::getpid())),
                          std::string::npos);
            }
            const Rect owner = windowRect(main);
            const Rect r = windowRect(box.window());
            EXPECT_NEAR(r.x + r.width / 2, owner.x + owner.width / 2, 2);
            EXPECT_NEAR(r.y + r.height / 2, owner.y + owner.height / 2, 2);
            box.key("Escape");
            EXPECT_EQ(box.waitResult(), kBoxCodeCancel);
        }
        destroyWindow(main);
        if (manager) xServer().stopWindowManager();
    }
}

// The program's case: a worker's box while the user goes on using the main window.
TEST(MessageBoxTest, TheOwnersThreadStaysResponsive) {
    KitWindowOptions o;
    o.title = "main";
    o.x = 40;
    o.y = 40;
    o.width = 600;
    o.height = 400;
    o.show = true;
    const WindowHandle main = createKitWindow(o);
    UiHost host;
    ASSERT_TRUE(host.attach(
        main, {.captionFlags = 0, .backgroundColour = colourFromArgb(255, 40, 90, 160)}));
    // Below the box, which opens centred on the window.
    UiButton button;
    ASSERT_TRUE(button.create(main, 20, 350, 80, 26, "停止采集"));
    int clicks = 0;
    button.setEventHandler(kKitClick, [&](UiControl&, MessageId, WParam, LParam) {
        ++clicks;
        return 0;
    });
    settle();
    {
        BoxRun box("采集出错", {.icon = kBoxError, .silent = true, .useBoxButtons = true}, main);
        ASSERT_TRUE(box.waitShown());
        // The box took on the owner's colour.
        EXPECT_EQ(hostOf(box.window())->backgroundColour(), colourFromArgb(255, 40, 90, 160));
        moveTo(main, {40, 360});
        xdotool({"click", "1"});
        EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
        EXPECT_FALSE(box.finished());
        // The box's close button closes it as Esc does.
        const Rect r = windowRect(box.window());
        moveTo(box.window(), {r.width - 12 - 20, 15});
        xdotool({"click", "1"});
        EXPECT_EQ(box.waitResult(), kBoxCodeCancel);
    }
    destroyWindow(main);
}

}  // namespace
}  // namespace qm
