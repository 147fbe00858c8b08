#pragma once

// UiListView: the kit's list of rows under a header of columns. Report view (type 0) draws
// one row per line with a text cell per column; the icon views (types 1 and 2) lay the rows
// out as a plain grid of tiles showing their first cell. A current row with optional
// multi-selection, hover, hot tracking, check boxes, grid lines and two scroll bars.
//
//   UiListView list;
//   list.create(window, 10, 40, 400, 300);
//   list.addColumn(0, "ID", 40);
//   list.addColumn(0, "关键词", 200);
//   const int row = list.insertRow(0, "1");   // from any thread
//   list.setCellText(row, 2, "天气");
//   list.ensureVisible(row);
//
// Indexes of rows and columns are 1-based; 0 means none.
//
// Threads: the row and column tables are changed on the calling thread under the list's own
// lock, and painting copies the visible rows under the same lock, so a worker may insert and
// change rows while the list paints. Everything the host's thread must do after a change
// (scroll range, redraw, scrolling) is posted to it, so a worker never waits for the UI.
//
// Rows kept elsewhere: a list given a ListModel shows the model's rows instead of its own. It
// asks the model for the rows it draws or is asked for, and hears of appended rows through
// `modelRowsAppended`, so a long run's results are kept once, by their owner.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/control.h"

namespace qm {

class UiScrollBar;

// The rows a list shows when they are kept outside it. The list calls it from any thread and
// never under its own lock; a model answers under a lock of its own and never calls the list.
// Rows only grow while the list shows the model (a model whose rows change otherwise is set
// again).
class ListModel {
  public:
    virtual ~ListModel() = default;
    [[nodiscard]] virtual int rowCount() const = 0;
    // The cells of rows `first` .. `first + count - 1` (1-based), first column first; fewer
    // rows when the model has fewer.
    [[nodiscard]] virtual std::vector<std::vector<std::string>> rowCells(int first,
                                                                         int count) const = 0;
};

// Internal events of the list (sendEvent / postEvent; lParam as noted).
inline constexpr MessageId kListRedrawRow = 4102;       // l: row
inline constexpr MessageId kListRowsCleared = 4105;     //
inline constexpr MessageId kListScrollTo = 4115;        // l: vertical position in pixels
inline constexpr MessageId kListContentChanged = 4116;  //
inline constexpr MessageId kListHeaderChanged = 4122;   //

struct ListViewOptions {
    int viewType = 0;                // 0 report, 1 large tiles, 2 small tiles
    std::optional<int> gridFlags{};  // bit 1 row lines, bit 2 column lines; none: 3 in report
    bool checkBoxes = false;         // report view only
    bool multiSelect = false;        // Ctrl and Shift extend the selection
    Colour textColour = 0;           // 0: colourFromBgr(0, 210)
    Colour hoverTextColour = 0;      // 0: the row's text colour
    Colour selectedTextColour = 0;   // 0: the row's text colour
    Colour hoverColour = 0;          // 0: the host's background colour at alpha 51
    Colour selectedColour = 0;       // 0: the host's background colour at alpha 102
    Colour backgroundColour = 0;     // 0: colourFromBgr(0xFFFFFF, 210)
    std::string fontName{};          // empty: the kit's default family
    float fontSize = 12;
    std::uint32_t fontStyle = kFontRegular;
    Colour borderColour = 0;  // 0: colourFromBgr(0, 80)
    bool visible = true;
    bool headerVisible = true;
    bool hotTracking = false;
};

class UiListView : public UiControl {
  public:
    // (list, row): the control's parent is list.parent().
    using RowHandler = std::function<void(UiListView& list, int row)>;
    using CheckHandler = std::function<void(UiListView& list, int row, bool checked)>;

    UiListView();
    ~UiListView() override;

    bool create(UiParent parent, float x, float y, float width, float height,
                const ListViewOptions& options = {});

    // ---- columns ----
    // position 0 appends, k inserts before column k. The first column is always aligned near.
    // Returns the column's index; every row gets an empty cell there.
    int addColumn(int position, std::string text, float width = 50, int alignment = 0,
                  int image = -1);
    // Removes the column and its cells; false for a column out of range.
    bool removeColumn(int column);
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] std::string columnText(int column) const;
    bool setColumnText(int column, std::string text);
    [[nodiscard]] float columnWidth(int column) const;
    bool setColumnWidth(int column, float width);
    [[nodiscard]] int columnAlignment(int column) const;

