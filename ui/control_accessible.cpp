/*
 * Exposes UI controls and their host windows to an accessibility bus, and turns changes in those
 * controls into bus events. The announce functions send nothing unless accessibleNodesWanted() is
 * true, and most also need a node the bridge has already seen. A mutex-guarded map ties a field to
 * its label and describer, and accessibleRelations reads that map in both directions. Host windows
 * are remembered so they can be handed to the accessibility side once it starts. ControlAccessible
 * and HostAccessible answer each bus query through ask on their control or host. UTF-8 helpers
 * convert between UTF-16 units, character offsets and byte offsets.
 */
#include "ui/control_accessible.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "ui/control.h"
#include "ui/host.h"
#include "ui/kit.h"

namespace qm {
namespace {

// ---- UTF-8 walking ----

bool continuationByte(char c) {
    // A continuation byte has 10 as its top two bits; for example 0xA9 & 0xC0 gives 0x80, while an
    // ASCII or lead byte gives something else.
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// UTF-16 units of the character starting at byte `at`.
int unitsAt(std::string_view utf8, std::size_t at) {
    // A lead byte of 0xF0 or above starts a four-byte sequence, which is a surrogate pair (two
    // units) in UTF-16; every shorter sequence is one unit. Callers pass only non-continuation
    // bytes.
    return static_cast<unsigned char>(utf8[at]) >= 0xF0u ? 2 : 1;
}

// The exposed children of a control (or the host's top-level controls): created, visible and
// not hidden from the bus.
std::vector<UiControl*> exposedChildren(UiControl* first) {
    // Kept in sibling order, so the count and the index lookups below agree on positions.
    std::vector<UiControl*> out;
    for (UiControl* c = first; c; c = c->nextSibling()) {
        if (c->created() && c->visible() && !c->accessibleHidden()) out.push_back(c);
    }
    return out;
}

// The node of the exposed child at `index` of those exposedChildren(first) lists; null when none.
AccessibleNodePtr exposedChildNode(UiControl* first, int index) {
    // The list is rebuilt on every call; an index of -1 or one equal to the count gives null.
    const auto children = exposedChildren(first);
    if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
    return children[static_cast<std::size_t>(index)]->accessibleNode();
}

// ---- the kit's hosts, for handing them over when the bridge starts ----

std::mutex& hostWindowsMutex() {
    // Function-local statics are built on first use, so this mutex and the window list exist
    // before any host registers.
    static std::mutex mutex;
    return mutex;
}
std::vector<WindowHandle>& hostWindows() {
    static std::vector<WindowHandle> windows;
    return windows;
}

// The hand-over runs on the window's own thread; the result is ignored, and a window with no host
// does nothing.
void handOver(WindowHandle window) {
    (void)runOnWindowThread(window, [window] {
        if (UiHost* host = hostOf(window)) host->handOverToAccessibility();
    });
}

// Lets tests ask for nodes even when accessibility is not active.
std::atomic<bool> nodesWantedByTest{false};

// Ties between controls: a field's label and the text that explains it. A control's ties end
// with it (forgetAccessibleTies), so no pointer here outlives its control.
struct Ties {
    // Keyed by the field; a field has at most one label and one describer, and null means no tie.
    UiControl* label = nullptr;
    UiControl* describer = nullptr;
};
std::mutex& tiesMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<const UiControl*, Ties>& ties() {
    static std::map<const UiControl*, Ties> byField;
    return byField;
}

// The control's ties as (relation, control), read under the lock; the nodes are made after.
std::vector<std::pair<AccessibleRelation, UiControl*>> tiesOf(const UiControl& control) {
    // Every entry is scanned, so both directions come back. After setAccessibleLabel(edit,
    // caption), tiesOf(edit) gives (labelledBy, caption) and tiesOf(caption) gives (labelFor,
    // edit).
    std::vector<std::pair<AccessibleRelation, UiControl*>> out;
    std::lock_guard lock(tiesMutex());
    for (const auto& [field, tie] : ties()) {
        if (field == &control) {
            if (tie.label) out.emplace_back(AccessibleRelation::labelledBy, tie.label);
            if (tie.describer) out.emplace_back(AccessibleRelation::describedBy, tie.describer);
        } else {
            // Map keys are const pointers, so the cast is needed to return the field as a control.
            auto* other = const_cast<UiControl*>(field);
            if (tie.label == &control) out.emplace_back(AccessibleRelation::labelFor, other);
            if (tie.describer == &control) {
                out.emplace_back(AccessibleRelation::descriptionFor, other);
            }
        }
    }
    return out;
}

}  // namespace

bool accessibleNodesWanted() {
    // A relaxed load is enough here, because the flag guards no other data.
    return accessibilityActive() || nodesWantedByTest.load(std::memory_order_relaxed);
}

void setAccessibleNodesWanted(bool wanted) {
    nodesWantedByTest.store(wanted);
}

bool runOnWindowThread(WindowHandle window, const std::function<void()>& fn) {
    if (!window) return false;
    // The task travels as the address of fn, which is valid for the duration of this call; only a
    // reply of 1 counts as done, and a null window gives false.
    return sendMessage(window, kKitAccessibleTask, 0, reinterpret_cast<LParam>(&fn)) == 1;
}

// ---- text offsets ----

int characterOffsetOfUnits(std::string_view utf8, int units) {
    // Counts characters until the units consumed reach the target. For "a😀b" and 3 units: 'a'
    // gives 1 unit and 1 character, the emoji gives 3 units and 2 characters, so the answer is 2.
    // A target of 2, which falls inside the pair, also gives 2.
    int characters = 0;
    int seen = 0;
    for (std::size_t i = 0; i < utf8.size() && seen < units; ++i) {
        if (continuationByte(utf8[i])) continue;
        seen += unitsAt(utf8, i);
        ++characters;
    }
    return characters;
}

int unitsOfCharacterOffset(std::string_view utf8, int characters) {
    // The inverse of characterOffsetOfUnits: 2 characters of "a😀b" give 1+2 = 3 units. An offset
    // past the end gives the units of the whole text.
    int units = 0;
    int seen = 0;
    for (std::size_t i = 0; i < utf8.size() && seen < characters; ++i) {
        if (continuationByte(utf8[i])) continue;
        units += unitsAt(utf8, i);
        ++seen;
    }
    return units;
}

std::size_t byteOfCharacterOffset(std::string_view utf8, int characters) {
    // Returns the byte where the given character's lead byte sits; in "éa" character 1 is at byte
    // 2. A negative offset or one past the last character gives the text's size.
    int seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (continuationByte(utf8[i])) continue;
        if (seen == characters) return i;
        ++seen;
    }
    return utf8.size();
}

int characterCount(std::string_view utf8) {
    // Counts code points, not UTF-16 units: "😀" counts 1 here but is 2 units.
    return static_cast<int>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return !continuationByte(c); }));
}

