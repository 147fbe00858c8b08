/*
 * Implements a combo box whose items, their parallel data and a 1-based selection (0 for none)
 * live in vectors owned by the box. Public calls move onto the host thread through callOnHost,
 * which waits for a result, or runOnHost, which posts. Key presses, the drop-down and the
 * accessibility bridges all change the selection through chooseItem, which shows the text,
 * announces the value and selection, and calls the selection handler. dropDown builds a popup with
 * its own UiHost and UiListView, runs a modal loop until it closes, then calls the close-up
 * handler and applies the chosen row. When an inner edit exists, currentText reads the edit
 * instead of text_.
 */
#include "ui/combo_box.h"

#include <algorithm>
#include <cmath>

#include "json/json.h"
#include "ui/artwork.h"
#include "ui/control_accessible.h"
#include "ui/edit.h"
#include "ui/host.h"
#include "ui/input_routing.h"
#include "ui/list_view.h"
#include "ui/text_drawing.h"

namespace qm {
namespace {

// Nine-grid margins used to stretch one cell of the frame picture over the box and over the drop
// list.
constexpr Margins kFrameMargins{5, 5, 10, 16};
constexpr int kFrameCellWidth = 20;
constexpr int kFrameCellHeight = 26;
constexpr int kArrowCellWidth = 15;
constexpr int kArrowCellHeight = 12;
constexpr float kFrameAlpha = 244.0f / 255.0f;
constexpr Colour kDropHighlight = colourFromBgr(0xC06000, 190);
constexpr Colour kWhite = colourFromArgb(255, 255, 255, 255);
// Added to the rows' total height to get the drop list's height.
constexpr int kDropFrame = 6;
constexpr int kDropAlpha = 111;

struct ComboPictures {
    Image frame = loadKitPicture(artwork::comboFrame);
    Image arrow = loadKitPicture(artwork::comboArrow);
};
// The pictures are loaded once, on the first call; C++ initialises the function-local static
// exactly once, even when first calls overlap.
const ComboPictures& pictures() {
    static const ComboPictures loaded;
    return loaded;
}

void drawFrameCell(Painter& p, bool open, const RectF& dest) {
    const Surface& frame = pictures().frame.frame();
    // The closed look is the cell at x 0, the open look the one at x 20.
    p.drawNineGrid(frame, {open ? kFrameCellWidth : 0, 0, kFrameCellWidth, kFrameCellHeight},
                   kFrameMargins, dest, Interpolation::bilinear, kFrameAlpha);
}

}  // namespace

UiComboBox::UiComboBox() = default;

UiComboBox::~UiComboBox() {
    // Tears the control down in the destructor body, before members such as edit_ are destroyed.
    destroy();
}

bool UiComboBox::create(UiParent parent, float x, float y, float width, float height,
                        std::string text, const ComboBoxOptions& options) {
    options_ = options;
    items_ = options.items;
    itemData_ = options.itemData;
    // Data is padded with zeros, or cut, to match the items: 3 items with 1 data value give {d, 0,
    // 0}.
    itemData_.resize(items_.size(), 0);
    text_ = std::move(text);
    // The first item whose text equals the initial text is selected: text "2" in {"1", "2", "3"}
    // gives index 2, and no match leaves 0.
    selectedIndex_ = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == text_) {
            selectedIndex_ = static_cast<int>(i) + 1;
            break;
        }
    }
    setFontFields(controlFont(options.font));
    ControlOptions base;
    base.visible = options.visible;
    return createControl(parent, {x, y, width, height}, kKindComboBox, base);
}

void UiComboBox::onCreate() {
    dropped_ = false;
    // Boxes that cannot be edited draw text_ themselves in onPaint.
    if (!options_.editable) return;
    edit_ = std::make_unique<UiEdit>();
    const RectF r = rect();
    EditOptions e;
    e.textColour = options_.textColour;
    e.backgroundColour = 0x00FFFFFFu;
    e.borderColour = 0x00000000u;
    e.font = options_.font;
    (void)edit_->create(this, r.x + 2, r.y + 2, std::max(1.0f, r.width - 24),
                        std::max(1.0f, r.height - 4), text_, e);
}