    // ---- rows (any thread) ----
    // position 0 (or beyond the end) appends, k inserts before row k. Returns the new row's
    // index (0 when the list is not created).
    int insertRow(int position, std::string firstCell, int image = -1, std::intptr_t value = 0);
    // Appends a row of `cells` (first column first) in one step; nothing when `live` is given
    // and false, checked under the list's lock so that a writer marked dead never adds a row
    // after a clear. Returns the new row's index, or 0.
    int appendRow(std::vector<std::string> cells, const std::atomic<bool>* live = nullptr);
    bool removeRow(int row);
    bool setCellText(int row, int column, std::string text, bool redraw = true);
    // The cell's text; empty for a row or column out of range.
    [[nodiscard]] std::string cellText(int row, int column = 1) const;
    [[nodiscard]] int rowCount() const;
    void clearRows();
    [[nodiscard]] std::intptr_t rowValue(int row, int column = 1) const;
    bool setRowValue(int row, int column, std::intptr_t value);
    [[nodiscard]] bool checked(int row) const;
    bool setChecked(int row, bool checked);

    // ---- a model's rows (any thread) ----
    // Shows `model`'s rows in place of the list's own, which are dropped with the selection;
    // null goes back to rows of the list's own (none). While a model is set, the calls that
    // add or change rows do nothing (they return 0 or false): the model's owner changes them.
    void setModel(std::shared_ptr<const ListModel> model);
    [[nodiscard]] std::shared_ptr<const ListModel> model() const;
    // The model has more rows now: the list takes the new count and shows them. A call for a
    // model the list no longer shows changes nothing.
    void modelRowsAppended();

    // ---- selection ----
    // The current row (0: none).
    [[nodiscard]] int selectedRow() const;
    // Makes `row` the current row and clears the multi-selection; a row out of range leaves no
    // current row. Returns the current row.
    int selectedRow(int row, bool set);
    // Current and further selected rows, ascending.
    [[nodiscard]] std::vector<int> selectedRows() const;
    // Scrolls so that `row` is shown whole (as the last visible row when it was outside).
    // False for a row out of range.
    bool ensureVisible(int row);

    // ---- scrolling and layout (host thread state; read from any thread) ----
    [[nodiscard]] int scrollPosition() const;
    void setScrollPosition(int pixels);
    [[nodiscard]] int rowHeight() const { return rowHeight_; }
    // The row height of a list of this view type drawn in `font` (a drop-down sizes its
    // window by it before the list exists).
    [[nodiscard]] static int rowHeightFor(const Font& font, int viewType = 0);
    [[nodiscard]] int headerHeight() const;
    [[nodiscard]] int firstVisibleRow() const;
    [[nodiscard]] int lastVisibleRow() const;
    [[nodiscard]] int hoverRow() const;
    [[nodiscard]] int viewType() const { return viewType_; }
    [[nodiscard]] bool verticalBarShown() const;
    [[nodiscard]] bool horizontalBarShown() const;
    // The child bars (host thread).
    [[nodiscard]] UiScrollBar* verticalScrollBar() const { return vScroll_.get(); }
    [[nodiscard]] UiScrollBar* horizontalScrollBar() const { return hScroll_.get(); }

    // ---- handlers ----
    void setRowClickHandler(RowHandler handler);
    void setRowRightClickHandler(RowHandler handler);
    void setRowPressHandler(RowHandler handler);
    void setCheckHandler(CheckHandler handler);

    // ---- looks ----
    void setTextColour(Colour colour);
    void setHoverTextColour(Colour colour);
    void setSelectedTextColour(Colour colour);
    void setHoverColour(Colour colour);
    void setSelectedColour(Colour colour);
    void setBackgroundColour(Colour colour);
    void setBorderColour(Colour colour);
    void setGridFlags(int flags);
    void setHotTracking(bool on);
    void setMultiSelect(bool on);
    void setHeaderVisible(bool visible);

  protected:
    LResult handleMessage(MessageId msg, WParam w, LParam l) override;
    void onCreate() override;
    void onDestroy() override;
    void onPaint(Painter& painter) override;
    void onResized(float width, float height) override;
    LResult onMouse(MessageId msg, Point at, WParam keys) override;
    LResult onKey(MessageId msg, WParam key, LParam data) override;
    void onMouseLeave() override;
    void onFocus(UiControl* lost) override;
    void onBlur() override;
    [[nodiscard]] std::string describeText() const override;
    void describeFields(JsonWriter& writer) const override;
    // A list of one column, or a table of several with the column texts as its header; its
    // rows are read through the rows interface (no object per row). Named by the application.
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override;
    [[nodiscard]] std::string accessibleNameOf() const override { return {}; }
    [[nodiscard]] std::uint32_t accessibleStatesOf() const override;
    [[nodiscard]] std::unique_ptr<AccessibleRows> makeAccessibleRows() override;

