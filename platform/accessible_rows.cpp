// The rows of lists and tables: AtkTable (cells and column headers made when asked for),
// AtkTableCell of a cell, and AtkSelection of the selected rows.

#include <algorithm>

#include "platform/accessible_object.h"

namespace qm::a11y {
namespace {

// Null when the object's node, or its list's node, is gone, so each interface function below
// answers as for an empty list, or fails, instead of touching a dead node.
AccessibleRows* rowsOf(gpointer object) {
    AtkObject* atk = ATK_OBJECT(object);
    if (objectDefunct(atk)) return nullptr;
    return objectData(atk).node->accessibleRows();
}

// A list with no columns still counts as one column, so the index arithmetic never divides by
// zero; with a column count of 0, index 5 maps to row 5, column 0.
int columnsOf(AccessibleRows& rows) {
    return std::max(rows.columnCount(), 1);
}

// The node's role decides whether selection children are cells (table) or rows (list).
bool isTable(AtkObject* object) {
    return objectData(object).node->accessibleRole() == AccessibleRole::table;
}

bool validCell(AccessibleRows& rows, int row, int column) {
    return row >= 0 && row < rows.rowCount() && column >= 0 && column < columnsOf(rows);
}

// ---- table ----

AtkObject* tableCell(AtkTable* table, gint row, gint column) {
    AccessibleRows* rows = rowsOf(table);
    if (rows == nullptr || !validCell(*rows, row, column)) return nullptr;
    // A new reference, as ref_at must return.
    return makeRowObject(ATK_OBJECT(table), ObjectKind::cell, row, column);
}

gint tableIndexAt(AtkTable* table, gint row, gint column) {
    AccessibleRows* rows = rowsOf(table);
    if (rows == nullptr || !validCell(*rows, row, column)) return -1;
    // Row-major numbering: with 3 columns, row 2, column 1 gives index 2 * 3 + 1 = 7.
    return row * columnsOf(*rows) + column;
}

gint tableColumnAtIndex(AtkTable* table, gint index) {
    AccessibleRows* rows = rowsOf(table);
    // The inverse of tableIndexAt: index 7 with 3 columns gives column 7 % 3 = 1, and
    // tableRowAtIndex gives row 7 / 3 = 2.
    return rows == nullptr || index < 0 ? -1 : index % columnsOf(*rows);
}

gint tableRowAtIndex(AtkTable* table, gint index) {
    AccessibleRows* rows = rowsOf(table);
    return rows == nullptr || index < 0 ? -1 : index / columnsOf(*rows);
}

gint tableColumnCount(AtkTable* table) {
    AccessibleRows* rows = rowsOf(table);
    return rows == nullptr ? 0 : columnsOf(*rows);
}

gint tableRowCount(AtkTable* table) {
    AccessibleRows* rows = rowsOf(table);
    return rows == nullptr ? 0 : rows->rowCount();
}

// Each cell spans exactly one row and one column.
gint tableSpan(AtkTable*, gint, gint) {
    return 1;
}

const gchar* tableColumnDescription(AtkTable* table, gint column) {
    AccessibleRows* rows = rowsOf(table);
    if (rows == nullptr || column < 0 || column >= columnsOf(*rows)) return nullptr;
    // Kept in the table's object for the borrowed string.
    std::string& kept = objectData(ATK_OBJECT(table)).description;
    // Overwrites the previous description, so a pointer handed out earlier lasts only until the
    // next call on the same table.
    kept = rows->columnName(column);
    return kept.c_str();
}

AtkObject* tableColumnHeader(AtkTable* table, gint column) {
    AccessibleRows* rows = rowsOf(table);
    if (rows == nullptr || column < 0 || column >= columnsOf(*rows)) return nullptr;
    // Borrowed by the caller: the cache holds it meanwhile.
    AtkObject* header = makeRowObject(ATK_OBJECT(table), ObjectKind::columnHeader, -1, column);
    g_object_unref(header);
    return header;
}

// The caller owns the g_new array; an empty selection, or a table whose node is gone, gives null
// and 0.
gint tableSelectedRows(AtkTable* table, gint** selected) {
    AccessibleRows* rows = rowsOf(table);
    const std::vector<int> list = rows == nullptr ? std::vector<int>() : rows->selectedRows();
    if (selected != nullptr) {
        *selected = list.empty() ? nullptr : g_new(gint, list.size());
        // With an empty list the copy writes nothing, so the null pointer is never written
        // through.
        std::copy(list.begin(), list.end(), *selected);
    }
    return static_cast<gint>(list.size());
}

// Selection works by rows only, so no column is reported as selected.
gint tableSelectedColumns(AtkTable*, gint** selected) {
    if (selected != nullptr) *selected = nullptr;
    return 0;
}

gboolean tableRowSelected(AtkTable* table, gint row) {
    AccessibleRows* rows = rowsOf(table);
    return rows != nullptr && row >= 0 && rows->rowSelected(row) ? TRUE : FALSE;
}

// A cell is selected exactly when its row is; the column is ignored.
gboolean tableCellSelected(AtkTable* table, gint row, gint) {
    return tableRowSelected(table, row);
}

gboolean tableColumnSelected(AtkTable*, gint) {
    return FALSE;
}

gboolean tableSelectRow(AtkTable* table, gint row) {
    AccessibleRows* rows = rowsOf(table);
    return rows != nullptr && rows->selectRow(row, true) ? TRUE : FALSE;
}

gboolean tableDeselectRow(AtkTable* table, gint row) {
    AccessibleRows* rows = rowsOf(table);
    return rows != nullptr && rows->deselectRow(row) ? TRUE : FALSE;
}

// ---- cell ----

gint cellSpan(AtkTableCell*) {
    return 1;
}

// Reports the row and column stored when the cell object was made; they are not checked again
// against the current rows.
gboolean cellPosition(AtkTableCell* cell, gint* row, gint* column) {
    ObjectData& data = objectData(ATK_OBJECT(cell));
    if (row != nullptr) *row = data.row;
    if (column != nullptr) *column = data.column;
    return TRUE;
}

AtkObject* cellTable(AtkTableCell* cell) {
    // get_table returns a new reference, so the owner the cell holds is referenced once more for
    // the caller.
    return ATK_OBJECT(g_object_ref(objectData(ATK_OBJECT(cell)).owner));
}

GPtrArray* cellColumnHeaders(AtkTableCell* cell) {
    ObjectData& data = objectData(ATK_OBJECT(cell));
    GPtrArray* headers = g_ptr_array_new_with_free_func(g_object_unref);
    // A cell whose table is gone gets an empty array rather than a header.
    if (!objectDefunct(ATK_OBJECT(cell))) {
        // The new reference from makeRowObject passes to the array, whose free function releases
        // it.
        g_ptr_array_add(headers,
                        makeRowObject(data.owner, ObjectKind::columnHeader, -1, data.column));
    }
    return headers;
}

// There are no row headers: always an empty array, which the caller frees.
GPtrArray* cellRowHeaders(AtkTableCell*) {
    return g_ptr_array_new_with_free_func(g_object_unref);
}

// ---- selection: child index i is row i of a list, cell i of a table ----

int rowOfChild(AtkSelection* selection, AccessibleRows& rows, gint child) {
    // Child 7 of a 3-column table is row 7 / 3 = 2; in a list, child 7 is row 7.
    return isTable(ATK_OBJECT(selection)) ? child / columnsOf(rows) : child;
}

// Selecting any cell of a table selects its whole row.
gboolean selectionAdd(AtkSelection* selection, gint child) {
    AccessibleRows* rows = rowsOf(selection);
    if (rows == nullptr || child < 0) return FALSE;
    return rows->selectRow(rowOfChild(selection, *rows, child), true) ? TRUE : FALSE;
}

gboolean selectionClear(AtkSelection* selection) {
    AccessibleRows* rows = rowsOf(selection);
    if (rows == nullptr) return FALSE;
    bool all = true;
    // deselectRow stands first in the && so it runs for every selected row even after an earlier
    // failure; the result is false if any row failed.
    for (const int row : rows->selectedRows()) all = rows->deselectRow(row) && all;
    return all ? TRUE : FALSE;
}

// Here index counts selected rows, not children: it returns a new reference to the row's first
// cell in a table, or to the row in a list.
AtkObject* selectionRef(AtkSelection* selection, gint index) {
    AccessibleRows* rows = rowsOf(selection);
    if (rows == nullptr || index < 0) return nullptr;
    const std::vector<int> selected = rows->selectedRows();
    if (index >= static_cast<gint>(selected.size())) return nullptr;
    const int row = selected[static_cast<std::size_t>(index)];
    AtkObject* object = ATK_OBJECT(selection);
    return isTable(object) ? makeRowObject(object, ObjectKind::cell, row, 0)
                           : makeRowObject(object, ObjectKind::row, row, 0);
}

gint selectionCount(AtkSelection* selection) {
    AccessibleRows* rows = rowsOf(selection);
    return rows == nullptr ? 0 : static_cast<gint>(rows->selectedRows().size());
}

gboolean selectionHas(AtkSelection* selection, gint child) {
    AccessibleRows* rows = rowsOf(selection);
    if (rows == nullptr || child < 0) return FALSE;
    return rows->rowSelected(rowOfChild(selection, *rows, child)) ? TRUE : FALSE;
}

// Like selectionRef, index counts selected rows, whereas selectionAdd and selectionHas take a
// child index.
gboolean selectionRemove(AtkSelection* selection, gint index) {
    AccessibleRows* rows = rowsOf(selection);
    if (rows == nullptr || index < 0) return FALSE;
    const std::vector<int> selected = rows->selectedRows();
    if (index >= static_cast<gint>(selected.size())) return FALSE;
    return rows->deselectRow(selected[static_cast<std::size_t>(index)]) ? TRUE : FALSE;
}

}  // namespace

void initTable(AtkTableIface* iface) {
    iface->ref_at = tableCell;
    // The index functions are deprecated in ATK, but they are still filled in, with the
    // deprecation warnings silenced around them.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    iface->get_index_at = tableIndexAt;
    iface->get_column_at_index = tableColumnAtIndex;
    iface->get_row_at_index = tableRowAtIndex;
    G_GNUC_END_IGNORE_DEPRECATIONS
    iface->get_n_columns = tableColumnCount;
    iface->get_n_rows = tableRowCount;
    iface->get_column_extent_at = tableSpan;
    iface->get_row_extent_at = tableSpan;
    iface->get_column_description = tableColumnDescription;
    iface->get_column_header = tableColumnHeader;
    iface->get_selected_rows = tableSelectedRows;
    iface->get_selected_columns = tableSelectedColumns;
    iface->is_row_selected = tableRowSelected;
    iface->is_column_selected = tableColumnSelected;
    iface->is_selected = tableCellSelected;
    iface->add_row_selection = tableSelectRow;
    iface->remove_row_selection = tableDeselectRow;
}

void initTableCell(AtkTableCellIface* iface) {
    iface->get_column_span = cellSpan;
    iface->get_row_span = cellSpan;
    iface->get_position = cellPosition;
    iface->get_table = cellTable;
    // The only header of a cell is the header of its own column.
    iface->get_column_header_cells = cellColumnHeaders;
    iface->get_row_header_cells = cellRowHeaders;
}

void initSelection(AtkSelectionIface* iface) {
    iface->add_selection = selectionAdd;
    iface->clear_selection = selectionClear;
    iface->ref_selection = selectionRef;
    iface->get_selection_count = selectionCount;
    iface->is_child_selected = selectionHas;
    iface->remove_selection = selectionRemove;
}

}  // namespace qm::a11y
