// The bridge's GObject types: the base that holds an object's C++ side, one derived type per
// set of interfaces (made on first use), the AtkObject answers (tree, role, name, states), the
// registry that keeps node objects while their nodes live, and the small cache of row objects.

#include "platform/accessible_object.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/process_lifetime.h"

namespace qm::a11y {
namespace {

// Instance layout of every bridge type. The AtkObject comes first so that GObject casts work. The
// raw storage holds the ObjectData, which baseInstanceInit constructs in place and baseFinalize
// destroys, because GObject allocates instances as plain memory.
struct QmAccessible {
    AtkObject parent;
    alignas(ObjectData) unsigned char storage[sizeof(ObjectData)];
};

struct QmAccessibleClass {
    AtkObjectClass parent;
};

// Counts the instances between instance init and finalize. Relaxed ordering is enough because the
// value is only read as a count by liveObjectCount.
std::atomic<std::size_t> liveObjects{0};
// Set once in baseClassInit so that baseFinalize can chain up to AtkObject's finalize.
GObjectClass* baseParentClass = nullptr;

// std::launder is needed because the ObjectData was constructed into the byte array with
// construct_at.
ObjectData* dataOf(gpointer object) {
    return std::launder(reinterpret_cast<ObjectData*>(static_cast<QmAccessible*>(object)->storage));
}

// A reference held, let go on destruction.
struct ObjectRef {
    AtkObject* object = nullptr;
    ObjectRef() = default;
    explicit ObjectRef(AtkObject* adopted) : object(adopted) {}
    ObjectRef(ObjectRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    // Swapping hands the old reference to `other`, which lets it go when it is destroyed.
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~ObjectRef() {
        if (object != nullptr) g_object_unref(object);
    }
};

// The node objects the bridge holds, by node (main thread only).
// Never destroyed: letting objects go at exit would call into nodes whose kit is gone.
std::unordered_map<const AccessibleNode*, ObjectRef>& registry() {
    static detail::ProcessLifetime<std::unordered_map<const AccessibleNode*, ObjectRef>> objects;
    return *objects;
}
// The registry's size after the last release. objectForNode releases again only once the size
// passes twice this plus 64: with 100 objects kept, the next release comes at 265.
std::size_t registrySizeAfterRelease = 0;

// The row objects made last, newest at the back; each holds its owner.
struct CachedRow {
    AtkObject* owner;
    ObjectKind kind;
    int row;
    int column;
    ObjectRef object;
};
// At most this many row objects are kept. The least recently used one leaves from the front.
constexpr std::size_t kRowCacheSize = 256;
std::deque<CachedRow>& rowCache() {
    static detail::ProcessLifetime<std::deque<CachedRow>> rows;
    return *rows;
}

// Interface bits of a derived type.
enum InterfaceBit : unsigned {
    kAction = 1u << 0,
    kText = 1u << 1,
    kEditableText = 1u << 2,
    kValue = 1u << 3,
    kTable = 1u << 4,
    kSelection = 1u << 5,
    kWindow = 1u << 6,
    kTableCell = 1u << 7,
};

// Maps the kit's roles onto ATK roles one to one. A value the switch does not list falls through
// to ATK_ROLE_UNKNOWN.
AtkRole atkRole(AccessibleRole role) {
    switch (role) {
        case AccessibleRole::frame:
            return ATK_ROLE_FRAME;
        case AccessibleRole::dialog:
            return ATK_ROLE_DIALOG;
        case AccessibleRole::alert:
            return ATK_ROLE_ALERT;
        case AccessibleRole::panel:
            return ATK_ROLE_PANEL;
        case AccessibleRole::filler:
            return ATK_ROLE_FILLER;
        case AccessibleRole::pushButton:
            return ATK_ROLE_PUSH_BUTTON;
        case AccessibleRole::checkBox:
            return ATK_ROLE_CHECK_BOX;
        case AccessibleRole::label:
            return ATK_ROLE_LABEL;
        case AccessibleRole::text:
            return ATK_ROLE_TEXT;
        case AccessibleRole::passwordText:
            return ATK_ROLE_PASSWORD_TEXT;
        case AccessibleRole::comboBox:
            return ATK_ROLE_COMBO_BOX;
        case AccessibleRole::list:
            return ATK_ROLE_LIST;
        case AccessibleRole::table:
            return ATK_ROLE_TABLE;
        case AccessibleRole::scrollBar:
            return ATK_ROLE_SCROLL_BAR;
        case AccessibleRole::menu:
            return ATK_ROLE_MENU;
        case AccessibleRole::menuItem:
            return ATK_ROLE_MENU_ITEM;
        case AccessibleRole::separator:
            return ATK_ROLE_SEPARATOR;
        case AccessibleRole::image:
            return ATK_ROLE_IMAGE;
        case AccessibleRole::toolTip:
            return ATK_ROLE_TOOL_TIP;
        case AccessibleRole::statusBar:
            return ATK_ROLE_STATUSBAR;
    }
    return ATK_ROLE_UNKNOWN;
}

// One kit bit may add several ATK states: enabled adds both ENABLED and SENSITIVE.
void addStates(AtkStateSet* set, std::uint32_t states) {
    static constexpr std::pair<std::uint32_t, AtkStateType> kStates[] = {
        {kAccessibleEnabled, ATK_STATE_ENABLED},
        {kAccessibleEnabled, ATK_STATE_SENSITIVE},
        {kAccessibleFocusable, ATK_STATE_FOCUSABLE},
        {kAccessibleFocused, ATK_STATE_FOCUSED},
        {kAccessibleSelectable, ATK_STATE_SELECTABLE},
        {kAccessibleSelected, ATK_STATE_SELECTED},
        {kAccessibleCheckable, ATK_STATE_CHECKABLE},
        {kAccessibleChecked, ATK_STATE_CHECKED},
        {kAccessibleVisible, ATK_STATE_VISIBLE},
        {kAccessibleShowing, ATK_STATE_SHOWING},
        {kAccessibleEditable, ATK_STATE_EDITABLE},
        {kAccessibleMultiLine, ATK_STATE_MULTI_LINE},
        {kAccessibleSingleLine, ATK_STATE_SINGLE_LINE},
        {kAccessibleActive, ATK_STATE_ACTIVE},
        {kAccessibleModal, ATK_STATE_MODAL},
        {kAccessibleExpandable, ATK_STATE_EXPANDABLE},
        {kAccessibleExpanded, ATK_STATE_EXPANDED},
        {kAccessibleReadOnly, ATK_STATE_READ_ONLY},
        {kAccessibleMultiSelectable, ATK_STATE_MULTISELECTABLE},
        {kAccessibleResizable, ATK_STATE_RESIZABLE},
    };
    for (const auto& [bit, state] : kStates) {
        if (states & bit) atk_state_set_add_state(set, state);
    }
}

// Any node with rows whose role is not table is treated as a list, with one child per row.
bool isList(const AccessibleNodePtr& node) {
    return node->accessibleRole() != AccessibleRole::table;
}

// At least 1, so that dividing a child index by the column count never divides by zero, and a
// table with no columns still has one cell per row.
int columnsOf(AccessibleRows& rows) {
    return std::max(rows.columnCount(), 1);
}

// ---- AtkObject answers ----

const gchar* objectName(AtkObject* object) {
    // The name is stored in data.name, so the returned pointer stays valid until the next call on
    // this object. Headers are named after their column; rows and cells take their cell's text,
    // with a negative column read as 0.
    ObjectData& data = *dataOf(object);
    if (objectDefunct(object)) {
        data.name.clear();
    } else if (data.kind == ObjectKind::node) {
        data.name = data.node->accessibleName();
    } else if (AccessibleRows* rows = data.node->accessibleRows()) {
        data.name = data.kind == ObjectKind::columnHeader
                        ? rows->columnName(data.column)
                        : rows->cellText(data.row, std::max(data.column, 0));
    }
    return data.name.c_str();
}

// Only plain nodes have descriptions. The string is kept in the object for the same pointer
// lifetime as the name.
const gchar* objectDescription(AtkObject* object) {
    ObjectData& data = *dataOf(object);
    data.description = data.kind == ObjectKind::node && !objectDefunct(object)
                           ? data.node->accessibleDescription()
                           : std::string();
    return data.description.c_str();
}

// Returns a borrowed pointer. Row objects answer with their owner, a defunct node has no parent,
// and a node without a parent hangs under the application root.
AtkObject* objectParent(AtkObject* object) {
    ObjectData& data = *dataOf(object);
    if (data.kind != ObjectKind::node) return data.owner;
    if (data.node->accessibleDefunct()) return nullptr;
    if (AccessibleNodePtr parent = data.node->accessibleParent()) return objectForNode(parent);
    return applicationRoot();
}

// A list has one child per row. A table has one child per cell, counted row by row: 10 rows of 3
// columns give 30 children.
gint objectChildCount(AtkObject* object) {
    ObjectData& data = *dataOf(object);
    if (data.kind != ObjectKind::node || objectDefunct(object)) return 0;
    if (AccessibleRows* rows = data.node->accessibleRows()) {
        const int count = rows->rowCount();
        return isList(data.node) ? count : count * columnsOf(*rows);
    }
    return data.node->accessibleChildCount();
}

// Returns an owned reference. A table index splits into row and column: with 3 columns, index 7 is
// row 2, column 1.
AtkObject* objectChild(AtkObject* object, gint index) {
    ObjectData& data = *dataOf(object);
    if (index < 0 || index >= objectChildCount(object)) return nullptr;
    if (AccessibleRows* rows = data.node->accessibleRows()) {
        if (isList(data.node)) return makeRowObject(object, ObjectKind::row, index, 0);
        const int columns = columnsOf(*rows);
        return makeRowObject(object, ObjectKind::cell, index / columns, index % columns);
    }
    AccessibleNodePtr child = data.node->accessibleChild(index);
    if (!child) return nullptr;
    return ATK_OBJECT(g_object_ref(objectForNode(child)));
}

// This is the reverse of objectChild: a cell at row 2, column 1 of 3 columns gives 7. Top-level
// nodes are found by their place in accessibleWindows.
gint objectIndexInParent(AtkObject* object) {
    ObjectData& data = *dataOf(object);
    switch (data.kind) {
        case ObjectKind::row:
            return data.row;
        case ObjectKind::cell:
            if (AccessibleRows* rows = data.node->accessibleRows()) {
                return data.row * columnsOf(*rows) + data.column;
            }
            return -1;
        case ObjectKind::columnHeader:
            return -1;
        case ObjectKind::node:
            break;
    }
    if (data.node->accessibleDefunct()) return -1;
    if (data.node->accessibleParent()) return data.node->accessibleIndexInParent();
    const auto& windows = accessibleWindows();
    const auto found = std::find(windows.begin(), windows.end(), data.node);
    return found == windows.end() ? -1 : static_cast<gint>(found - windows.begin());
}

AtkRole objectRole(AtkObject* object) {
    ObjectData& data = *dataOf(object);
    switch (data.kind) {
        case ObjectKind::row:
            return ATK_ROLE_LIST_ITEM;
        case ObjectKind::cell:
            return ATK_ROLE_TABLE_CELL;
        case ObjectKind::columnHeader:
            return ATK_ROLE_COLUMN_HEADER;
        case ObjectKind::node:
            break;
    }
    return atkRole(data.node->accessibleRole());
}

// Returns a new set owned by the caller. A defunct object reports only DEFUNCT.
AtkStateSet* objectStates(AtkObject* object) {
    AtkStateSet* set = atk_state_set_new();
    ObjectData& data = *dataOf(object);
    if (objectDefunct(object)) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    if (data.kind == ObjectKind::node) {
        addStates(set, data.node->accessibleStates());
        // Rows are made when asked for: readers must not walk them all.
        if (data.node->accessibleRows()) {
            atk_state_set_add_state(set, ATK_STATE_MANAGES_DESCENDANTS);
        }
        return set;
    }
    // Rows share their list's enabled state; they come and go.
    const std::uint32_t owner = data.node->accessibleStates();
    addStates(set, owner & kAccessibleEnabled);
    atk_state_set_add_state(set, ATK_STATE_TRANSIENT);
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    if (data.kind == ObjectKind::columnHeader) {
        if (owner & kAccessibleShowing) atk_state_set_add_state(set, ATK_STATE_SHOWING);
        return set;
    }
    AccessibleRows* rows = data.node->accessibleRows();
    if (rows == nullptr) return set;
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    if (rows->rowSelected(data.row)) atk_state_set_add_state(set, ATK_STATE_SELECTED);
    // The current row has the focus while its list has it: what a reader follows on Down.
    atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    // Only one object shows FOCUSED at a time: the current row, or in a table the cell in column 0
    // of the current row, and only while its list is the focused object. This matches the objects
    // that announceActiveRow makes.
    if (focusedObject() == data.owner && rows->currentRow() == data.row &&
        (data.kind == ObjectKind::row || data.column == 0)) {
        atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    }
    // The object counts as showing only while its list is showing and the cell's box is not empty.
    if ((owner & kAccessibleShowing) && !rows->cellExtents(data.row, data.column).empty()) {
        atk_state_set_add_state(set, ATK_STATE_SHOWING);
    }
    return set;
}

// Relations that the switch does not list map to ATK_RELATION_NULL.
AtkRelationType atkRelation(AccessibleRelation relation) {
    switch (relation) {
        case AccessibleRelation::labelledBy:
            return ATK_RELATION_LABELLED_BY;
        case AccessibleRelation::labelFor:
            return ATK_RELATION_LABEL_FOR;
        case AccessibleRelation::describedBy:
            return ATK_RELATION_DESCRIBED_BY;
        case AccessibleRelation::descriptionFor:
            return ATK_RELATION_DESCRIPTION_FOR;
    }
    return ATK_RELATION_NULL;
}

// Targets that are null or defunct are left out, so readers never receive a dead object through a
// relation.
AtkRelationSet* objectRelations(AtkObject* object) {
    AtkRelationSet* set = atk_relation_set_new();
    ObjectData& data = *dataOf(object);
    if (data.kind != ObjectKind::node || objectDefunct(object)) return set;
    for (const auto& [relation, target] : data.node->accessibleRelations()) {
        if (!target || target->accessibleDefunct()) continue;
        atk_relation_set_add_relation_by_type(set, atkRelation(relation), objectForNode(target));
    }
    return set;
}

// A status line is a polite live region: readers announce its changes when they are idle.
AtkAttributeSet* objectAttributes(AtkObject* object) {
    // The list and its strings are built with g_new and g_strdup, so the caller frees them.
    // Prepending reverses the order, putting container-live first.
    ObjectData& data = *dataOf(object);
    if (data.kind != ObjectKind::node || objectDefunct(object) ||
        data.node->accessibleRole() != AccessibleRole::statusBar) {
        return nullptr;
    }
    AtkAttributeSet* attributes = nullptr;
    for (const char* name : {"live", "container-live"}) {
        auto* attribute = g_new(AtkAttribute, 1);
        attribute->name = g_strdup(name);
        attribute->value = g_strdup("polite");
        attributes = g_slist_prepend(attributes, attribute);
    }
    return attributes;
}

// The node's back pointer is cleared only if it still names this object. Then the owner reference
// taken in makeRowObject is let go, and the ObjectData is destroyed before AtkObject's finalize
// runs.
void baseFinalize(GObject* object) {
    ObjectData* data = dataOf(object);
    if (data->kind == ObjectKind::node && data->node->bridgeObject() == object) {
        data->node->setBridgeObject(nullptr);
    }
    if (data->owner != nullptr) g_object_unref(data->owner);
    std::destroy_at(data);
    liveObjects.fetch_sub(1, std::memory_order_relaxed);
    baseParentClass->finalize(object);
}

// The AtkObject answers are set on the base class, so that every derived type from typeFor
// inherits them.
void baseClassInit(gpointer klass, gpointer) {
    baseParentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = baseFinalize;
    auto* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = objectName;
    atk->get_description = objectDescription;
    atk->get_parent = objectParent;
    atk->get_n_children = objectChildCount;
    atk->ref_child = objectChild;
    atk->get_index_in_parent = objectIndexInParent;
    atk->get_role = objectRole;
    atk->ref_state_set = objectStates;
    atk->ref_relation_set = objectRelations;
    atk->get_attributes = objectAttributes;
}

// This runs for every derived type too, so each instance starts with a default-constructed
// ObjectData.
void baseInstanceInit(GTypeInstance* instance, gpointer) {
    std::construct_at(dataOf(instance));
    liveObjects.fetch_add(1, std::memory_order_relaxed);
}

// Registered once, by the initializer of the function-local static.
GType baseType() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(QmAccessibleClass);
        info.class_init = baseClassInit;
        info.instance_size = sizeof(QmAccessible);
        info.instance_init = baseInstanceInit;
        return g_type_register_static(ATK_TYPE_OBJECT, "QmAccessible", &info, GTypeFlags{});
    }();
    return type;
}

// Converts the typed interface init function into GInterfaceInitFunc. A null init adds the
// interface with nothing to fill, which is how AtkWindow is added.
template <typename Iface>
void addInterface(GType type, GType interfaceType, void (*init)(Iface*)) {
    GInterfaceInfo info{};
    info.interface_init = init == nullptr
                              ? nullptr
                              : reinterpret_cast<GInterfaceInitFunc>(reinterpret_cast<void*>(init));
    g_type_add_interface_static(type, interfaceType, &info);
}

// The type with AtkComponent and the interfaces of `mask`, registered on first use.
GType typeFor(unsigned mask) {
    static std::map<unsigned, GType> types;
    if (auto found = types.find(mask); found != types.end()) return found->second;
    GTypeInfo info{};
    info.class_size = sizeof(QmAccessibleClass);
    info.instance_size = sizeof(QmAccessible);
    const std::string name = "QmAccessible" + std::to_string(mask);
    const GType type = g_type_register_static(baseType(), name.c_str(), &info, GTypeFlags{});
    addInterface(type, ATK_TYPE_COMPONENT, initComponent);
    if (mask & kAction) addInterface(type, ATK_TYPE_ACTION, initAction);
    if (mask & kText) addInterface(type, ATK_TYPE_TEXT, initText);
    if (mask & kEditableText) addInterface(type, ATK_TYPE_EDITABLE_TEXT, initEditableText);
    if (mask & kValue) addInterface(type, ATK_TYPE_VALUE, initValue);
    if (mask & kTable) addInterface(type, ATK_TYPE_TABLE, initTable);
    if (mask & kSelection) addInterface(type, ATK_TYPE_SELECTION, initSelection);
    if (mask & kTableCell) addInterface(type, ATK_TYPE_TABLE_CELL, initTableCell);
    if (mask & kWindow) addInterface<void>(type, ATK_TYPE_WINDOW, nullptr);
    types.emplace(mask, type);
    return type;
}

// Read once, when objectForNode makes the object. The object's type then stays fixed, even if the
// node gains or loses actions, text or rows later.
unsigned interfacesOfNode(AccessibleNode& node) {
    unsigned mask = 0;
    const AccessibleRole role = node.accessibleRole();
    if (!node.accessibleActions().empty()) mask |= kAction;
    if (node.accessibleText() != nullptr) {
        mask |= kText;
        if (role == AccessibleRole::text || role == AccessibleRole::passwordText) {
            mask |= kEditableText;
        }
    }
    if (node.accessibleValue() != nullptr) mask |= kValue;
    if (node.accessibleRows() != nullptr) {
        mask |= kSelection;
        // Every node with rows gets AtkSelection, but only a node with the table role also gets
        // AtkTable.
        if (role == AccessibleRole::table) mask |= kTable;
    }
    if (role == AccessibleRole::frame || role == AccessibleRole::dialog ||
        role == AccessibleRole::alert) {
        mask |= kWindow;
    }
    return mask;
}

AtkObject* newObject(unsigned mask) {
    return ATK_OBJECT(g_object_new(typeFor(mask), nullptr));
}

}  // namespace