// ---- events ----

void announceFocus(UiControl& control) {
    // Unlike the other announcements, this one does not first check hasAccessibleNode, so a
    // focused control can reach the bus before any query for its node.
    if (!accessibleNodesWanted() || control.accessibleHidden()) return;
    if (AccessibleNodePtr node = control.accessibleNode()) accessibleFocusChanged(node);
}

void announceChildrenChanged(UiHost& host, UiControl* parent) {
    if (!accessibleNodesWanted()) return;
    // Only a node the bridge has seen has children a reader knows of.
    if (parent) {
        // A null parent means a top-level control, whose children change on the host's node.
        if (parent->hasAccessibleNode()) accessibleChildrenChanged(parent->accessibleNode());
    } else if (host.hasAccessibleNode()) {
        accessibleChildrenChanged(host.accessibleNode());
    }
}

void announceTextReplaced(UiControl& control, int characterOffset, std::string_view removed,
                          std::string_view inserted) {
    if (!accessibleNodesWanted() || !control.hasAccessibleNode()) return;
    const AccessibleNodePtr node = control.accessibleNode();
    // A replacement becomes a removal and then an insertion at the same offset; an empty side
    // sends no event.
    if (!removed.empty()) accessibleTextRemoved(node, characterOffset, removed);
    if (!inserted.empty()) accessibleTextInserted(node, characterOffset, inserted);
}

