// The list view on a real X server: columns, rows, selection, scrolling, handlers driven by
// real input, and rows appended from a worker thread while the window paints.

#include "ui/list_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/ui/kit_fixture.h"
#include "ui/edit.h"
#include "ui/host.h"
#include "ui/scroll_bar.h"

namespace qm {
namespace {

using namespace test;

// The same shared environment as the other window tests: one server and kit for the whole binary.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// A shown window with a host and a four-column report list at (10, 10, 400, 200).
struct ListFixture {
    // Shows the window and settles before returning, so input sent by a test reaches a mapped
    // window; addColumn with position 0 appends, as the returned indexes 1 and 2 in the alignment
    // test show.
    explicit ListFixture(const ListViewOptions& options = {}) {
        KitWindowOptions o;
        o.title = "list test";
        o.width = 420;
        o.height = 230;
        o.x = 50;
        o.y = 50;
        window = createKitWindow(o);
        EXPECT_TRUE(host.attach(window, {.captionFlags = 0}));
        EXPECT_TRUE(list.create(window, 10, 10, 400, 200, options));
        list.setTag("list");
        list.addColumn(0, "ID", 40);
        list.addColumn(0, "词", 150);
        list.addColumn(0, "关键词", 150);
        list.addColumn(0, "层数", 50, 1);
        showWindow(window, ShowCommand::show);
        settle();
    }
    ~ListFixture() { destroyWindow(window); }

    // Rows are appended and numbered from 1; the number goes into column 1, and columns 2 and 3
    // get "word n" and "key n". Calling fill again appends more rows, so fill(5) and then fill(60)
    // leaves 65 rows.
    void fill(int rows) {
        for (int i = 1; i <= rows; ++i) {
            const int r = list.insertRow(0, std::to_string(i));
            list.setCellText(r, 2, "word " + std::to_string(i));
            list.setCellText(r, 3, "key " + std::to_string(i));
        }
        settle();
    }
    // The parsed tree is kept in doc rather than in a local, so the value found in it is read from
    // a document that outlives the call.
    JsonValue state() {
        doc = describeHost(host);
        return findByTag(doc, "list");
    }
    // Window point of the middle of a row's column (1-based), from the list's own geometry.
    Point rowPoint(int row, int column = 2) {
        // With headerHeight 24, row height 20 and scrollY 0, row 4 gives 10 + 24 + 60 - 0 + 10 =
        // 104; column 2 gives x = 10 + 40 + 150 / 2 = 125.
        const JsonValue s = state();
        const int top = 10 + static_cast<int>(s.findMember("headerHeight").getInt()) +
                        (row - 1) * list.rowHeight() -
                        static_cast<int>(s.findMember("scrollY").getInt()) + list.rowHeight() / 2;
        int x = 10;
        // Adds the widths of the columns left of the target, starting from the list's left edge at
        // 10.
        for (int c = 1; c < column; ++c) x += static_cast<int>(list.columnWidth(c));
        return {x + static_cast<int>(list.columnWidth(column)) / 2, top};
    }

    WindowHandle window;
    UiHost host;
    UiListView list;
    JsonDocument doc;
};

TEST(ListViewTest, FirstColumnIsAlwaysNearAligned) {
    ListFixture f;  // its fourth column asked for alignment 1
    UiListView other;
    ASSERT_TRUE(other.create(f.window, 0, 0, 100, 100));
    struct Case {
        int alignment;
        int expectedFirst;
        int expectedSecond;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}};
    // Alignments 1 and 2 hold for the second column, but the first column reports 0 whatever was
    // asked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        UiListView l;
        ASSERT_TRUE(l.create(f.window, 0, 0, 100, 100));
        EXPECT_EQ(l.addColumn(0, "a", 50, c.alignment), 1);
        EXPECT_EQ(l.addColumn(0, "b", 50, c.alignment), 2);
        EXPECT_EQ(l.columnAlignment(1), c.expectedFirst);
        EXPECT_EQ(l.columnAlignment(2), c.expectedSecond);
    }
    // The fixture's fourth column asked for alignment 1 and keeps it.
    EXPECT_EQ(f.list.columnAlignment(4), 1);
}