// Returns the storage itself, so callers both read and set the focused object through it.
AtkObject*& focusedObject() {
    static AtkObject* object = nullptr;
    return object;
}

// G_TYPE_CHECK_INSTANCE_TYPE also accepts every derived type, and null is rejected before the
// check.
bool isBridgeObject(gpointer object) {
    return object != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(object, baseType());
}

ObjectData& objectData(AtkObject* object) {
    return *dataOf(object);
}

// Returns a borrowed pointer. The registry holds the only reference the bridge keeps, and the node
// points back at the object through setBridgeObject.
AtkObject* objectForNode(const AccessibleNodePtr& node) {
    if (void* existing = node->bridgeObject()) return ATK_OBJECT(existing);
    // Controls come and go: the objects of those gone are let go now and then, at most as often
    // as the registry doubles. Before the new object is made, never after: its node may be
    // gone already (a box closing on another thread), and the caller is handed the object.
    auto& objects = registry();
    if (objects.size() > 2 * registrySizeAfterRelease + 64) {
        releaseDefunctObjects();
        // The signals of the release may have had a reader ask for this very node.
        if (void* existing = node->bridgeObject()) return ATK_OBJECT(existing);
    }
    AtkObject* object = newObject(interfacesOfNode(*node));
    ObjectData& data = *dataOf(object);
    data.kind = ObjectKind::node;
    data.node = node;
    node->setBridgeObject(object);
    // Replaces any entry already held for this address, letting its reference go.
    objects.insert_or_assign(node.get(), ObjectRef(object));
    return object;
}