void UiComboBox::onDestroy() {
    edit_.reset();
}

void UiComboBox::onResized(float width, float height) {
    if (edit_) {
        const RectF r = rect();
        // Uses the same insets as onCreate, with the new width and height.
        edit_->setRect(r.x + 2, r.y + 2, std::max(1.0f, width - 24), std::max(1.0f, height - 4));
    }
}

UiEdit* UiComboBox::innerEdit() const {
    return edit_.get();
}

// ---- text and items ----

std::string UiComboBox::currentText() const {
    // The edit's text counts only once the edit really exists; until then, or without an edit,
    // text_ is the text.
    return edit_ && edit_->created() ? edit_->text() : text_;
}

void UiComboBox::showText(const std::string& text) {
    // text_ is kept in step even with an edit, so it is still right if the edit is not created.
    text_ = text;
    if (edit_ && edit_->created()) {
        edit_->setText(text);
    } else {
        // Without an edit the box paints text_ itself, so it must repaint.
        update();
    }
}

std::string UiComboBox::text() const {
    return callOnHost<std::string>([this] { return currentText(); });
}

void UiComboBox::setText(std::string text) {
    if (!onHostThread()) {
        // From another thread the call returns at once; the comparison with the current text
        // happens later, on the host thread.
        return runOnHost([this, t = std::move(text)]() mutable { setText(std::move(t)); });
    }
    // Setting the same text again changes nothing, not even a repaint.
    if (text == currentText()) return;
    showText(text);
}

int UiComboBox::selectedIndex() const {
    return callOnHost<int>([this] { return selectedIndex_; });
}

void UiComboBox::setSelectedIndex(int index) {
    if (!onHostThread()) return runOnHost([=, this] { setSelectedIndex(index); });
    // An index out of range clears the selection but leaves the shown text as it was.
    if (index < 1 || index > static_cast<int>(items_.size())) {
        selectedIndex_ = 0;
        return;
    }
    selectedIndex_ = index;
    showText(items_[static_cast<std::size_t>(index - 1)]);
}

int UiComboBox::itemCount() const {
    return callOnHost<int>([this] { return static_cast<int>(items_.size()); });
}

int UiComboBox::insertItem(int position, std::string text, std::intptr_t data) {
    // Captures by reference, which relies on callOnHost finishing the call before it returns.
    return callOnHost<int>([&, this] {
        const int count = static_cast<int>(items_.size());
        // A position below 1 or past the end appends: with 3 items, position 0 or 7 gives 4, and
        // position 2 goes in before the old item 2.
        const int at = position < 1 || position > count ? count + 1 : position;
        items_.insert(items_.begin() + (at - 1), text);
        itemData_.insert(itemData_.begin() + (at - 1), data);
        // The selection follows its item: with item 2 selected, inserting at 2 makes it 3.
        if (selectedIndex_ >= at) ++selectedIndex_;
        return at;
    });
}

bool UiComboBox::removeItem(int index) {
    return callOnHost<bool>([=, this] {
        if (index < 1 || index > static_cast<int>(items_.size())) return false;
        items_.erase(items_.begin() + (index - 1));
        itemData_.erase(itemData_.begin() + (index - 1));
        // Removing the selected item clears the selection without changing the shown text;
        // removing an earlier item moves the selection down by one.
        if (selectedIndex_ == index) selectedIndex_ = 0;
        if (selectedIndex_ > index) --selectedIndex_;
        return true;
    });
}

std::string UiComboBox::itemText(int index) const {
    return callOnHost<std::string>([=, this] {
        if (index < 1 || index > static_cast<int>(items_.size())) return std::string();
        return items_[static_cast<std::size_t>(index - 1)];
    });
}

