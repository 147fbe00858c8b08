// Buttons: the six layers of each state row, states from real input, focus and Tab, the
// mnemonic, and the disabled look at half alpha.

#include "ui/button.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/control_fixture.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// Straight colours laid over each other on a transparent pixel, kept premultiplied.
struct Pixel {
    double a = 0, r = 0, g = 0, b = 0;
    Pixel& over(std::uint32_t rgb, double alpha) {
        alpha /= 255.0;
        r = ((rgb >> 16) & 0xFF) * alpha + r * (1 - alpha);
        g = ((rgb >> 8) & 0xFF) * alpha + g * (1 - alpha);
        b = (rgb & 0xFF) * alpha + b * (1 - alpha);
        a = 255 * alpha + a * (1 - alpha);
        return *this;
    }
    [[nodiscard]] std::uint32_t premultiplied() const {
        const auto c = [](double v) { return static_cast<std::uint32_t>(std::lround(v)); };
        return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
    }
};

TEST(ButtonTest, EachStateDrawsItsRowOfLayers) {
    HostedWindow w;
    ASSERT_TRUE(setForegroundWindow(w.window));
    pumpFor(std::chrono::milliseconds(100));
    const std::uint32_t tint = kTestBackground & 0xFFFFFF;
    const double h = 30;
    // Where each layer shows: the fill and gradient everywhere, the outer outline in column
    // 0, the inner one in column 1, the bottom line in row 28.
    const struct {
        const char* where;
        int x;
        int y;
        bool outer, inner, bottom;
    } points[] = {{"inside", 10, 15, false, false, false},
                  {"outer outline", 0, 15, true, false, false},
                  {"inner outline", 1, 15, false, true, false},
                  {"bottom line", 50, 28, false, true, true}};
    const struct {
        int state;
        const char* name;
    } states[] = {{kButtonNormal, "normal"},
                  {kButtonHover, "hover"},
                  {kButtonPressed, "pressed"},
                  {kButtonFocused, "focused"},
                  {kButtonDisabled, "disabled"}};
    for (const auto& s : states) {
        SCOPED_TRACE(s.name);
        UiButton button;
        ASSERT_TRUE(button.create(w.window, 20, 40, 100, 30, "OK"));
        // Each state as the host brings it about.
        if (s.state == kButtonHover) w.mouse(kMsgMouseMove, {30, 50});
        if (s.state == kButtonPressed) w.mouse(kMsgLButtonDown, {30, 50});
        if (s.state == kButtonFocused) button.setFocus();
        if (s.state == kButtonDisabled) button.setDisabled(true);
        settle();
        ASSERT_EQ(button.state(), s.state);
        const auto& layers = UiButton::layersOf(s.state);
        for (const auto& p : points) {
            SCOPED_TRACE(p.where);
            const double t = (p.y + 0.5) / h;
            Pixel expected;
            expected.over(layers[0].rgb, layers[0].alpha)
                .over(tint, layers[1].alpha + (layers[2].alpha - layers[1].alpha) * t);
            if (p.outer) expected.over(layers[3].rgb, layers[3].alpha);
            if (p.inner) expected.over(layers[4].rgb, layers[4].alpha);
            if (p.bottom) expected.over(layers[5].rgb, layers[5].alpha);
            EXPECT_TRUE(nearColour(button.surface().pixel(p.x, p.y), expected.premultiplied(), 3))
                << std::hex << button.surface().pixel(p.x, p.y) << " expected "
                << expected.premultiplied();
        }
        if (s.state == kButtonPressed) w.mouse(kMsgLButtonUp, {30, 50});
        w.mouse(kMsgMouseLeave, {});
    }
}