// Returns an owned reference. The cache is searched linearly (at most 256 entries), and a hit
// moves to the back so that it leaves last. Rows get AtkAction, cells get AtkTableCell, and
// headers get AtkComponent only.
AtkObject* makeRowObject(AtkObject* owner, ObjectKind kind, int row, int column) {
    auto& cache = rowCache();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->owner == owner && it->kind == kind && it->row == row && it->column == column) {
            CachedRow hit = std::move(*it);
            cache.erase(it);
            cache.push_back(std::move(hit));
            return ATK_OBJECT(g_object_ref(cache.back().object.object));
        }
    }
    unsigned mask = 0;
    if (kind == ObjectKind::row) mask = kAction;
    if (kind == ObjectKind::cell) mask = kTableCell;
    AtkObject* object = newObject(mask);
    ObjectData& data = *dataOf(object);
    data.kind = kind;
    data.node = dataOf(owner)->node;
    data.owner = ATK_OBJECT(g_object_ref(owner));
    data.row = row;
    data.column = column;
    // The cache takes a second reference, so the object outlives the caller's reference until it
    // falls out of the cache.
    cache.push_back(
        CachedRow{owner, kind, row, column, ObjectRef(ATK_OBJECT(g_object_ref(object)))});
    // Dropping the oldest entry lets go of only the cache's reference; a reader that still holds
    // the object keeps it alive.
    if (cache.size() > kRowCacheSize) cache.pop_front();
    return object;
}