void announceCaret(UiControl& control, int characterOffset) {
    if (!accessibleNodesWanted() || !control.hasAccessibleNode()) return;
    accessibleCaretMoved(control.accessibleNode(), characterOffset);
}

void announceValue(UiControl& control) {
    if (!accessibleNodesWanted() || !control.hasAccessibleNode()) return;
    accessibleValueChanged(control.accessibleNode());
}

void announceSelection(UiControl& control) {
    if (!accessibleNodesWanted() || !control.hasAccessibleNode()) return;
    accessibleSelectionChanged(control.accessibleNode());
}

void announceRows(UiControl& control, int firstRow, int before, int after) {
    // Equal counts send nothing. With firstRow 10, before 10 and after 13, three rows are
    // announced as inserted at 10.
    if (!accessibleNodesWanted() || before == after) return;
    // Rows are announced also before a reader asked for the list, so that progress is heard.
    const AccessibleNodePtr node = control.accessibleNode();
    if (!node) return;
    if (after > before) {
        accessibleRowsInserted(node, firstRow, after - before);
    } else {
        accessibleRowsRemoved(node, firstRow, before - after);
    }
}

void announceCurrentRow(UiControl& control) {
    if (!accessibleNodesWanted()) return;
    // Off the host thread, the call re-runs itself there; the control is captured by reference, so
    // it must outlive that posted call.
    if (!control.onHostThread()) {
        control.runOnHost([&control] { announceCurrentRow(control); });
        return;
    }
    if (control.accessibleHidden()) return;
    const UiHost* host = control.host();
    // A focused control announces its row even if no reader has asked for its node yet.
    if (!control.hasAccessibleNode() && !(host && host->focused() == &control)) return;
    if (AccessibleNodePtr node = control.accessibleNode()) accessibleCurrentRowChanged(node);
}

void announceState(UiControl& control, AccessibleState state, bool on) {
    if (!accessibleNodesWanted() || !control.hasAccessibleNode()) return;
    accessibleStateChanged(control.accessibleNode(), state, on);
}

void announceName(UiControl& control) {
    if (!accessibleNodesWanted() || !control.hasAccessibleNode()) return;
    accessibleNameChanged(control.accessibleNode());
}

void announceDescription(UiControl& control) {
    if (!accessibleNodesWanted() || !control.hasAccessibleNode()) return;
    accessibleDescriptionChanged(control.accessibleNode());
}

// ---- ties ----

void setAccessibleLabel(UiControl& field, UiControl& label) {
    std::lock_guard lock(tiesMutex());
    // operator[] creates the entry if it is missing; a second call replaces the earlier label.
    ties()[&field].label = &label;
}

void setAccessibleDescriber(UiControl& field, UiControl& text) {
    std::lock_guard lock(tiesMutex());
    ties()[&field].describer = &text;
}

void forgetAccessibleTies(const UiControl& control) {
    std::lock_guard lock(tiesMutex());
    auto& all = ties();
    // Removes the control's own ties, then clears it wherever it was a label or describer; entries
    // left with both pointers null stay in the map.
    all.erase(&control);
    for (auto& [field, tie] : all) {
        if (tie.label == &control) tie.label = nullptr;
        if (tie.describer == &control) tie.describer = nullptr;
    }
}

// ---- windows ----

void handOverWindowsWhenAccessibilityStarts() {
    // The list is copied under the lock and handed over after it, so the lock is not held while
    // waiting on each window's thread.
    whenAccessibilityStarts([] {
        std::vector<WindowHandle> windows;
        {
            std::lock_guard lock(hostWindowsMutex());
            windows = hostWindows();
        }
        for (const WindowHandle window : windows) handOver(window);
    });
}

void rememberHostWindow(WindowHandle window) {
    std::lock_guard lock(hostWindowsMutex());
    // Duplicates are kept; forgetHostWindow's std::erase removes every copy.
    hostWindows().push_back(window);
}

