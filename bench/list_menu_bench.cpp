// Figures of the list view and the popup menu on a shown window (prints one JSON object):
//   append      100,000 rows appended from a worker (insertRow, setCellText x 3, ensureVisible
//               each) while the list is shown: total seconds until the window shows the last
//               row, the UI thread's message handling times (median and 99th percentile, ms),
//               and the heap the rows took (MB)
//   paint       repainting the list surface with 100 rows and with 100,000 rows (median ms,
//               and their ratio: only the visible rows are drawn)
//   menu        the caption menu (four items with icons, three separators): from popup() to
//               its window shown on screen (median ms over 30 openings)
// Uses $DISPLAY when set, otherwise starts its own Xvfb.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample_figures.h"
#include "platform/window.h"
#include "support/message_pump.h"
#include "tests/common/xvfb_fixture.h"
#include "ui/artwork.h"
#include "ui/host.h"
#include "ui/kit.h"
#include "ui/list_view.h"
#include "ui/popup_menu.h"

namespace qm::bench {
namespace {

// Serves both as the number of rows appended and as the index the code expects of the last row, as
// ensureVisible(100) does after 100 rows.
constexpr int kRows = 100000;

std::size_t heapInUse() {
    // uordblks is glibc's count of bytes in allocated heap chunks, so a difference between two
    // readings approximates what the rows allocated.
    return mallinfo2().uordblks;
}

struct Scene {
    WindowHandle window;
    UiHost host;
    UiListView list;