TEST(ListViewTest, RowsCellsAndSelectionKeepTheirIndexes) {
    ListFixture f;
    EXPECT_EQ(f.list.selectedRow(), 0) << "an empty list has no current row";
    EXPECT_EQ(f.list.selectedRow(1, true), 0) << "selecting a missing row leaves none";
    f.fill(5);
    // Five filled rows, so the appended row becomes row 6.
    EXPECT_EQ(f.list.insertRow(99, "appended"), 6) << "a position beyond the end appends";
    EXPECT_EQ(f.list.cellText(6), "appended");
    EXPECT_EQ(f.list.selectedRow(3, true), 3);
    // Inserting at 2 shifts the old rows 2 to 6 down by one, so the current row 3 becomes row 4,
    // and its cells go with it, as "key 3" at row 4 shows.
    EXPECT_EQ(f.list.insertRow(2, "inserted"), 2);
    EXPECT_EQ(f.list.selectedRow(), 4) << "the current row moves with its row";
    EXPECT_EQ(f.list.cellText(4, 3), "key 3");
    // Out-of-range reads and writes: neutral results, nothing changed.
    struct Case {
        int row;
        int column;
    } bad[] = {{0, 1}, {8, 1}, {-1, 1}, {1, 0}, {1, 5}};
    for (const Case& c : bad) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
        EXPECT_EQ(f.list.cellText(c.row, c.column), "");
        EXPECT_FALSE(f.list.setCellText(c.row, c.column, "x"));
    }
    EXPECT_FALSE(f.list.ensureVisible(8));
    // Five filled, one appended and one inserted give seven.
    EXPECT_EQ(f.list.rowCount(), 7);
    EXPECT_TRUE(f.list.removeRow(4));
    // Row 4 was current after the insertion, so removing it leaves no current row.
    EXPECT_EQ(f.list.selectedRow(), 0) << "removing the current row clears it";
    f.list.selectedRow(2, true);
    f.list.clearRows();
    EXPECT_EQ(f.list.rowCount(), 0);
    EXPECT_EQ(f.list.selectedRow(), 0);
    settle();
    JsonValue s = f.state();
    EXPECT_EQ(s.findMember("firstVisibleRow").getInt(), 0);
    EXPECT_EQ(s.findMember("visibleRows").size(), 0u);
}

TEST(ListViewTest, EnsureVisibleAfterHundredInsertionsPutsTheRowAtTheBottom) {
    ListFixture f;
    for (int i = 1; i <= 100; ++i) {
        const int r = f.list.insertRow(0, std::to_string(i));
        // Each new row is scrolled into view as it arrives, the way a live log follows its last
        // line.
        EXPECT_TRUE(f.list.ensureVisible(r));
    }
    settle();
    JsonValue s = f.state();
    const int rh = f.list.rowHeight();
    const int areaHeight = 200 - static_cast<int>(s.findMember("headerHeight").getInt());
    EXPECT_TRUE(s.findMember("verticalBar").getBool());
    // The list ends scrolled to the bottom: with row height 20 and header 24, 2000 - 176 = 1824,
    // which must also equal scrollMax.
    EXPECT_EQ(s.findMember("scrollY").getInt(), 100 * rh - areaHeight);
    EXPECT_EQ(s.findMember("scrollY").getInt(), s.findMember("scrollMax").getInt());
    EXPECT_EQ(s.findMember("lastVisibleRow").getInt(), 100);
    // A row already shown whole does not scroll the list.
    const int before = f.list.scrollPosition();
    f.list.ensureVisible(99);
    settle();
    EXPECT_EQ(f.list.scrollPosition(), before);
    // One above the visible range becomes the last visible row (at the least position 0).
    f.list.ensureVisible(2);
    settle();
    EXPECT_EQ(f.list.scrollPosition(), 0);
}

TEST(ListViewTest, DoubleClickSelectsTheRowBeforeItsHandlerReadsIt) {
    ListFixture f;
    f.fill(10);
    int handlerRow = -1;
    std::string handlerText;
    f.list.setEventHandler(kMsgLButtonDblClk, [&](UiControl&, MessageId, WParam, LParam) {
        handlerRow = f.list.selectedRow();
        handlerText = f.list.cellText(handlerRow, 3);
        return 0;
    });
    int clicks = 0;
    int clickedRow = 0;
    f.list.setRowClickHandler([&](UiListView& l, int row) {
        EXPECT_EQ(&l, &f.list);
        ++clicks;
        clickedRow = row;
    });
    moveTo(f.window, f.rowPoint(4));
    // Two presses 80 ms apart make one double click on row 4.
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    // Waits for the double-click handler, then settles so the click handler's calls are delivered
    // too.
    ASSERT_TRUE(pumpUntil([&] { return handlerRow != -1; }));
    settle();
    EXPECT_EQ(handlerRow, 4);
    EXPECT_EQ(handlerText, "key 4");
    EXPECT_EQ(clickedRow, 4);
    // At least one, because each press of the pair may count as a click.
    EXPECT_GE(clicks, 1);
    JsonValue s = f.state();
    EXPECT_TRUE(s.findMember("focused").getBool());
    EXPECT_EQ(s.findMember("hoverRow").getInt(), 4);
}

