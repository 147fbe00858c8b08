/*
 * Builds and runs popup menus. UiPopupMenu keeps the item list; popup and popupAsSubMenu measure
 * and place the window, then run() creates a layered window and a MenuWindow on its own stack,
 * with a host and one MenuItemControl per item, each holding its own copy of the item. run() then
 * blocks in a modal loop until the window closes. Windows of one chain find each other through
 * window properties: Kit_MenuRoot on each window, Kit_SubMenu and Kit_MenuActive on a parent while
 * its sub-menu is open, and Kit_MenuSource on the root. A sub-menu's loop runs nested inside its
 * parent's.
 */
#include "ui/popup_menu.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "json/json.h"
#include "platform/image.h"
#include "platform/text_layout.h"
#include "ui/control.h"
#include "ui/input_routing.h"
#include "ui/text_drawing.h"

namespace qm {

// Declared ahead so MenuWindow can name it; MenuWindow is only created and destroyed in run(),
// below the full class.
class MenuItemControl;

namespace detail {

// One open menu window: its host and item controls live as long as popup() runs.
struct MenuWindow {
    WindowHandle window;
    WindowHandle parent;  // the parent menu of a sub-menu
    WindowHandle root;    // the top-level menu window of the chain
    WindowHandle owner;   // the window that owns the chain
    // 0 when the owner has no kit host; otherwise the owner host's background colour, used for
    // hover fills and the icon band.
    Colour ownerColour = 0;
    // Each item control is created in this window and registers its mnemonic with this host.
    UiHost host;
    // Declared after host, so these controls are destroyed before the host they were created in.
    // Their order follows the layout from top to bottom.
    std::vector<std::unique_ptr<MenuItemControl>> items;
    // At most one item per window, kept by MenuItemControl::setHighlighted.
    MenuItemControl* highlighted = nullptr;
};

}  // namespace detail

namespace {

constexpr Colour kSeparatorColour = colourFromArgb(255, 0xB7, 0xC3, 0xCC);
// Highlight of a menu whose owner has no kit host to take a colour from.
constexpr Colour kFallbackHighlight = colourFromArgb(255, 0x3D, 0x7B, 0xD9);
// Shared by every menu. It is atomic, so setting it and reading it from different threads is
// defined.
std::atomic<std::int64_t> subMenuDelayMs{500};
// Wait before looking again once a sub-menu was closed because the pointer moved to another item.
constexpr auto kSubMenuRecheck = std::chrono::milliseconds(300);
// Pixels kept free at an item's right for the sub-menu arrow, both in measuring and in painting.
constexpr int kSubMenuArrowRoom = 15;

// Multiplies each colour channel by factor and keeps alpha: with 0.82, a channel of 0x3D (61)
// becomes 50.
Colour scaled(Colour c, float factor) {
    const auto channel = [&](int shift) {
        return static_cast<std::uint32_t>(static_cast<float>((c >> shift) & 0xFFu) * factor)
               << shift;
    };
    return (c & 0xFF000000u) | channel(16) | channel(8) | channel(0);
}

// The item keeps copies: the bytes need not outlive the call.
void storeIcon(MenuItem& item, PictureBytes icon) {
    item.icon.assign(icon.oneX.begin(), icon.oneX.end());
    item.icon2x.assign(icon.twoX.begin(), icon.twoX.end());
}

}  // namespace

// One item of an open menu window. It keeps its own copy of the item, so the menu's items
// may be rebuilt while the window is open.
class MenuItemControl : public UiControl {
  public:
    // The icon is decoded from the copied bytes once, when the window is opened.
    MenuItemControl(detail::MenuWindow& menu, MenuItem item) : menu_(menu), item_(std::move(item)) {
        icon_ = loadPicture({item_.icon, item_.icon2x});
    }
    // destroy() runs while item_ and the menu_ reference are still valid.
    ~MenuItemControl() override { destroy(); }

