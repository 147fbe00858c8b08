/*
 * Keeps a list's columns and rows, or reads rows from a shared ListModel, under mutex_ so that any
 * thread may change them. Layout, scrolling, hit-testing and painting run on the host thread.
 * Writers post messages (content changed, header changed, rows cleared, redraw), and handleMessage
 * turns them into contentChanged. That call recounts rows into knownRows_, lays out the two child
 * scroll bars and recomputes the visible range, which it also stores in atomics that writers read
 * without the lock. Rows and columns are 1-based throughout and 0 means none. An accessible
 * adapter maps the bus's 0-based indices onto the same calls.
 */
#include "ui/list_view.h"

#include <algorithm>
#include <cmath>

#include "json/json.h"
#include "ui/control_accessible.h"
#include "ui/host.h"
#include "ui/scroll_bar.h"

namespace qm {
namespace {

// Width of the vertical bar and height of the horizontal one. Either is taken off the row area
// while its bar is shown.
constexpr int kBarThickness = 10;
// Space left and right of cell text. A cell 8 pixels wide or narrower draws no text.
constexpr float kCellInset = 4;
// Room the check box takes at the start of the first column. It is also the width in which a press
// toggles the box.
constexpr float kCheckBoxSize = 17;
// With rowHeight_ 20 and one notch of kWheelDelta, a wheel turn scrolls 3 × 20 = 60 pixels.
constexpr int kWheelRows = 3;
// lParam of a redraw for rows changed inside the visible range by another thread.
constexpr LParam kAnyShownRow = -1;
// Tiles of the icon views: width and height in rows.
constexpr float kLargeTileWidth = 96;
constexpr float kSmallTileWidth = 160;

constexpr Colour kLineColour = colourFromBgr(0, 51);
constexpr Colour kHeaderTextColour = colourFromBgr(0, 210);
constexpr Colour kFocusMarkColour = colourFromBgr(0, 150);

// Maps 1 to centre and 2 to far. Any other value, including out-of-range ones, maps to near.
TextAlign alignOf(int alignment) {
    switch (alignment) {
        case 1:
            return TextAlign::centre;
        case 2:
            return TextAlign::far;
        default:
            return TextAlign::near;
    }
}

void drawCellText(Painter& p, const std::string& text, const Font& font, const RectF& cell,
                  TextAlign align, Colour colour) {
    // Text is centred vertically in the cell and placed horizontally between the two insets.
    if (text.empty() || cell.width <= 2 * kCellInset) return;
    TextFormat format;
    format.alignment = align;
    format.lineAlignment = TextAlign::centre;
    const RectF box{cell.x + kCellInset, cell.y, cell.width - 2 * kCellInset, cell.height};
    TextLayout(text, font, format, {box.width, box.height}).draw(p, {box.x, box.y}, colour);
}

}  // namespace

UiListView::UiListView() = default;

UiListView::~UiListView() {
    // Destroying the control here, in the destructor body, runs while all of this object's members
    // still exist.
    destroy();
}

bool UiListView::create(UiParent parent, float x, float y, float width, float height,
                        const ListViewOptions& o) {
    // The view type is clamped to 0 to 2: 0 is the report view with columns, 1 has large tiles, 2
    // has small tiles. The grid defaults to both line kinds in the report view and to none for
    // tiles. Check boxes exist only in the report view.
    viewType_ = std::clamp(o.viewType, 0, 2);
    itemSpacing_ = viewType_ == 1 ? 6 : 4;
    gridFlags_ = o.gridFlags.value_or(viewType_ == 0 ? 3 : 0);
    checkBoxes_ = o.checkBoxes && viewType_ == 0;
    multiSelect_ = o.multiSelect;
    hotTracking_ = o.hotTracking;
    headerVisible_ = o.headerVisible;
    // A zero colour means the default for text, background and border. Zero hover and selection
    // colours are kept, and paintRow replaces them with the host's colour.
    textColour_ = o.textColour ? o.textColour : colourFromBgr(0, 210);
    hoverTextColour_ = o.hoverTextColour;
    selectedTextColour_ = o.selectedTextColour;
    hoverColour_ = o.hoverColour;
    selectedColour_ = o.selectedColour;
    backgroundColour_ = o.backgroundColour ? o.backgroundColour : colourFromBgr(0xFFFFFF, 210);
    borderColour_ = o.borderColour ? o.borderColour : colourFromBgr(0, 80);
    Font f = kit().defaultFont;
    if (!o.fontName.empty()) f.family = resolveFontFamily(o.fontName);
    f.pixelSize = o.fontSize;
    f.style = o.fontStyle;
    setFontFields(f);
    // Fixed when the list is created: later options do not change the row height.
    rowHeight_ = rowHeightFor(f, viewType_);
    scrollX_ = scrollY_ = 0;
    hover_ = {};
    ControlOptions options;
    options.visible = o.visible;
    return createControl(parent, {x, y, width, height}, kKindListView, options);
}

void UiListView::onCreate() {
    // Both bars start hidden with maximum 0 at a placeholder 10×10 rect. layoutScrollBars then
    // sizes them and places them.
    ScrollBarOptions v;
    v.orientation = kScrollVertical;
    v.maximum = 0;
    v.visible = false;
    ScrollBarOptions h = v;
    h.orientation = kScrollHorizontal;
    // Existing bars are reused, so a second onCreate does not replace them.
    if (!vScroll_) vScroll_ = std::make_unique<UiScrollBar>();
    if (!hScroll_) hScroll_ = std::make_unique<UiScrollBar>();
    const RectF r = rect();
    (void)vScroll_->create(this, r.x, r.y, kBarThickness, kBarThickness, v);
    (void)hScroll_->create(this, r.x, r.y, kBarThickness, kBarThickness, h);
    vScroll_->setHandler([this](UiControl*, int position) { scrollTo(position); });
    hScroll_->setHandler([this](UiControl*, int position) { scrollHorizontallyTo(position); });
    // Taken before layout, since layoutScrollBars and grid work from knownRows_.
    knownRows_ = rowCount();
    layoutScrollBars();
    updateVisibleRange();
}

void UiListView::onDestroy() {
    hover_ = {};
}

// ---- columns ----

int UiListView::addColumn(int position, std::string text, float width, int alignment, int image) {
    // Position is 1-based. Zero, a negative value or one past the end appends: with 3 columns,
    // positions 0 and 7 both give index 4. The first column always gets alignment 0, and negative
    // widths become 0.
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        const int n = static_cast<int>(columns_.size());
        index = position <= 0 || position > n ? n + 1 : position;
        // The first column always reads from the left edge.
        const int align = n == 0 ? 0 : std::clamp(alignment, 0, 2);
        columns_.insert(columns_.begin() + (index - 1),
                        Column{std::move(text), align, std::max(width, 0.0f), image});
        // Rows made before any column keep their one cell as the first column's.
        if (n > 0) {
            // Each row gets an empty cell at the new index. A row with fewer cells gets it at its
            // end instead, so existing cells never move out of their column.
            for (Row& row : rows_) {
                const auto at =
                    std::min<std::size_t>(static_cast<std::size_t>(index - 1), row.cells.size());
                row.cells.insert(row.cells.begin() + static_cast<std::ptrdiff_t>(at), Cell{});
            }
        }
    }
    // Posted after the lock is released. The host thread repaints the header and re-lays out the
    // bars.
    postEvent(kListHeaderChanged);
    postEvent(kListContentChanged);
    return index;
}