TEST(ListViewTest, PressHandlerRunsBeforeTheSelectionAndReleaseElsewhereIsNoClick) {
    ListFixture f;
    f.fill(10);
    // Row 1 is made current so the press handler can show that the selection has not moved yet
    // when it runs.
    f.list.selectedRow(1, true);
    int currentAtPress = -1;
    int pressedRow = 0;
    f.list.setRowPressHandler([&](UiListView& l, int row) {
        currentAtPress = l.selectedRow();
        pressedRow = row;
    });
    int clicks = 0;
    f.list.setRowClickHandler([&](UiListView&, int) { ++clicks; });
    int rightClicks = 0;
    f.list.setRowRightClickHandler([&](UiListView&, int row) { rightClicks = row; });
    settle();
    moveTo(f.window, f.rowPoint(3));
    xdotool({"mousedown", "1"});
    ASSERT_TRUE(pumpUntil([&] { return pressedRow == 3; }));
    // At press time, row 1 is still current, although row 3 was pressed.
    EXPECT_EQ(currentAtPress, 1);
    // Pressing on row 3 and releasing on row 5 still selects row 3 but reports no click.
    moveTo(f.window, f.rowPoint(5));
    xdotool({"mouseup", "1"});
    pumpFor(100ms);
    EXPECT_EQ(f.list.selectedRow(), 3);
    EXPECT_EQ(clicks, 0) << "released over another row";
    // Button 3 is clicked where the pointer now rests, on row 5; this makes row 5 current and
    // reports it.
    xdotool({"click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return rightClicks == 5; }));
    EXPECT_EQ(f.list.selectedRow(), 5);
}

// The wheel scrolls the list under the pointer, although another control has the focus.
TEST(ListViewTest, WheelScrollsTheListUnderThePointerThreeRowsPerNotch) {
    ListFixture f;
    f.fill(50);
    UiEdit focusedElsewhere;
    ASSERT_TRUE(focusedElsewhere.create(f.window, 10, 212, 100, 16, "x"));
    // Another control takes the focus, so the scrolling below can only come from the wheel's
    // pointer position.
    focusedElsewhere.setFocus();
    moveTo(f.window, f.rowPoint(2));
    ASSERT_TRUE(pumpUntil([&] { return focusedElsewhere.hasFocus(); }));
    const int rh = f.list.rowHeight();
    xdotool({"click", "5"});
    // One notch of button 5 moves down by three rows in pixels, for example 3 × 20 = 60.
    ASSERT_TRUE(pumpUntil([&] { return f.list.scrollPosition() == 3 * rh; }));
    xdotool({"click", "4"});
    xdotool({"click", "4"});
    // Two notches up would go to -3 rows; the position stops at 0.
    ASSERT_TRUE(pumpUntil([&] { return f.list.scrollPosition() == 0; }));
    // Thirty notches ask for 90 rows of a 50-row list, so the list must stop at scrollMax.
    xdotool({"click", "--repeat", "30", "--delay", "5", "5"});
    settle();
    JsonValue s = f.state();
    // The state is read again on each pass, since wheel events may still be arriving after
    // settle().
    ASSERT_TRUE(pumpUntil([&] {
        s = f.state();
        return s.findMember("scrollY").getInt() == s.findMember("scrollMax").getInt();
    }));
    EXPECT_EQ(s.findMember("lastVisibleRow").getInt(), 50);
    EXPECT_TRUE(focusedElsewhere.hasFocus()) << "the wheel leaves the focus where it is";
}

// The sideways wheel (buttons 6 and 7) scrolls the columns; an arrow of a bar moves one row.
TEST(ListViewTest, SidewaysWheelAndScrollBarArrowsMoveByRows) {
    ListFixture f;
    // An added 300-wide column makes the columns 690 pixels wide in a 400-pixel list, so it can
    // scroll sideways.
    f.list.addColumn(0, "wide", 300);
    f.fill(50);
    const int rh = f.list.rowHeight();
    moveTo(f.window, f.rowPoint(2));
    const auto scrollX = [&] { return f.state().findMember("scrollX").getInt(); };
    xdotool({"click", "7"});
    // A notch of button 7 moves the columns by the same three-row step in pixels.
    ASSERT_TRUE(pumpUntil([&] { return scrollX() == 3 * rh; })) << scrollX();
    xdotool({"click", "6"});
    ASSERT_TRUE(pumpUntil([&] { return scrollX() == 0; })) << scrollX();

    UiScrollBar* bar = f.list.verticalScrollBar();
    ASSERT_TRUE(bar && bar->visible());
    const RectF arrow = bar->secondArrowRect();
    const RectF r = bar->rect();
    // The arrow's rectangle is relative to the bar, and the bar's rectangle is in window
    // coordinates, so the two are added to get the arrow's middle.
    moveTo(f.window, {static_cast<int>(r.x + arrow.x + arrow.width / 2),
                      static_cast<int>(r.y + arrow.y + arrow.height / 2)});
    xdotool({"click", "1"});
    // One click on the bar's lower arrow scrolls down exactly one row.
    ASSERT_TRUE(pumpUntil([&] { return f.list.scrollPosition() == rh; }))
        << f.list.scrollPosition();
}

// The keyboard walks a focused list: each key and the current row and selection after it;
// Enter does what a double click does and the Menu key and Shift+F10 what a right click does.
TEST(ListViewTest, KeysMoveTheCurrentRowExtendTheSelectionAndStandForClicks) {
    ListFixture f({.multiSelect = true});
    f.fill(50);
    int doubleClicks = 0;
    int rightClicks = 0;
    int rightClickRow = 0;
    f.list.setEventHandler(kMsgLButtonDblClk, [&](UiControl&, MessageId, WParam, LParam) {
        ++doubleClicks;
        return LResult{0};
    });
    f.list.setEventHandler(kMsgRButtonUp, [&](UiControl&, MessageId, WParam, LParam) {
        ++rightClicks;
        return LResult{0};
    });
    f.list.setRowRightClickHandler([&](UiListView&, int row) { rightClickRow = row; });
    f.list.setFocus();
    ASSERT_TRUE(giveKeyboardTo(f.window));
    // With the focus but no current row, the focus mark sits on row 1.
    EXPECT_EQ(f.state().findMember("focusMark").getInt(), 1) << "no current row: the first";
    const JsonValue s = f.state();
    // A page is the number of whole rows under the header: (200 - 24) / 20 = 8, so Next from row 1
    // goes to row 9.
    const int perPage =
        (200 - static_cast<int>(s.findMember("headerHeight").getInt())) / f.list.rowHeight();
    const struct {
        const char* key;
        int current;
        std::vector<int> selected;
    } steps[] = {
        {"Down", 1, {1}},
        {"Down", 2, {2}},
        {"End", 50, {50}},
        {"Home", 1, {1}},
        {"Next", 1 + perPage, {1 + perPage}},
        {"Prior", 1, {1}},
        {"Up", 1, {1}},
        {"shift+Down", 2, {1, 2}},
        {"shift+Down", 3, {1, 2, 3}},
        {"shift+Up", 2, {1, 2}},
        {"Down", 3, {3}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        // --clearmodifiers sends the key without the effect of any modifier still held down.
        xdotool({"key", "--clearmodifiers", step.key});
        ASSERT_TRUE(pumpUntil([&] { return f.list.selectedRow() == step.current; }))
            << f.list.selectedRow();
        EXPECT_EQ(f.list.selectedRows(), step.selected);
        const JsonValue now = f.state();
        EXPECT_EQ(now.findMember("focusMark").getInt(), step.current);
        EXPECT_GE(step.current, now.findMember("firstVisibleRow").getInt()) << "kept in view";
        EXPECT_LE(step.current, now.findMember("lastVisibleRow").getInt());
    }
    // Return is counted by the double-click handler.
    xdotool({"key", "Return"});
    EXPECT_TRUE(pumpUntil([&] { return doubleClicks == 1; }));
    // Each key counts one right-button release and reports the current row 3, left by the last
    // step.
    for (const char* key : {"Menu", "shift+F10"}) {
        SCOPED_TRACE(key);
        const int before = rightClicks;
        xdotool({"key", "--clearmodifiers", key});
        EXPECT_TRUE(pumpUntil([&] { return rightClicks == before + 1; }));
        EXPECT_EQ(rightClickRow, 3);
    }
    f.host.setFocusTo(nullptr);
    settle();
    // Taking the focus away through the host removes the mark, which then reads 0.
    EXPECT_EQ(f.state().findMember("focusMark").getInt(), 0) << "no mark without the focus";
}

// The vertical bar shows only while the rows overflow, follows the list, and moves it.
TEST(ListViewTest, TheScrollBarFollowsAndDrivesTheRows) {
    ListFixture f;
    f.fill(5);
    UiScrollBar* bar = f.list.verticalScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->visible()) << "five rows fit";
    // 60 more rows make 65, so the rows overflow and the bar shows.
    f.fill(60);
    ASSERT_TRUE(bar->visible());
    const JsonValue s = f.state();
    const int most = static_cast<int>(s.findMember("scrollMax").getInt());
    EXPECT_EQ(bar->maximum(), most);
    // The bar's left edge is 10 pixels inside the list's right edge at 410.
    EXPECT_EQ(bar->rect().x, 10 + 400 - 10);
    // Row 65 is the last row, so the list and its bar go to the greatest position.
    f.list.ensureVisible(65);
    settle();
    EXPECT_EQ(bar->position(), most);
    // Drag the thumb to the top: the rows follow.
    const RectF thumb = bar->thumbRect();
    const RectF r = bar->rect();
    const Point from{static_cast<int>(r.x + thumb.x + thumb.width / 2),
                     static_cast<int>(r.y + thumb.y + thumb.height / 2)};
    moveTo(f.window, from);
    xdotool({"mousedown", "1"});
    moveTo(f.window, {from.x, from.y - 40});
    // The drag ends 30 pixels above the bar's top, past its range, so the position is clamped to
    // 0.
    moveTo(f.window, {from.x, static_cast<int>(r.y) - 30});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return f.list.scrollPosition() == 0; }));
    EXPECT_EQ(f.list.firstVisibleRow(), 1);
}

