// AtkAction: a node's actions ("click", "press", ...) and a list row's "activate". An action
// runs later on the main thread's loop, not inside the reader's call: a button that opens a
// modal dialog would otherwise hold the bus until the dialog closes.

#include "platform/accessible_object.h"

namespace qm::a11y {
namespace {

constexpr const char* kActivateRow = "activate";

std::vector<std::string>& refreshActions(AtkObject* object) {
    ObjectData& data = objectData(object);
    if (objectDefunct(object)) {
        data.actions.clear();
    } else if (data.kind == ObjectKind::node) {
        data.actions = data.node->accessibleActions();
    } else if (data.kind == ObjectKind::row) {
        data.actions = {kActivateRow};
    } else {
        data.actions.clear();
    }
    return data.actions;
}

gint actionCount(AtkAction* action) {
    return static_cast<gint>(refreshActions(ATK_OBJECT(action)).size());
}

const gchar* actionName(AtkAction* action, gint index) {
    ObjectData& data = objectData(ATK_OBJECT(action));
    // The list of the last count is kept, so the name stays valid while the reader reads it.
    if (data.actions.empty()) refreshActions(ATK_OBJECT(action));
    if (index < 0 || index >= static_cast<gint>(data.actions.size())) return nullptr;
    return data.actions[static_cast<std::size_t>(index)].c_str();
}

gboolean actionRun(AtkAction* action, gint index) {
    AtkObject* object = ATK_OBJECT(action);
    const auto& actions = refreshActions(object);
    if (index < 0 || index >= static_cast<gint>(actions.size())) return FALSE;
    ObjectData& data = objectData(object);
    AccessibleNodePtr node = data.node;
    if (data.kind == ObjectKind::row) {
        const int row = data.row;
        postToMainThread([node, row] {
            if (AccessibleRows* rows = node->accessibleRows(); rows && !node->accessibleDefunct()) {
                rows->activateRow(row);
            }
        });
    } else {
        postToMainThread([node, index] {
            if (!node->accessibleDefunct()) node->doAccessibleAction(index);
        });
    }
    return TRUE;
}

}  // namespace

void initAction(AtkActionIface* iface) {
    iface->do_action = actionRun;
    iface->get_n_actions = actionCount;
    iface->get_name = actionName;
    iface->get_localized_name = actionName;
}

}  // namespace qm::a11y
