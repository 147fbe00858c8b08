// kit_gallery: every control of the kit's first part on one window, each in each of its
// states: buttons (normal, hover, pressed, focused, disabled, square, with an icon, with a
// mnemonic), labels (plain, halo, shadow, gradient and border, word wrap, auto-contrast on
// dark and light ground, an animated text change), pictures (still, zoomed, an animated GIF),
// scroll bars (faint, full, hovered, held, without a thumb), panels and the caption buttons.
//
// Usage: kit_gallery [--gif FILE] [--seconds N] [--describe] [--page edits|boxes|lists]
//   --gif FILE    an animated GIF for the animated picture (e.g.
//   tests/data/images/three_frames.gif)
//   --seconds N   closes itself after N seconds
//   --describe    prints the host's control tree (JSON) once everything is shown, then goes on
//   --page P      "edits": edits and combo boxes; "boxes": a message box of each button set;
//                 "lists": a list of 10,000 rows and a menu with its sub-menu open
// Escape or the close button ends it.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/window.h"
#include "tools/kit_gallery/gallery_window.h"
#include "tools/kit_gallery/list_page.h"
#include "tools/kit_gallery/text_pages.h"
#include "ui/artwork.h"
#include "ui/button.h"
#include "ui/caption_button.h"
#include "ui/host.h"
#include "ui/kit.h"
#include "ui/label.h"
#include "ui/panel.h"
#include "ui/picture.h"
#include "ui/scroll_bar.h"

namespace qm {
namespace {

// The window's client size passed to openGalleryWindow. The panels in build fit inside it: the
// widest spans x 16 to 704 and the lowest ends at y 524.
constexpr int kWidth = 720;
constexpr int kHeight = 540;
// Timer ids for this window. onMessage tells the three timers apart only by these values, so they
// must stay distinct.
constexpr std::uintptr_t kTextTimer = 1;
constexpr std::uintptr_t kQuitTimer = 2;
constexpr std::uintptr_t kDescribeTimer = 3;
// Shared by the background hook, which paints the dark patch, and by build. build puts onDark_ 6
// right and 4 down inside it (x 306, y 218) and onLight_ at y 276, just below its lower edge at
// 270, so one auto-contrast label sits on dark ground and the other on light.
const RectF kDarkGround{300, 214, 150, 56};

struct Arguments {
    std::string gif;
    // main checks this after initKit: "edits", "boxes" and "lists" each run their own page and
    // return, and any other value, empty included, opens the gallery.
    std::string page;  // "edits" or "boxes": the text controls instead
    // Set from --seconds through atoi, so text that is not a number gives 0; only values above 0
    // start the quit timer.
    int seconds = 0;
    bool describe = false;
};

// Reads the whole file as bytes; a path that cannot be opened gives an empty vector, because the
// stream then yields no characters.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Owns the host and every control as members, so the controls live exactly as long as the gallery
// object in main, which stays alive through the message loop.
class Gallery {
  public:
    // The background hook is set before the window exists and the message hook right after it.
    // build then fills the window, show puts it up and showStates forces the looks. Returns false
    // only when openGalleryWindow gives no window.
    bool open(const Arguments& arguments) {
        arguments_ = arguments;
        host_.setBackgroundPaintHook([](WindowHandle, Painter& p, int, int) {
            // Dark ground under one of the auto-contrast labels.
            p.fillRoundRect(kDarkGround, 6, colourFromArgb(230, 30, 44, 60));
        });
        window_ = openGalleryWindow(host_, kWidth, kHeight, 511);
        if (!window_) return false;
        // The hook captures this, so the gallery must not move or be destroyed while the window
        // lives.
        host_.setMessageHook([this](WindowHandle, MessageId msg, WParam w, LParam l) {
            return onMessage(msg, w, l);
        });
        build();
        host_.show(kAnimateNone);
        showStates();
        // Every 1.5 s the animated label moves to its next text; this timer is not killed here and
        // runs until the window closes.
        setTimer(window_, kTextTimer, std::chrono::milliseconds(1500));
        if (arguments_.seconds > 0) {
            setTimer(window_, kQuitTimer, std::chrono::seconds(arguments_.seconds));
        }
        // Fires 300 ms after open; the handler kills it before printing.
        if (arguments_.describe) setTimer(window_, kDescribeTimer, std::chrono::milliseconds(300));
        return true;
    }

