#pragma once

// UiPopupMenu: a list of commands, separators and sub-menus shown in its own popup window at
// the cursor. popup() returns when the menu closes: after a choice, Esc, or a click outside
// the menu and its sub-menus.
//
//   UiPopupMenu menu;
//   menu.addItem("窗口置顶", [&] { pin(); }, menuIcon);
//   menu.addSeparator();
//   menu.addSubMenu("更多", moreMenu);
//   menu.popup(mainWindow);             // at the cursor; handlers run after it is hidden
//
// An item's handler runs after its menu window is hidden, so a handler may rebuild the same
// menu (removeAllItems, addItem): the open window works on its own copy of the items.
// Threads: a menu belongs to the thread that builds and opens it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/painter.h"
#include "platform/window.h"
#include "ui/host.h"
#include "ui/kit.h"

namespace qm {

class UiControl;
namespace detail {
struct MenuWindow;
}

enum MenuItemKind : int { kMenuCommand = 0, kMenuSeparator = 1, kMenuSubMenu = 2 };

// Item states: 0 or 1 normal, -1 disabled (grey, not choosable), 5 left out of the measuring
// (still shown).
inline constexpr int kItemDisabled = -1;
inline constexpr int kItemEnabled = 1;
inline constexpr int kItemUnmeasured = 5;

class UiPopupMenu;

struct MenuItem {
    std::string text;                    // "&" marks the mnemonic letter
    std::vector<std::uint8_t> icon{};    // picture bytes (PNG), drawn 20 x 20
    std::vector<std::uint8_t> icon2x{};  // the same drawn at 2x, for scaled desktops; may be empty
    int state = 0;
    int kind = kMenuCommand;
    // Choosing sends kMsgCommand (wParam commandId, lParam the source control) to the owner
    // window instead of running the handler.
    bool sendsCommand = false;
    std::function<void()> handler{};
    int commandId = 0;
    UiPopupMenu* subMenu = nullptr;  // kMenuSubMenu
    Colour textColour = colourFromBgr(0, 210);
    std::intptr_t reserved[2]{};
    Colour hoverColour = 0;  // 0: the owner window's background colour at alpha 225
};

class UiPopupMenu {
  public:
    // (menu window, top level): after the item controls exist, before the window shows.
    using ShownHandler = std::function<void(WindowHandle menuWindow, bool topLevel)>;

    // Heights of the measuring.
    static constexpr int kItemHeight = 22;
    static constexpr int kSeparatorHeight = 3;
    static constexpr int kPadding = 8;
    // Hovering a sub-menu item this long opens its sub-menu (500 ms; tests lengthen it and
    // step the item's timer themselves).
    static void setSubMenuDelay(std::chrono::milliseconds delay);
    [[nodiscard]] static std::chrono::milliseconds subMenuDelay();

    UiPopupMenu();
    ~UiPopupMenu();
    UiPopupMenu(const UiPopupMenu&) = delete;
    UiPopupMenu& operator=(const UiPopupMenu&) = delete;

    // ---- opening ----
    // Opens the menu owned by `owner` at (x, y) on the screen (both 0: at the cursor, moved
    // to stay inside the work area) and returns when it has closed.
    void popup(WindowHandle owner, int x = 0, int y = 0);
    // Opens the menu as the sub-menu of the item highlighted in `parentMenu` (the kit calls
    // it); returns when it has closed.
    void popupAsSubMenu(WindowHandle parentMenu);
    // The open window (none while closed) and the control of an item (1-based) in it.
    [[nodiscard]] WindowHandle window() const { return window_; }
    [[nodiscard]] UiControl* itemControl(int index) const;

    // ---- items (1-based indexes) ----
    int addItem(MenuItem item);
    int addItem(std::string text, std::function<void()> handler, PictureBytes icon = {});
    int addCommand(std::string text, int commandId);
    int addSeparator();
    int addSubMenu(std::string text, UiPopupMenu& subMenu, PictureBytes icon = {});
    bool removeItem(int index);
    void removeAllItems();
    [[nodiscard]] int itemCount() const { return static_cast<int>(items_.size()); }
    [[nodiscard]] int itemState(int index) const;
    bool setItemState(int index, int state);
    [[nodiscard]] std::string itemText(int index) const;
    bool setItemText(int index, std::string text);
    bool setItemIcon(int index, PictureBytes icon);
    bool setItemHandler(int index, std::function<void()> handler);
    [[nodiscard]] const MenuItem* item(int index) const;

    // ---- menu fields ----
    [[nodiscard]] Colour highlightColour() const { return highlightColour_; }
    // Also gives every item without a hover colour of its own this one.
    void setHighlightColour(Colour colour);
    [[nodiscard]] int fixedWidth() const { return fixedWidth_; }
    // 0 measures the captions; 1 to 49 become 50.
    void setFixedWidth(int width);
    void setShownHandler(ShownHandler handler) { shownHandler_ = std::move(handler); }
    // Replaces the kit's menu background (a background-paint hook of the menu's host).
    void setBackgroundPainter(BackgroundPaintHook painter) {
        backgroundPainter_ = std::move(painter);
    }

    // The window size the items need (width, height).
    [[nodiscard]] Point measure() const;

    // The kit's menu background: a rounded white card with a soft shadow (with a compositor)
    // and the icon band in `band`.
    static void paintMenuBackground(Painter& painter, int width, int height, Colour band,
                                    bool shadow);

  private:
    void run(WindowHandle owner, WindowHandle parentMenu, Point at, Point size, bool toLeft);

    std::vector<MenuItem> items_;
    int fixedWidth_ = 0;
    ShownHandler shownHandler_;
    BackgroundPaintHook backgroundPainter_;
    Colour highlightColour_ = 0;
    WindowHandle window_;
    detail::MenuWindow* open_ = nullptr;
};

}  // namespace qm