TEST(ButtonTest, RealInputMovesThroughTheStatesAndClicksOnlyOnTheButton) {
    HostedWindow w;
    UiButton button;
    ASSERT_TRUE(button.create(w.window, 20, 40, 100, 30, "按钮"));
    int clicks = 0;
    button.setEventHandler(kKitClick, [&](UiControl&, MessageId, WParam, LParam) {
        ++clicks;
        return 0;
    });
    const auto state = [&] { return button.state(); };
    // The first press of an inactive window takes it the focus: the button keeps its pressed
    // look meanwhile.
    moveTo(w.window, {60, 55});
    EXPECT_TRUE(pumpUntil([&] { return state() == kButtonHover; }));
    xdotool({"mousedown", "1"});
    EXPECT_TRUE(pumpUntil([&] { return state() == kButtonPressed; }));
    EXPECT_TRUE(button.hasFocus());
    // Released outside: no click, and the button drops its pressed look but keeps its focused
    // one.
    moveTo(w.window, {200, 150});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(pumpUntil([&] { return state() == kButtonFocused && !w.host.pressed(); }));
    EXPECT_EQ(clicks, 0);

    moveTo(w.window, {60, 55});
    xdotool({"click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return state() == kButtonHover; }));
    JsonDocument tree = w.tree();
    JsonValue b = findControl(tree.findMember("controls"), "text", "按钮");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b.findMember("hovered").getBool());
    EXPECT_TRUE(b.findMember("focused").getBool());
    EXPECT_EQ(b.findMember("state").getInt(), kButtonHover);
}

TEST(ButtonTest, KeyboardFocusEnterSpaceAndTheMnemonic) {
    HostedWindow w;
    UiButton first, save;
    ASSERT_TRUE(first.create(w.window, 20, 40, 100, 30, "第一"));
    ASSERT_TRUE(save.create(w.window, 20, 80, 100, 30, "保存(&S)"));
    int saves = 0;
    save.setEventHandler(kKitClick, [&](UiControl&, MessageId, WParam, LParam) {
        ++saves;
        return 0;
    });
    ASSERT_EQ(w.host.mnemonics().size(), 1u);
    EXPECT_EQ(w.host.mnemonics()[0].second, U'S');
    ASSERT_TRUE(setForegroundWindow(w.window));
    pumpFor(std::chrono::milliseconds(100));

    xdotool({"key", "alt+s"});
    EXPECT_TRUE(pumpUntil([&] { return saves == 1; }));
    first.setFocus();
    settle();
    EXPECT_EQ(first.state(), kButtonFocused);
    xdotool({"key", "Tab"});
    EXPECT_TRUE(pumpUntil([&] { return save.hasFocus(); }));
    EXPECT_EQ(save.state(), kButtonFocused);
    EXPECT_EQ(first.state(), kButtonNormal);
    xdotool({"key", "Return"});
    xdotool({"key", "space"});
    EXPECT_TRUE(pumpUntil([&] { return saves == 3; }));

    // A new text moves the mnemonic; a text without one drops it.
    save.setText("另存(&A)");
    settle();
    EXPECT_EQ(w.host.mnemonics()[0].second, U'A');
    save.setText("另存");
    settle();
    EXPECT_TRUE(w.host.mnemonics().empty());
}

TEST(ButtonTest, DisablingTheFocusedButtonDropsTheFocusAndHalvesItsAlpha) {
    HostedWindow w;
    UiButton button;
    ASSERT_TRUE(button.create(w.window, 20, 40, 100, 30, "停止"));
    button.setFocus();
    settle();
    ASSERT_TRUE(button.hasFocus());
    button.setDisabled(true);
    w.finishAnimation(button);
    EXPECT_FALSE(button.animating());
    EXPECT_FALSE(button.hasFocus());
    EXPECT_EQ(w.host.focused(), nullptr);
    EXPECT_EQ(button.state(), kButtonDisabled);
    // On the window: the disabled row over the background at half its alpha.
    const std::uint32_t own = button.surface().pixel(10, 15);
    const double a = (own >> 24) / 255.0 * 0.5;
    Pixel expected;
    expected.over(kTestBackground & 0xFFFFFF, 255);
    const auto channel = [&](int shift) { return ((own >> shift) & 0xFF) * 0.5; };
    expected.r = channel(16) + expected.r * (1 - a);
    expected.g = channel(8) + expected.g * (1 - a);
    expected.b = channel(0) + expected.b * (1 - a);
    EXPECT_TRUE(nearColour(w.host.backBuffer().pixel(30, 55), expected.premultiplied(), 3))
        << std::hex << w.host.backBuffer().pixel(30, 55) << " expected "
        << expected.premultiplied();
    // A disabled button takes no clicks: the press goes to the window behind it.
    int clicks = 0;
    button.setEventHandler(kKitClick, [&](UiControl&, MessageId, WParam, LParam) {
        ++clicks;
        return 0;
    });
    EXPECT_EQ(w.host.controlAt({30, 55}), nullptr);
    button.setDisabled(false);
    settle();
    EXPECT_EQ(button.state(), kButtonNormal);
}

}  // namespace
}  // namespace qm