    bool create(const RectF& rect) {
        ControlOptions o;
        // Separators take no focus, so the first-focus search in run() and the keyboard walk never
        // land on them.
        o.focusable = item_.kind != kMenuSeparator;
        if (!createControl(menu_.window, rect, kKindMenuList, o)) return false;
        // Only state -1 greys the item; every other state stays choosable.
        if (item_.state == kItemDisabled) setDisabled(true);
        // A "&" in the caption marks its mnemonic key, registered with this window's host;
        // separators get none.
        const HotkeyText mnemonic = parseHotkeyPrefix(item_.text);
        if (mnemonic.key && item_.kind != kMenuSeparator) {
            menu_.host.registerMnemonic(this, mnemonic.key);
        }
        return true;
    }
    [[nodiscard]] const MenuItem& item() const { return item_; }
    [[nodiscard]] bool highlighted() const { return highlighted_; }
    [[nodiscard]] int visualState() const override { return highlighted_ ? 1 : 0; }

    // Keeps menu_.highlighted pointing at the lit item, and clears it only when that item is the
    // one turning off.
    void setHighlighted(bool on) {
        if (on == highlighted_) return;
        highlighted_ = on;
        if (on) menu_.highlighted = this;
        if (!on && menu_.highlighted == this) menu_.highlighted = nullptr;
        update();
    }

  protected:
    void onPaint(Painter& p) override;
    void onMouseEnter() override {
        if (item_.kind == kMenuSeparator) return;
        // Leaving is delivered by hand to the previously lit item, for example one lit by the
        // keyboard, so only one item shows highlighted.
        if (menu_.highlighted && menu_.highlighted != this) {
            menu_.highlighted->deliver(kKitMouseLeave, 0, 0);
        }
        setHighlighted(true);
        if (UiHost* h = host(); h && h->focused() != this) h->setFocusTo(this);
        // Every hover re-arms slot 0, even on plain items; onTimer then closes a sub-menu the
        // pointer left or opens this item's own.
        startTimer(0, UiPopupMenu::subMenuDelay());
    }
    void onMouseLeave() override { setHighlighted(false); }
    void onTimer(int slot) override;
    void onClick() override;
    LResult onKey(MessageId msg, WParam key, LParam data) override;
    [[nodiscard]] std::string describeText() const override { return item_.text; }
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override {
        return item_.kind == kMenuSeparator ? AccessibleRole::separator : AccessibleRole::menuItem;
    }
    [[nodiscard]] std::vector<std::string> accessibleActionsOf() const override {
        if (item_.kind == kMenuSeparator) return {};
        return {"click"};
    }
    // Every index clicks, since a choosable item has the single action "click".
    void runAccessibleAction(int index) override {
        (void)index;
        clickAsUser();
    }
    void describeFields(JsonWriter& w) const override {
        w.key("itemKind");
        w.writeInt(item_.kind);
        w.key("itemState");
        w.writeInt(item_.state);
    }

  private:
    void openSubMenu();
    void choose();
    // Uses the item's own hover colour first, then the owner's background at alpha 225, then the
    // fixed blue.
    [[nodiscard]] Colour hoverFill() const {
        if (item_.hoverColour) return item_.hoverColour;
        return menu_.ownerColour ? withAlpha(menu_.ownerColour, 225) : kFallbackHighlight;
    }