bool UiListView::removeColumn(int column) {
    {
        std::lock_guard lock(mutex_);
        // Out-of-range columns change nothing. Rows with fewer cells than the column number are
        // left as they are.
        if (column < 1 || column > static_cast<int>(columns_.size())) return false;
        columns_.erase(columns_.begin() + (column - 1));
        for (Row& row : rows_) {
            if (column <= static_cast<int>(row.cells.size())) {
                row.cells.erase(row.cells.begin() + (column - 1));
            }
        }
    }
    postEvent(kListHeaderChanged);
    postEvent(kListContentChanged);
    return true;
}

int UiListView::columnCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(columns_.size());
}

std::string UiListView::columnText(int column) const {
    std::lock_guard lock(mutex_);
    // These getters give an empty string, 0 or false for a column outside 1 to columnCount().
    if (column < 1 || column > static_cast<int>(columns_.size())) return {};
    return columns_[column - 1].text;
}

bool UiListView::setColumnText(int column, std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (column < 1 || column > static_cast<int>(columns_.size())) return false;
        columns_[column - 1].text = std::move(text);
    }
    postEvent(kListHeaderChanged);
    return true;
}

float UiListView::columnWidth(int column) const {
    std::lock_guard lock(mutex_);
    if (column < 1 || column > static_cast<int>(columns_.size())) return 0;
    return columns_[column - 1].width;
}

bool UiListView::setColumnWidth(int column, float width) {
    {
        std::lock_guard lock(mutex_);
        if (column < 1 || column > static_cast<int>(columns_.size())) return false;
        columns_[column - 1].width = std::max(width, 0.0f);
    }
    postEvent(kListHeaderChanged);
    // Content changes too, because the total column width decides the horizontal bar and its
    // range.
    postEvent(kListContentChanged);
    return true;
}

int UiListView::columnAlignment(int column) const {
    std::lock_guard lock(mutex_);
    if (column < 1 || column > static_cast<int>(columns_.size())) return 0;
    return columns_[column - 1].alignment;
}

// ---- rows ----

int UiListView::insertRow(int position, std::string firstCell, int image, std::intptr_t value) {
    // Refuses before creation and while a model supplies the rows, returning 0. The index follows
    // addColumn's rule. The row gets one cell per column (at least one), and value is stored in
    // the first cell.
    if (!created()) return 0;
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        if (model_) return 0;
        const int n = static_cast<int>(rows_.size());
        index = position <= 0 || position > n ? n + 1 : position;
        Row row;
        row.cells.resize(std::max<std::size_t>(columns_.size(), 1));
        row.cells[0] = Cell{std::move(firstCell), value};
        row.image = image;
        rows_.insert(rows_.begin() + (index - 1), std::move(row));
        // Rows at or after the insertion point move down by one. For example, inserting at 2 turns
        // current row 3 into 4 and a selected 2 into 3.
        if (current_ >= index) ++current_;
        if (!selected_.empty()) {
            std::set<int> moved;
            for (int s : selected_) moved.insert(s >= index ? s + 1 : s);
            selected_ = std::move(moved);
        }
    }
    // Each insertion posts its own update: the inserting thread never waits for the UI.
    postEvent(kListContentChanged);
    // A row inserted below the last shown row only changes the scroll range, which the content
    // message already handles.
    if (index <= shownEnd_.load(std::memory_order_relaxed)) requestRedraw(index);
    return index;
}

int UiListView::appendRow(std::vector<std::string> cells, const std::atomic<bool>* live) {
    // Empty cell lists and lists not yet created add nothing. The new row has as many cells as the
    // larger of the column count and the given cells, so extra cells are kept.
    if (!created() || cells.empty()) return 0;
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock that clearRows takes: once `live` is false, no row of its
        // writer lands after a clear.
        if (live != nullptr && !live->load()) return 0;
        if (model_) return 0;
        Row row;
        row.cells.resize(std::max(columns_.size(), cells.size()));
        for (std::size_t c = 0; c < cells.size(); ++c) row.cells[c].text = std::move(cells[c]);
        rows_.push_back(std::move(row));
        index = static_cast<int>(rows_.size());
    }
    postEvent(kListContentChanged);
    if (index <= shownEnd_.load(std::memory_order_relaxed)) requestRedraw(index);
    return index;
}

bool UiListView::removeRow(int row) {
    {
        std::lock_guard lock(mutex_);
        // Rows after the removed one move up. Removing row 2 with current row 4 and selection {1,
        // 3} leaves current 3 and selection {1, 2}. Removing the current row leaves no current
        // row.
        if (row < 1 || row > static_cast<int>(rows_.size())) return false;
        rows_.erase(rows_.begin() + (row - 1));
        if (current_ == row) {
            current_ = 0;
        } else if (current_ > row) {
            --current_;
        }
        std::set<int> moved;
        for (int s : selected_) {
            if (s != row) moved.insert(s > row ? s - 1 : s);
        }
        selected_ = std::move(moved);
    }
    postEvent(kListContentChanged);
    // The redraw message carries the old index. redrawRow repaints the whole control if that index
    // was in the shown range.
    postEvent(kListRedrawRow, 0, row);
    return true;
}

bool UiListView::setCellText(int row, int column, std::string text, bool redraw) {
    {
        std::lock_guard lock(mutex_);
        // With a model attached rows_ is empty, so every row number fails here. A cell may be
        // written up to the column count, or 1 without columns, and a shorter row grows to reach
        // it.
        if (row < 1 || row > static_cast<int>(rows_.size()) || column < 1) return false;
        auto& cells = rows_[row - 1].cells;
        if (column > static_cast<int>(std::max<std::size_t>(columns_.size(), 1))) return false;
        if (column > static_cast<int>(cells.size())) cells.resize(column);
        cells[column - 1].text = std::move(text);
    }
    // Repaints only when asked to and only when the row lies in the range shown at the last
    // layout.
    if (redraw && row >= shownFirst_.load(std::memory_order_relaxed) &&
        row <= shownEnd_.load(std::memory_order_relaxed)) {
        requestRedraw(row);
    }
    return true;
}

std::string UiListView::cellText(int row, int column) const {
    std::shared_ptr<const ListModel> model;
    {
        std::lock_guard lock(mutex_);
        // The shared pointer is copied under the lock, so the model stays alive for the call below
        // even if setModel or clearRows replaces it meanwhile.
        if (row < 1 || row > rowTotalLocked() || column < 1) return {};
        if (!model_) {
            const auto& cells = rows_[row - 1].cells;
            if (column > static_cast<int>(cells.size())) return {};
            return cells[column - 1].text;
        }
        model = model_;
    }
    // Asked outside the list's lock: the model has a lock of its own.
    const std::vector<std::vector<std::string>> rows = model->rowCells(row, 1);
    // A model row with fewer cells than the column gives an empty string.
    if (rows.empty() || column > static_cast<int>(rows[0].size())) return {};
    return rows[0][static_cast<std::size_t>(column - 1)];
}

int UiListView::rowCount() const {
    std::lock_guard lock(mutex_);
    return rowTotalLocked();
}

int UiListView::rowTotalLocked() const {
    // Callers must hold mutex_. With a model, the count is the one last taken from it, not a fresh
    // rowCount().
    return model_ ? modelRows_ : static_cast<int>(rows_.size());
}