  private:
    // Returns 0 for the three timers and for Escape, and -1 for every other message; on destroy it
    // first posts the quit.
    LResult onMessage(MessageId msg, WParam w, LParam l) {
        (void)l;
        if (msg == kMsgTimer && w == kTextTimer) {
            static const char* const kTexts[] = {"运行状态：正在采集第1层",
                                                 "运行状态：正在采集第2层", "运行状态：任务完成"};
            // The index is stepped before each change, so the sequence is 1, 2, 0, 1 and so on.
            // The first tick therefore shows the second text, and the label shows its own text
            // from build until then.
            textIndex_ = (textIndex_ + 1) % 3;
            animated_.setText(kTexts[textIndex_], {.animate = true, .animationType = 1});
            return 0;
        }
        if (msg == kMsgTimer && w == kQuitTimer) {
            postMessage(window_, kMsgClose, 0, 0);
            return 0;
        }
        if (msg == kMsgTimer && w == kDescribeTimer) {
            // Killed before printing so the tree is written just once.
            killTimer(window_, kDescribeTimer);
            std::printf("%s\n", host_.describe().c_str());
            // Flushed so a reader on a pipe gets the line at once rather than when the buffer
            // fills or the program exits.
            std::fflush(stdout);
            return 0;
        }
        // Escape takes the same path as the quit timer: a posted close rather than a direct
        // destroy.
        if (msg == kMsgKeyDown && w == kVkEscape) {
            postMessage(window_, kMsgClose, 0, 0);
            return 0;
        }
        if (msg == kMsgDestroy) postQuitMessage(0);
        return -1;
    }