TEST(ListViewTest, CheckBoxPressTogglesWithoutSelecting) {
    ListViewOptions o;
    o.checkBoxes = true;
    ListFixture f(o);
    f.fill(3);
    std::vector<std::pair<int, bool>> calls;
    f.list.setCheckHandler([&](UiListView&, int row, bool on) { calls.emplace_back(row, on); });
    settle();
    Point box = f.rowPoint(2, 1);
    // x = 18 lies inside the 17-pixel box that starts at the list's left edge, whatever the
    // column's width.
    box.x = 10 + 8;  // inside the 17-pixel box at the row's start
    moveTo(f.window, box);
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0], (std::pair<int, bool>{2, true}));
    EXPECT_TRUE(f.list.checked(2));
    // Toggling the box leaves the selection empty.
    EXPECT_EQ(f.list.selectedRow(), 0);
    pumpFor(400ms);  // no double click
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return calls.size() == 2; }));
    EXPECT_FALSE(f.list.checked(2));
}

TEST(ListViewTest, MultiSelectionWithCtrlAndShift) {
    ListViewOptions o;
    o.multiSelect = true;
    ListFixture f(o);
    f.fill(8);
    settle();
    moveTo(f.window, f.rowPoint(2));
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return f.list.selectedRow() == 2; }));
    // The pause keeps the next click from joining the previous one as a double click.
    pumpFor(400ms);
    moveTo(f.window, f.rowPoint(5));
    // Shift extends the selection from the current row 2 to row 5, so rows 2 to 5 are selected.
    xdotool({"keydown", "shift", "click", "1", "keyup", "shift"});
    ASSERT_TRUE(pumpUntil([&] { return f.list.selectedRows().size() == 4; }));
    EXPECT_EQ(f.list.selectedRows(), (std::vector<int>{2, 3, 4, 5}));
    pumpFor(400ms);
    moveTo(f.window, f.rowPoint(3));
    // Ctrl toggles row 3 alone out of the range.
    xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
    ASSERT_TRUE(pumpUntil([&] { return f.list.selectedRows().size() == 3; }));
    EXPECT_EQ(f.list.selectedRows(), (std::vector<int>{2, 4, 5}));
}