void UiListView::clearRows() {
    {
        std::lock_guard lock(mutex_);
        // Swapping with an empty vector also frees the rows' storage. The model is dropped too.
        // The host then resets scrolling when it handles kListRowsCleared.
        std::vector<Row>().swap(rows_);
        model_.reset();
        modelRows_ = 0;
        current_ = 0;
        selected_.clear();
    }
    postEvent(kListRowsCleared);
}

void UiListView::setModel(std::shared_ptr<const ListModel> model) {
    // Counted before the list's lock is taken, as cellText does, so the model's lock is never held
    // inside the list's. A null model leaves the list empty in local-rows mode.
    const int count = model ? model->rowCount() : 0;
    {
        std::lock_guard lock(mutex_);
        std::vector<Row>().swap(rows_);
        model_ = std::move(model);
        modelRows_ = count;
        current_ = 0;
        anchor_ = 0;
        selected_.clear();
    }
    postEvent(kListRowsCleared);
}

std::shared_ptr<const ListModel> UiListView::model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

void UiListView::modelRowsAppended() {
    const std::shared_ptr<const ListModel> model = this->model();
    if (!model) return;
    const int count = model->rowCount();
    int before = 0;
    {
        std::lock_guard lock(mutex_);
        // The list may have moved to another model meanwhile.
        if (model_ != model || count <= modelRows_) return;
        before = modelRows_;
        modelRows_ = count;
    }
    postEvent(kListContentChanged);
    // Redraws from the first new row, e.g. 10 rows growing to 15 asks for row 11, only if it falls
    // at or above the last shown row.
    if (before + 1 <= shownEnd_.load(std::memory_order_relaxed)) requestRedraw(before + 1);
}

std::intptr_t UiListView::rowValue(int row, int column) const {
    std::lock_guard lock(mutex_);
    // Values exist only for local rows. Rows from a model, and cells never written, give 0.
    if (row < 1 || row > static_cast<int>(rows_.size()) || column < 1) return 0;
    const auto& cells = rows_[row - 1].cells;
    if (column > static_cast<int>(cells.size())) return 0;
    return cells[column - 1].value;
}

bool UiListView::setRowValue(int row, int column, std::intptr_t value) {
    std::lock_guard lock(mutex_);
    if (row < 1 || row > static_cast<int>(rows_.size()) || column < 1) return false;
    auto& cells = rows_[row - 1].cells;
    if (column > static_cast<int>(std::max<std::size_t>(columns_.size(), 1))) return false;
    if (column > static_cast<int>(cells.size())) cells.resize(column);
    cells[column - 1].value = value;
    return true;
}

bool UiListView::checked(int row) const {
    std::lock_guard lock(mutex_);
    // Check marks belong to local rows only. With a model, every row reads unchecked and
    // setChecked refuses.
    if (row < 1 || row > static_cast<int>(rows_.size())) return false;
    return rows_[row - 1].checked;
}

bool UiListView::setChecked(int row, bool value) {
    {
        std::lock_guard lock(mutex_);
        if (row < 1 || row > static_cast<int>(rows_.size())) return false;
        rows_[row - 1].checked = value;
    }
    postEvent(kListRedrawRow, 0, row);
    return true;
}

// ---- selection ----

int UiListView::selectedRow() const {
    std::lock_guard lock(mutex_);
    return current_;
}

int UiListView::selectedRow(int row, bool set) {
    // With set false this is just the getter. Setting clears any multi-selection, and a row
    // outside 1 to rowCount leaves no current row (0).
    if (!set) return selectedRow();
    int old = 0;
    int now = 0;
    {
        std::lock_guard lock(mutex_);
        old = current_;
        selected_.clear();
        current_ = row >= 1 && row <= rowTotalLocked() ? row : 0;
        now = current_;
    }
    if (old != now) {
        // A redraw for row 0 is ignored by redrawRow. Announcing happens only when the current row
        // actually changed.
        postEvent(kListRedrawRow, 0, old);
        postEvent(kListRedrawRow, 0, now);
        announceCurrentRow(*this);
    }
    return now;
}

std::vector<int> UiListView::selectedRows() const {
    std::lock_guard lock(mutex_);
    // The current row joins the other selected rows. The set keeps the result ascending and
    // without duplicates.
    std::set<int> all = selected_;
    if (current_) all.insert(current_);
    return {all.begin(), all.end()};
}

bool UiListView::ensureVisible(int row) {
    if (row < 1 || row > rowCount()) return false;
    if (onHostThread()) {
        ensureVisibleNow(row);
        return true;
    }
    // Only the latest request matters: one trip to the host thread serves a burst of them.
    pendingEnsure_.store(row);
    // The exchange returns the old flag, so only the first request of a burst posts a task. The
    // task clears the flag before reading the row, so a request arriving during the scroll posts
    // again instead of being lost.
    if (!ensurePosted_.exchange(true)) {
        runOnHost([this] {
            ensurePosted_.store(false);
            ensureVisibleNow(pendingEnsure_.load());
        });
    }
    return true;
}

void UiListView::requestRedraw(int row) {
    if (onHostThread()) {
        redrawRow(row);
        return;
    }
    // The whole visible part is painted at once, so one pending redraw serves every row.
    if (!redrawPosted_.exchange(true)) postEvent(kListRedrawRow, 0, kAnyShownRow);
}

void UiListView::ensureVisibleNow(int row) {
    // Rows may have arrived whose content message has not been handled yet. Recounting first makes
    // the scroll range reach the new row.
    if (rowCount() != knownRows_) contentChanged();
    const Grid g = grid();
    const float areaHeight = rowArea().height;
    // For example, with 20-pixel tiles, one per line and a 100-pixel area, row 12 spans 220 to
    // 240. At scroll 0 it is scrolled to 140, where its bottom meets the area's bottom. A row
    // above the view also ends up at the bottom.
    const float top = static_cast<float>((row - 1) / g.perLine) * g.tileHeight;
    const float bottom = top + g.tileHeight;
    if (top >= static_cast<float>(scrollY_) &&
        bottom <= static_cast<float>(scrollY_) + areaHeight) {
        return;
    }
    // The row becomes the last visible one.
    scrollTo(static_cast<int>(std::max(bottom - areaHeight, 0.0f)));
}

// ---- scrolling ----

int UiListView::scrollPosition() const {
    // These getters read host-thread fields on the host thread through callOnHost.
    return callOnHost<int>([this] { return scrollY_; });
}

void UiListView::setScrollPosition(int pixels) {
    // Applied when the host handles the message, after catching up with any new rows, so a
    // position just past the old content is not clamped away.
    postEvent(kListScrollTo, 0, pixels);
}

int UiListView::firstVisibleRow() const {
    return callOnHost<int>([this] { return firstVisible_; });
}

int UiListView::lastVisibleRow() const {
    return callOnHost<int>([this] { return lastVisible_; });
}

int UiListView::hoverRow() const {
    return callOnHost<int>([this] { return hover_.row; });
}

int UiListView::rowHeightFor(const Font& font, int viewType) {
    const int spacing = viewType == 1 ? 6 : 4;
    // Sample text height rounded up plus spacing: 6 for the large-tile view, 4 otherwise. A
    // 15.2-pixel sample gives 16 + 4 = 20.
    return static_cast<int>(std::ceil(TextLayout("Ag国", font).size().height)) + spacing;
}

int UiListView::headerHeight() const {
    // Only the report view shows a header. It is 4 pixels taller than a row, e.g. 24 for 20-pixel
    // rows.
    return viewType_ == 0 && headerVisible_ ? rowHeight_ + 4 : 0;
}