// Removes every cached row object of `owner`, keeping the order of the others.
void forgetRowObjects(AtkObject* owner) {
    std::deque<CachedRow> kept;
    std::deque<CachedRow> dropped;
    for (auto& entry : rowCache()) {
        (entry.owner == owner ? dropped : kept).push_back(std::move(entry));
    }
    rowCache().swap(kept);
    // `dropped` lets its references go here, after the cache is consistent again.
}

// Tells readers which row is current. A current row at or past the row count counts as no row
// (-1). Without `always`, nothing happens while the row stays the same.
void announceActiveRow(AtkObject* owner, bool always) {
    if (objectDefunct(owner)) return;
    ObjectData& data = *dataOf(owner);
    AccessibleRows* rows = data.node->accessibleRows();
    if (rows == nullptr) return;
    const int count = rows->rowCount();
    int row = rows->currentRow();
    if (row >= count) row = -1;
    const int previous = data.activeRow;
    if (row == previous && !always) return;
    data.activeRow = row;
    // Rows of a table are announced through their cell in column 0, the same cell that
    // objectStates marks as focused.
    const ObjectKind kind = isList(data.node) ? ObjectKind::row : ObjectKind::cell;
    if (previous >= 0 && previous < count && previous != row) {
        // Adopts the reference that makeRowObject returned and lets it go after the signal.
        const ObjectRef left(makeRowObject(owner, kind, previous, 0));
        atk_object_notify_state_change(left.object, ATK_STATE_FOCUSED, FALSE);
    }
    if (row < 0) return;
    const ObjectRef now(makeRowObject(owner, kind, row, 0));
    g_signal_emit_by_name(owner, "active-descendant-changed", now.object);
    if (focusedObject() == owner) {
        atk_object_notify_state_change(now.object, ATK_STATE_FOCUSED, TRUE);
    }
}

