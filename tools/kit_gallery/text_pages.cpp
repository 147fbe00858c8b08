// The gallery's pages of text controls: edits and combo boxes in their states, and a message
// box of each button set.

#include "tools/kit_gallery/text_pages.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "tools/kit_gallery/gallery_window.h"
#include "ui/artwork.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/host.h"
#include "ui/label.h"
#include "ui/message_box.h"

namespace qm {
namespace {

// Window size for the edits page. The widest controls end at x 690 and the lowest at y 398 (238 +
// 160).
constexpr int kWidth = 720;
constexpr int kHeight = 420;
constexpr std::uintptr_t kQuitTimer = 2;

// Holds the window, host and every control of the edits page by value; the message hook captures
// this, so the page must stay in place while the window lives.
struct EditsPage {
    WindowHandle window;
    UiHost host;
    // Held through unique_ptr so each label keeps its address as the vector grows.
    std::vector<std::unique_ptr<UiLabel>> labels;
    UiEdit path, selected, password, readOnly, keywords, both;
    UiComboBox layers, editable;

    // Adds a 200 × 20 caption at (x, y), parented directly to the window.
    void label(float x, float y, const char* text) {
        labels.push_back(std::make_unique<UiLabel>());
        (void)labels.back()->create(window, x, y, 200, 20, text);
    }

    bool open(int seconds) {
        window = openGalleryWindow(host, kWidth, kHeight, 4);
        if (!window) return false;
        // Returns -1 for every message: the quit timer posts a close, and destroy posts the quit.
        host.setMessageHook([this](WindowHandle, MessageId msg, WParam w, LParam) -> LResult {
            if (msg == kMsgTimer && w == kQuitTimer) postMessage(window, kMsgClose, 0, 0);
            if (msg == kMsgDestroy) postQuitMessage(0);
            return -1;
        });
        label(20, 36, "单行 UiEdit");
        (void)path.create(window, 20, 58, 320, 24, "/usr/bin/chromium");
        label(20, 90, "选中文字（有焦点）");
        (void)selected.create(window, 20, 112, 320, 24, "手机 related words 相关搜索");
        label(20, 144, "密码 password / 只读 read-only");
        (void)password.create(window, 20, 166, 150, 24, "secret中文", {.inputMode = kEditPassword});
        (void)readOnly.create(
            window, 190, 166, 150, 24, "只读文字",
            {.backgroundColour = colourFromBgr(0xE0E0E0, 160), .inputMode = kEditReadOnly});
        label(20, 198, "组合框 UiComboBox");
        (void)layers.create(window, 20, 220, 80, 24, "1",
                            {.items = {"1", "2", "3"}, .editable = false});
        (void)editable.create(window, 120, 220, 220, 24, "可编辑 editable",
                              {.items = {"甲", "乙"}, .editable = true});

        label(370, 36, "多行：只有竖滚动条，自动换行");
        std::string seeds;
        // Each keyword is followed by a newline, the last one included, so the text ends with an
        // empty line; the last entry is long enough to wrap.
        for (const char* s : {"手机", "汽车", "宠物", "基金", "健身", "旅游", "美食", "天气",
                              "教育", "房产", "数码相机 和 一段很长的关键词会自动换行显示"}) {
            seeds += std::string(s) + "\n";
        }
        (void)keywords.create(window, 370, 58, 320, 150, seeds,
                              {.multiLine = true, .scrollBars = kEditScrollVertical});
        label(370, 216, "多行：两个滚动条");
        std::string wide;
        // Twelve lines, each running past the box's 320-unit width, so both scroll bars have
        // something to scroll.
        for (int i = 1; i <= 12; ++i) {
            wide += "第" + std::to_string(i) + "行 a long line that goes on past the right edge\n";
        }
        (void)both.create(window, 370, 238, 320, 160, wide, {.multiLine = true});

        // Focus, selection and scroll position are set before show, so the page opens with them in
        // place.
        selected.setFocus();
        selected.setSelection(3, 13);
        keywords.setScrollPosition({0, 40});
        host.show(kAnimateNone);
        if (seconds > 0) setTimer(window, kQuitTimer, std::chrono::seconds(seconds));
        return true;
    }
};

}  // namespace

// Returns 1 when the window cannot be made, otherwise the loop's result; the page lives in this
// frame for the whole loop.
int runEditsPage(int seconds) {
    EditsPage page;
    if (!page.open(seconds)) return 1;
    return runMessageLoop();
}

int runMessageBoxesPage(int seconds) {
    // One box per set, each from its own thread (each box is modal on its thread), laid out
    // in a grid.
    struct Shown {
        int buttons;
        int icon;
        const char* text;
        bool boxButtons;
    };
    // Six sets, each pairing a button set with an icon, a text and the useBoxButtons choice.
    const std::array<Shown, 6> boxes{{
        {kBoxOk, kBoxError, "请点击打开浏览器按钮，再重试！", true},
        {kBoxOkCancel, kBoxQuestion, "确定要清空结果列表吗？", true},
        {kBoxAbortRetryIgnore, kBoxWarning, "网页请求超时。", false},
        {kBoxYesNoCancel, kBoxQuestion, "保存已采集的关键词？", false},
        {kBoxYesNo, kBoxInformation, "采集完成，打开结果文件？", true},
        {kBoxRetryCancel, kBoxSuccess, "浏览器没有响应。", false},
    }};
    std::vector<std::thread> threads;
    // shown[i] holds box i's window id while the box is up and 0 before and after. The box's
    // thread writes it and this thread reads it.
    std::array<std::atomic<std::uint64_t>, 6> shown{};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // Each thread takes i by value and the arrays by reference; the joins at the end keep the
        // arrays alive until every thread is done.
        threads.emplace_back([&, i] {
            const Shown& s = boxes[i];
            MessageBoxOptions o;
            o.buttons = s.buttons;
            o.icon = s.icon;
            o.silent = true;
            o.useBoxButtons = s.boxButtons;
            o.title = "提示：（按钮组 " + std::to_string(s.buttons) + "）";
            // Runs when box i is made, placing it on a grid of three columns 335 apart and two
            // rows 170 apart; box 4 (column 1, row 1) goes to (345, 180).
            o.created = [i, &shown](WindowHandle box, int w, int h) {
                const int column = static_cast<int>(i % 3);
                const int row = static_cast<int>(i / 3);
                moveWindow(box, {10 + column * 335, 10 + row * 170, w, h});
                shown[i] = box.id;
            };
            (void)messageBox({}, s.text, o);
            // Cleared once the box has returned, so the close loop below skips it.
            shown[i] = 0;
        });
    }
    // With seconds above 0, every box still showing after the wait gets a close; otherwise this
    // thread waits in the joins until each box is closed by hand.
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        for (auto& box : shown) {
            if (const std::uint64_t id = box.load()) postMessage(WindowHandle{id}, kMsgClose, 0, 0);
        }
    }
    for (auto& t : threads) t.join();
    // Returns 0 whatever the boxes returned.
    return 0;
}

}  // namespace qm