bool UiListView::verticalBarShown() const {
    return callOnHost<bool>([this] { return vBarShown_; });
}

bool UiListView::horizontalBarShown() const {
    return callOnHost<bool>([this] { return hBarShown_; });
}

void UiListView::scrollTo(int pixels) {
    // Clamped to 0 to maxScroll. An unchanged position returns before touching the bar, the
    // visible range or the paint.
    const int next = std::clamp(pixels, 0, maxScroll());
    if (next == scrollY_) return;
    scrollY_ = next;
    if (vScroll_) vScroll_->setPosition(next);
    updateVisibleRange();
    update();
}

void UiListView::scrollHorizontallyTo(int pixels) {
    const RectF area = rowArea();
    // The range runs up to the overflow of the columns: 500 pixels of columns in a 380-pixel area
    // allow 0 to 120.
    const int most = std::max(0, static_cast<int>(std::ceil(totalColumnWidth() - area.width)));
    const int next = std::clamp(pixels, 0, most);
    if (next == scrollX_) return;
    scrollX_ = next;
    if (hScroll_) hScroll_->setPosition(next);
    update();
}

void UiListView::contentChanged() {
    const int before = knownRows_;
    knownRows_ = rowCount();
    // Rows are told as they come, so that a reader can announce a run's progress.
    if (!accessibleHidden()) announceRows(*this, std::min(before, knownRows_), before, knownRows_);
    const bool vBefore = vBarShown_;
    const bool hBefore = hBarShown_;
    layoutScrollBars();
    // Rows may have gone, so the scroll position is pulled back into the new range.
    const int clamped = std::clamp(scrollY_, 0, maxScroll());
    const bool moved = clamped != scrollY_;
    scrollY_ = clamped;
    if (moved && vScroll_) vScroll_->setPosition(scrollY_);
    updateVisibleRange();
    // Otherwise no repaint happens here: changed rows are repainted through the separate redraw
    // requests.
    if (moved || vBefore != vBarShown_ || hBefore != hBarShown_) update();
}

void UiListView::layoutScrollBars() {
    const SizeF s = size();
    const float header = static_cast<float>(headerHeight());
    const float fullHeight = std::max(s.height - header, 0.0f);
    const int rows = knownRows_;
    // Showing one bar narrows the room for the other, so decide twice.
    vBarShown_ = hBarShown_ = false;
    // Both start hidden. For example, if the first pass shows the vertical bar, the width drops by
    // 10, and columns that fitted may now overflow, so the second pass shows the horizontal bar.
    // Only the second pass's results are kept. A bar needs positive room to appear.
    for (int pass = 0; pass < 2; ++pass) {
        const float w = s.width - (vBarShown_ ? kBarThickness : 0);
        const float h = fullHeight - (hBarShown_ ? kBarThickness : 0);
        hBarShown_ = viewType_ == 0 && totalColumnWidth() > w && w > 0;
        Grid g = grid();
        // Rounds up: 7 rows at 3 per line make 3 lines.
        const int lines = (rows + g.perLine - 1) / g.perLine;
        vBarShown_ = static_cast<float>(lines) * g.tileHeight > h && h > 0;
    }
    placeScrollBars();
}

void UiListView::placeScrollBars() {
    // Before onCreate the bars do not exist and nothing is placed. Both bars are made together, so
    // hScroll_ is present whenever vScroll_ is.
    if (!vScroll_ || !vScroll_->created()) return;
    const RectF r = rect();
    const RectF area = rowArea();
    // The vertical bar sits right of the row area and below the header. The horizontal bar sits
    // under the row area. Both are placed in the parent's coordinates via rect().
    vScroll_->setRect({r.x + area.right(), r.y + area.y, kBarThickness, area.height});
    vScroll_->setMaximum(maxScroll());
    vScroll_->setPosition(scrollY_);
    // An arrow of a bar moves one row.
    vScroll_->setStep(rowHeight_);
    hScroll_->setStep(rowHeight_);
    vScroll_->setVisible(vBarShown_);
    hScroll_->setRect({r.x + area.x, r.y + area.bottom(), area.width, kBarThickness});
    hScroll_->setMaximum(std::max(0, static_cast<int>(std::ceil(totalColumnWidth() - area.width))));
    hScroll_->setPosition(scrollX_);
    hScroll_->setVisible(hBarShown_);
}

UiListView::Grid UiListView::grid() const {
    // In the report view each row is one tile, as wide as the columns or the area, whichever is
    // wider. Tiles fit as many per line as whole widths allow, but at least one. For example, a
    // 400-pixel area holds 4 large tiles of 96 or 2 small tiles of 160.
    const float areaWidth = std::max(size().width - (vBarShown_ ? kBarThickness : 0), 1.0f);
    if (viewType_ == 0)
        return {std::max(totalColumnWidth(), areaWidth), static_cast<float>(rowHeight_), 1};
    const float tileWidth = viewType_ == 1 ? kLargeTileWidth : kSmallTileWidth;
    const float tileHeight = static_cast<float>(viewType_ == 1 ? 2 * rowHeight_ : rowHeight_);
    return {tileWidth, tileHeight, std::max(1, static_cast<int>(areaWidth / tileWidth))};
}

RectF UiListView::rowArea() const {
    // Control-local rectangle below the header, less any shown bars, never negative.
    const SizeF s = size();
    const float header = static_cast<float>(headerHeight());
    return {0, header, std::max(s.width - (vBarShown_ ? kBarThickness : 0), 0.0f),
            std::max(s.height - header - (hBarShown_ ? kBarThickness : 0), 0.0f)};
}

int UiListView::contentHeight() const {
    const Grid g = grid();
    // Based on knownRows_, so it lags behind writers until contentChanged runs on the host thread.
    const int lines = (knownRows_ + g.perLine - 1) / g.perLine;
    return static_cast<int>(static_cast<float>(lines) * g.tileHeight);
}

int UiListView::maxScroll() const {
    return std::max(0, contentHeight() - static_cast<int>(rowArea().height));
}

float UiListView::totalColumnWidth() const {
    std::lock_guard lock(mutex_);
    float total = 0;
    for (const Column& c : columns_) total += c.width;
    return total;
}

void UiListView::updateVisibleRange() {
    const Grid g = grid();
    const RectF area = rowArea();
    const int firstLine = static_cast<int>(static_cast<float>(scrollY_) / g.tileHeight);
    const int lastLine = static_cast<int>(
        (static_cast<float>(scrollY_) + std::max(area.height, 1.0f) - 1) / g.tileHeight);
    const int first = firstLine * g.perLine + 1;
    const int end = (lastLine + 1) * g.perLine;
    // Stored for writer threads, which compare row numbers against them without the lock.
    shownFirst_.store(first, std::memory_order_relaxed);
    shownEnd_.store(end, std::memory_order_relaxed);
    const int rows = rowCount();
    // These are clipped to the rows that exist, and both are 0 when the view shows no row at all.
    firstVisible_ = rows >= first ? first : 0;
    lastVisible_ = rows >= first ? std::min(end, rows) : 0;
}

void UiListView::redrawRow(int row) {
    if (row < 1) return;
    // Any row inside the shown range repaints the whole control, since painting always covers the
    // full visible part.
    if (row >= shownFirst_.load(std::memory_order_relaxed) &&
        row <= shownEnd_.load(std::memory_order_relaxed)) {
        update();
    }
}