TEST(ListViewTest, HoverFollowsTheMouseAndLeaves) {
    ListViewOptions o;
    o.hotTracking = true;
    ListFixture f(o);
    f.fill(5);
    moveTo(f.window, f.rowPoint(3, 3));
    ASSERT_TRUE(pumpUntil([&] { return f.list.hoverRow() == 3; }));
    EXPECT_EQ(f.list.selectedRow(), 3) << "hot tracking makes the hovered row current";
    // (415, 225) lies inside the 420 × 230 window but outside the list's rectangle of 10 to 410 by
    // 10 to 210, so the hover clears.
    moveTo(f.window, {415, 225});
    ASSERT_TRUE(pumpUntil([&] { return f.list.hoverRow() == 0; }));
}

// Grid lines sit at each column's right edge - 1; a column of no width has none of its own.
TEST(ListViewTest, ZeroWidthColumnsDrawNoGridLine) {
    ListFixture f;
    UiListView l;
    ListViewOptions o;
    // On a white background with no header, a line stands out as a darker pixel at y 50, inside
    // the rows.
    o.backgroundColour = colourFromBgr(0xFFFFFF, 255);
    o.headerVisible = false;
    ASSERT_TRUE(l.create(f.window, 0, 0, 200, 100, o));
    l.addColumn(0, "a", 40);
    l.addColumn(0, "b", 0);
    l.addColumn(0, "c", 30);
    settle();
    const Surface& s = l.surface();
    // Column edges: 40 - 1 = 39 (a), 40 + 0 - 1 = 39 (b, none), 70 - 1 = 69 (c).
    const auto dark = [&](int x) { return (s.pixel(x, 50) & 0xFF) < 0xF0; };
    EXPECT_TRUE(dark(39));
    EXPECT_TRUE(dark(69));
    EXPECT_FALSE(dark(38));
    EXPECT_FALSE(dark(40));
    EXPECT_FALSE(dark(100));
    // With the first column at width 0, no line falls at x 39; the edges become 0 - 1 for a and
    // for b, and 0 + 0 + 30 - 1 = 29 for c.
    l.setColumnWidth(1, 0);
    settle();
    EXPECT_FALSE(dark(39)) << "first column now has no width: no line at -1 or 39";
    EXPECT_TRUE(dark(29));
}

