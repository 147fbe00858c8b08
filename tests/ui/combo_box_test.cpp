// UiComboBox on a real X server. The box lives on a UI thread of its own, as the main window
// does, since its drop-down runs a loop there; the test thread drives it through XTest and
// reads it through its thread-safe operations and the control tree.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/ui/kit_fixture.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/list_view.h"

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

class ComboWindow {
  public:
    ComboWindow(ComboBoxOptions options, std::string text, int y = 40) {
        thread_ = std::thread([=, this] {
            KitWindowOptions o;
            o.title = "combo";
            o.x = 100;
            o.y = y;
            o.width = 300;
            o.height = 200;
            o.show = true;
            window_ = createKitWindow(o);
            (void)host_.attach(window_, {.captionFlags = 0});
            (void)combo.create(window_, 20, 20, 80, 24, text, options);
            combo.setSelectionHandler([this](UiComboBox&, int index) { selected = index; });
            combo.setCloseUpHandler([this](UiComboBox&) { ++closed; });
            setForegroundWindow(window_);
            ready_ = true;
            while (!stop_) pumpMessages(10ms);
            combo.destroy();
            destroyWindow(window_);
        });
        pumpUntil([&] { return ready_.load(); });
        pumpFor(50ms);
    }
    ~ComboWindow() {
        stop_ = true;
        thread_.join();
    }
    WindowHandle window() const { return window_; }
    WindowHandle drop() const { return combo.dropDownWindow(); }
    void clickAt(Point local) {
        moveTo(window_, local);
        xdotool({"click", "1"});
    }
    bool open() {
        clickAt({40, 30});
        return pumpUntil([&] { return drop() && isWindowVisible(drop()); });
    }
    bool waitClosed() {
        return pumpUntil([&] { return !combo.dropped(); });
    }

    UiComboBox combo;
    std::atomic<int> selected{0};
    std::atomic<int> closed{0};

  private:
    std::thread thread_;
    WindowHandle window_;
    UiHost host_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
};

int rowOf() {
    return std::max(UiComboBox::kItemHeight, UiListView::rowHeightFor(kit().defaultFont));
}

const ComboBoxOptions kLayers{.items = {"1", "2", "3"}, .editable = false};

TEST(ComboBoxTest, DropDownSizeAndPlace) {
    struct Case {
        ComboBoxOptions options;
        int windowY;
        int height;
        bool above;
    };
    const Case cases[] = {
        {kLayers, 40, 63, false},
        {{.items = {}, .editable = false}, 40, 130, false},
        // Near the bottom of the screen it opens above the box.
        {kLayers, 800 - 60, 63, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height + (c.above ? 1000 : 0));
        ComboWindow w(c.options, "1", c.windowY);
        ASSERT_TRUE(w.open());
        const Rect drop = windowRect(w.drop());
        const Point box = clientToScreen(w.window(), {20, 20});
        // Three rows of the list's height and 6 pixels (19 a row where the font allows it).
        const int row =
            std::max(UiComboBox::kItemHeight, UiListView::rowHeightFor(kit().defaultFont));
        EXPECT_EQ(drop.height, c.height == 63 ? 3 * row + 6 : c.height);
        EXPECT_EQ(drop.width, 80);
        EXPECT_EQ(drop.x, box.x);
        EXPECT_EQ(drop.y, c.above ? box.y - drop.height : box.y + 24);
        JsonDocument doc = describeHost(*hostOf(w.drop()));
        EXPECT_EQ(findByTag(doc, "dropList").findMember("currentRow").getInt(),
                  c.options.items.empty() ? 0 : 1)
            << "the current text's row is selected";
        xdotool({"key", "Escape"});
        EXPECT_TRUE(w.waitClosed());
        EXPECT_EQ(w.combo.selectedIndex(), c.options.items.empty() ? 0 : 1);
        EXPECT_EQ(w.closed.load(), 1);
    }
}

TEST(ComboBoxTest, ChoosingByClickAndByKeyboard) {
    ComboWindow w(kLayers, "1");
    EXPECT_EQ(w.combo.selectedIndex(), 1);
    ASSERT_TRUE(w.open());
    // The third row, clicked.
    moveTo(w.drop(), {30, 1 + rowOf() * 2 + 9});
    xdotool({"click", "1"});
    EXPECT_TRUE(w.waitClosed());
    EXPECT_EQ(w.combo.text(), "3");
    EXPECT_EQ(w.combo.selectedIndex(), 3);
    EXPECT_EQ(w.selected.load(), 3);
    // Space opens the focused box, Up moves from the current row, Enter chooses.
    ASSERT_TRUE(w.combo.hasFocus());
    xdotool({"key", "space"});
    ASSERT_TRUE(pumpUntil([&] { return w.drop() && isWindowVisible(w.drop()); }));
    xdotool({"key", "--delay", "30", "Up", "Return"});
    EXPECT_TRUE(w.waitClosed());
    EXPECT_EQ(w.combo.text(), "2");
    EXPECT_EQ(w.selected.load(), 2);
}