RectF UiListView::rowRect(int row) const {
    const Grid g = grid();
    const RectF area = rowArea();
    const int line = (row - 1) / g.perLine;
    const int slot = (row - 1) % g.perLine;
    return {area.x - (viewType_ == 0 ? static_cast<float>(scrollX_) : 0) +
                static_cast<float>(slot) * g.tileWidth,
            area.y + static_cast<float>(line) * g.tileHeight - static_cast<float>(scrollY_),
            g.tileWidth, g.tileHeight};
}

UiListView::Hit UiListView::hitTest(Point windowPoint) const {
    const PointF p = localPoint(windowPoint);
    const RectF area = rowArea();
    // Points outside the row area, including the header, give an empty hit (row 0).
    if (p.x < area.x || p.x >= area.right() || p.y < area.y || p.y >= area.bottom()) return {};
    const Grid g = grid();
    const float contentY = p.y - area.y + static_cast<float>(scrollY_);
    const int line = static_cast<int>(contentY / g.tileHeight);
    Hit hit;
    if (viewType_ == 0) {
        hit.row = line + 1;
        float x = area.x - static_cast<float>(scrollX_);
        std::lock_guard lock(mutex_);
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            // A point past the last column keeps column 0 while still naming the row.
            if (p.x >= x && p.x < x + columns_[c].width) hit.column = static_cast<int>(c) + 1;
            x += columns_[c].width;
        }
    } else {
        const int slot = static_cast<int>((p.x - area.x) / g.tileWidth);
        // The strip right of the last whole tile belongs to no row.
        if (slot >= g.perLine) return {};
        hit.row = line * g.perLine + slot + 1;
        hit.column = 1;
    }
    // Space below the last row misses too.
    if (hit.row > rowCount()) return {};
    return hit;
}

Colour UiListView::hostColour(int alpha) const {
    const UiHost* h = host();
    // The host's background with the given alpha. A fixed colour is used when there is no host.
    const Colour c = h ? h->backgroundColour() : 0xFFF0F0F0u;
    return withAlpha(c, static_cast<std::uint8_t>(alpha));
}

// ---- painting ----

void UiListView::onPaint(Painter& p) {
    // Background first. Then rows, grid and focus frame clipped to the row area. The header and
    // the border come last so they lie on top of scrolled rows.
    const SizeF s = size();
    const RectF all{0, 0, s.width, s.height};
    p.fillRect(all, backgroundColour_);
    const RectF area = rowArea();
    const Grid g = grid();

    // Copy what the visible rows show, so that other threads may change rows meanwhile.
    std::vector<Column> columns;
    std::vector<VisibleRow> visible;
    const int firstLine = static_cast<int>(static_cast<float>(scrollY_) / g.tileHeight);
    const int lastLine = static_cast<int>(
        (static_cast<float>(scrollY_) + std::max(area.height, 1.0f) - 1) / g.tileHeight);
    int first = firstLine * g.perLine + 1;
    int last = 0;
    std::shared_ptr<const ListModel> model;
    {
        std::lock_guard lock(mutex_);
        columns = columns_;
        model = model_;
        // Clipped to the rows that exist. Scrolled past the end, first exceeds last and nothing is
        // copied, which also keeps rows_[r - 1] in range.
        last = std::min((lastLine + 1) * g.perLine, rowTotalLocked());
        for (int r = first; r <= last; ++r) {
            VisibleRow v;
            v.index = r;
            if (!model) {
                const Row& row = rows_[r - 1];
                v.cells.reserve(row.cells.size());
                for (const Cell& c : row.cells) v.cells.push_back(c.text);
                v.checked = row.checked;
            }
            v.selected = r == current_ || selected_.count(r) > 0;
            visible.push_back(std::move(v));
        }
    }
    if (model && last >= first) {
        // The drawn rows only, asked outside the list's lock.
        std::vector<std::vector<std::string>> cells = model->rowCells(first, last - first + 1);
        // A model returning fewer rows than asked leaves the rest with no cells.
        for (std::size_t i = 0; i < visible.size() && i < cells.size(); ++i) {
            visible[i].cells = std::move(cells[i]);
        }
    }
    {
        PainterSave save(p);
        p.clipRect(area);
        for (const VisibleRow& row : visible) paintRow(p, row, columns, g, area);
        if (viewType_ == 0) paintGrid(p, columns, area, first, last);
        if (const int mark = focusMarkRow()) {
            // Where the keyboard acts: a thin frame around the current row.
            const RectF r = rowRect(mark);
            const RectF frame =
                viewType_ == 0 ? RectF{area.x, r.y, std::max(area.width, r.width), r.height} : r;
            p.strokeRect(frame.inflated(-0.5f), kFocusMarkColour);
        }
    }
    if (headerHeight() > 0) paintHeader(p, columns);
    p.strokeRect(all, borderColour_);
    // The inner light line is drawn only when the border is not almost transparent.
    if (alphaOf(borderColour_) > 4) p.strokeRect(all.inflated(-1), colourFromBgr(0xFFFFFF, 51));
}

void UiListView::paintHeader(Painter& p, const std::vector<Column>& columns) const {
    const float h = static_cast<float>(headerHeight());
    const float w = size().width;
    p.fillGradient({0, 0, w, h}, colourFromBgr(0xFFFFFF, 204), colourFromBgr(0xFFFFFF, 153),
                   GradientDirection::vertical);
    PainterSave save(p);
    p.clipRect({0, 0, w, h});
    // Shifted by the horizontal scroll so the header stays in line with the cells. Each label is
    // clipped to its own column.
    float x = -static_cast<float>(scrollX_);
    for (const Column& c : columns) {
        const RectF cell{x, 0, c.width, h - 2};
        {
            PainterSave cellSave(p);
            p.clipRect(cell);
            drawCellText(p, c.text, font(), cell, alignOf(c.alignment), kHeaderTextColour);
        }
        x += c.width;
        // The separator sits on the column's last pixel, and only for columns at least one pixel
        // wide.
        if (c.width >= 1) p.drawLine({x - 1, 2}, {x - 1, h - 4}, kLineColour);
    }
    p.drawLine({0, h - 2}, {w, h - 2}, kLineColour);
}