std::intptr_t UiComboBox::itemData(int index) const {
    return callOnHost<std::intptr_t>([=, this]() -> std::intptr_t {
        if (index < 1 || index > static_cast<int>(items_.size())) return 0;
        return itemData_[static_cast<std::size_t>(index - 1)];
    });
}

bool UiComboBox::setItemText(int index, std::string text) {
    return callOnHost<bool>([&, this] {
        if (index < 1 || index > static_cast<int>(items_.size())) return false;
        // The new text is not shown even when this item is selected; only later selections or
        // drop-downs use it.
        items_[static_cast<std::size_t>(index - 1)] = text;
        return true;
    });
}

bool UiComboBox::setItemData(int index, std::intptr_t data) {
    return callOnHost<bool>([=, this] {
        if (index < 1 || index > static_cast<int>(items_.size())) return false;
        itemData_[static_cast<std::size_t>(index - 1)] = data;
        return true;
    });
}

void UiComboBox::setDropDownHandler(Handler handler) {
    // Handlers are stored on the host thread, the thread where dropDown and chooseItem read them.
    runOnHost([this, h = std::move(handler)]() mutable { dropDownHandler_ = std::move(h); });
}

void UiComboBox::setCloseUpHandler(Handler handler) {
    runOnHost([this, h = std::move(handler)]() mutable { closeUpHandler_ = std::move(h); });
}

void UiComboBox::setSelectionHandler(SelectionHandler handler) {
    runOnHost([this, h = std::move(handler)]() mutable { selectionHandler_ = std::move(h); });
}

// ---- the drop-down ----