// Removes defunct top-level windows from the root, then takes every registry entry whose node is
// defunct. For each taken object it drops its cached rows and sends DEFUNCT.
void releaseDefunctObjects() {
    // Windows that are gone (a message box closed) leave the application first, while their
    // objects still live: the AT-SPI bridge's cache forgets a child only when told with it.
    std::vector<AccessibleNodePtr> goneWindows;
    for (const AccessibleNodePtr& window : accessibleWindows()) {
        if (window->accessibleDefunct()) goneWindows.push_back(window);
    }
    for (const AccessibleNodePtr& window : goneWindows) removeWindowFromRoot(window);
    // Taken out first: the signals below reach the AT-SPI bridge, which may ask about other
    // objects and so add to the registry.
    std::vector<ObjectRef> released;
    auto& objects = registry();
    for (auto it = objects.begin(); it != objects.end();) {
        if (dataOf(it->second.object)->node->accessibleDefunct()) {
            released.push_back(std::move(it->second));
            it = objects.erase(it);
        } else {
            ++it;
        }
    }
    // Recorded before the signals, so objects added by a reader during them count toward the next
    // doubling.
    registrySizeAfterRelease = objects.size();
    for (const ObjectRef& gone : released) {
        forgetRowObjects(gone.object);
        atk_object_notify_state_change(gone.object, ATK_STATE_DEFUNCT, TRUE);
    }
}