void UiListView::paintRow(Painter& p, const VisibleRow& row, const std::vector<Column>& columns,
                          const Grid& g, const RectF& area) const {
    const RectF r = rowRect(row.index);
    const RectF fill =
        viewType_ == 0 ? RectF{area.x, r.y, std::max(area.width, r.width), r.height} : r;
    const bool hovered = hover_.row == row.index;
    if (hovered) p.fillRect(fill, hoverColour_ ? hoverColour_ : hostColour(51));
    if (row.selected) p.fillRect(fill, selectedColour_ ? selectedColour_ : hostColour(102));
    Colour colour = textColour_;
    if (hovered && hoverTextColour_) colour = hoverTextColour_;
    // Text colour precedence: selected over hover over normal, each only when set (non-zero).
    if (row.selected && selectedTextColour_) colour = selectedTextColour_;
    // Tiles show only the first cell, centred and trimmed with an ellipsis.
    if (viewType_ != 0) {
        PainterSave save(p);
        p.clipRect(r);
        TextFormat format;
        format.alignment = TextAlign::centre;
        format.lineAlignment = TextAlign::centre;
        format.trimming = Trimming::ellipsisCharacter;
        const RectF box = r.inflated(-2);
        if (!row.cells.empty()) {
            TextLayout(row.cells[0], font(), format, {box.width, box.height})
                .draw(p, {box.x, box.y}, colour);
        }
        (void)g;
        return;
    }
    float x = r.x;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        RectF cell{x, r.y, columns[c].width, r.height};
        x += columns[c].width;
        if (cell.width <= 0) continue;
        PainterSave save(p);
        p.clipRect(cell);
        if (c == 0 && checkBoxes_) {
            // A 13-pixel box centred vertically 3 pixels in. The text then starts kCheckBoxSize
            // further right, clear of the box.
            const RectF box{cell.x + 3, cell.y + std::floor((cell.height - 13) / 2), 13, 13};
            p.fillRoundRect(box, 2, colourFromBgr(0xFFFFFF, 230));
            p.strokeRoundRect(box, 2, colourFromBgr(0, 140));
            if (row.checked) {
                const PointF tick[] = {{box.x + 3, box.y + 6.5f},
                                       {box.x + 5.5f, box.y + 9.5f},
                                       {box.x + 10, box.y + 3.5f}};
                p.strokePolygon(tick, colourFromBgr(0, 210), 1.6f, false);
            }
            cell.x += kCheckBoxSize;
            cell.width -= kCheckBoxSize;
        }
        if (c < row.cells.size()) {
            drawCellText(p, row.cells[c], font(), cell, alignOf(columns[c].alignment), colour);
        }
    }
}

void UiListView::paintGrid(Painter& p, const std::vector<Column>& columns, const RectF& area,
                           int first, int last) const {
    // Flag 2 draws the column edges, flag 1 a line at the bottom of each painted row. The default
    // 3 draws both.
    if (gridFlags_ & 2) {
        float x = area.x - static_cast<float>(scrollX_);
        for (const Column& c : columns) {
            x += c.width;
            // A column of no width has no edge of its own.
            if (c.width >= 1) p.drawLine({x - 1, area.y}, {x - 1, area.bottom()}, kLineColour);
        }
    }
    if (gridFlags_ & 1) {
        for (int r = first; r <= last; ++r) {
            const float y = rowRect(r).bottom() - 1;
            p.drawLine({area.x, y}, {area.right(), y}, kLineColour);
        }
    }
}

// ---- input ----

LResult UiListView::onMouse(MessageId msg, Point at, WParam keys) {
    // Returns 0 when handled and -1 to let the message go on, as for a wheel with nothing to
    // scroll.
    switch (msg) {
        case kMsgMouseMove: {
            const Hit hit = hitTest(at);
            // The repaint happens only when the row changes, while the tooltip follows every cell
            // change. Hot tracking makes the hovered row the current one.
            if (hit.row != hover_.row || hit.column != hover_.column) {
                const bool rowChanged = hit.row != hover_.row;
                hover_ = hit;
                if (rowChanged) update();
                showTooltip(hit.row ? cellText(hit.row, hit.column) : std::string());
                if (hotTracking_ && hit.row && hit.row != selectedRow()) selectedRow(hit.row, true);
            }
            return 0;
        }
        case kMsgLButtonDown:
        case kMsgRButtonDown: {
            const Hit hit = hitTest(at);
            if (!hit.row) return 0;
            // A press inside the check box toggles it and returns. The selection is unchanged and
            // the press handler does not run.
            if (checkBoxes_ && hit.column == 1) {
                const RectF r = rowRect(hit.row);
                const PointF p = localPoint(at);
                if (p.x < r.x + kCheckBoxSize) {
                    const bool now = !checked(hit.row);
                    setChecked(hit.row, now);
                    update();
                    if (checkHandler_) {
                        // A copy is called so that a handler that replaces itself does not destroy
                        // the function it is running in.
                        const CheckHandler handler = checkHandler_;
                        handler(*this, hit.row, now);
                    }
                    return 0;
                }
            }
            runRowHandler(rowPressHandler_, hit.row);
            // A right press on a row of a multi-selection keeps it: the menu that follows acts
            // on every selected row.
            if (msg == kMsgRButtonDown && inMultiSelection(hit.row)) return 0;
            selectAt(hit.row, keys);
            return 0;
        }
        case kMsgLButtonUp:
        case kMsgRButtonUp: {
            const Hit hit = hitTest(at);
            // The click handler runs only when the release lands on the current row, which the
            // press has normally just made current.
            if (hit.row && hit.row == selectedRow()) {
                runRowHandler(msg == kMsgLButtonUp ? rowClickHandler_ : rowRightClickHandler_,
                              hit.row);
            }
            return 0;
        }
        case kMsgMouseWheel: {
            // Nothing to scroll: a parent may.
            if (!vBarShown_) return -1;
            // A positive delta scrolls up. One notch with 20-pixel rows moves 60 pixels.
            scrollTo(scrollY_ - wheelDelta(keys) * kWheelRows * rowHeight_ / kWheelDelta);
            return 0;
        }
        case kMsgMouseHWheel: {
            if (!hBarShown_) return -1;
            // A positive delta scrolls right, by the same amount per notch as the vertical wheel.
            scrollHorizontallyTo(scrollX_ +
                                 wheelDelta(keys) * kWheelRows * rowHeight_ / kWheelDelta);
            return 0;
        }
        default:
            return -1;
    }
}

void UiListView::onMouseLeave() {
    if (hover_.row) update();
    hover_ = {};
}

bool UiListView::inMultiSelection(int row) const {
    std::lock_guard lock(mutex_);
    // True only when rows other than the current one are selected, and only in multi-select mode.
    return multiSelect_ && !selected_.empty() && (row == current_ || selected_.contains(row));
}

void UiListView::selectAt(int row, WParam keys) {
    {
        std::lock_guard lock(mutex_);
        if (row > rowTotalLocked()) return;
        // Control toggles. On the current row, the lowest other selected row becomes current. On a
        // selected row, that row leaves the selection. On any other row, the old current row joins
        // selected_ and the new row becomes current.
        if (multiSelect_ && (keys & kMkControl)) {
            if (row == current_) {
                current_ = selected_.empty() ? 0 : *selected_.begin();
                selected_.erase(current_);
            } else if (selected_.erase(row) == 0) {
                if (current_) selected_.insert(current_);
                current_ = row;
            }
        } else if (multiSelect_ && (keys & kMkShift) && current_) {
            // The range runs from the row the selection started at, so that it grows and
            // shrinks from there row by row.
            const int anchor = anchor_ >= 1 && anchor_ <= rowTotalLocked() ? anchor_ : current_;
            anchor_ = anchor;
            selected_.clear();
            for (int r = std::min(row, anchor); r <= std::max(row, anchor); ++r) {
                if (r != row) selected_.insert(r);
            }
            current_ = row;
        } else {
            selected_.clear();
            current_ = row;
            // A plain press selects one row and starts a new anchor there.
            anchor_ = row;
        }
    }
    announceSelection(*this);
    announceCurrentRow(*this);
    update();
}

void UiListView::runRowHandler(const RowHandler& handler, int row) {
    if (!handler) return;
    const RowHandler copy = handler;  // the handler may replace itself
    copy(*this, row);
}