void forgetHostWindow(WindowHandle window) {
    std::lock_guard lock(hostWindowsMutex());
    std::erase(hostWindows(), window);
}

// ---- ControlAccessible ----

ControlAccessible::ControlAccessible(UiControl& control)
    : WindowThreadNode(control, control.hwnd()) {
    text_ = control.makeAccessibleText();
    value_ = control.makeAccessibleValue();
    rows_ = control.makeAccessibleRows();
}

ControlAccessible::~ControlAccessible() = default;

bool ControlAccessible::later(std::function<void(UiControl&)> fn) {
    // The posted closure holds self, so this node outlives the wait. fn runs only if alive_ is
    // still true when the task runs, and the result says whether the post succeeded, not what fn
    // did.
    auto self = std::static_pointer_cast<ControlAccessible>(shared_from_this());
    return ask<bool>(false, [self, fn = std::move(fn)](UiControl& control) {
        UiHost* host = control.host();
        return host && host->post(&control, [self, fn] {
            if (self->alive_.load()) fn(*self->target_);
        });
    });
}

AccessibleNodePtr ControlAccessible::accessibleParent() {
    // A top-level control has no parent control, so the host's node is its parent.
    return ask<AccessibleNodePtr>(nullptr, [](UiControl& control) -> AccessibleNodePtr {
        if (UiControl* parent = control.parent()) return parent->accessibleNode();
        UiHost* host = control.host();
        return host ? host->accessibleNode() : nullptr;
    });
}

int ControlAccessible::accessibleChildCount() {
    return ask<int>(0, [](UiControl& control) {
        return static_cast<int>(exposedChildren(control.firstChild()).size());
    });
}

AccessibleNodePtr ControlAccessible::accessibleChild(int index) {
    return ask<AccessibleNodePtr>(nullptr, [index](UiControl& control) {
        return exposedChildNode(control.firstChild(), index);
    });
}

int ControlAccessible::accessibleIndexInParent() {
    // The control's position among its exposed siblings; -1 when it is itself hidden, not created
    // or not visible.
    return ask<int>(-1, [](UiControl& control) {
        UiControl* first = control.parent() ? control.parent()->firstChild()
                           : control.host() ? control.host()->firstControl()
                                            : nullptr;
        const auto siblings = exposedChildren(first);
        const auto it = std::find(siblings.begin(), siblings.end(), &control);
        return it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
    });
}

AccessibleRole ControlAccessible::accessibleRole() {
    return ask<AccessibleRole>(AccessibleRole::filler, [](UiControl& control) {
        return control.effectiveAccessibleRole();
    });
}

std::string ControlAccessible::accessibleName() {
    return ask<std::string>({},
                            [](UiControl& control) { return control.effectiveAccessibleName(); });
}

std::string ControlAccessible::accessibleDescription() {
    return ask<std::string>({},
                            [](UiControl& control) { return control.accessibleDescriptionText(); });
}

std::vector<std::pair<AccessibleRelation, AccessibleNodePtr>>
ControlAccessible::accessibleRelations() {
    using Relations = std::vector<std::pair<AccessibleRelation, AccessibleNodePtr>>;
    return ask<Relations>({}, [](UiControl& control) {
        Relations out;
        // tiesOf returns raw controls; nodes are taken here, outside the ties lock.
        for (const auto& [relation, other] : tiesOf(control)) {
            // Only a control a reader can see: a hidden one has no node on the bus.
            if (!other->created() || other->accessibleHidden()) continue;
            if (AccessibleNodePtr node = other->accessibleNode()) out.emplace_back(relation, node);
        }
        return out;
    });
}

std::uint32_t ControlAccessible::accessibleStates() {
    return ask<std::uint32_t>(0, [](UiControl& control) { return control.accessibleStateBits(); });
}

Rect ControlAccessible::accessibleExtents() {
    return ask<Rect>({}, [](UiControl& control) {
        // The control's box in its window, its fractions kept, in the screen's pixels.
        return accessibleScreenPixels(control.hwnd(), control.rect());
    });
}

bool ControlAccessible::grabAccessibleFocus() {
    return ask<bool>(false, [](UiControl& control) {
        UiHost* host = control.host();
        return host && host->setFocusTo(&control);
    });
}

