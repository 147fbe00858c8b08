// The application on the bus: the root object whose children are the top-level windows, and
// the AtkUtil answers (root, toolkit name and version) the AT-SPI bridge asks for.

#include <algorithm>

#include "platform/accessible_object.h"
#include "platform/process_lifetime.h"

namespace qm::a11y {
namespace {

// The same string serves as the root's accessible name and as the toolkit name that AtkUtil
// reports.
constexpr const char* kApplicationName = "Quillmoor";
constexpr const char* kToolkitVersion = "1.0";

struct QmApplication {
    AtkObject parent;
};
struct QmApplicationClass {
    AtkObjectClass parent;
};

// The top-level windows in the order readers see them as the root's children; a window's position
// in this vector is the child index used by ref_child and by the children-changed signals.
std::vector<AccessibleNodePtr>& windows() {
    static detail::ProcessLifetime<std::vector<AccessibleNodePtr>> list;
    return *list;
}

const gchar* rootName(AtkObject*) {
    return kApplicationName;
}

gint rootChildCount(AtkObject*) {
    return static_cast<gint>(windows().size());
}

AtkObject* rootChild(AtkObject*, gint index) {
    // An out-of-range index gives null; otherwise objectForNode lends the window's object, so it
    // is referenced here because ref_child must hand the caller a new reference.
    if (index < 0 || index >= rootChildCount(nullptr)) return nullptr;
    return ATK_OBJECT(g_object_ref(objectForNode(windows()[static_cast<std::size_t>(index)])));
}

// The root is the top of the tree, so it has no parent and its index in a parent is -1.
AtkObject* rootParent(AtkObject*) {
    return nullptr;
}

gint rootIndexInParent(AtkObject*) {
    return -1;
}

AtkRole rootRole(AtkObject*) {
    return ATK_ROLE_APPLICATION;
}

// Overrides the AtkObject class functions, so that name, children and role are computed from
// windows() on each request rather than stored in the object.
void rootClassInit(gpointer klass, gpointer) {
    auto* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = rootName;
    atk->get_n_children = rootChildCount;
    atk->ref_child = rootChild;
    atk->get_parent = rootParent;
    atk->get_index_in_parent = rootIndexInParent;
    atk->get_role = rootRole;
}

GType rootType() {
    // Registered once, on the first call; the static's initialization runs only once even when
    // several threads call it.
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(QmApplicationClass);
        info.class_init = rootClassInit;
        info.instance_size = sizeof(QmApplication);
        return g_type_register_static(ATK_TYPE_OBJECT, "QmApplication", &info, GTypeFlags{});
    }();
    return type;
}

AtkObject* utilRoot() {
    return applicationRoot();
}

const gchar* utilToolkitName() {
    return kApplicationName;
}

const gchar* utilToolkitVersion() {
    return kToolkitVersion;
}

}  // namespace

AtkObject* applicationRoot() {
    // One for the process: the AT-SPI bridge keeps it for as long as it runs.
    static AtkObject* const root = ATK_OBJECT(g_object_new(rootType(), nullptr));
    return root;
}

// Points AtkUtil's class functions at this file's answers, so that the bridge's requests for the
// root and the toolkit name and version reach them.
void installToolkitHooks() {
    // The class stays referenced for the process: the bridge asks it from then on.
    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = utilRoot;
    util->get_toolkit_name = utilToolkitName;
    util->get_toolkit_version = utilToolkitVersion;
}

const std::vector<AccessibleNodePtr>& accessibleWindows() {
    return windows();
}

void addWindowToRoot(const AccessibleNodePtr& window) {
    auto& list = windows();
    // Adding a window that is already listed does nothing, so readers never see the same child
    // twice.
    if (std::find(list.begin(), list.end(), window) != list.end()) return;
    list.push_back(window);
    // The new child sits at the end, so its index is the size minus one; objectForNode makes the
    // window's object if it has none yet.
    g_signal_emit_by_name(applicationRoot(), "children-changed::add",
                          static_cast<gint>(list.size() - 1), objectForNode(window));
}

void removeWindowFromRoot(const AccessibleNodePtr& window) {
    auto& list = windows();
    const auto found = std::find(list.begin(), list.end(), window);
    if (found == list.end()) return;
    // The index is taken before the erase because the signal must report where the child was.
    const auto index = static_cast<gint>(found - list.begin());
    list.erase(found);
    // When the window has no bridge object, the removal is not announced.
    if (void* object = window->bridgeObject()) {
        g_signal_emit_by_name(applicationRoot(), "children-changed::remove", index, object);
    }
}

}  // namespace qm::a11y