    // Each panel is created before the controls that take it as parent. The children's coordinates
    // fall inside their panel's rectangle as given here: the buttons panel starts at (16, 36) and
    // its first button at (28, 60).
    void build() {
        const WindowHandle on = window_;
        // Buttons.
        (void)buttonsPanel_.create(on, 16, 36, 688, 132, "按钮 UiButton");
        const char* const names[] = {"普通 normal", "悬停 hover", "按下 pressed", "焦点 focused",
                                     "禁用 disabled"};
        // Five buttons across at x 28, 162, 296, 430 and 564, each 122 wide with 12 between. The
        // square, icon, mnemonic and contrast buttons below reuse the first four columns, and the
        // large button reuses the fifth.
        for (int i = 0; i < 5; ++i) {
            (void)states_[i].create(&buttonsPanel_, 28.0f + 134.0f * static_cast<float>(i), 60, 122,
                                    30, names[i]);
        }
        (void)square_.create(&buttonsPanel_, 28, 108, 122, 30, "方角 square", {.rounded = false});
        // The icon bytes are copied into the options' container, so site only needs to last
        // through the create call.
        const auto site = artwork::menuSiteIcon();
        (void)withIcon_.create(&buttonsPanel_, 162, 108, 122, 30, "打开官网",
                               {.icon = {site.begin(), site.end()}});
        (void)mnemonic_.create(&buttonsPanel_, 296, 108, 122, 30, "保存(&S)");
        (void)contrast_.create(&buttonsPanel_, 430, 108, 122, 30, "自动对比",
                               {.autoContrast = true, .glow = kGlowHalo});
        (void)large_.create(&buttonsPanel_, 564, 100, 130, 44, "开始采集",
                            {.font = {"微软雅黑", 14}});

        // Labels.
        (void)labelsPanel_.create(on, 16, 178, 448, 186, "标签 UiLabel");
        (void)plain_.create(&labelsPanel_, 28, 200, 130, 22, "普通 plain");
        (void)halo_.create(&labelsPanel_, 28, 226, 130, 22, "光晕 halo",
                           {.font = {"微软雅黑", 12}, .glow = kGlowHalo});
        (void)shadow_.create(&labelsPanel_, 28, 252, 130, 22, "阴影 shadow",
                             {.textColour = colourFromBgr(0xFFFFFF, 240), .glow = kGlowShadow});
        (void)gradient_.create(&labelsPanel_, 164, 200, 130, 48, "渐变和边框",
                               {.gradientMode = 1,
                                .gradientFrom = colourFromBgr(0xFFFFFF, 200),
                                .gradientTo = colourFromBgr(0xD08020, 120),
                                .alignment = TextAlign::centre,
                                .borderColour = colourFromBgr(0, 80)});
        (void)wrapped_.create(&labelsPanel_, 28, 282, 266, 72,
                              "自动换行：设置关键词，一行一个；采集层数选一到三层，"
                              "开始采集后在结果列表里逐行列出。",
                              {.wordWrap = true, .borderColour = colourFromBgr(0, 40)});
        (void)onDark_.create(&labelsPanel_, kDarkGround.x + 6, kDarkGround.y + 4, 138, 22,
                             "自动对比 dark", {.autoContrast = true});
        (void)onLight_.create(&labelsPanel_, kDarkGround.x + 6, kDarkGround.y + 62, 138, 22,
                              "自动对比 light",
                              {.textColour = colourFromBgr(0xFFFFFF, 230), .autoContrast = true});
        (void)animated_.create(&labelsPanel_, 306, 318, 150, 36, "运行状态：", {.glow = kGlowHalo});

        // Pictures.
        (void)picturesPanel_.create(on, 476, 178, 228, 186, "图片 UiPicture");
        (void)icon_.create(&picturesPanel_, 490, 204, 48, 48, artwork::appIcon(48));
        (void)smallIcon_.create(&picturesPanel_, 548, 220, 16, 16, artwork::appIcon(16));
        (void)zoomed_.create(&picturesPanel_, 490, 262, 120, 90, artwork::mainBackground(),
                             {.fit = PictureFit::zoom});
        // With no --gif, the picture gets an empty byte vector and no file is read.
        const std::vector<std::uint8_t> gif =
            arguments_.gif.empty() ? std::vector<std::uint8_t>{} : readFile(arguments_.gif);
        (void)animation_.create(&picturesPanel_, 620, 204, 72, 72, gif);

        // Scroll bars.
        (void)barsPanel_.create(on, 16, 374, 688, 150, "滚动条 UiScrollBar");
        (void)faint_.create(&barsPanel_, 28, 402, 300, 10, {.position = 30, .maximum = 200});
        (void)full_.create(&barsPanel_, 28, 424, 300, 10,
                           {.position = 120, .maximum = 200, .autoHide = false});
        (void)hovered_.create(&barsPanel_, 28, 446, 300, 10, {.position = 60, .maximum = 200});
        (void)empty_.create(&barsPanel_, 28, 468, 300, 10, {.maximum = 0, .autoHide = false});
        (void)verticalFaint_.create(
            &barsPanel_, 360, 398, 10, 116,
            {.position = 10, .maximum = 400, .orientation = kScrollVertical});
        (void)verticalFull_.create(
            &barsPanel_, 390, 398, 10, 116,
            {.position = 400, .maximum = 400, .orientation = kScrollVertical, .autoHide = false});
        (void)held_.create(&barsPanel_, 420, 398, 10, 116,
                           {.position = 200, .maximum = 5000, .orientation = kScrollVertical});
        (void)barsNote_.create(&barsPanel_, 450, 398, 240, 116,
                               "上：淡色、完整、悬停、无滑块；右：淡色、完整、按住滑块。"
                               "Alt+S 按下“保存”。",
                               {.wordWrap = true});
    }