int UiComboBox::dropDown() {
    // From another thread the caller blocks until the drop-down has closed.
    if (!onHostThread()) return callOnHost<int>([this] { return dropDown(); });
    UiHost* owner = host();
    // With no host, or while the list is already open, nothing opens and the result is 0.
    if (!owner || dropped_) return 0;
    // The release of the press that opened the list goes to the list.
    owner->endPress();
    dropped_ = true;
    update();
    if (dropDownHandler_) {
        // Calls a copy, so the handler may replace itself while it runs.
        const Handler handler = dropDownHandler_;
        handler(*this);
    }

    const RectF box = rect();
    const int width = static_cast<int>(std::lround(box.width));
    const int count = static_cast<int>(items_.size());
    // Rows as high as the list draws them (19 pixels where the font's lines are 15 high).
    const int rowHeight = std::max(kItemHeight, UiListView::rowHeightFor(font()));
    // Worked example: 5 items at 19 pixels give 5 * 19 + 6 = 101; 10 items give 196, capped at
    // 130. An empty list still opens 130 high.
    const int height =
        count == 0 ? kMaxDropHeight : std::min(count * rowHeight + kDropFrame, kMaxDropHeight);
    const Point below = clientToScreen(hwnd(), {static_cast<int>(std::lround(box.x)),
                                                static_cast<int>(std::lround(box.bottom()))});
    const Rect work = workArea();
    Point at = below;
    // When the list would cross the work area's bottom, it opens above the box instead: its bottom
    // edge meets the box's top in screen coordinates.
    if (below.y + height > work.bottom()) {
        at.y = clientToScreen(hwnd(), {0, static_cast<int>(std::lround(box.y))}).y - height;
    }
    KitWindowOptions w;
    w.owner = hwnd();
    w.title = "Kit_DropList";
    w.x = at.x;
    w.y = at.y;
    w.width = width;
    w.height = height;
    w.style = kStylePopup;
    w.exStyle = kExTopMost | kExToolWindow | kExOverrideRedirect | kExLayered;
    const WindowHandle drop = createKitWindow(w);
    int chosen = 0;
    if (drop) {
        // dropHost, list and chosen are locals that live only until the modal loop returns; the
        // hooks below capture them by reference and rely on that.
        UiHost dropHost;
        dropHost.setBackgroundPaintHook([](WindowHandle, Painter& p, int pw, int ph) {
            p.clear();
            drawFrameCell(p, true, {0, 0, static_cast<float>(pw), static_cast<float>(ph)});
        });
        // If attach fails, no list is shown, the window is destroyed and the result is 0.
        if (dropHost.attach(drop, {.captionFlags = 0, .alpha = kDropAlpha, .frameStyle = 1})) {
            dropHost.setDragByBackground(false);
            UiListView list;
            ListViewOptions lo;
            lo.gridFlags = 0;
            lo.backgroundColour = 0x00FFFFFFu;  // transparent
            lo.borderColour = 0x00000000u;
            lo.hoverColour = kDropHighlight;
            lo.selectedColour = kDropHighlight;
            lo.hoverTextColour = kWhite;
            lo.selectedTextColour = kWhite;
            lo.textColour = options_.textColour;
            lo.fontName = options_.font.family;
            lo.fontSize = options_.font.pixelSize;
            lo.headerVisible = false;
            (void)list.create(drop, 1, 1, static_cast<float>(width - 2),
                              static_cast<float>(height - 2), lo);
            list.setTag("dropList");
            // Room for the vertical bar when the rows do not all fit.
            const bool scrolls = count * rowHeight > height - 2;
            list.addColumn(0, {}, static_cast<float>(width - 2 - (scrolls ? 10 : 0)));
            const std::string current = currentText();
            int currentRow = 0;
            for (int i = 0; i < count; ++i) {
                const int row = list.insertRow(0, items_[static_cast<std::size_t>(i)]);
                // Only the first item matching the current text becomes the current row.
                if (!currentRow && items_[static_cast<std::size_t>(i)] == current) currentRow = row;
            }
            if (currentRow) {
                list.selectedRow(currentRow, true);
                list.ensureVisible(currentRow);
            }
            // A click stores the row and posts a close; the modal loop then returns and chosen is
            // read.
            list.setRowClickHandler([&chosen, drop](UiListView&, int row) {
                chosen = row;
                postMessage(drop, kMsgClose, 0, 0);
            });
            showWindow(drop, ShowCommand::showNormal);
            dropHost.presentRect();
            // dropWindow_ is atomic so other threads can read dropDownWindow while this thread
            // sits in the loop.
            dropWindow_ = drop.id;
            beginPopup(dropHost, kPopupDropDown);
            // Readers follow the open list (its current row as the keys move it) as the focus.
            announceFocus(list);
            // The list has no keys of its own: Up, Down and Enter choose here; the popup's
            // own hook closes on Esc and on a click elsewhere.
            const MessageHook popupHook = popupMessageHook(drop, kPopupDropDown);
            dropHost.setMessageHook([&, popupHook](WindowHandle window, MessageId msg, WParam key,
                                                   LParam l) -> LResult {
                if (msg == kMsgKeyDown) {
                    const int row = list.selectedRow();
                    if (key == static_cast<WParam>(kVkDown) || key == static_cast<WParam>(kVkUp)) {
                        const int step = key == static_cast<WParam>(kVkDown) ? 1 : -1;
                        // With no row selected, either key picks row 1; Down on the last row stays
                        // there.
                        const int next = std::clamp(row == 0 ? 1 : row + step, 1, count);
                        // An empty list selects nothing, but the key is still swallowed.
                        if (count > 0) {
                            list.selectedRow(next, true);
                            list.ensureVisible(next);
                        }
                        return 0;
                    }
                    if (key == static_cast<WParam>(kVkReturn) ||
                        key == static_cast<WParam>(kVkSpace)) {
                        // Enter or Space takes the selected row (0 when none is selected) and
                        // closes the list.
                        chosen = row;
                        postMessage(drop, kMsgClose, 0, 0);
                        return 0;
                    }
                }
                // Every other message goes to the popup's own hook.
                return popupHook(window, msg, key, l);
            });
            // Blocks here until the drop window closes.
            modalLoop(drop, false);
        }
        // The window may already be gone when the loop ends; it is destroyed only if it still
        // exists.
        if (isWindow(drop)) destroyWindow(drop);
    }
    // Cleared before the handlers run, so they see no drop window.
    dropWindow_ = 0;
    // The focus is back on the box for readers too.
    if (const UiHost* h = host(); h && h->focused() == this) announceFocus(*this);

    if (closeUpHandler_) {
        const Handler handler = closeUpHandler_;
        handler(*this);
    }
    // Checked again against the current items, which may have changed while the list was open or
    // in the close-up handler. Picking the item that is already selected still runs chooseItem and
    // the selection handler.
    if (chosen > 0 && chosen <= static_cast<int>(items_.size())) chooseItem(chosen);
    // Cleared only after chooseItem, so the selection handler still sees dropped() as true.
    dropped_ = false;
    update();
    return chosen;
}