// A worker appends rows as the collection run does while the user scrolls; painting copies
// rows under the list's lock, so ThreadSanitizer sees no race and nothing is lost.
TEST(ListViewThreadedTest, WorkerAppendsWhileTheWindowPaintsAndScrolls) {
    ListFixture f;
    // Enough rows that inserting them overlaps many paints and scrolls on the main thread.
    constexpr int kRows = 100000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 1; i <= kRows; ++i) {
            const int r = f.list.insertRow(0, std::to_string(i));
            f.list.setCellText(r, 2, "word " + std::to_string(i));
            f.list.setCellText(r, 3, "key");
            f.list.setCellText(r, 4, "1");
            f.list.ensureVisible(r);
        }
        done = true;
    });
    int scrolls = 0;
    while (!done) {
        // The main thread scrolls through the first 50 row positions over and over, pumping in
        // between, so painting runs while the worker inserts.
        f.list.setScrollPosition((scrolls++ % 50) * f.list.rowHeight());
        pumpFor(5ms);
    }
    worker.join();
    // The worker's queued work reaches the window over the next slices; then the last row
    // shows.
    const auto lastShown = [&] {
        f.list.ensureVisible(kRows);
        settle();
        return f.state().findMember("lastVisibleRow").getInt() == kRows;
    };
    EXPECT_TRUE(pumpUntil(lastShown, 30s));
    JsonValue s = f.state();
    EXPECT_EQ(s.findMember("rowCount").getInt(), kRows);
    EXPECT_EQ(s.findMember("lastVisibleRow").getInt(), kRows);
    JsonValue last = s.findMember("visibleRows").at(s.findMember("visibleRows").size() - 1);
    // The last visible row's cell at index 1 holds the column-2 text of the final row.
    EXPECT_EQ(last.at(1).getString(), "word " + std::to_string(kRows));
    // More than two paints shows the window was painted while the rows were still coming in.
    EXPECT_GT(f.list.paintCount(), 2);
}

}  // namespace
}  // namespace qm