  private:
    friend class ListViewRows;
    struct Column {
        std::string text;
        int alignment = 0;
        float width = 50;
        int image = -1;
    };
    struct Cell {
        std::string text;
        std::intptr_t value = 0;
    };
    struct Row {
        std::vector<Cell> cells;
        int image = -1;
        bool checked = false;
    };
    // What painting needs of one visible row, copied under the lock.
    struct VisibleRow {
        int index = 0;
        std::vector<std::string> cells;
        bool checked = false;
        bool selected = false;
    };
    // Where rows go: tiles of tileWidth x tileHeight, perLine to a line (1 in report view).
    struct Grid {
        float tileWidth = 0;
        float tileHeight = 0;
        int perLine = 1;
    };
    // A point's row (1-based, 0 none) and column (1-based, 0 none).
    struct Hit {
        int row = 0;
        int column = 0;
    };

    // Rows shown: the model's or the list's own (under the lock).
    [[nodiscard]] int rowTotalLocked() const;

    // host thread
    void contentChanged();
    void scrollTo(int pixels);
    void scrollHorizontallyTo(int pixels);
    void ensureVisibleNow(int row);
    void layoutScrollBars();
    void placeScrollBars();
    void updateVisibleRange();
    void redrawRow(int row);
    void requestRedraw(int row);
    void selectAt(int row, WParam keys);
    [[nodiscard]] bool inMultiSelection(int row) const;
    // The row a navigation key moves the current row to (0: none).
    [[nodiscard]] int keyTarget(WParam key) const;
    // A row's middle as a window point (of its visible part in report view).
    [[nodiscard]] Point rowCentre(int row) const;
    // The row the focus mark frames: the current row (the first without one) while the list
    // has the focus; 0 otherwise.
    [[nodiscard]] int focusMarkRow() const;
    void runRowHandler(const RowHandler& handler, int row);
    [[nodiscard]] RectF rowArea() const;
    [[nodiscard]] Grid grid() const;
    [[nodiscard]] int contentHeight() const;
    [[nodiscard]] int maxScroll() const;
    [[nodiscard]] float totalColumnWidth() const;
    [[nodiscard]] Hit hitTest(Point windowPoint) const;
    [[nodiscard]] RectF rowRect(int row) const;  // control coordinates
    [[nodiscard]] Colour hostColour(int alpha) const;
    void paintHeader(Painter& painter, const std::vector<Column>& columns) const;
    void paintRow(Painter& painter, const VisibleRow& row, const std::vector<Column>& columns,
                  const Grid& grid, const RectF& area) const;
    void paintGrid(Painter& painter, const std::vector<Column>& columns, const RectF& area,
                   int first, int last) const;

    // Guards the tables and the selection: columns_, rows_, current_, selected_, counts.
    mutable std::mutex mutex_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::shared_ptr<const ListModel> model_;
    int modelRows_ = 0;  // the model's row count as last heard
    int current_ = 0;
    int anchor_ = 0;  // where a Shift selection started
    std::set<int> selected_;

    // Fixed at create (before any other thread sees the list).
    int viewType_ = 0;
    int itemSpacing_ = 4;
    int rowHeight_ = 20;

    // host thread
    int gridFlags_ = 3;
    bool checkBoxes_ = false;
    bool multiSelect_ = false;
    bool hotTracking_ = false;
    bool headerVisible_ = true;
    Colour textColour_ = 0;
    Colour hoverTextColour_ = 0;
    Colour selectedTextColour_ = 0;
    Colour hoverColour_ = 0;
    Colour selectedColour_ = 0;
    Colour backgroundColour_ = 0;
    Colour borderColour_ = 0;
    int scrollY_ = 0;
    int scrollX_ = 0;
    int knownRows_ = 0;  // the row count the scroll range was last set for
    Hit hover_{};
    int firstVisible_ = 0;
    int lastVisible_ = 0;
    RowHandler rowClickHandler_;
    RowHandler rowRightClickHandler_;
    RowHandler rowPressHandler_;
    CheckHandler checkHandler_;
    bool vBarShown_ = false;
    bool hBarShown_ = false;
    std::unique_ptr<UiScrollBar> vScroll_;
    std::unique_ptr<UiScrollBar> hScroll_;
    // Rows from firstVisible to the last row that fits, for other threads' redraw decisions.
    std::atomic<int> shownFirst_{0};
    std::atomic<int> shownEnd_{0};
    // Cross-thread requests waiting for the host thread (one trip serves a burst).
    std::atomic<bool> redrawPosted_{false};
    std::atomic<bool> ensurePosted_{false};
    std::atomic<int> pendingEnsure_{0};
};

}  // namespace qm