    // Puts the controls into the states they show, as the host's input would.
    void showStates() {
        // Gives the centre of a control's rect(), truncated to whole units and packed as a mouse
        // event's point. A rect at x 296, width 122, y 60, height 30 gives (357, 75).
        const auto centre = [](const UiControl& c) {
            const RectF r = c.rect();
            return packPoint(
                Point{static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)});
        };
        // states_[0] gets no event and stays as created; indices 1 to 4 get an enter, a press at
        // the centre, focus and disabling, matching the order of names in build.
        states_[1].sendEvent(kKitMouseEnter);
        states_[2].sendEvent(kMsgLButtonDown, 0, centre(states_[2]));
        states_[3].setFocus();
        states_[4].setDisabled(true);
        // The hovered bar gets both an enter and a move to its centre.
        hovered_.sendEvent(kKitMouseEnter);
        hovered_.sendEvent(kMsgMouseMove, 0, centre(hovered_));
        // Held by the thumb (no drag follows: the press alone shows the look).
        held_.sendEvent(kMsgLButtonDown, 0, packPoint(Point{425, 400 + 10 + 1}));
        // Done only when the host has more than two caption buttons, since indices 1 and 2 are
        // used: the second gets an enter and the third a press at its centre.
        const auto& captions = host_.captionButtons();
        if (captions.size() > 2) {
            captions[1]->sendEvent(kKitMouseEnter);
            captions[2]->sendEvent(kMsgLButtonDown, 0, centre(*captions[2]));
        }
    }

    Arguments arguments_;
    // Set by open and used as the target of the timers and of the posted closes.
    WindowHandle window_;
    UiHost host_;
    UiPanel buttonsPanel_, labelsPanel_, picturesPanel_, barsPanel_;
    // Indexed in the order of names in build, from 0 normal to 4 disabled; showStates relies on
    // that order.
    UiButton states_[5];
    UiButton square_, withIcon_, mnemonic_, contrast_, large_;
    UiLabel plain_, halo_, shadow_, gradient_, wrapped_, onDark_, onLight_, animated_, barsNote_;
    UiPicture icon_, smallIcon_, zoomed_, animation_;
    UiScrollBar faint_, full_, hovered_, empty_, verticalFaint_, verticalFull_, held_;
    int textIndex_ = 0;
};

}  // namespace
}  // namespace qm

// Parses the options, starts the kit, then either runs one of the pages or opens the gallery and
// runs its message loop. It exits with 2 on bad usage and 1 when the kit or the window fails.
int main(int argc, char** argv) {
    qm::Arguments arguments;
    // A flag that takes a value counts only when a value follows it, so "--seconds" as the last
    // argument falls to the usage message. A repeated flag keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--gif" && i + 1 < argc) {
            arguments.gif = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            arguments.seconds = std::atoi(argv[++i]);
        } else if (a == "--page" && i + 1 < argc) {
            arguments.page = argv[++i];
        } else if (a == "--describe") {
            arguments.describe = true;
        } else {
            std::fprintf(stderr,
                         "usage: kit_gallery [--gif FILE] [--seconds N] [--describe] [--page "
                         "edits|boxes|lists]\n");
            return 2;
        }
    }
    // Runs before any page, so each page starts with the kit up; a failure here is reported as no
    // X display.
    if (!qm::initKit()) {
        std::fprintf(stderr, "kit_gallery: no X display\n");
        return 1;
    }
    // The page's own exit code becomes the program's. Only the seconds are passed on; --gif and
    // --describe have no effect on these pages.
    if (arguments.page == "edits") return qm::runEditsPage(arguments.seconds);
    if (arguments.page == "boxes") return qm::runMessageBoxesPage(arguments.seconds);
    if (arguments.page == "lists") return qm::runListsPage(arguments.seconds);
    // The gallery lives in main's frame, so the hooks that capture it stay valid for the whole
    // loop.
    qm::Gallery gallery;
    if (!gallery.open(arguments)) {
        std::fprintf(stderr, "kit_gallery: the window could not be made\n");
        return 1;
    }
    return qm::runMessageLoop();
}