// ---- input ----

LResult UiComboBox::onMouse(MessageId msg, Point at, WParam keys) {
    (void)at, (void)keys;
    if (msg == kMsgLButtonDown) {
        // Any left press opens the list; this returns only after it closes.
        dropDown();
        return 0;
    }
    return -1;
}

LResult UiComboBox::onKey(MessageId msg, WParam key, LParam data) {
    (void)data;
    const bool upOrDown = key == static_cast<WParam>(kVkUp) || key == static_cast<WParam>(kVkDown);
    // Alt+Down (or Alt+Up) and F4 open the list, as Space and Enter do.
    const bool opens = msg == kMsgKeyDown ? key == static_cast<WParam>(kVkSpace) ||
                                                key == static_cast<WParam>(kVkReturn) ||
                                                key == static_cast<WParam>(kVkF4)
                                          : msg == kMsgSysKeyDown && upOrDown;
    if (opens) {
        dropDown();
        return 0;
    }
    if (msg == kMsgKeyDown && upOrDown) {
        // Closed, Up and Down step through the items.
        const int count = static_cast<int>(items_.size());
        if (count == 0) return 0;
        const int step = key == static_cast<WParam>(kVkDown) ? 1 : -1;
        // With none selected, either key picks item 1; Down on the last of 3 items gives 3 again,
        // so nothing changes and no handler runs.
        const int next = std::clamp(selectedIndex_ == 0 ? 1 : selectedIndex_ + step, 1, count);
        if (next == selectedIndex_) return 0;
        chooseItem(next);
        return 0;
    }
    return -1;
}

void UiComboBox::onFocus(UiControl* lost) {
    (void)lost;
    // An editable box passes its focus straight on to its edit.
    if (edit_ && edit_->created()) host()->setFocusTo(edit_.get());
}

// ---- painting ----

void UiComboBox::onPaint(Painter& p) {
    const SizeF box = size();
    const bool open = dropped_;
    drawFrameCell(p, open, {0, 0, box.width, box.height});
    const Surface& arrow = pictures().arrow.frame();
    // The arrow's place is 19 x 22 at the right; the cell sits in its middle at its own size.
    const RectF place{box.width - 22, std::floor((box.height - 22) / 2), 19, 22};
    p.drawImage(arrow, {open ? kArrowCellWidth : 0, 0, kArrowCellWidth, kArrowCellHeight},
                {place.x + 2, place.y + 5, kArrowCellWidth, kArrowCellHeight},
                Interpolation::nearest);
    // An editable box leaves its text to the edit.
    if (edit_) return;
    // A sample with tall, descending and CJK glyphs gives the height of one line in this font.
    const float fontHeight = TextLayout("Ag中", font()).size().height;
    // Example: a 24-pixel box with 15-pixel lines gives y = floor((24 - 15 - 3) / 2 + 3) = 6.
    const float y = std::floor((box.height - fontHeight - 3) / 2 + 3);
    // The text is cut with an ellipsis to the width left of the arrow.
    TextLayout(text_, font(), {.trimming = Trimming::ellipsisCharacter},
               {std::max(1.0f, box.width - 24), fontHeight})
        .draw(p, {4, y}, options_.textColour);
}