int UiListView::keyTarget(WParam key) const {
    const int count = rowCount();
    if (count == 0) return 0;
    const int current = selectedRow();
    const Grid g = grid();
    // A page is the number of whole lines that fit, times tiles per line. A 100-pixel area with
    // 40-pixel tiles, 4 per line, gives 2 × 4 = 8 rows.
    const int perPage = std::max(1, static_cast<int>(rowArea().height / g.tileHeight)) * g.perLine;
    int target = 0;
    switch (key) {
        case kVkUp:
            // Up and Down move a whole line. With 4 tiles per line and current row 6, Up gives 2
            // and Down gives 10.
            target = current - g.perLine;
            break;
        case kVkDown:
            target = current + g.perLine;
            break;
        case kVkLeft:
        case kVkRight:
            // Tiles sit side by side; report rows do not.
            if (viewType_ == 0) return 0;
            target = current + (key == kVkLeft ? -1 : 1);
            break;
        case kVkPrior:
            target = current - perPage;
            break;
        case kVkNext:
            target = current + perPage;
            break;
        case kVkHome:
            return 1;
        case kVkEnd:
            return count;
        default:
            return 0;
    }
    // Without a current row every move starts at the first one.
    return current == 0 ? 1 : std::clamp(target, 1, count);
}

Point UiListView::rowCentre(int row) const {
    const RectF r = rowRect(row);
    const RectF area = rowArea();
    const RectF box = rect();
    // Report rows: the middle of the part that shows.
    const float x = viewType_ == 0 ? area.x + std::min(area.width, r.width) / 2 : r.x + r.width / 2;
    return {static_cast<int>(box.x + x), static_cast<int>(box.y + r.y + r.height / 2)};
}

LResult UiListView::onKey(MessageId msg, WParam key, LParam data) {
    const bool navigation = key == kVkLeft || key == kVkRight || key == kVkUp || key == kVkDown ||
                            key == kVkPrior || key == kVkNext || key == kVkHome || key == kVkEnd;
    // Navigation key-ups are consumed too, matching their key-downs.
    if (msg == kMsgKeyUp) return navigation ? 0 : -1;
    if (msg != kMsgKeyDown) return -1;
    const bool shift = (data & kKeyShiftDown) != 0;
    const int current = selectedRow();
    // The Menu key and Shift+F10 stand for a right click on the current row; Enter for a
    // double click on it: the handlers of those messages do what the mouse would.
    if (key == kVkApps || (key == kVkF10 && shift)) {
        if (current) ensureVisibleNow(current);
        const Point at =
            current ? rowCentre(current)
                    : Point{static_cast<int>(rect().x) + 1, static_cast<int>(rect().y) + 1};
        deliver(kMsgRButtonUp, 0, packPoint(at));
        return 0;
    }
    if (key == kVkReturn) {
        if (!current) return 0;
        ensureVisibleNow(current);
        // kDoubleClickMark on the press tells the handler it stands for a double click.
        deliver(kMsgLButtonDown, kDoubleClickMark, packPoint(rowCentre(current)));
        return 0;
    }
    if (!navigation) return -1;
    if (viewType_ == 0 && (key == kVkLeft || key == kVkRight)) {
        // Report rows scroll sideways by one row height instead of moving the selection.
        scrollHorizontallyTo(scrollX_ + (key == kVkLeft ? -rowHeight_ : rowHeight_));
        return 0;
    }
    const int target = keyTarget(key);
    if (target == 0) return 0;
    // Shift extends from the anchor as a Shift press would. Without Shift, the move becomes a
    // plain single selection.
    selectAt(target, shift ? kMkShift : 0);
    ensureVisibleNow(target);
    return 0;
}

void UiListView::onFocus(UiControl* lost) {
    (void)lost;
    update();
}

void UiListView::onBlur() {
    update();
}

int UiListView::focusMarkRow() const {
    const UiHost* h = host();
    // The frame is drawn only while the list has focus. Without a current row it marks row 1,
    // where the keyboard would start.
    if (!h || h->focused() != this) return 0;
    const int current = selectedRow();
    return current ? current : (rowCount() > 0 ? 1 : 0);
}

void UiListView::onResized(float width, float height) {
    (void)width, (void)height;
    layoutScrollBars();
    // layoutScrollBars placed the bars with the old position, so after clamping they are placed
    // again with the new one.
    scrollY_ = std::clamp(scrollY_, 0, maxScroll());
    placeScrollBars();
    updateVisibleRange();
}

LResult UiListView::handleMessage(MessageId msg, WParam w, LParam l) {
    switch (msg) {
        case kListRedrawRow:
            if (l == kAnyShownRow) {
                // The flag is cleared before the repaint, so any change after this point posts a
                // new message.
                redrawPosted_.store(false);
                update();
            } else {
                redrawRow(static_cast<int>(l));
            }
            return 0;
        case kListRowsCleared:
            // Clearing resets hover and both scroll offsets before recounting, so the emptied list
            // starts at the top.
            hover_ = {};
            scrollY_ = 0;
            scrollX_ = 0;
            contentChanged();
            update();
            return 0;
        case kListScrollTo:
            // Rows may have arrived whose content message is still queued.
            if (rowCount() != knownRows_) contentChanged();
            scrollTo(static_cast<int>(l));
            return 0;
        case kListContentChanged:
            contentChanged();
            return 0;
        case kListHeaderChanged:
            update();
            return 0;
        default:
            return UiControl::handleMessage(msg, w, l);
    }
}

// ---- handlers and looks ----

void UiListView::setRowClickHandler(RowHandler handler) {
    // Each handler is assigned by a task on the host thread, the thread that calls it from
    // onMouse.
    runOnHost([this, h = std::move(handler)]() mutable { rowClickHandler_ = std::move(h); });
}

void UiListView::setRowRightClickHandler(RowHandler handler) {
    runOnHost([this, h = std::move(handler)]() mutable { rowRightClickHandler_ = std::move(h); });
}

void UiListView::setRowPressHandler(RowHandler handler) {
    runOnHost([this, h = std::move(handler)]() mutable { rowPressHandler_ = std::move(h); });
}

void UiListView::setCheckHandler(CheckHandler handler) {
    runOnHost([this, h = std::move(handler)]() mutable { checkHandler_ = std::move(h); });
}

namespace {
// Sets a host-thread field and repaints.
template <typename T>
void setAndUpdate(UiControl& control, T& field, T value) {
    // The task holds references to the control and the field, so the list must outlive it. An
    // equal value changes nothing and causes no repaint.
    control.runOnHost([&control, &field, value] {
        if (field == value) return;
        field = value;
        control.update();
    });
}
}  // namespace

void UiListView::setTextColour(Colour c) {
    // Zero restores the default for the text, background and border colours. For the hover and
    // selection colours, zero means the host-based colour in paintRow.
    setAndUpdate(*this, textColour_, c ? c : colourFromBgr(0, 210));
}
void UiListView::setHoverTextColour(Colour c) {
    setAndUpdate(*this, hoverTextColour_, c);
}
void UiListView::setSelectedTextColour(Colour c) {
    setAndUpdate(*this, selectedTextColour_, c);
}
void UiListView::setHoverColour(Colour c) {
    setAndUpdate(*this, hoverColour_, c);
}
void UiListView::setSelectedColour(Colour c) {
    setAndUpdate(*this, selectedColour_, c);
}
void UiListView::setBackgroundColour(Colour c) {
    setAndUpdate(*this, backgroundColour_, c ? c : colourFromBgr(0xFFFFFF, 210));
}
void UiListView::setBorderColour(Colour c) {
    setAndUpdate(*this, borderColour_, c ? c : colourFromBgr(0, 80));
}
void UiListView::setGridFlags(int flags) {
    setAndUpdate(*this, gridFlags_, flags);
}
void UiListView::setHotTracking(bool on) {
    setAndUpdate(*this, hotTracking_, on);
}
void UiListView::setMultiSelect(bool on) {
    setAndUpdate(*this, multiSelect_, on);
}