TEST(ComboBoxTest, AClickOutsideClosesWithoutChoosing) {
    ComboWindow w(kLayers, "2");
    ASSERT_TRUE(w.open());
    w.clickAt({250, 150});
    EXPECT_TRUE(w.waitClosed());
    EXPECT_EQ(w.combo.text(), "2");
    EXPECT_EQ(w.selected.load(), 0);
    EXPECT_EQ(w.closed.load(), 1);
    // The press that closed the list started nothing else: the box opens again at once.
    ASSERT_TRUE(w.open());
    xdotool({"key", "Escape"});
    EXPECT_TRUE(w.waitClosed());
}

// The focused box's keys while it is closed: Up and Down choose, F4 and Alt+Down open.
TEST(ComboBoxTest, KeysChooseAndOpenAClosedBox) {
    ComboWindow w(kLayers, "1");
    w.combo.setFocus();
    ASSERT_TRUE(pumpUntil([&] { return w.combo.hasFocus(); }));
    const struct {
        const char* key;
        int index;
        bool opens;
    } steps[] = {
        {"Down", 2, false}, {"Down", 3, false}, {"Down", 3, false},
        {"Up", 2, false},   {"F4", 2, true},    {"alt+Down", 2, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        xdotool({"key", "--clearmodifiers", step.key});
        if (step.opens) {
            ASSERT_TRUE(pumpUntil([&] { return w.drop() && isWindowVisible(w.drop()); }));
            xdotool({"key", "Escape"});
            ASSERT_TRUE(w.waitClosed());
        } else {
            ASSERT_TRUE(pumpUntil([&] { return w.combo.selectedIndex() == step.index; }));
        }
        EXPECT_EQ(w.combo.selectedIndex(), step.index);
        EXPECT_EQ(w.combo.text(), std::to_string(step.index));
    }
    EXPECT_EQ(w.selected.load(), 2) << "the handler heard the last choice";
}

// An open drop-down of ten items (more than it shows) scrolls under the wheel and stays open.
TEST(ComboBoxTest, TheWheelScrollsAnOpenDropDown) {
    ComboBoxOptions options{.editable = false};
    for (int i = 1; i <= 10; ++i) options.items.push_back(std::to_string(i));
    ComboWindow w(options, "1");
    ASSERT_TRUE(w.open());
    const auto scrollY = [&] {
        JsonDocument doc = describeHost(*hostOf(w.drop()));
        const JsonValue list = findByTag(doc, "dropList");
        return std::pair{list.findMember("scrollY").getInt(),
                         list.findMember("scrollMax").getInt()};
    };
    ASSERT_GT(scrollY().second, 0);
    moveTo(w.drop(), {30, 20});
    xdotool({"click", "5"});
    ASSERT_TRUE(pumpUntil([&] { return scrollY().first > 0; }));
    EXPECT_EQ(scrollY().first, std::min(3 * rowOf(), scrollY().second));
    xdotool({"click", "--repeat", "3", "--delay", "20", "5"});
    ASSERT_TRUE(pumpUntil([&] { return scrollY().first == scrollY().second; }));
    EXPECT_TRUE(w.combo.dropped());
    xdotool({"key", "Escape"});
    EXPECT_TRUE(w.waitClosed());
    EXPECT_EQ(w.selected.load(), 0);
}

TEST(ComboBoxTest, EditableBoxTypesAndTakesTheChosenItem) {
    ComboWindow w({.items = {"甲", "乙"}, .editable = true}, "");
    // A click on the text part goes to the inner edit; typing reaches it.
    w.clickAt({30, 30});
    pumpFor(100ms);
    EXPECT_TRUE(typeCharacters("自定义", [&] { return w.combo.text(); })) << w.combo.text();
    EXPECT_EQ(w.combo.selectedIndex(), 0);
    // The arrow opens the list; the chosen item replaces the typed text.
    w.clickAt({90, 30});
    ASSERT_TRUE(pumpUntil([&] { return w.drop() && isWindowVisible(w.drop()); }));
    moveTo(w.drop(), {30, 1 + rowOf() + 9});
    xdotool({"click", "1"});
    EXPECT_TRUE(w.waitClosed());
    EXPECT_EQ(w.combo.text(), "乙");
    EXPECT_EQ(w.combo.innerEdit()->text(), "乙");
    // From another thread.
    w.combo.setText("丙");
    EXPECT_EQ(w.combo.text(), "丙");
}

}  // namespace
}  // namespace qm
