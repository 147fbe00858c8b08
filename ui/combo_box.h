#pragma once

// UiComboBox: a box that shows one text and opens a drop-down list of items below it (above
// it near the bottom of the screen). Editable boxes hold an inner UiEdit that takes the text.
//
//   UiComboBox layers;
//   layers.create(window, 300, 40, 60, 24, "1", {.items = {"1", "2", "3"}, .editable = false});
//   layers.setSelectionHandler([](UiComboBox& box, int index) { ... });
//
// The drop-down runs its own message loop on the host's thread: opening returns when it
// closes (an item chosen by click or Enter, or closed by Esc or a click elsewhere). Items are
// 1-based; 0 means none.
//
// Threads: every public operation may be called from any thread; reads wait for the host's
// thread, changes are posted to it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/control.h"

namespace qm {

class UiEdit;

struct ComboBoxOptions {
    std::vector<std::string> items{};
    std::vector<std::intptr_t> itemData{};  // per item; missing values are 0
    Colour textColour = colourFromBgr(0, 210);
    Font font{};  // empty family: the kit's default font
    bool editable = true;
    bool visible = true;
};

class UiComboBox : public UiControl {
  public:
    using Handler = std::function<void(UiComboBox& box)>;
    using SelectionHandler = std::function<void(UiComboBox& box, int index)>;

    // Each item is at least this many pixels high in the drop-down (as high as the list's
    // rows in the box's font), which is 6 pixels higher than its items and at most
    // kMaxDropHeight.
    static constexpr int kItemHeight = 19;
    static constexpr int kMaxDropHeight = 130;

    UiComboBox();
    ~UiComboBox() override;

    [[nodiscard]] bool create(UiParent parent, float x, float y, float width, float height,
                              std::string text = {}, const ComboBoxOptions& options = {});

    [[nodiscard]] std::string text() const;
    // A different text is shown (an editable box puts it into its edit).
    void setText(std::string text);
    [[nodiscard]] int selectedIndex() const;
    // Selects an item and shows its text; an index out of range selects none.
    void setSelectedIndex(int index);

    [[nodiscard]] int itemCount() const;
    // position 0 (or beyond the end) appends; returns the item's index.
    int insertItem(int position, std::string text, std::intptr_t data = 0);
    int addItem(std::string text, std::intptr_t data = 0) {
        return insertItem(0, std::move(text), data);
    }
    bool removeItem(int index);
    [[nodiscard]] std::string itemText(int index) const;
    [[nodiscard]] std::intptr_t itemData(int index) const;
    bool setItemText(int index, std::string text);
    bool setItemData(int index, std::intptr_t data);

    void setDropDownHandler(Handler handler);
    void setCloseUpHandler(Handler handler);
    void setSelectionHandler(SelectionHandler handler);

    // True while the drop-down is open; its window (none while closed). Any thread.
    [[nodiscard]] bool dropped() const { return dropped_.load(); }
    [[nodiscard]] WindowHandle dropDownWindow() const { return WindowHandle{dropWindow_.load()}; }
    // Opens the drop-down and returns the chosen index (0: none) once it is closed.
    int dropDown();
    [[nodiscard]] UiEdit* innerEdit() const;

  protected:
    void onCreate() override;
    void onDestroy() override;
    void onPaint(Painter& painter) override;
    void onResized(float width, float height) override;
    LResult onMouse(MessageId msg, Point at, WParam keys) override;
    LResult onKey(MessageId msg, WParam key, LParam data) override;
    void onFocus(UiControl* lost) override;
    [[nodiscard]] int visualState() const override { return dropped_ ? 1 : 0; }
    [[nodiscard]] std::string describeText() const override;
    void describeFields(JsonWriter& writer) const override;
    // Named by its label (setAccessibleName); its choice is its value (index and text) and,
    // when it has no edit to show it, its items are its children, the choice selected.
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override {
        return AccessibleRole::comboBox;
    }
    [[nodiscard]] std::string accessibleNameOf() const override { return {}; }
    [[nodiscard]] std::uint32_t accessibleStatesOf() const override;
    [[nodiscard]] std::vector<std::string> accessibleActionsOf() const override {
        return {"press"};
    }
    void runAccessibleAction(int index) override;
    [[nodiscard]] std::unique_ptr<AccessibleValue> makeAccessibleValue() override;
    [[nodiscard]] std::unique_ptr<AccessibleRows> makeAccessibleRows() override;

  private:
    friend class ComboBoxValue;
    friend class ComboBoxItems;
    // Selects item `index` as the keys do: shown, the selection handler told (host thread).
    void chooseItem(int index);
    [[nodiscard]] std::string currentText() const;
    void showText(const std::string& text);

    std::vector<std::string> items_;
    std::vector<std::intptr_t> itemData_;
    std::string text_;
    int selectedIndex_ = 0;
    ComboBoxOptions options_;
    std::unique_ptr<UiEdit> edit_;
    Handler dropDownHandler_;
    Handler closeUpHandler_;
    SelectionHandler selectionHandler_;
    std::atomic<bool> dropped_{false};
    std::atomic<std::uint64_t> dropWindow_{0};
};

}  // namespace qm