void UiListView::setHeaderVisible(bool visible) {
    runOnHost([this, visible] {
        if (headerVisible_ == visible) return;
        headerVisible_ = visible;
        // The header's height changes the row area, so the bars and the scroll range are laid out
        // again.
        onResized(0, 0);
        update();
    });
}

// ---- describe ----

std::string UiListView::describeText() const {
    // The list gives no single text. Its content is reported through describeFields.
    return {};
}

void UiListView::describeFields(JsonWriter& w) const {
    // Shared state is copied under the lock, and model rows are fetched outside it as onPaint
    // does. The visible-row range is clipped to the current count, because rows may have gone
    // since the range was computed.
    std::vector<Column> columns;
    int rows = 0;
    int current = 0;
    std::set<int> selected;
    std::vector<std::vector<std::string>> shown;
    std::shared_ptr<const ListModel> model;
    {
        std::lock_guard lock(mutex_);
        columns = columns_;
        rows = rowTotalLocked();
        current = current_;
        selected = selected_;
        model = model_;
        for (int r = firstVisible_; !model && r >= 1 && r <= std::min(lastVisible_, rows); ++r) {
            std::vector<std::string> cells;
            for (const Cell& c : rows_[r - 1].cells) cells.push_back(c.text);
            shown.push_back(std::move(cells));
        }
    }
    if (model && firstVisible_ >= 1 && std::min(lastVisible_, rows) >= firstVisible_) {
        shown = model->rowCells(firstVisible_, std::min(lastVisible_, rows) - firstVisible_ + 1);
    }
    w.key("viewType");
    w.writeInt(viewType_);
    w.key("columns");
    w.startArray();
    for (const Column& c : columns) {
        w.startObject();
        w.key("text");
        w.writeString(c.text);
        w.key("width");
        w.writeDouble(c.width);
        w.key("alignment");
        w.writeInt(c.alignment);
        w.endObject();
    }
    w.endArray();
    w.key("rowCount");
    w.writeInt(rows);
    w.key("currentRow");
    w.writeInt(current);
    w.key("selectedRows");
    w.startArray();
    for (int s : selected) w.writeInt(s);
    w.endArray();
    w.key("hoverRow");
    w.writeInt(hover_.row);
    w.key("hoverColumn");
    w.writeInt(hover_.column);
    w.key("rowHeight");
    w.writeInt(rowHeight_);
    w.key("headerHeight");
    w.writeInt(headerHeight());
    w.key("scrollY");
    w.writeInt(scrollY_);
    w.key("scrollMax");
    w.writeInt(maxScroll());
    w.key("scrollX");
    w.writeInt(scrollX_);
    w.key("focusMark");
    w.writeInt(focusMarkRow());
    w.key("firstVisibleRow");
    w.writeInt(firstVisible_);
    w.key("lastVisibleRow");
    w.writeInt(lastVisible_);
    w.key("verticalBar");
    w.writeBool(vBarShown_);
    w.key("horizontalBar");
    w.writeBool(hBarShown_);
    w.key("visibleRows");
    w.startArray();
    for (const auto& cells : shown) {
        w.startArray();
        for (const auto& c : cells) w.writeString(c);
        w.endArray();
    }
    w.endArray();
}

// ---- accessibility ----

AccessibleRole UiListView::accessibleRoleOf() const {
    // A list with more than one column is exposed as a table.
    return columnCount() > 1 ? AccessibleRole::table : AccessibleRole::list;
}

std::uint32_t UiListView::accessibleStatesOf() const {
    return multiSelect_ ? kAccessibleMultiSelectable : 0u;
}

// The list's rows on the bus: 0-based rows and columns over the list's 1-based ones, read
// under the list's lock one cell at a time, so a long list costs nothing until it is read.
class ListViewRows final : public AccessibleRows {
  public:
    explicit ListViewRows(UiListView& list) : list_(list) {}

    int rowCount() override { return list_.rowCount(); }
    // At least 1, so a list without columns still exposes its rows' first cells.
    int columnCount() override { return std::max(list_.columnCount(), 1); }
    std::string columnName(int column) override { return list_.columnText(column + 1); }
    std::string cellText(int row, int column) override {
        return list_.cellText(row + 1, column + 1);
    }
    bool rowSelected(int row) override {
        std::lock_guard lock(list_.mutex_);
        // Read directly under the list's lock, counting the current row as selected as
        // selectedRows does.
        return row + 1 == list_.current_ || list_.selected_.contains(row + 1);
    }
    int currentRow() override {
        std::lock_guard lock(list_.mutex_);
        // Gives -1 when there is no current row.
        return list_.current_ - 1;
    }
    std::vector<int> selectedRows() override {
        std::vector<int> rows = list_.selectedRows();
        for (int& r : rows) --r;
        return rows;
    }
    bool selectRow(int row, bool add) override {
        if (row < 0 || row >= rowCount()) return false;
        // Adding toggles with Control only when the row is not already selected, since toggling a
        // selected row would remove it. Without multi-select, or without add, the row replaces the
        // selection.
        if (add && list_.multiSelect_) {
            if (!rowSelected(row)) list_.selectAt(row + 1, kMkControl);
        } else {
            list_.selectAt(row + 1, 0);
        }
        list_.ensureVisibleNow(row + 1);
        return true;
    }
    bool deselectRow(int row) override {
        if (!rowSelected(row)) return false;
        // Single selection clears the current row through selectedRow, which does not announce the
        // selection itself, so that is done here.
        if (list_.multiSelect_) {
            list_.selectAt(row + 1, kMkControl);
        } else {
            (void)list_.selectedRow(0, true);
            announceSelection(list_);
        }
        return true;
    }
    bool activateRow(int row) override {
        // Refused for rows out of range and while the list is disabled.
        if (row < 0 || row >= rowCount() || list_.disabled()) return false;
        // As Enter on the row: it becomes the current row, then the double click follows.
        list_.selectAt(row + 1, 0);
        list_.ensureVisibleNow(row + 1);
        list_.deliver(kMsgLButtonDown, kDoubleClickMark, packPoint(list_.rowCentre(row + 1)));
        return true;
    }
    Rect cellExtents(int row, int column) override {
        // Rows outside the last computed visible range give an empty rect.
        if (row + 1 < list_.firstVisible_ || row + 1 > list_.lastVisible_) return {};
        RectF cell = list_.rowRect(row + 1);
        if (list_.viewType_ == 0) {
            float x = cell.x;
            // rowRect already includes the horizontal scroll. The cell's x adds the widths of the
            // columns before it, so 0-based column 2 starts after columns 1 and 2 in the list's
            // numbering.
            for (int c = 1; c <= column; ++c) x += list_.columnWidth(c);
            cell.x = x;
            cell.width = list_.columnWidth(column + 1);
        }
        const RectF box = list_.rect();
        return accessibleScreenPixels(list_.hwnd(),
                                      {box.x + cell.x, box.y + cell.y, cell.width, cell.height});
    }

  private:
    UiListView& list_;
};

std::unique_ptr<AccessibleRows> UiListView::makeAccessibleRows() {
    return std::make_unique<ListViewRows>(*this);
}

}  // namespace qm