    detail::MenuWindow& menu_;
    MenuItem item_;
    Image icon_;
    bool highlighted_ = false;
};

void MenuItemControl::onPaint(Painter& p) {
    const SizeF s = size();
    if (item_.kind == kMenuSeparator) {
        p.drawLine({0, 1}, {s.width, 1}, kSeparatorColour);
        return;
    }
    const RectF all{0, 0, s.width, s.height};
    const Colour fill = hoverFill();
    if (highlighted_) {
        p.fillRoundRect(all, 3, fill);
        // The border is the fill at 82% brightness.
        p.strokeRoundRect(all, 3, scaled(fill, 0.82f));
    }
    if (!icon_.empty()) {
        // The icon is squeezed into a 20 x 20 box at (2, 1), whatever its own size.
        p.drawImage(icon_.frame(), RectF{2, 1, 20, 20}, Interpolation::highQuality);
    }
    Colour colour = item_.textColour;
    std::optional<Colour> halo;
    if (disabled()) {
        colour = colourFromBgr(0, 120);
        halo = colourFromBgr(0xFFFFFF, 230);
    } else if (highlighted_) {
        // Text on a light fill (luminance above 128) is dark, and on a darker fill it is white.
        colour = luminance(fill) > 128 ? colourFromBgr(0, 230) : colourFromBgr(0xFFFFFF, 230);
    }
    TextFormat format;
    format.lineAlignment = TextAlign::centre;
    format.hotkeyPrefix = HotkeyPrefix::show;
    const float room = item_.kind == kMenuSubMenu ? kSubMenuArrowRoom : 0;
    // Text starts at x = 30, right of the icon band. In a 180 px wide sub-menu item its box is 180
    // - 30 - 15 = 135 px wide.
    const TextLayout layout(item_.text, font(), format, {s.width - 30 - room, s.height});
    // A highlighted enabled item draws plain text; every other item gets the halo.
    drawControlText(p, layout, {30, 0}, colour, highlighted_ && !disabled() ? kGlowNone : kGlowHalo,
                    halo);
    if (item_.kind == kMenuSubMenu) {
        const float x = s.width - 12;
        const float y = s.height / 2;
        // A triangle 4 px wide and 8 px tall, centred vertically 12 px from the right edge.
        const PointF arrow[] = {{x, y - 4}, {x + 4, y}, {x, y + 4}};
        p.fillPolygon(arrow, colour);
    }
}

// Runs once per hover, since it stops its own slot first. While a sub-menu is open, it keeps the
// sub-menu if the pointer is inside it, or closes it when the pointer has moved to another item.
// With no sub-menu open, it opens this item's sub-menu if the pointer is still over it.
void MenuItemControl::onTimer(int slot) {
    if (slot != 0) return;
    stopTimer(0);
    const WindowHandle window = menu_.window;
    const WindowHandle sub = windowFromParam(windowProperty(window, "Kit_SubMenu"));
    UiHost* h = host();
    if (!h) return;
    if (sub && isWindow(sub)) {
        auto* opener = reinterpret_cast<MenuItemControl*>(windowProperty(window, "Kit_MenuActive"));
        if (windowRect(sub).contains(cursorPosition())) {
            // Leaving the opener for its sub-menu cleared its highlight through onMouseLeave; this
            // lights it again.
            if (opener && opener->created()) opener->setHighlighted(true);
            return;
        }
        auto* under = dynamic_cast<MenuItemControl*>(h->hovered());
        if (under && under != opener) {
            // The pointer moved on to another item: close the sub-menu, then look again.
            setForegroundWindow(window);
            removeWindowProperty(window, "Kit_SubMenu");
            postMessage(sub, kMsgClose, 0, 0);
            // The recheck comes back here with no sub-menu open, so a hovered sub-menu item then
            // opens its own.
            startTimer(0, kSubMenuRecheck);
        }
        return;
    }
    if (h->hovered() == this && item_.kind == kMenuSubMenu) openSubMenu();
}

void MenuItemControl::onClick() {
    switch (item_.kind) {
        case kMenuSeparator:
            return;
        case kMenuSubMenu:
            // A click opens at once, so the pending hover timer is cancelled first.
            stopTimer(0);
            openSubMenu();
            return;
        default:
            choose();
    }
}

LResult MenuItemControl::onKey(MessageId msg, WParam key, LParam data) {
    (void)data;
    // Returns 0 for keys handled here and -1 for every other message and key.
    if (msg != kMsgKeyDown) return -1;
    // The first item holds the focus from the start; Enter and Space choose only what shows
    // highlighted.
    if (key == kVkReturn || key == kVkSpace) return highlighted_ ? -1 : 0;
    // Right opens the highlighted item's sub-menu; Left closes a sub-menu, back to its parent.
    if (key == kVkRight) {
        // Acts on the highlighted item, which need not be this focused one.
        MenuItemControl* h = menu_.highlighted;
        if (h && h->item_.kind == kMenuSubMenu && !h->disabled()) {
            h->stopTimer(0);
            h->openSubMenu();
        }
        return 0;
    }
    if (key == kVkLeft) {
        // On a top-level menu Left does nothing. The posted close ends this sub-menu's loop, after
        // which run() hands the foreground back to the parent.
        if (menu_.parent) postMessage(menu_.window, kMsgClose, 0, 0);
        return 0;
    }
    if (key != kVkUp && key != kVkDown) return -1;
    // Up and Down walk the choosable items, wrapping at the ends; the first press highlights
    // the first (or last) one.
    auto& items = menu_.items;
    const auto n = static_cast<int>(items.size());
    int at = 0;
    while (at < n && items[static_cast<std::size_t>(at)].get() != this) ++at;
    // With nothing highlighted, the start is set just outside the list, so the first Down tries
    // index 0 and the first Up tries n - 1.
    if (!menu_.highlighted) at = key == kVkDown ? -1 : n;
    const int step = key == kVkDown ? 1 : -1;
    for (int i = 1; i <= n; ++i) {
        const int index = at + step * i;
        if (index < 0 || index >= n) {
            if (!menu_.highlighted) break;
        }
        // Wraps at both ends: with 4 items, Down from index 3 reaches (4 % 4 + 4) % 4 = 0, and Up
        // from 0 reaches (-1 % 4 + 4) % 4 = 3.
        MenuItemControl* next = items[static_cast<std::size_t>((index % n + n) % n)].get();
        // Separators and disabled items are skipped. If no item is choosable, the loop ends after
        // n tries with nothing changed.
        if (next->item_.kind != kMenuSeparator && !next->disabled()) {
            if (menu_.highlighted) menu_.highlighted->setHighlighted(false);
            next->setHighlighted(true);
            // Focus follows the highlight, so the next key goes to the newly lit item.
            next->setFocus();
            break;
        }
    }
    return 0;
}

void MenuItemControl::openSubMenu() {
    // Opens nothing when there is no sub-menu, when that sub-menu is already open, or when another
    // sub-menu of this window is still open.
    if (!item_.subMenu || item_.subMenu->window()) return;
    const WindowHandle window = menu_.window;
    const WindowHandle open = windowFromParam(windowProperty(window, "Kit_SubMenu"));
    if (open && isWindow(open)) return;
    // popupAsSubMenu reads this property to find the opener and place the sub-menu beside it. The
    // call blocks until the sub-menu closes.
    setWindowProperty(window, "Kit_MenuActive", reinterpret_cast<std::intptr_t>(this));
    setHighlighted(true);
    item_.subMenu->popupAsSubMenu(window);
}

void MenuItemControl::choose() {
    const WindowHandle root = menu_.root;
    const WindowHandle owner = menu_.owner;
    const MenuItem chosen = item_;  // the handler may rebuild the menu and close this window
    // Read before the root close is posted, while the root window still holds it.
    const auto source = windowProperty(root, "Kit_MenuSource");
    showWindow(menu_.window, ShowCommand::hide);
    if (owner) setForegroundWindow(owner);
    // Posted rather than sent, so the root's loop ends only after this method, and the handler or
    // command, have returned.
    postMessage(root, kMsgClose, 0, 0);
    if (chosen.sendsCommand) {
        // The command is sent only when the chain has an owner, and the call returns after the
        // owner has handled it.
        if (owner) sendMessage(owner, kMsgCommand, static_cast<WParam>(chosen.commandId), source);
    } else if (chosen.handler) {
        chosen.handler();
    }
}

// ---- UiPopupMenu ----

void UiPopupMenu::setSubMenuDelay(std::chrono::milliseconds delay) {
    subMenuDelayMs = delay.count();
}

std::chrono::milliseconds UiPopupMenu::subMenuDelay() {
    return std::chrono::milliseconds(subMenuDelayMs.load());
}

UiPopupMenu::UiPopupMenu() = default;

UiPopupMenu::~UiPopupMenu() {
    // Also reached while the menu is open, since window_ is set for the whole of run().
    if (window_) destroyWindow(window_);
}

UiControl* UiPopupMenu::itemControl(int index) const {
    // 1-based, and only while the menu is open; the index counts the created item controls.
    if (!open_ || index < 1 || index > static_cast<int>(open_->items.size())) return nullptr;
    return open_->items[static_cast<std::size_t>(index - 1)].get();
}

int UiPopupMenu::addItem(MenuItem item) {
    // A new item without its own hover colour takes the menu's highlight colour as it is now.
    if (!item.hoverColour && highlightColour_) item.hoverColour = highlightColour_;
    items_.push_back(std::move(item));
    // The new item's 1-based index, which is the new count.
    return itemCount();
}

int UiPopupMenu::addItem(std::string text, std::function<void()> handler, PictureBytes icon) {
    MenuItem item;
    item.text = std::move(text);
    item.handler = std::move(handler);
    storeIcon(item, icon);
    return addItem(std::move(item));
}

int UiPopupMenu::addCommand(std::string text, int commandId) {
    MenuItem item;
    item.text = std::move(text);
    item.sendsCommand = true;
    item.commandId = commandId;
    return addItem(std::move(item));
}

int UiPopupMenu::addSeparator() {
    MenuItem item;
    item.kind = kMenuSeparator;
    return addItem(std::move(item));
}

int UiPopupMenu::addSubMenu(std::string text, UiPopupMenu& subMenu, PictureBytes icon) {
    MenuItem item;
    item.text = std::move(text);
    item.kind = kMenuSubMenu;
    item.subMenu = &subMenu;
    storeIcon(item, icon);
    return addItem(std::move(item));
}

bool UiPopupMenu::removeItem(int index) {
    if (index < 1 || index > itemCount()) return false;
    // Later items move down one index.
    items_.erase(items_.begin() + (index - 1));
    return true;
}

void UiPopupMenu::removeAllItems() {
    items_.clear();
}

// Points into items_, so adding or removing items invalidates it.
const MenuItem* UiPopupMenu::item(int index) const {
    if (index < 1 || index > itemCount()) return nullptr;
    return &items_[static_cast<std::size_t>(index - 1)];
}

int UiPopupMenu::itemState(int index) const {
    const MenuItem* i = item(index);
    // Out-of-range indexes read as state 0, the same as a normal item.
    return i ? i->state : 0;
}

bool UiPopupMenu::setItemState(int index, int state) {
    if (index < 1 || index > itemCount()) return false;
    items_[static_cast<std::size_t>(index - 1)].state = state;
    return true;
}

std::string UiPopupMenu::itemText(int index) const {
    const MenuItem* i = item(index);
    return i ? i->text : std::string();
}

bool UiPopupMenu::setItemText(int index, std::string text) {
    if (index < 1 || index > itemCount()) return false;
    items_[static_cast<std::size_t>(index - 1)].text = std::move(text);
    return true;
}

bool UiPopupMenu::setItemIcon(int index, PictureBytes icon) {
    if (index < 1 || index > itemCount()) return false;
    storeIcon(items_[static_cast<std::size_t>(index - 1)], icon);
    return true;
}

bool UiPopupMenu::setItemHandler(int index, std::function<void()> handler) {
    if (index < 1 || index > itemCount()) return false;
    items_[static_cast<std::size_t>(index - 1)].handler = std::move(handler);
    return true;
}

void UiPopupMenu::setHighlightColour(Colour colour) {
    highlightColour_ = colour;
    for (MenuItem& i : items_) {
        // Items that took an earlier highlight colour keep it, since their hoverColour is no
        // longer 0.
        if (!i.hoverColour) i.hoverColour = colour;
    }
}

void UiPopupMenu::setFixedWidth(int width) {
    // 0 or below clears the fixed width; 30 becomes 50, and 120 stays 120.
    fixedWidth_ = width <= 0 ? 0 : std::max(width, 50);
}

Point UiPopupMenu::measure() const {
    // Two commands and one separator measure 16 + 22 + 22 + 3 = 63 px high.
    int height = 2 * kPadding;
    float widest = 0;
    bool anyCaption = false;
    bool anySubMenu = false;
    for (const MenuItem& i : items_) {
        // State 5 items add neither height nor width.
        if (i.state == kItemUnmeasured) continue;
        if (i.kind == kMenuSeparator) {
            height += kSeparatorHeight;
            continue;
        }
        height += kItemHeight;
        anyCaption = true;
        anySubMenu = anySubMenu || i.kind == kMenuSubMenu;
        widest = std::max(widest, TextLayout(i.text, kit().defaultFont).size().width);
    }
    int width = 0;
    if (fixedWidth_) {
        width = fixedWidth_;
    } else if (anyCaption) {
        // A widest caption of 83.2 px with one sub-menu item gives 84 + 50 + 15 = 149 px. A menu
        // of only separators measures 0 wide.
        width = static_cast<int>(std::ceil(widest)) + 50 + (anySubMenu ? kSubMenuArrowRoom : 0);
    }
    return {width, height};
}

void UiPopupMenu::paintMenuBackground(Painter& p, int width, int height, Colour band, bool shadow) {
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    p.clear();
    // Without a compositor the window is cut to its opaque pixels: hard edges, no shadow.
    p.setAntialias(shadow);
    // Inset 6 px on each side, leaving room for the shadow rings.
    const RectF card{6, 6, w - 12, h - 12};
    p.fillRoundRect(card, 4, colourFromBgr(0xFFFFFF, 234));
    if (shadow) {
        const struct {
            float radius;
            int alpha;
        } rings[] = {{4, 125}, {7, 35}, {10, 15}, {13, 5}};
        float grow = 1;
        // Rings grow 1, 2, 3 and 4 px out from the card, each fainter than the last.
        for (const auto& ring : rings) {
            p.strokeRoundRect(card.inflated(grow), ring.radius, colourFromBgr(0, ring.alpha));
            grow += 1;
        }
    }
    // The band spans x 8 to 32; items sit at x 8 and draw their icons from x 2, so icons cover 10
    // to 30.
    const RectF strip{8, 8, 24, h - 16};
    p.fillRoundRect(strip, 3, withAlpha(band, 102));
    p.strokeRoundRect(strip, 3, withAlpha(band, 51));
    // Antialiasing is turned back on for whatever paints after the background.
    p.setAntialias(true);
}

void UiPopupMenu::popup(WindowHandle owner, int x, int y) {
    const Point size = measure();
    if (x == 0 && y == 0) {
        const Point cursor = cursorPosition();
        x = cursor.x;
        y = cursor.y;
        // Near the right or bottom edge the menu opens to the left of or above the cursor.
        const Rect area = workArea();
        // With the work area from 0 to 1920, a 200 px menu at cursor x 1800 gives 1800 + 195 >
        // 1920, so it opens at x 1600.
        if (x + size.x - 5 > area.x + area.width) x -= size.x;
        if (y + size.y > area.y + area.height) y = y - size.y + 5;
    }
    run(owner, {}, {x, y}, size, false);
}

void UiPopupMenu::popupAsSubMenu(WindowHandle parentMenu) {
    auto* opener = reinterpret_cast<UiControl*>(windowProperty(parentMenu, "Kit_MenuActive"));
    if (!opener || !isWindow(parentMenu)) return;
    const Point size = measure();
    const Rect parent = windowRect(parentMenu);
    const Rect area = workArea();
    const RectF item = opener->rect();
    // The sub-menu overlaps the parent's right edge by 10 px, and its top is 7 px above the opener
    // item's top.
    int x = parent.x + parent.width - 10;
    int y = parent.y + static_cast<int>(item.y) - 7;
    bool toLeft = false;
    // When it would leave the work area on the right, it flips to the parent's left, again
    // overlapping by 10 px, and wipes in the other direction.
    if (x + size.x - 5 > area.x + area.width) {
        x = parent.x - size.x + 10;
        toLeft = true;
    }
    if (y + size.y > area.y + area.height) {
        // Near the bottom, the sub-menu's bottom lines up 7 px below the opener item's bottom.
        y = parent.y + static_cast<int>(item.y + item.height) - size.y + 7;
    }
    run({}, parentMenu, {x, y}, size, toLeft);
}

void UiPopupMenu::run(WindowHandle owner, WindowHandle parentMenu, Point at, Point size,
                      bool toLeft) {
    // Opening a menu that is already open returns at once.
    if (window_) return;  // already open
    KitWindowOptions o;
    // A sub-menu's window is owned by its parent menu window, and a top-level menu's by the owner.
    o.owner = parentMenu ? parentMenu : owner;
    o.title = "Kit_Menu";
    o.x = at.x;
    o.y = at.y;
    // A window needs a pixel; an empty menu still opens and closes like any other.
    o.width = std::max(size.x, 1);
    o.height = size.y;
    o.style = kStylePopup;
    o.exStyle = kExTopMost | kExToolWindow | kExLayered | kExOverrideRedirect;
    const WindowHandle window = createKitWindow(o);
    if (!window) return;

    detail::MenuWindow m;
    m.window = window;
    m.parent = parentMenu;
    m.root = parentMenu ? windowFromParam(windowProperty(parentMenu, "Kit_MenuRoot")) : window;
    if (!m.root) m.root = window;
    // A sub-menu takes its owner from the root menu window's owner, so choosing deep in a chain
    // reaches the same window.
    m.owner = parentMenu ? windowOwner(m.root) : owner;
    setWindowProperty(window, "Kit_MenuRoot", toParam(m.root));
    if (parentMenu) {
        // Lets the parent's items see this open sub-menu in onTimer, openSubMenu and
        // popupAsSubMenu.
        setWindowProperty(parentMenu, "Kit_SubMenu", toParam(window));
    } else if (UiHost* ownerHost = hostOf(owner)) {
        // The owner's control under the cursor becomes the menu's source: commands carry it as
        // lParam, and it is sent kKitSetFocus.
        const Point cursor = screenToClient(owner, cursorPosition());
        if (UiControl* source = ownerHost->controlAt(cursor)) {
            setWindowProperty(window, "Kit_MenuSource", reinterpret_cast<std::intptr_t>(source));
            sendMessage(owner, kKitSetFocus, 0, reinterpret_cast<LParam>(source));
        }
    }
    setWindowProperty(window, "Kit_MenuHighlight", static_cast<std::intptr_t>(highlightColour_));
    if (const UiHost* ownerHost = hostOf(m.owner)) m.ownerColour = ownerHost->backgroundColour();

    // The mode is decided at each opening: a compositor may have started or stopped.
    const bool compositing = compositorActive();
    // The icon band uses the menu's highlight colour, then the owner's background, then the fixed
    // blue.
    const Colour band =
        highlightColour_ ? highlightColour_ : (m.ownerColour ? m.ownerColour : kFallbackHighlight);
    if (backgroundPainter_) {
        m.host.setBackgroundPaintHook(backgroundPainter_);
    } else {
        m.host.setBackgroundPaintHook([band, compositing](WindowHandle, Painter& p, int w, int h) {
            paintMenuBackground(p, w, h, band, compositing);
        });
    }
    // If the host cannot attach, the window is destroyed and the call returns without showing
    // anything.
    if (!m.host.attach(window, {.captionFlags = 0, .alpha = 240, .frameStyle = 1})) {
        destroyWindow(window);
        return;
    }
    m.host.setDragByBackground(false);
    // Without a compositor the window is shaped by its opaque pixels, matching the hard-edged
    // background painted in that mode.
    m.host.setAlphaShape(!compositing);

    // Items stack from kPadding down: commands 22 px high at x 8, separators 3 px high at x 33.
    float y = kPadding;
    const auto width = static_cast<float>(size.x);
    for (const MenuItem& item : items_) {
        auto control = std::make_unique<MenuItemControl>(m, item);
        const bool separator = item.kind == kMenuSeparator;
        const RectF rect = separator ? RectF{33, y, width - 40, kSeparatorHeight}
                                     : RectF{8, y, width - 16, kItemHeight};
        y += separator ? kSeparatorHeight : kItemHeight;
        // A control that fails to create is dropped, but its row's height is still used.
        if (control->create(rect)) m.items.push_back(std::move(control));
    }
    // The keyboard starts at the first choosable item (shown highlighted once a key moves).
    for (auto& item : m.items) {
        if (item->item().kind != kMenuSeparator && !item->disabled()) {
            m.host.setFocusTo(item.get());
            break;
        }
    }
    window_ = window;
    // open_ points at m on this stack, so itemControl answers only until run() returns.
    open_ = &m;
    if (shownHandler_) shownHandler_(window, !parentMenu);
    if (parentMenu) {
        m.host.setCloseAnimation(toLeft ? kAnimateWipeLeft : kAnimateWipeRight);
        // The close wipe runs opposite to the opening one.
        m.host.show(toLeft ? kAnimateWipeRight : kAnimateWipeLeft, 100);
    } else {
        showWindow(window, ShowCommand::show);
    }
    setForegroundWindow(window);
    (void)beginPopup(m.host, kPopupMenu);
    // Blocks here until the window closes. Nested sub-menus run their own loops inside this one.
    modalLoop(window, false);
    if (isWindow(window)) destroyWindow(window);  // the loop ended on a quit message
    window_ = {};
    // Cleared before the parent is touched, so this menu can be opened again as soon as run()
    // returns.
    open_ = nullptr;
    if (parentMenu && isWindow(parentMenu)) {
        // Clears the parent's record of this sub-menu and its opener, then gives the parent the
        // foreground back for keyboard use.
        removeWindowProperty(parentMenu, "Kit_SubMenu");
        removeWindowProperty(parentMenu, "Kit_MenuActive");
        setForegroundWindow(parentMenu);
    }
}

}  // namespace qm