    // Builds a 518 × 356 window at (30, 30) with a four-column list, shows it, and pumps for 200
    // ms so the list is on screen before anything is measured.
    Scene() {
        KitWindowOptions o;
        o.title = "list bench";
        o.x = 30;
        o.y = 30;
        o.width = 518;
        o.height = 356;
        window = createKitWindow(o);
        (void)host.attach(window, {.captionFlags = 276});
        ListViewOptions l;
        l.backgroundColour = colourFromBgr(0xFF8800, 50);
        (void)list.create(window, 8, 34, 502, 250, l);
        list.addColumn(0, "ID", 50);
        list.addColumn(0, "今日头条相关词", 200);
        list.addColumn(0, "关键词", 150);
        list.addColumn(0, "层数", 60, 1);
        showWindow(window, ShowCommand::show);
        waitPumping([] { return false; }, std::chrono::milliseconds(200));
    }
    ~Scene() { destroyWindow(window); }
};

// The UI thread handles its messages one by one and times each.
void pumpTimed(std::vector<double>& times) {
    Message m;
    while (peekMessage(m)) {
        const auto start = Clock::now();
        dispatchMessage(m);
        times.push_back(ms(Clock::now() - start));
    }
}

void appendRows(Scene& s, std::string& out) {
    const std::size_t heapBefore = heapInUse();
    std::vector<double> frames;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    // The worker calls the list directly while the UI thread keeps pumping, so the frame times
    // reflect the messages the appends cause.
    std::thread worker([&] {
        for (int i = 1; i <= kRows; ++i) {
            const int r = s.list.insertRow(0, std::to_string(i));
            s.list.setCellText(r, 2, "今日头条相关词 " + std::to_string(i));
            s.list.setCellText(r, 3, "关键词");
            s.list.setCellText(r, 4, std::to_string(i % 5 + 1));
            s.list.ensureVisible(r);
        }
        // done is atomic, so the UI thread's loop sees the store made by the worker.
        done = true;
    });
    while (!done) {
        (void)waitMessage(std::chrono::milliseconds(5));
        pumpTimed(frames);
    }
    worker.join();
    // After the worker ends, pumping goes on until the last visible row is kRows, so the total
    // runs to the moment the window shows the last row.
    while (s.list.lastVisibleRow() != kRows) {
        (void)waitMessage(std::chrono::milliseconds(5));
        pumpTimed(frames);
    }
    const double total = ms(Clock::now() - start) / 1000;
    // Converts the heap difference from bytes to MB; for example, 52,428,800 bytes gives 50.0.
    const double rowsMb = static_cast<double>(heapInUse() - heapBefore) / (1024.0 * 1024.0);
    char line[256];
    // The 1.0 quantile is the longest single message handling time.
    std::snprintf(line, sizeof line,
                  "\"append\": {\"rows\": %d, \"total_s\": %.3f, \"frame_median_ms\": %.3f, "
                  "\"frame_p99_ms\": %.3f, \"frame_max_ms\": %.3f, \"rows_heap_mb\": %.1f}",
                  kRows, total, quantile(frames, 0.5), quantile(frames, 0.99),
                  quantile(frames, 1.0), rowsMb);
    out += line;
}

// Calls paint directly 200 times and takes the median, so one slow paint does not move the figure.
double paintMedian(UiListView& list) {
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        list.paint();
        times.push_back(ms(Clock::now() - start));
    }
    return quantile(times, 0.5);
}

void paintCost(Scene& s, std::string& out) {
    s.list.clearRows();
    for (int i = 1; i <= 100; ++i) {
        const int r = s.list.insertRow(0, std::to_string(i));
        s.list.setCellText(r, 2, "今日头条相关词");
        s.list.setCellText(r, 3, "关键词");
        s.list.setCellText(r, 4, "1");
    }
    // Scrolls to row 100 and pumps for 100 ms, so the paint is timed on a settled, scrolled list.
    s.list.ensureVisible(100);
    waitPumping([] { return false; }, std::chrono::milliseconds(100));
    const double small = paintMedian(s.list);
    for (int i = 101; i <= kRows; ++i) {
        const int r = s.list.insertRow(0, std::to_string(i));
        // The 99,900 further rows pass false as the last argument of setCellText, unlike the first
        // 100 rows.
        s.list.setCellText(r, 2, "今日头条相关词", false);
        s.list.setCellText(r, 3, "关键词", false);
        s.list.setCellText(r, 4, "1", false);
    }
    s.list.ensureVisible(kRows);
    waitPumping([] { return false; }, std::chrono::milliseconds(300));
    const double large = paintMedian(s.list);
    char line[160];
    std::snprintf(line, sizeof line,
                  "\"paint\": {\"rows_100_ms\": %.3f, \"rows_100000_ms\": %.3f, \"ratio\": %.3f}",
                  small, large, small > 0 ? large / small : 0);
    out += line;
}

void menuOpening(Scene& s, std::string& out) {
    UiPopupMenu menu;
    menu.addItem(
        "窗口置顶", [] {}, artwork::menuPinIcon());
    menu.addSeparator();
    menu.addItem(
        "联系QQ", [] {}, artwork::menuChatIcon());
    menu.addSeparator();
    menu.addItem(
        "联系旺旺", [] {}, artwork::menuShopChatIcon());
    menu.addSeparator();
    menu.addItem(
        "打开官网", [] {}, artwork::menuSiteIcon());
    std::vector<double> times;
    WindowHandle shown;
    Clock::time_point start;
    // A message-only helper window receives the menu's notice that it was shown.
    WindowOptions helperOptions;
    helperOptions.exStyle = kExMessageOnly;
    // On kMsgUser, the helper pumps until the menu window is visible, for at most 2 s, records the
    // time since popup(), and posts a close to that window.
    helperOptions.proc = [&](WindowHandle w, MessageId msg, WParam wp, LParam lp) {
        if (msg != kMsgUser) return defWindowProc(w, msg, wp, lp);
        waitPumping([&] { return isWindowVisible(shown); }, std::chrono::seconds(2),
                    std::chrono::milliseconds(0));
        times.push_back(ms(Clock::now() - start));
        postMessage(shown, kMsgClose, 0, 0);
        return LResult{0};
    };
    const WindowHandle helper = createWindow(helperOptions);
    // The shown handler only stores the handle and posts to the helper, so the wait for visibility
    // runs when the helper's message is dispatched, after the handler returns.
    menu.setShownHandler([&](WindowHandle w, bool) {
        shown = w;
        postMessage(helper, kMsgUser, 0, 0);
    });
    // Opens the menu 30 times, pumping 20 ms after each opening so the helper's message and the
    // close are handled before the next one.
    for (int i = 0; i < 30; ++i) {
        start = Clock::now();
        menu.popup(s.window, 200, 150);
        waitPumping([] { return false; }, std::chrono::milliseconds(20));
    }
    destroyWindow(helper);
    char line[96];
    std::snprintf(line, sizeof line, "\"menu\": {\"popup_to_shown_median_ms\": %.3f}",
                  quantile(times, 0.5));
    out += line;
}

}  // namespace
}  // namespace qm::bench

int main() {
    qm::test::XvfbServer server;
    if (!std::getenv("DISPLAY") && !server.start()) {
        std::fputs("list_menu_bench: no X display and Xvfb did not start\n", stderr);
        return 1;
    }
    if (!qm::initKit()) {
        std::fputs("list_menu_bench: cannot open the X display\n", stderr);
        return 1;
    }
    qm::installMessagePump();
    std::string out = "{";
    {
        qm::bench::Scene scene;
        qm::bench::appendRows(scene, out);
        out += ", ";
        qm::bench::paintCost(scene, out);
        out += ", ";
        qm::bench::menuOpening(scene, out);
    }
    // The three sections, joined by ", ", become one JSON object printed on a single line.
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    qm::closeThreadDisplay();
    return 0;
}