std::size_t liveObjectCount() {
    return liveObjects.load(std::memory_order_relaxed);
}

// A row object also goes defunct when its list loses its rows, when its column is past the column
// count, or when its row is past the row count. Headers do not check the row.
bool objectDefunct(AtkObject* object) {
    ObjectData& data = *dataOf(object);
    if (data.node->accessibleDefunct()) return true;
    if (data.kind == ObjectKind::node) return false;
    AccessibleRows* rows = data.node->accessibleRows();
    if (rows == nullptr) return true;
    if (data.column >= columnsOf(*rows)) return true;
    return data.kind != ObjectKind::columnHeader && data.row >= rows->rowCount();
}

// Null for row, cell and header objects, as well as for defunct objects.
AccessibleNode* liveNodeOf(gpointer object) {
    AtkObject* atk = ATK_OBJECT(object);
    if (objectDefunct(atk)) return nullptr;
    ObjectData& data = objectData(atk);
    return data.kind == ObjectKind::node ? data.node.get() : nullptr;
}

// Screen pixels, or an empty box for headers and defunct objects. A negative column is read as 0.
Rect screenExtents(AtkObject* object) {
    ObjectData& data = *dataOf(object);
    if (objectDefunct(object)) return {};
    switch (data.kind) {
        case ObjectKind::node:
            return data.node->accessibleExtents();
        case ObjectKind::row:
        case ObjectKind::cell:
            if (AccessibleRows* rows = data.node->accessibleRows()) {
                return rows->cellExtents(data.row, std::max(data.column, 0));
            }
            return {};
        case ObjectKind::columnHeader:
            return {};
    }
    return {};
}

// The corner that ATK coordinates are measured from. It is (0,0) for screen coordinates or
// non-bridge objects, the parent's box corner for parent coordinates, and the top-most bridge
// ancestor's corner for window coordinates.
Point coordinateOrigin(AtkObject* object, AtkCoordType type) {
    if (type == ATK_XY_SCREEN || !isBridgeObject(object)) return {};
    AtkObject* reference = objectParent(object);
    if (type == ATK_XY_WINDOW) {
        // The window: the top-most node above the object.
        AtkObject* window = object;
        while (isBridgeObject(window)) {
            AtkObject* up = objectParent(window);
            if (!isBridgeObject(up)) break;
            window = up;
        }
        reference = window;
    }
    if (!isBridgeObject(reference)) return {};
    const Rect box = screenExtents(reference);
    return {box.x, box.y};
}

}  // namespace qm::a11y
