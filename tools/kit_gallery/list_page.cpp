// The gallery's page of the list view and the popup menu.

#include "tools/kit_gallery/list_page.h"

#include <string>

#include "platform/window.h"
#include "tools/kit_gallery/gallery_window.h"
#include "ui/artwork.h"
#include "ui/host.h"
#include "ui/list_view.h"
#include "ui/popup_menu.h"

namespace qm {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 420;
constexpr int kRows = 10000;
constexpr std::uintptr_t kQuitTimer = 2;
constexpr std::uintptr_t kMenuTimer = 3;
// Posted by the menu's shown handler so that the sub-menu is opened after the popup has finished
// showing.
constexpr MessageId kOpenSubMenu = kMsgUser + 1;

struct ListsPage {
    WindowHandle window;
    UiHost host;
    UiListView caption;
    UiListView results;
    UiPopupMenu menu;
    UiPopupMenu more;
    WindowHandle menuWindow;

    bool open(int seconds) {
        // If the window or the host attachment fails, open() returns false and runListsPage exits
        // with 1.
        window = openGalleryWindow(host, kWidth, kHeight, 276);
        if (!window) return false;
        // Every message for the window passes through onMessage.
        host.setMessageHook([this](WindowHandle, MessageId msg, WParam w, LParam) -> LResult {
            return onMessage(msg, w);
        });
        // A list shown only for its header, as a caption strip.
        (void)caption.create(window, 16, 36, 300, 26, {.gridFlags = 0});
        caption.addColumn(0, "设置关键词(一行一个)", 300);
        ListViewOptions r;
        r.backgroundColour = colourFromBgr(0xFF8800, 50);
        (void)results.create(window, 16, 70, 608, 334, r);
        results.addColumn(0, "ID", 70);
        results.addColumn(0, "今日头条相关词", 230);
        results.addColumn(0, "关键词", 200);
        results.addColumn(0, "层数", 90, 1);
        // The loop fills 10000 rows to exercise a long list. Row 3, for instance, gets "天气预报"
        // because 3 % 3 is 0, and a layer of 3 % 4 + 1 = 4.
        for (int i = 1; i <= kRows; ++i) {
            const int row = results.insertRow(0, std::to_string(i));
            results.setCellText(row, 2, "相关词 " + std::to_string(i), false);
            results.setCellText(row, 3, i % 3 ? "手机" : "天气预报", false);
            results.setCellText(row, 4, std::to_string(i % 4 + 1), false);
        }
        // The list scrolls so that row 24 is visible and selects row 19.
        results.ensureVisible(24);
        results.selectedRow(19, true);

        menu.addItem(
            "窗口置顶", [] {}, artwork::menuPinIcon());
        menu.addSeparator();
        menu.addItem(
            "联系QQ", [] {}, artwork::menuChatIcon());
        menu.addSeparator();
        menu.addSubMenu("更多(&M)", more, artwork::menuSiteIcon());
        MenuItem off;
        off.text = "不可用";
        off.state = kItemDisabled;
        menu.addItem(std::move(off));
        more.addItem(
            "打开官网", [] {}, artwork::menuSiteIcon());
        more.addItem(
            "联系旺旺", [] {}, artwork::menuShopChatIcon());
        // The handler acts only on the top-level menu. It records that menu's window, which the
        // kOpenSubMenu branch needs.
        menu.setShownHandler([this](WindowHandle w, bool topLevel) {
            if (!topLevel) return;
            menuWindow = w;
            postMessage(window, kOpenSubMenu, 0, 0);
        });

        host.show(kAnimateNone);
        // The popup opens 300 ms after the page is shown.
        setTimer(window, kMenuTimer, std::chrono::milliseconds(300));
        // With seconds of 0 or less there is no quit timer, and the page runs until its window is
        // destroyed.
        if (seconds > 0) setTimer(window, kQuitTimer, std::chrono::seconds(seconds));
        return true;
    }

    LResult onMessage(MessageId msg, WParam w) {
        if (msg == kMsgTimer && w == kQuitTimer) {
            postQuitMessage(0);
            return 0;
        }
        if (msg == kMsgTimer && w == kMenuTimer) {
            // The timer is killed on its first tick, so the menu pops up only once.
            killTimer(window, kMenuTimer);
            // (380, 150) is in client coordinates, and popup expects screen coordinates.
            const Point at = clientToScreen(window, {380, 150});
            menu.popup(window, at.x, at.y);
            return 0;
        }
        if (msg == kOpenSubMenu) {
            // Its letter opens the sub-menu at once.
            sendMessage(menuWindow, kMsgSysChar, 'M', 0);
            return 0;
        }
        if (msg == kMsgDestroy) postQuitMessage(0);
        // Every message not handled above, including kMsgDestroy after it posts the quit, returns
        // -1.
        return -1;
    }
};

}  // namespace

int runListsPage(int seconds) {
    ListsPage page;
    if (!page.open(seconds)) return 1;
    return runMessageLoop();
}

}  // namespace qm
