#pragma once

// The bridge's objects on the accessibility bus (platform/ only: it includes ATK). One GObject
// type per set of ATK interfaces, all derived from one base that holds what an object stands
// for: a node of the kit, or a row, a cell or a column header of a node's rows, made when a
// reader asks for it.

#include <atk/atk.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace qm::a11y {

enum class ObjectKind { node, row, cell, columnHeader };

// The C++ side of one object, alive from the object's construction to its finalization.
struct ObjectData {
    ObjectKind kind = ObjectKind::node;
    // node: the node itself; row, cell, header: the node of the list or table.
    AccessibleNodePtr node;
    // row, cell, header: the object of the list or table (a reference held).
    AtkObject* owner = nullptr;
    int row = -1;
    int column = -1;
    // A list or table: the row last announced as its active descendant (-1: none).
    int activeRow = -1;
    // Kept for the borrowed strings ATK hands out.
    std::string name;
    std::string description;
    std::vector<std::string> actions;
};

// ---- objects (accessible_object.cpp) ----
[[nodiscard]] bool isBridgeObject(gpointer object);
[[nodiscard]] ObjectData& objectData(AtkObject* object);
// The node's object, made when it has none and held by the bridge's registry until the node
// is defunct (not a new reference).
[[nodiscard]] AtkObject* objectForNode(const AccessibleNodePtr& node);
// A row (list), cell or column header of the owner's rows: a new reference. Kept a while in a
// small cache, so that a reader can still ask about the object it was just handed.
[[nodiscard]] AtkObject* makeRowObject(AtkObject* owner, ObjectKind kind, int row, int column);
// Forgets the cached row objects of one owner (its rows moved).
void forgetRowObjects(AtkObject* owner);
// The object readers were last told has the focus (a reference held; main thread only). A
// list's current row is focused while its list is this object.
[[nodiscard]] AtkObject*& focusedObject();
// Makes the current row of a list or table its active descendant: `active-descendant-changed`
// with the row (a table: the row's first cell) and its focused state. `always` announces it
// also when it has not moved (the list just got the focus).
void announceActiveRow(AtkObject* owner, bool always);
// Lets go of the objects of defunct nodes, telling readers they are defunct.
void releaseDefunctObjects();
[[nodiscard]] std::size_t liveObjectCount();
// True when the object's node (or its list's node) is gone.
[[nodiscard]] bool objectDefunct(AtkObject* object);
// The node of a node's object (not a row's) while it lives; null otherwise.
[[nodiscard]] AccessibleNode* liveNodeOf(gpointer object);
// The object's box on the screen.
[[nodiscard]] Rect screenExtents(AtkObject* object);
// Converts between screen coordinates and those ATK asks in (window or parent).
[[nodiscard]] Point coordinateOrigin(AtkObject* object, AtkCoordType type);

// ---- interfaces, one file each ----
void initComponent(AtkComponentIface* iface);
void initAction(AtkActionIface* iface);
void initText(AtkTextIface* iface);
void initEditableText(AtkEditableTextIface* iface);
void initValue(AtkValueIface* iface);
void initTable(AtkTableIface* iface);
void initTableCell(AtkTableCellIface* iface);
void initSelection(AtkSelectionIface* iface);

// ---- the application root (accessible_root.cpp) ----
[[nodiscard]] AtkObject* applicationRoot();
// Makes AtkUtil answer with the root and the toolkit's name (before the AT-SPI bridge starts).
void installToolkitHooks();
[[nodiscard]] const std::vector<AccessibleNodePtr>& accessibleWindows();
void addWindowToRoot(const AccessibleNodePtr& window);
void removeWindowFromRoot(const AccessibleNodePtr& window);

// ---- the main thread (accessibility_bridge.cpp) ----
// Runs fn on the main thread's loop, later (from any thread, the main thread included).
void postToMainThread(std::function<void()> fn);
// Runs fn on the main thread while the bridge runs: at once when called there, later when
// called on another thread; never while the bridge is off.
void onMainThreadWhileActive(std::function<void()> fn);

}  // namespace qm::a11y