std::vector<std::string> ControlAccessible::accessibleActions() {
    return ask<std::vector<std::string>>(
        {}, [](UiControl& control) { return control.accessibleActionsOf(); });
}

bool ControlAccessible::doAccessibleAction(int index) {
    // An index outside the control's current action list is refused before anything is posted;
    // with 2 actions, index 2 gives false.
    const int count = static_cast<int>(accessibleActions().size());
    if (index < 0 || index >= count) return false;
    // A control the user could not use now refuses, as it would refuse a click: the answer
    // is what the action will do, not only that it was posted.
    const bool usable = ask<bool>(false, [](UiControl& control) {
        const std::uint32_t states = control.accessibleStateBits();
        // The control must be both enabled and showing.
        return (states & kAccessibleEnabled) != 0 && (states & kAccessibleShowing) != 0;
    });
    if (!usable) return false;
    // The action is posted rather than run inline, so true means it was queued.
    return later([index](UiControl& control) { control.runAccessibleAction(index); });
}

// ---- AccessibleText ----

std::string ControlAccessible::text() {
    // The text, value and row methods below reach text_, value_ and rows_ through this, inside
    // ask.
    return ask<std::string>({}, [this](UiControl&) { return text_->text(); });
}
int ControlAccessible::caretOffset() {
    return ask<int>(0, [this](UiControl&) { return text_->caretOffset(); });
}
bool ControlAccessible::setCaretOffset(int offset) {
    return ask<bool>(false, [this, offset](UiControl&) { return text_->setCaretOffset(offset); });
}
std::pair<int, int> ControlAccessible::selection() {
    return ask<std::pair<int, int>>({0, 0}, [this](UiControl&) { return text_->selection(); });
}
bool ControlAccessible::setSelection(int start, int end) {
    return ask<bool>(false,
                     [this, start, end](UiControl&) { return text_->setSelection(start, end); });
}
Rect ControlAccessible::characterExtents(int offset) {
    // The control answers on the screen in units; the bus wants pixels.
    return ask<Rect>({}, [this, offset](UiControl& control) {
        return accessibleScreenPixelsOfUnits(control.hwnd(), text_->characterExtents(offset));
    });
}
int ControlAccessible::offsetAtPoint(Point screenPoint) {
    return ask<int>(-1, [this, screenPoint](UiControl& control) {
        // A screen point outside the window's client area gives -1. Otherwise the fractions are
        // floored and the window frame's origin added: a frame at (100, 50) and client (3.7, 4.2)
        // give (103, 54).
        const std::optional<PointF> client = accessibleClientUnits(control.hwnd(), screenPoint);
        if (!client) return -1;
        const Rect frame = windowRect(control.hwnd());
        return text_->offsetAtPoint({frame.x + static_cast<int>(std::floor(client->x)),
                                     frame.y + static_cast<int>(std::floor(client->y))});
    });
}
bool ControlAccessible::editable() {
    return ask<bool>(false, [this](UiControl&) { return text_->editable(); });
}
bool ControlAccessible::setText(std::string_view utf8) {
    return ask<bool>(false, [this, utf8](UiControl&) { return text_->setText(utf8); });
}
bool ControlAccessible::insertText(int offset, std::string_view utf8) {
    return ask<bool>(false,
                     [this, offset, utf8](UiControl&) { return text_->insertText(offset, utf8); });
}
bool ControlAccessible::deleteText(int start, int end) {
    return ask<bool>(false,
                     [this, start, end](UiControl&) { return text_->deleteText(start, end); });
}

// ---- AccessibleValue ----

double ControlAccessible::current() {
    return ask<double>(0, [this](UiControl&) { return value_->current(); });
}
double ControlAccessible::minimum() {
    return ask<double>(0, [this](UiControl&) { return value_->minimum(); });
}
double ControlAccessible::maximum() {
    return ask<double>(0, [this](UiControl&) { return value_->maximum(); });
}
double ControlAccessible::step() {
    // The fallback step is 1, not 0.
    return ask<double>(1, [this](UiControl&) { return value_->step(); });
}
std::string ControlAccessible::currentText() {
    return ask<std::string>({}, [this](UiControl&) { return value_->currentText(); });
}
bool ControlAccessible::setCurrent(double value) {
    return ask<bool>(false, [this, value](UiControl&) { return value_->setCurrent(value); });
}

