// AtkComponent of every bridge object: its box on the screen (or in its window or parent), the
// child under a point, and taking the focus.

#include <algorithm>

#include "platform/accessible_object.h"

namespace qm::a11y {
namespace {

// Reports the object's box relative to the frame that `type` asks for: screenExtents gives screen
// pixels and coordinateOrigin gives the reference corner, which is (0,0) for screen coordinates.
// For example, a box at (500,300) in a window at (100,50) with ATK_XY_WINDOW gives (400,250).
// Width and height never change, and a null out-pointer is skipped.
void componentExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                      AtkCoordType type) {
    AtkObject* object = ATK_OBJECT(component);
    const Rect box = screenExtents(object);
    const Point origin = coordinateOrigin(object, type);
    if (x != nullptr) *x = box.x - origin.x;
    if (y != nullptr) *y = box.y - origin.y;
    if (width != nullptr) *width = box.width;
    if (height != nullptr) *height = box.height;
}

// Returns an owned reference to the showing direct child whose box holds the point, or null. The
// point is first moved into screen coordinates so that it can be compared with accessibleExtents.
AtkObject* componentChildAtPoint(AtkComponent* component, gint x, gint y, AtkCoordType type) {
    AtkObject* object = ATK_OBJECT(component);
    ObjectData& data = objectData(object);
    // Rows are found through the table and selection interfaces; walking 100,000 of them for a
    // point would make as many objects.
    if (data.kind != ObjectKind::node || data.node->accessibleRows() != nullptr ||
        objectDefunct(object)) {
        return nullptr;
    }
    const Point origin = coordinateOrigin(object, type);
    const Point screen{x + origin.x, y + origin.y};
    const int count = data.node->accessibleChildCount();
    // Children are tried from the last to the first, so when boxes overlap the child with the
    // higher index wins.
    for (int i = count - 1; i >= 0; --i) {
        AccessibleNodePtr child = data.node->accessibleChild(i);
        if (child && (child->accessibleStates() & kAccessibleShowing) &&
            child->accessibleExtents().contains(screen)) {
            return ATK_OBJECT(g_object_ref(objectForNode(child)));
        }
    }
    return nullptr;
}

// Plain nodes take the focus themselves. Header objects cannot take it, and a row or cell takes it
// by selecting its row. The defunct check comes first, so the row objects reach only rows that
// still exist.
gboolean componentGrabFocus(AtkComponent* component) {
    AtkObject* object = ATK_OBJECT(component);
    if (objectDefunct(object)) return FALSE;
    ObjectData& data = objectData(object);
    if (data.kind == ObjectKind::node) return data.node->grabAccessibleFocus() ? TRUE : FALSE;
    if (data.kind == ObjectKind::columnHeader) return FALSE;
    AccessibleRows* rows = data.node->accessibleRows();
    return rows != nullptr && rows->selectRow(data.row, false) ? TRUE : FALSE;
}

// Windows, dialogs and alerts sit on the window layer; menus and tooltips sit on the popup layer.
// Every other object, row objects and defunct nodes included, reports the widget layer.
AtkLayer componentLayer(AtkComponent* component) {
    ObjectData& data = objectData(ATK_OBJECT(component));
    if (data.kind == ObjectKind::node && !data.node->accessibleDefunct()) {
        switch (data.node->accessibleRole()) {
            case AccessibleRole::frame:
            case AccessibleRole::dialog:
            case AccessibleRole::alert:
                return ATK_LAYER_WINDOW;
            case AccessibleRole::menu:
            case AccessibleRole::toolTip:
                return ATK_LAYER_POPUP;
            default:
                break;
        }
    }
    return ATK_LAYER_WIDGET;
}

}  // namespace

void initComponent(AtkComponentIface* iface) {
    iface->get_extents = componentExtents;
    iface->ref_accessible_at_point = componentChildAtPoint;
    iface->grab_focus = componentGrabFocus;
    iface->get_layer = componentLayer;
}

}  // namespace qm::a11y