std::string UiComboBox::describeText() const {
    return currentText();
}

void UiComboBox::describeFields(JsonWriter& w) const {
    w.key("selectedIndex");
    w.writeInt(selectedIndex_);
    w.key("items");
    w.writeInt(static_cast<int>(items_.size()));
    w.key("editable");
    w.writeBool(options_.editable);
    w.key("dropped");
    w.writeBool(dropped_);
}

void UiComboBox::chooseItem(int index) {
    selectedIndex_ = index;
    showText(items_[static_cast<std::size_t>(index - 1)]);
    announceValue(*this);
    announceSelection(*this);
    if (selectionHandler_) {
        const SelectionHandler handler = selectionHandler_;
        handler(*this, index);
    }
}

// ---- accessibility ----

std::uint32_t UiComboBox::accessibleStatesOf() const {
    // Always expandable; it reports expanded only while the list is open.
    return kAccessibleExpandable | (dropped_ ? kAccessibleExpanded : 0u);
}

void UiComboBox::runAccessibleAction(int index) {
    (void)index;
    // A disabled or hidden box ignores the action.
    if (!disabled() && visible()) dropDown();
}

// The box's choice on the bus: the item's index (1-based, 0 none) and its text.
class ComboBoxValue final : public AccessibleValue {
  public:
    explicit ComboBoxValue(UiComboBox& box) : box_(box) {}
    // Reports 0 when nothing is selected.
    double current() override { return box_.selectedIndex_; }
    // An empty box reports 0 to 0, so the minimum never exceeds the maximum.
    double minimum() override { return box_.items_.empty() ? 0 : 1; }
    double maximum() override { return static_cast<double>(box_.items_.size()); }
    std::string currentText() override { return box_.currentText(); }
    bool setCurrent(double value) override {
        // The value is rounded, so 2.4 picks item 2; out-of-range values are refused, and the
        // current index is accepted without firing any change.
        const int index = static_cast<int>(std::lround(value));
        if (index < 1 || index > static_cast<int>(box_.items_.size())) return false;
        if (index != box_.selectedIndex_) box_.chooseItem(index);
        return true;
    }

  private:
    UiComboBox& box_;
};

std::unique_ptr<AccessibleValue> UiComboBox::makeAccessibleValue() {
    return std::make_unique<ComboBoxValue>(*this);
}

// The items of a box without an edit, as its children: a reader says the choice's text with
// the box (its value alone is a number), and can pick another item through the selection.
class ComboBoxItems final : public AccessibleRows {
  public:
    explicit ComboBoxItems(UiComboBox& box) : box_(box) {}
    int rowCount() override { return static_cast<int>(box_.items_.size()); }
    std::string cellText(int row, int column) override {
        // Rows here are 0-based: row r is item r + 1.
        if (column != 0 || row < 0 || row >= rowCount()) return {};
        return box_.items_[static_cast<std::size_t>(row)];
    }
    bool rowSelected(int row) override { return row + 1 == box_.selectedIndex_; }
    std::vector<int> selectedRows() override {
        if (box_.selectedIndex_ < 1) return {};
        return {box_.selectedIndex_ - 1};
    }
    bool selectRow(int row, bool add) override {
        (void)add;
        if (row < 0 || row >= rowCount()) return false;
        if (row + 1 != box_.selectedIndex_) box_.chooseItem(row + 1);
        return true;
    }
    bool activateRow(int row) override { return selectRow(row, false); }

  private:
    UiComboBox& box_;
};

std::unique_ptr<AccessibleRows> UiComboBox::makeAccessibleRows() {
    // Editable boxes expose no item children; their edit carries the text.
    if (options_.editable) return nullptr;
    return std::make_unique<ComboBoxItems>(*this);
}

}  // namespace qm