// ---- AccessibleRows ----

int ControlAccessible::rowCount() {
    return ask<int>(0, [this](UiControl&) { return rows_->rowCount(); });
}
int ControlAccessible::columnCount() {
    return ask<int>(0, [this](UiControl&) { return rows_->columnCount(); });
}
std::string ControlAccessible::columnName(int column) {
    return ask<std::string>({}, [this, column](UiControl&) { return rows_->columnName(column); });
}
std::string ControlAccessible::cellText(int row, int column) {
    return ask<std::string>(
        {}, [this, row, column](UiControl&) { return rows_->cellText(row, column); });
}
bool ControlAccessible::rowSelected(int row) {
    return ask<bool>(false, [this, row](UiControl&) { return rows_->rowSelected(row); });
}
std::vector<int> ControlAccessible::selectedRows() {
    return ask<std::vector<int>>({}, [this](UiControl&) { return rows_->selectedRows(); });
}
int ControlAccessible::currentRow() {
    return ask<int>(-1, [this](UiControl&) { return rows_->currentRow(); });
}
bool ControlAccessible::selectRow(int row, bool add) {
    return ask<bool>(false, [this, row, add](UiControl&) { return rows_->selectRow(row, add); });
}
bool ControlAccessible::deselectRow(int row) {
    return ask<bool>(false, [this, row](UiControl&) { return rows_->deselectRow(row); });
}
bool ControlAccessible::activateRow(int row) {
    // The row must be in range now; the activation itself is posted.
    if (row < 0 || row >= rowCount()) return false;
    // Activating runs the list's double-click handlers, which may open a box of their own.
    AccessibleRows* rows = rows_.get();
    // The raw rows pointer stays usable because later's closure keeps self, which holds rows_,
    // alive.
    return later([rows, row](UiControl&) { (void)rows->activateRow(row); });
}
Rect ControlAccessible::cellExtents(int row, int column) {
    return ask<Rect>({},
                     [this, row, column](UiControl&) { return rows_->cellExtents(row, column); });
}

// ---- HostAccessible ----

HostAccessible::HostAccessible(UiHost& host) : WindowThreadNode(host, host.hwnd()) {}

int HostAccessible::accessibleChildCount() {
    return ask<int>(0, [](UiHost& host) {
        // The host's children are its top-level exposed controls.
        return static_cast<int>(exposedChildren(host.firstControl()).size());
    });
}

AccessibleNodePtr HostAccessible::accessibleChild(int index) {
    return ask<AccessibleNodePtr>(
        nullptr, [index](UiHost& host) { return exposedChildNode(host.firstControl(), index); });
}

AccessibleRole HostAccessible::accessibleRole() {
    // frame is the role when the host gives none.
    return ask<AccessibleRole>(AccessibleRole::frame,
                               [](UiHost& host) { return host.accessibleRole(); });
}

std::string HostAccessible::accessibleName() {
    // The host's name is its window's title text.
    return ask<std::string>({}, [](UiHost& host) { return windowText(host.hwnd()); });
}

std::string HostAccessible::accessibleDescription() {
    return ask<std::string>({}, [](UiHost& host) { return host.accessibleDescription(); });
}

std::uint32_t HostAccessible::accessibleStates() {
    return ask<std::uint32_t>(0, [](UiHost& host) { return host.accessibleStates(); });
}

Rect HostAccessible::accessibleExtents() {
    return ask<Rect>({}, [](UiHost& host) { return accessibleWindowPixels(host.hwnd()); });
}

bool HostAccessible::grabAccessibleFocus() {
    // For a host, taking focus means bringing its window to the foreground.
    return ask<bool>(false, [](UiHost& host) { return setForegroundWindow(host.hwnd()); });
}

}  // namespace qm
