// Windows on a real X server: input through xdotool, pixels through xwd, clipboard via xclip.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/painter.h"
#include "platform/surface.h"
#include "platform/text_layout.h"
#include "platform/tooltip.h"
#include "platform/window.h"
#include "tests/common/programs.h"
#include "tests/common/waiting.h"
#include "tests/common/xvfb_fixture.h"

// Last: Xlib defines Status as a macro.
#include <X11/Xlib.h>

#ifdef QM_SANITIZED
// pango keeps its fontconfig font map for the life of the process; that is not our leak.
extern "C" const char* __lsan_default_suppressions() {
    // Tells the leak sanitizer to skip leaks whose stacks pass through libfontconfig.
    return "leak:libfontconfig.so\n";
}
#endif

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::runTool;
using test::Screenshot;

// One X server for the whole process, built on first use and shared by the global environment, the
// managed-window suite and the caption-drag test.
test::XvfbServer& server() {
    static test::XvfbServer instance;
    return instance;
}

// Starts the server before any test, points XMODIFIERS at an input-method server that does not
// exist, then initialises the platform layer and installs the message pump. TearDown reverses
// this.
class XEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(server().start()) << "Xvfb did not start";
        // Desktops often name an input-method server that is not running: typing, Chinese
        // included, must work all the same through the built-in method.
        ::setenv("XMODIFIERS", "@im=quillmoor-absent", 1);
        ASSERT_TRUE(initPlatform());
        installMessagePump();
    }
    void TearDown() override {
        // This thread's display connection is closed while the server is still running.
        closeThreadDisplay();
        server().stop();
    }
};
// Registered during static initialisation; gtest takes ownership of the environment object and
// runs it around all tests.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// One recorded message with its raw parameters; tests decode them with unpackPoint, unpackRect or
// wheelDelta.
struct Entry {
    MessageId msg;
    WParam w;
    LParam l;
};

using test::pumpFor;
using test::pumpUntil;

// Drags the window by a press at `from` that it takes as a press on its caption, to `to`.
// The pointer moves on and the button comes up only once the window handles the press, so a
// busy machine cannot release the button before the drag has begun; the moves are slow
// enough for a window manager to follow.
bool dragByCaption(WindowHandle window, Point from, Point to) {
    const auto s = [](int v) { return std::to_string(v); };
    const Point middle{(from.x + to.x) / 2, (from.y + to.y) / 2};
    // The release script pauses, moves to the midpoint, pauses, moves to the target, pauses and
    // releases button 1. It is launched detached from inside the window procedure, so it runs
    // alongside the move it drives.
    const std::vector<std::string> release = {"xdotool",   "sleep", "0.2", "mousemove", s(middle.x),
                                              s(middle.y), "sleep", "0.2", "mousemove", s(to.x),
                                              s(to.y),     "sleep", "0.2", "mouseup",   "1"};
    // The old procedure lives in a shared_ptr because the new lambda must capture it before
    // setWindowProc returns it; the assignment below fills the same object the lambda holds.
    auto old = std::make_shared<WindowProc>();
    // Makes the hook act on the first left press only; any later message goes straight to the old
    // procedure.
    auto pressed = std::make_shared<bool>(false);
    *old = setWindowProc(
        window, [old, pressed, release](WindowHandle h, MessageId m, WParam wp, LParam lp) {
            if (m == kMsgLButtonDown && !*pressed) {
                *pressed = true;
                // When the script cannot start, the press is consumed and no caption press is
                // sent.
                if (test::startDetached(release) < 0) return LResult{0};
                // Turns the client press into a caption press at the same point in screen
                // coordinates, which the window takes as the start of a move.
                return sendMessage(h, kMsgNcLButtonDown, static_cast<WParam>(kHitCaption),
                                   packPoint(clientToScreen(h, unpackPoint(lp))));
            }
            return callWindowProc(*old, h, m, wp, lp);
        });
    // Only the move to `from` and the press happen here; the result is whether xdotool ran, and
    // the rest of the drag comes from the detached script.
    return runTool({"xdotool", "mousemove", s(from.x), s(from.y), "mousedown", "1"}).exitCode == 0;
}

// A window that records its messages and paints its back buffer.
class RecordingWindow {
  public:
    // Creates a popup that takes double clicks, records each message, and on each paint presents
    // its back buffer for the rectangle packed into lp. It waits for the first paint and then
    // clears entries, so tests start with nothing recorded.
    RecordingWindow(Rect rect, std::uint32_t colour, std::uint32_t exStyle = 0)
        : surface_(rect.width, rect.height) {
        surface_.fill(colour);
        WindowOptions options;
        options.title = "test";
        options.x = rect.x;
        options.y = rect.y;
        options.width = rect.width;
        options.height = rect.height;
        options.style = kStylePopup | kStyleDoubleClicks;
        options.exStyle = exStyle;
        // The procedure captures this, so the object must stay where it is; the copy operations
        // are deleted, and no move is declared either.
        options.proc = [this](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
            entries.push_back({m, wp, lp});
            if (m == kMsgPaint) {
                ++paints;
                presentSurface(w, surface_, unpackRect(lp));
            }
            return defWindowProc(w, m, wp, lp);
        };
        window = createWindow(options);
        showWindow(window, ShowCommand::show);
        // Without this wait, a late first paint could turn up among a test's recorded messages.
        pumpUntil([this] { return paints > 0; });
        entries.clear();
    }
    ~RecordingWindow() { destroyWindow(window); }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    // The recorded messages of the given kinds, in order.
    [[nodiscard]] std::vector<Entry> only(std::initializer_list<MessageId> kinds) const {
        // Keeps the entries whose kind is listed, in arrival order; an empty list gives an empty
        // result.
        std::vector<Entry> out;
        for (const auto& e : entries) {
            if (std::find(kinds.begin(), kinds.end(), e.msg) != kinds.end()) out.push_back(e);
        }
        return out;
    }
    bool waitFor(MessageId msg, std::size_t count = 1) {
        // Pumps messages until at least `count` messages of this kind are recorded, and returns
        // pumpUntil's result.
        return pumpUntil([&] {
            return static_cast<std::size_t>(
                       std::count_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return e.msg == msg; })) >= count;
        });
    }

    Surface& surface() { return surface_; }

    WindowHandle window;
    // Appended to by the window procedure, and cleared by tests before each step they check.
    std::vector<Entry> entries;
    // Counts every paint since creation and is never reset, unlike entries.
    int paints = 0;

  private:
    Surface surface_;
};

// Opaque ARGB fills; screenshots give back only the low 24 bits, so checks use 0xFF0000 and the
// like.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

TEST(WindowMouse, ButtonsWheelAndDragArriveInClientCoordinates) {
    RecordingWindow w({100, 100, 300, 200}, kRed);
    struct Case {
        const char* name;
        std::vector<std::string> actions;
        std::vector<MessageId> kinds;
        std::vector<std::tuple<MessageId, WParam, Point>> expected;
    };
    // Actions are in screen coordinates and the window sits at (100,100), so a click at (150,160)
    // must arrive at client (50,60). A double click arrives as down, up, double-click, up.
    const std::vector<Case> cases = {
        {"left click",
         {"mousemove", "150", "160", "click", "1"},
         {kMsgLButtonDown, kMsgLButtonUp},
         {{kMsgLButtonDown, kMkLButton, {50, 60}}, {kMsgLButtonUp, 0, {50, 60}}}},
        {"double click",
         {"mousemove", "170", "120", "click", "--repeat", "2", "--delay", "80", "1"},
         {kMsgLButtonDown, kMsgLButtonUp, kMsgLButtonDblClk},
         {{kMsgLButtonDown, kMkLButton, {70, 20}},
          {kMsgLButtonUp, 0, {70, 20}},
          {kMsgLButtonDblClk, kMkLButton, {70, 20}},
          {kMsgLButtonUp, 0, {70, 20}}}},
        {"right click",
         {"mousemove", "390", "290", "click", "3"},
         {kMsgRButtonDown, kMsgRButtonUp},
         {{kMsgRButtonDown, kMkRButton, {290, 190}}, {kMsgRButtonUp, 0, {290, 190}}}},
        {"drag",
         {"mousemove", "110", "110", "mousedown", "1", "mousemove", "200", "190", "mouseup", "1"},
         {kMsgLButtonDown, kMsgMouseMove, kMsgLButtonUp},
         {{kMsgLButtonDown, kMkLButton, {10, 10}},
          {kMsgMouseMove, kMkLButton, {100, 90}},
          {kMsgLButtonUp, 0, {100, 90}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pumpFor(600ms);  // apart from the previous case, so no click pairs up across cases
        w.entries.clear();
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), c.actions.begin(), c.actions.end());
        ASSERT_EQ(runTool(argv).exitCode, 0);
        // Waits for the final button release: two for the four-message double click, one for the
        // others.
        ASSERT_TRUE(pumpUntil([&] {
            return w.only(std::initializer_list<MessageId>{kMsgLButtonUp, kMsgRButtonUp}).size() >=
                   (c.expected.size() == 4 ? 2u : 1u);
        }));
        // A short extra pump lets any stray message arrive before the comparison.
        pumpFor(50ms);
        const auto got = w.only({kMsgLButtonDown, kMsgLButtonUp, kMsgLButtonDblClk, kMsgRButtonDown,
                                 kMsgRButtonUp, kMsgMouseMove});
        // Keeps only this case's kinds, decoded into message, flags and client point.
        std::vector<std::tuple<MessageId, WParam, Point>> seen;
        for (const auto& e : got) {
            if (std::find(c.kinds.begin(), c.kinds.end(), e.msg) == c.kinds.end()) continue;
            seen.emplace_back(e.msg, e.w, unpackPoint(e.l));
        }
        // A drag reports every motion; the last one before the release is where it ended.
        if (std::string(c.name) == "drag") {
            std::vector<std::tuple<MessageId, WParam, Point>> trimmed;
            // A move is kept only when a left release follows it directly.
            for (std::size_t i = 0; i < seen.size(); ++i) {
                const bool move = std::get<0>(seen[i]) == kMsgMouseMove;
                const bool lastMove =
                    move && i + 1 < seen.size() && std::get<0>(seen[i + 1]) == kMsgLButtonUp;
                if (!move || lastMove) trimmed.push_back(seen[i]);
            }
            seen = trimmed;
        }
        EXPECT_EQ(seen, c.expected);
    }

    w.entries.clear();
    // X reports the wheel as buttons 4 and 5, so one notch up and one down must arrive as +120 and
    // -120.
    ASSERT_EQ(runTool({"xdotool", "mousemove", "160", "170", "click", "4", "click", "5"}).exitCode,
              0);
    ASSERT_TRUE(w.waitFor(kMsgMouseWheel, 2));
    const auto wheel = w.only({kMsgMouseWheel});
    EXPECT_EQ(wheelDelta(wheel[0].w), 120);
    EXPECT_EQ(wheelDelta(wheel[1].w), -120);
    EXPECT_EQ(unpackPoint(wheel[0].l), (Point{160, 170}));  // wheel positions are on the screen

    // Leaving the window tells it so.
    w.entries.clear();
    // (600,600) is outside the 300 by 200 window at (100,100).
    ASSERT_EQ(runTool({"xdotool", "mousemove", "600", "600"}).exitCode, 0);
    EXPECT_TRUE(w.waitFor(kMsgMouseLeave));
}

TEST(WindowMouse, CaptureKeepsTheMouseUntilReleased) {
    RecordingWindow w({100, 100, 200, 100}, kRed);
    ASSERT_EQ(runTool({"xdotool", "mousemove", "150", "150"}).exitCode, 0);
    pumpFor(100ms);
    // With capture set, the window goes on receiving moves outside its area: (500,400) arrives as
    // client (400,300), and no leave message comes.
    setCapture(w.window);
    EXPECT_EQ(captureWindow(), w.window);
    w.entries.clear();
    ASSERT_EQ(runTool({"xdotool", "mousemove", "500", "400"}).exitCode, 0);
    ASSERT_TRUE(w.waitFor(kMsgMouseMove));
    pumpFor(50ms);
    EXPECT_TRUE(w.only({kMsgMouseLeave}).empty());
    EXPECT_EQ(unpackPoint(w.only({kMsgMouseMove}).back().l), (Point{400, 300}));
    // Releasing capture with the pointer outside must bring the leave message that capture held
    // back.
    EXPECT_TRUE(releaseCapture());
    EXPECT_TRUE(w.waitFor(kMsgMouseLeave));
    EXPECT_FALSE(captureWindow());
}

TEST(WindowMouse, ACaptionPressMovesTheWindowWithThePointer) {
    // No window manager: the layer moves the window itself, also when one ran before and left
    // its mark on the root window.
    ASSERT_TRUE(server().startWindowManager());
    // The window manager was started and stopped before the window exists, so the drag below runs
    // unmanaged.
    server().stopWindowManager();
    RecordingWindow w({100, 100, 200, 100}, kRed);
    // A press 50 and 20 into the window, dragged by (100,50), must bring the window from (100,100)
    // to (200,150).
    ASSERT_TRUE(dragByCaption(w.window, {150, 120}, {250, 170}));
    EXPECT_TRUE(pumpUntil([&] {
        return windowRect(w.window) == Rect{200, 150, 200, 100};
    })) << windowRect(w.window).x
        << "," << windowRect(w.window).y;
}

// Puts characters on free keys of the server's keymap. xdotool types a character missing from
// the keymap by binding it for a moment, which races the window's own look-up of the key.
bool bindCharacters(std::initializer_list<char32_t> characters) {
    // Uses a connection of its own and syncs it before closing, so the server holds the new
    // mapping when the function returns.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    int low = 0;
    int high = 0;
    XDisplayKeycodes(d, &low, &high);
    int perKey = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perKey);
    auto next = characters.begin();
    // Walks keycodes from the highest down, skipping any key that has a symbol in some column, and
    // binds one character to each free key until all are placed.
    for (int key = high; key >= low && next != characters.end() && map; --key) {
        const KeySym* row = map + static_cast<std::ptrdiff_t>(key - low) * perKey;
        if (std::any_of(row, row + perKey, [](KeySym k) { return k != NoSymbol; })) continue;
        // An X Unicode keysym is the code point plus 0x01000000.
        KeySym symbol = 0x01000000 | static_cast<KeySym>(*next++);
        XChangeKeyboardMapping(d, key, 1, &symbol, 1);
    }
    if (map) XFree(map);
    XSync(d, False);
    XCloseDisplay(d);
    // True only when every character found a free key; a failed mapping fetch leaves a non-empty
    // list unplaced.
    return next == characters.end();
}

TEST(WindowKeyboard, KeysCharactersAndSystemKeys) {
    // The two characters must be on the keymap before xdotool types them, as the comment above
    // bindCharacters explains.
    ASSERT_TRUE(bindCharacters({U'中', U'文'}));
    RecordingWindow w({100, 100, 200, 100}, kRed);
    ASSERT_TRUE(setForegroundWindow(w.window));
    pumpFor(100ms);
    struct Case {
        std::vector<std::string> actions;
        std::vector<std::pair<MessageId, WParam>> expected;
    };
    // Typing "aB" brings A's key-down and "a", then Shift, B's key-down and "B". Alt combinations
    // arrive as system keys and system characters, Delete produces no character, and ctrl+c brings
    // character 3.
    const std::vector<Case> cases = {
        {{"type", "aB"},
         {{kMsgKeyDown, 'A'},
          {kMsgChar, 'a'},
          {kMsgKeyDown, kVkShift},
          {kMsgKeyDown, 'B'},
          {kMsgChar, 'B'}}},
        {{"type", "中文"}, {{kMsgChar, 0x4E2D}, {kMsgChar, 0x6587}}},
        {{"key", "alt+f"}, {{kMsgSysKeyDown, kVkMenu}, {kMsgSysKeyDown, 'F'}, {kMsgSysChar, 'f'}}},
        {{"key", "Tab"}, {{kMsgKeyDown, kVkTab}, {kMsgChar, '\t'}}},
        {{"key", "Return"}, {{kMsgKeyDown, kVkReturn}, {kMsgChar, '\r'}}},
        {{"key", "Delete"}, {{kMsgKeyDown, kVkDelete}}},
        {{"key", "ctrl+c"}, {{kMsgKeyDown, kVkControl}, {kMsgKeyDown, 'C'}, {kMsgChar, 3}}},
    };
    for (const auto& c : cases) {
        // Traces each case by its last action word.
        SCOPED_TRACE(c.actions.back());
        w.entries.clear();
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), c.actions.begin(), c.actions.end());
        ASSERT_EQ(runTool(argv).exitCode, 0);
        const auto seen = [&] {
            std::vector<std::pair<MessageId, WParam>> out;
            for (const auto& e : w.only({kMsgKeyDown, kMsgChar, kMsgSysKeyDown, kMsgSysChar})) {
                // Typed Chinese travels as packet keys; only its characters matter here.
                if (e.msg == kMsgKeyDown && e.w == 0xE7) continue;
                out.emplace_back(e.msg, e.w);
            }
            return out;
        };
        // Waits for the whole series (a busy machine may deliver it late), then a little
        // longer so that anything extra would show.
        pumpUntil([&] { return seen().size() >= c.expected.size(); }, 3s);
        pumpFor(50ms);
        EXPECT_EQ(seen(), c.expected);
        // Each case must also see a key release, so no key is still held when the next case
        // starts.
        EXPECT_TRUE(pumpUntil([&] { return !w.only({kMsgKeyUp, kMsgSysKeyUp}).empty(); }, 3s));
    }
}

TEST(WindowPresent, BackBufferReachesTheScreenByRectangle) {
    RecordingWindow w({200, 150, 300, 200}, kRed);
    w.surface().fill(kGreen);
    // Only the button-sized rectangle goes out: the rest of the window stays red.
    ASSERT_TRUE(presentSurface(w.window, w.surface(), Rect{10, 20, 130, 44}));
    Screenshot shot;
    ASSERT_TRUE(shot.grab());
    EXPECT_EQ(shot.pixel(200 + 10, 150 + 20), 0x00FF00u);
    EXPECT_EQ(shot.pixel(200 + 139, 150 + 63), 0x00FF00u);
    EXPECT_EQ(shot.pixel(200 + 140, 150 + 63), 0xFF0000u);
    EXPECT_EQ(shot.pixel(200 + 9, 150 + 20), 0xFF0000u);
    EXPECT_EQ(shot.pixel(200 + 299, 150 + 199), 0xFF0000u);
}

TEST(WindowPresent, LayeredWindowsPresentWholeWithAlpha) {
    // A layered window: presenting a 5 by 5 rectangle must still send the whole buffer.
    RecordingWindow w({600, 150, 100, 80}, 0xFF0000FF, kExLayered);
    ASSERT_TRUE(isWindow(w.window));
    ASSERT_TRUE(setWindowText(w.window, "layered-window"));
    w.surface().fill(0x80008000);  // half-transparent green, premultiplied
    EXPECT_TRUE(presentSurface(w.window, w.surface(), Rect{0, 0, 5, 5}));
    // xdotool prints matching window ids one per line; the first one is grabbed.
    const auto found = runTool({"xdotool", "search", "--name", "^layered-window$"});
    ASSERT_EQ(found.exitCode, 0);
    // The window's own pixels (the server composites 32-bit windows on its own schedule).
    Screenshot shot;
    ASSERT_TRUE(shot.grab(found.output.substr(0, found.output.find('\n'))));
    EXPECT_EQ(shot.pixel(50, 40), 0x80008000u);  // the whole buffer went out, alpha included
    EXPECT_EQ(shot.pixel(0, 0), 0x80008000u);
}

TEST(WindowPresent, TheScreenShowsTheBackBufferPixelForPixel) {
    RecordingWindow w({300, 200, 240, 120}, 0xFF202020);
    {
        // Opaque throughout, so the screen must hold exactly these values.
        Painter p(w.surface());
        p.fillGradient({0, 0, 240, 120}, colourFromArgb(255, 250, 240, 200),
                       colourFromArgb(255, 40, 90, 160), GradientDirection::forwardDiagonal);
        p.fillRoundRect({10, 10, 100, 50}, 8, colourFromArgb(160, 255, 255, 255));
        TextLayout("关键词 Wj", Font{"微软雅黑", 20})
            .draw(p, {20, 60}, colourFromArgb(255, 20, 20, 20));
    }
    ASSERT_TRUE(presentSurface(w.window, w.surface()));
    Screenshot shot;
    ASSERT_TRUE(shot.grab());
    int differing = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 240; ++x) {
            // The screen has no alpha, so the surface value is masked to its low 24 bits before
            // comparing.
            if (shot.pixel(300 + x, 200 + y) != (w.surface().pixel(x, y) & 0xFFFFFFu)) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(WindowErrors, AWindowDestroyedByAnotherClientFailsWithoutEndingTheProgram) {
    RecordingWindow w({100, 100, 120, 80}, kRed);
    ASSERT_TRUE(setWindowText(w.window, "doomed-window"));
    // The X window id comes from xdotool's search by title, so another connection can destroy it
    // behind the layer.
    const auto found = runTool({"xdotool", "search", "--name", "^doomed-window$"});
    ASSERT_EQ(found.exitCode, 0);
    // stoul reads the leading id and stops at the newline.
    const auto xid = static_cast<::Window>(std::stoul(found.output));
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, xid);
    XSync(other, False);
    XCloseDisplay(other);
    pumpFor(50ms);

    // Each call meets an X error: the checked ones fail, none ends the process.
    EXPECT_FALSE(presentSurface(w.window, w.surface()));
    EXPECT_FALSE(setForegroundWindow(w.window));
    EXPECT_TRUE(moveWindow(w.window, {110, 110, 120, 80}));  // unchecked: sent and forgotten
    setWindowRegion(w.window, RoundRegion{{0, 0, 120, 80}, 10, 10});
    invalidateRect(w.window);
    pumpFor(50ms);
    // The layer's own handle can still be destroyed, and afterwards isWindow reports false.
    EXPECT_TRUE(destroyWindow(w.window));
    EXPECT_FALSE(isWindow(w.window));

    // The connection still works.
    RecordingWindow next({100, 100, 120, 80}, kGreen);
    // The new window is painted in its constructor, which shows that the connection survived the
    // errors.
    EXPECT_GT(next.paints, 0);
}

TEST(WindowPaint, AWindowPaintedAheadOfTimeDoesNotHoldUpTheOthers) {
    RecordingWindow a({100, 100, 50, 50}, kRed);
    RecordingWindow b({200, 100, 50, 50}, kBlue);
    pumpFor(50ms);
    const int aPaints = a.paints;
    const int bPaints = b.paints;
    // a is painted at once by updateWindow, so the paint it had queued finds nothing left and must
    // not count again.
    invalidateRect(a.window, Rect{0, 0, 10, 10});
    ASSERT_TRUE(updateWindow(a.window));  // its queued paint is now stale
    EXPECT_EQ(a.paints, aPaints + 1);
    // The two rectangles on b must merge into one paint, so a single paint message is expected.
    invalidateRect(b.window, Rect{5, 5, 10, 10});
    invalidateRect(b.window, Rect{20, 20, 10, 10});
    ASSERT_TRUE(pumpUntil([&] { return b.paints > bPaints; }, 1s));
    const auto paints = b.only({kMsgPaint});
    // The union of (5,5,10,10) and (20,20,10,10) runs from (5,5) to (30,30), which is 25 by 25.
    EXPECT_EQ(unpackRect(paints.back().l), (Rect{5, 5, 25, 25}));  // one paint of the union
    // After another pause each window has painted exactly once more.
    pumpFor(50ms);
    EXPECT_EQ(a.paints, aPaints + 1);
    EXPECT_EQ(b.paints, bPaints + 1);
}

TEST(WindowRegion, RoundedCornersCutTheWindow) {
    RecordingWindow w({400, 300, 200, 120}, kBlue);
    // The region reads back exactly as set; corner curves of 40 by 40 put (2,2) outside while
    // (20,20) and the edge midpoints stay inside.
    ASSERT_TRUE(setWindowRegion(w.window, RoundRegion{{0, 0, 200, 120}, 40, 40}));
    EXPECT_EQ(windowRegion(w.window), (RoundRegion{{0, 0, 200, 120}, 40, 40}));
    pumpFor(100ms);
    Screenshot shot;
    ASSERT_TRUE(shot.grab());
    const struct {
        int x;
        int y;
        bool inside;
    } points[] = {{0, 0, false},   {2, 2, false},     {199, 0, false},
                  {0, 119, false}, {199, 119, false}, {100, 0, true},
                  {0, 60, true},   {20, 20, true},    {180, 100, true}};
    for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(shot.pixel(400 + p.x, 300 + p.y) == 0x0000FFu, p.inside);
    }
    // nullopt removes the region; after a repaint, the corner pixel shows the window's blue again.
    ASSERT_TRUE(setWindowRegion(w.window, std::nullopt));
    invalidateRect(w.window);
    pumpFor(100ms);
    ASSERT_TRUE(shot.grab());
    EXPECT_EQ(shot.pixel(400, 300), 0x0000FFu);
}

TEST(WindowClipboard, RoundTripWithAnotherProgram) {
    const std::string ours = "剪贴板 text ✓";
    ASSERT_TRUE(setClipboardText(ours));
    const auto read = runTool({"xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(read.exitCode, 0);
    // xclip prints the selection as received, so the UTF-8 bytes must match exactly.
    EXPECT_EQ(read.output, ours);
    EXPECT_EQ(clipboardText(), ours);

    // xclip takes the selection (and serves one request from the background).
    ASSERT_EQ(runTool({"xclip", "-i", "-selection", "clipboard", "-loops", "1"}, 10s, "外部 words")
                  .exitCode,
              0);
    // xclip takes the selection from its background child, a moment after the command ends.
    EXPECT_TRUE(pumpUntil([] { return clipboardText() == "外部 words"; }));

    // Bytes that are not UTF-8 come back repaired.
    ASSERT_EQ(
        runTool({"xclip", "-i", "-selection", "clipboard", "-loops", "1"}, 10s, "ok\377\300end")
            .exitCode,
        0);
    // \377 and \300 are octal for the bytes FF and C0, neither of which can stand alone in UTF-8,
    // so each comes back as U+FFFD.
    EXPECT_TRUE(pumpUntil([] { return clipboardText() == "ok\uFFFD\uFFFDend"; }, 3s));
}

// 1 MiB is several times what one X request carries: both ways go in pieces (INCR).
TEST(WindowClipboard, LargeTextsTravelInPiecesBothWays) {
    std::string big;
    // Lines are appended until the text reaches at least 1 MiB (1 << 20 bytes).
    for (int line = 0; big.size() < (1u << 20); ++line) {
        big += "第" + std::to_string(line) + "行 related words 相关搜索\n";
    }
    ASSERT_TRUE(setClipboardText(big));
    const auto read = runTool({"xclip", "-o", "-selection", "clipboard"}, 30s);
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.output.size(), big.size());
    EXPECT_TRUE(read.output == big);

    // The file name carries the process id.
    const std::string file = "/tmp/qm_clipboard_" + std::to_string(::getpid());
    {
        std::ofstream out(file, std::ios::binary);
        // xclip goes in pieces above about 1 MiB (a quarter of the extended request size).
        out << big << big << "end";
    }
    ASSERT_EQ(runTool({"xclip", "-i", "-selection", "clipboard", "-loops", "1", file}).exitCode, 0);
    std::string got;
    // Waits until the clipboard holds text other than our own copy, meaning xclip's selection has
    // been read.
    EXPECT_TRUE(pumpUntil([&] {
        got = clipboardText();
        return !got.empty() && got != big;
    }));
    std::remove(file.c_str());
    // Two copies plus the three bytes of "end".
    EXPECT_EQ(got.size(), 2 * big.size() + 3);
    EXPECT_TRUE(got == big + big + "end");
}

TEST(WindowClipboard, OwnerIsKnownWithoutAskingIt) {
    ASSERT_TRUE(setClipboardText("ours"));
    // Right after we set the text, the clipboard has an owner.
    EXPECT_TRUE(clipboardHasOwner());
    // xclip serves one request and ends, and with it its ownership.
    ASSERT_EQ(
        runTool({"xclip", "-i", "-selection", "clipboard", "-loops", "1"}, 10s, "theirs").exitCode,
        0);
    EXPECT_TRUE(pumpUntil([] { return clipboardText() == "theirs"; }));
    // When xclip exits after its single request, the clipboard has no owner, and a read given 200
    // ms returns empty.
    EXPECT_TRUE(pumpUntil([] { return !clipboardHasOwner(); }));
    EXPECT_TRUE(clipboardText(200ms).empty());
}

// A small clipboard manager on its own connection: it owns CLIPBOARD_MANAGER, and when a
// program asks it to SAVE_TARGETS it copies the clipboard's text, takes the clipboard over and
// serves the text from then on.
class TestClipboardManager {
  public:
    // The thread starts in the constructor and runs until the destructor sets stop_ and joins.
    // thread_ is declared after the atomics, so they are initialised before run reads them.
    TestClipboardManager() : thread_([this] { run(); }) {}
    ~TestClipboardManager() {
        stop_ = true;
        thread_.join();
    }
    bool waitReady() {
        return pumpUntil([&] { return ready_.load(); });
    }
    [[nodiscard]] int saveRequests() const { return saveRequests_; }

  private:
    // Takes CLIPBOARD_MANAGER and polls every 10 ms. A SAVE_TARGETS request makes it ask for the
    // clipboard as UTF8_STRING into TEST_KEPT. When that arrives, it keeps the text, takes
    // CLIPBOARD and answers the saved request, then serves UTF8_STRING requests for CLIPBOARD from
    // the kept text.
    void run() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
        const Atom saveTargets = XInternAtom(d, "SAVE_TARGETS", False);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        const Atom kept = XInternAtom(d, "TEST_KEPT", False);
        XSetSelectionOwner(d, manager, w, CurrentTime);
        XSync(d, False);
        // Set only after XSync, so the ownership has reached the server before waitReady returns.
        ready_ = true;
        std::string text;
        XSelectionRequestEvent saving{};
        while (!stop_) {
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == SelectionRequest && e.xselectionrequest.selection == manager &&
                    e.xselectionrequest.target == saveTargets) {
                    ++saveRequests_;
                    // The request is kept so that it can be answered once the copied text has
                    // arrived.
                    saving = e.xselectionrequest;
                    XConvertSelection(d, clipboard, utf8, kept, w, CurrentTime);
                } else if (e.type == SelectionNotify && e.xselection.property == kept) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    // Reads up to 1 << 20 32-bit units and deletes the property once it is read.
                    XGetWindowProperty(d, w, kept, 0, 1 << 20, True, AnyPropertyType, &type,
                                       &format, &count, &after, &data);
                    if (data) {
                        text.assign(reinterpret_cast<char*>(data), count);
                        XFree(data);
                    }
                    XSetSelectionOwner(d, clipboard, w, CurrentTime);
                    XEvent done{};
                    done.xselection.type = SelectionNotify;
                    done.xselection.requestor = saving.requestor;
                    done.xselection.selection = manager;
                    done.xselection.target = saveTargets;
                    done.xselection.property = saving.property;
                    done.xselection.time = saving.time;
                    // Replying with the request's own property tells the requester that the save
                    // succeeded.
                    XSendEvent(d, saving.requestor, False, NoEventMask, &done);
                } else if (e.type == SelectionRequest &&
                           e.xselectionrequest.selection == clipboard) {
                    const XSelectionRequestEvent& r = e.xselectionrequest;
                    XEvent reply{};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = r.requestor;
                    reply.xselection.selection = r.selection;
                    reply.xselection.target = r.target;
                    reply.xselection.time = r.time;
                    // Any other target gets a reply with property 0, which is None in X, and so is
                    // refused.
                    if (r.target == utf8) {
                        XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
                        reply.xselection.property = r.property;
                    }
                    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                }
            }
            // Sends out queued replies before the sleep, since this loop flushes nowhere else.
            XFlush(d);
            std::this_thread::sleep_for(10ms);
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::atomic<int> saveRequests_{0};
    std::thread thread_;
};

// The text copied in a window outlives the program when a clipboard manager runs: the
// program's thread hands it over as it closes its display.
TEST(WindowClipboard, AClipboardManagerKeepsTheTextAfterTheProgramEnds) {
    // Without a manager nothing waits.
    std::thread([] {
        // Runs on its own thread so that closing the display ends only that thread's connection,
        // as a program's exit would.
        ASSERT_TRUE(setClipboardText("无人保管"));
        const auto start = std::chrono::steady_clock::now();
        // With no clipboard manager, the hand-over fails at once, in under 200 ms.
        EXPECT_FALSE(handClipboardToManager());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
        closeThreadDisplay();
    }).join();
    // Once that connection is closed the clipboard has no owner, so the read comes back empty.
    EXPECT_TRUE(clipboardText(300ms).empty());

    TestClipboardManager manager;
    ASSERT_TRUE(manager.waitReady());
    std::thread([] {
        // Closing this thread's display hands the text to the manager, which must count one save
        // request and then serve the text.
        ASSERT_TRUE(setClipboardText("保留的关键词"));
        closeThreadDisplay();
    }).join();
    EXPECT_EQ(manager.saveRequests(), 1);
    EXPECT_EQ(clipboardText(2s), "保留的关键词");
}

TEST(WindowState, TextPropertiesTimersAndGeometry) {
    RecordingWindow w({50, 60, 240, 120}, kRed);
    EXPECT_TRUE(setWindowText(w.window, "Quillmoor 关键词"));
    EXPECT_EQ(windowText(w.window), "Quillmoor 关键词");
    const auto name = runTool({"xdotool", "search", "--name", "关键词"});
    EXPECT_EQ(name.exitCode, 0);
    EXPECT_EQ(windowRect(w.window), (Rect{50, 60, 240, 120}));
    EXPECT_EQ(clientRect(w.window), (Rect{0, 0, 240, 120}));
    EXPECT_EQ(clientToScreen(w.window, {5, 6}), (Point{55, 66}));
    EXPECT_EQ(screenToClient(w.window, {55, 66}), (Point{5, 6}));
    EXPECT_EQ(workArea(), (Rect{0, 0, 1280, 800}));  // no window manager yet

    // Moving and resizing must bring a size message with the restored flag and the new client size
    // of 300 by 150.
    ASSERT_TRUE(moveWindow(w.window, {70, 80, 300, 150}));
    ASSERT_TRUE(w.waitFor(kMsgSize));
    const auto size = w.only({kMsgSize}).back();
    EXPECT_EQ(size.w, kSizeRestored);
    EXPECT_EQ(size.l, packSize(300, 150));
    EXPECT_EQ(windowRect(w.window), (Rect{70, 80, 300, 150}));

    // setTimer returns the id it was given, and a 10 ms timer must fire at least twice before it
    // is killed.
    ASSERT_EQ(setTimer(w.window, 5, 10ms), 5u);
    EXPECT_TRUE(w.waitFor(kMsgTimer, 2));
    EXPECT_TRUE(killTimer(w.window, 5));

    EXPECT_TRUE(isWindowVisible(w.window));
    showWindow(w.window, ShowCommand::hide);
    EXPECT_FALSE(isWindowVisible(w.window));
}

// What window managers and tools read to name a window's program and to end it when it hangs;
// xdotool finds the window by its process.
TEST(WindowState, ProcessMachineAndClassAreOnEveryWindow) {
    // The X window id from the layer, used to read its properties with xprop.
    RecordingWindow w({50, 60, 240, 120}, kRed);
    const std::string id = std::to_string(displayWindowId(w.window));
    const auto props =
        runTool({"xprop", "-id", id, "_NET_WM_PID", "WM_CLIENT_MACHINE", "WM_CLASS"});
    ASSERT_EQ(props.exitCode, 0);
    EXPECT_NE(props.output.find("_NET_WM_PID(CARDINAL) = " + std::to_string(::getpid())),
              std::string::npos)
        << props.output;
    // The buffer is zeroed and one byte is held back, so the host name stays terminated even if it
    // is cut short.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_NE(props.output.find("WM_CLIENT_MACHINE(STRING) = \"" + std::string(host) + "\""),
              std::string::npos)
        << props.output;
    EXPECT_NE(props.output.find("\"quillmoor\", \"Quillmoor\""), std::string::npos) << props.output;
    const auto found = runTool({"xdotool", "search", "--pid", std::to_string(::getpid())});
    EXPECT_NE(found.output.find(id), std::string::npos) << found.output;
}

// A settings manager (xsettingsd) decides how far apart in time and space two presses still
// make a double click; without one the usual 500 ms and 4 pixels hold.
TEST(WindowMouse, DoubleClicksFollowTheDesktopsSettings) {
    // Before any settings manager runs, the defaults hold.
    EXPECT_EQ(doubleClickTime(), 500ms);
    EXPECT_EQ(doubleClickDistance(), 4);
    RecordingWindow w({100, 100, 300, 200}, kRed);
    struct Case {
        int time;
        int distance;
        const char* gap;  // between the two clicks, seconds
        int apart;        // pixels between them
        bool isDouble;
    };
    // Case one: a 0.8 s gap within 1500 ms is a double click. Case two: 0.35 s exceeds 150 ms, so
    // it is not. Case three: 12 pixels within 20 counts. Case four: 4 pixels beyond 2 does not.
    const Case cases[] = {
        {1500, 4, "0.8", 0, true},  // slower than the usual limit, within the desktop's
        {150, 4, "0.35", 0, false},
        // Long limits, so that a loaded machine slowing xdotool down cannot part the clicks.
        {1000, 20, "0.05", 12, true},
        {1200, 2, "0.05", 4, false},
    };
    // mkstemp fills the XXXXXX in place and creates the file; only its name is needed, so the
    // descriptor is closed at once.
    char config[] = "/tmp/qm-xsettings-XXXXXX";
    const int fd = ::mkstemp(config);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " ms, " + std::to_string(c.distance) + " px");
        std::ofstream(config) << "Net/DoubleClickTime " << c.time << "\nNet/DoubleClickDistance "
                              << c.distance << "\n";
        const pid_t settings = test::startProgram({"xsettingsd", "-c", config});
        ASSERT_GT(settings, 0);
        // Clicks only after the layer has taken up the new settings, so each case tests its own
        // values.
        ASSERT_TRUE(pumpUntil([&] {
            return doubleClickTime() == std::chrono::milliseconds(c.time) &&
                   doubleClickDistance() == c.distance;
        }));
        // Keeps this case's first click from pairing with anything earlier.
        pumpFor(600ms);
        w.entries.clear();
        const std::string second = std::to_string(150 + c.apart);
        ASSERT_EQ(runTool({"xdotool", "mousemove", "150", "150", "click", "1", "sleep", c.gap,
                           "mousemove", second, "150", "click", "1"})
                      .exitCode,
                  0);
        ASSERT_TRUE(pumpUntil([&] { return w.only({kMsgLButtonUp}).size() >= 2; }));
        EXPECT_EQ(w.only({kMsgLButtonDblClk}).size(), c.isDouble ? 1u : 0u);
        ::kill(settings, SIGTERM);
        ::waitpid(settings, nullptr, 0);
    }
    ::unlink(config);
    // After the last settings manager ends, the time falls back to the 500 ms default.
    EXPECT_TRUE(pumpUntil([] { return doubleClickTime() == 500ms; }));
}

TEST(WindowThreads, AWindowOnASecondThreadKeepsItsOwnLoop) {
    RecordingWindow mine({50, 400, 200, 100}, kRed);
    std::promise<WindowHandle> created;
    std::atomic<std::thread::id> clickedOn{};
    std::atomic<bool> clicked{false};
    std::atomic<bool> pumpInstalled{false};
    // Only the numeric id is captured; the other thread rebuilds a handle from it with
    // windowFromParam.
    const std::uint64_t mineId = mine.window.id;
    std::thread other([&] {
        WindowOptions options;
        options.x = 600;
        options.y = 400;
        options.width = 200;
        options.height = 100;
        options.proc = [&](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
            if (m == kMsgLButtonUp) {
                clickedOn = std::this_thread::get_id();
                clicked = true;
                // Posted back to the first thread: its procedure runs there.
                postMessage(windowFromParam(static_cast<LParam>(mineId)), kMsgUser + 1, 7, 0);
            }
            if (m == kMsgUser) {
                // Asks back to the first thread while that one waits for this answer.
                return static_cast<LResult>(windowRect(windowFromParam(lp)).width);
            }
            if (m == kMsgClose) postQuitMessage(0);
            return defWindowProc(w, m, wp, lp);
        };
        const WindowHandle window = createWindow(options);
        // Library waits on this thread now keep its window answering.
        pumpInstalled = hasThreadMessagePump();
        showWindow(window, ShowCommand::show);
        // Handed over only after the window is shown, so the main thread never sees a half-made
        // window.
        created.set_value(window);
        runMessageLoop();
        destroyWindow(window);
    });
    const WindowHandle theirs = created.get_future().get();
    EXPECT_FALSE(isOwnedByThisThread(theirs));
    // sendMessage waits for the other thread, whose procedure asks this thread for mine's width in
    // return. The answer of 200 needs this thread to serve requests while it waits.
    EXPECT_EQ(sendMessage(theirs, kMsgUser, 0, toParam(mine.window)), 200);
    // Window operations from this thread run on the owner's.
    EXPECT_EQ(windowRect(theirs), (Rect{600, 400, 200, 100}));
    pumpFor(100ms);
    ASSERT_EQ(runTool({"xdotool", "mousemove", "650", "450", "click", "1"}).exitCode, 0);
    EXPECT_TRUE(pumpUntil([&] { return clicked.load(); }));
    // The click was handled on the owning thread, not on this one.
    EXPECT_NE(clickedOn.load(), std::this_thread::get_id());
    ASSERT_TRUE(mine.waitFor(kMsgUser + 1));
    EXPECT_EQ(mine.only({kMsgUser + 1}).front().w, 7u);
    EXPECT_TRUE(pumpInstalled.load());
    // Close leads to postQuitMessage, which ends that thread's loop so it destroys its window and
    // returns.
    postMessage(theirs, kMsgClose, 0, 0);
    other.join();
    EXPECT_FALSE(isWindow(theirs));
}

TEST(WindowTooltip, ShowsNearTheCursorAfterRestingInTheTool) {
    RecordingWindow w({100, 100, 300, 200}, kRed);
    Tooltip tip(w.window);
    tip.setDelay(100ms);
    // The pointer rests at screen (170,170), which is client (70,70) and inside the tool
    // rectangle; the tip must appear at x 170, y 190, just below the pointer.
    tip.setTool({50, 50, 100, 40}, "提示 tooltip");
    WindowProc old;
    // Mouse moves, leaves and presses are relayed to the tooltip before the original procedure
    // runs.
    old = setWindowProc(w.window, [&](WindowHandle h, MessageId m, WParam wp, LParam lp) {
        if (m == kMsgMouseMove || m == kMsgMouseLeave || m == kMsgLButtonDown) {
            tip.relayMouse(m, lp);
        }
        return callWindowProc(old, h, m, wp, lp);
    });
    ASSERT_EQ(runTool({"xdotool", "mousemove", "170", "170"}).exitCode, 0);
    ASSERT_TRUE(pumpUntil([&] { return tip.visible(); }));
    const Rect r = windowRect(tip.window());
    EXPECT_EQ(r.x, 170);
    EXPECT_EQ(r.y, 190);
    EXPECT_GT(r.width, 20);
    EXPECT_GT(r.height, 10);
    // A grey frame around a pale face with dark text on it.
    pumpFor(100ms);
    Screenshot shot;
    ASSERT_TRUE(shot.grab());
    EXPECT_EQ(shot.pixel(r.x, r.y), 0x767676u);
    EXPECT_EQ(shot.pixel(r.x + 2, r.y + 2), 0xFFFFF0u);
    int ink = 0;
    for (int y = r.y + 2; y < r.bottom() - 2; ++y) {
        // Counts pixels whose blue byte is under 0x60 as dark text on the pale face.
        for (int x = r.x + 2; x < r.right() - 2; ++x) ink += (shot.pixel(x, y) & 0xFF) < 0x60;
    }
    EXPECT_GT(ink, 20);
    // (300,250) is client (200,150), outside the tool, so the tip must hide.
    ASSERT_EQ(runTool({"xdotool", "mousemove", "300", "250"}).exitCode, 0);
    EXPECT_TRUE(pumpUntil([&] { return !tip.visible(); }));
    // An empty text removes the tool: resting there shows nothing.
    tip.setTool({50, 50, 100, 40}, "");
    ASSERT_EQ(runTool({"xdotool", "mousemove", "175", "175"}).exitCode, 0);
    pumpFor(300ms);
    EXPECT_FALSE(tip.visible());
}

TEST(WindowDisplayDeathTest, ALostDisplayEndsTheProgramWithAClearMessage) {
    // The threadsafe style runs the statement in a re-run of the test binary, so the second server
    // and its loss touch only the child. Exit 3 means the server did not start and exit 4 means
    // the loop returned; neither matches the expected exit 1 with the message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::XvfbServer doomed;
            if (!doomed.start()) std::_Exit(3);
            // A thread of its own opens a connection to the doomed server.
            std::thread([&doomed] {
                WindowOptions options;
                showWindow(createWindow(options), ShowCommand::show);
                doomed.stop();
                Message m;
                while (getMessage(m)) dispatchMessage(m);
            }).join();
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(1), "connection to the X display was lost");
}

// Needs a window manager: stacking and activation are its business.
class WindowManaged : public ::testing::Test {
  protected:
    // The window manager runs for this suite only and is stopped afterwards, so the other tests
    // run unmanaged.
    static void SetUpTestSuite() { ASSERT_TRUE(server().startWindowManager()); }
    static void TearDownTestSuite() { server().stopWindowManager(); }
};

TEST_F(WindowManaged, TopMostStaysAboveAnActivatedWindow) {
    RecordingWindow top({100, 100, 200, 150}, kRed, kExTopMost);
    RecordingWindow normal({150, 150, 200, 150}, kBlue);
    // The manager focuses new windows itself; go through the top-most one first.
    ASSERT_TRUE(setForegroundWindow(top.window));
    ASSERT_TRUE(pumpUntil([&] { return activeWindow() == top.window; }));
    pumpFor(100ms);
    normal.entries.clear();
    top.entries.clear();
    ASSERT_TRUE(setForegroundWindow(normal.window));
    ASSERT_TRUE(normal.waitFor(kMsgActivate));
    // Activation reaches the normal window as active and the top-most one as inactive, and the
    // latter also loses focus.
    EXPECT_EQ(normal.only({kMsgActivate}).back().w, kActivateActive);
    EXPECT_TRUE(pumpUntil([&] { return activeWindow() == normal.window; }));
    ASSERT_TRUE(top.waitFor(kMsgActivate));
    EXPECT_EQ(top.only({kMsgActivate}).back().w, kActivateInactive);
    EXPECT_TRUE(top.waitFor(kMsgKillFocus));
    pumpFor(200ms);
    Screenshot shot;
    ASSERT_TRUE(shot.grab());
    EXPECT_EQ(shot.pixel(200, 200), 0xFF0000u);  // the overlap shows the top-most window

    // Swapping the top-most flag must put the blue window over the overlap at (200,200).
    ASSERT_TRUE(setTopMost(top.window, false));
    ASSERT_TRUE(setTopMost(normal.window, true));
    pumpFor(300ms);
    ASSERT_TRUE(shot.grab());
    EXPECT_EQ(shot.pixel(200, 200), 0x0000FFu);
}

TEST_F(WindowManaged, WindowsAppearWhereAskedOrCentredAndMoveByTheirCaption) {
    RecordingWindow placed({130, 90, 200, 100}, kRed);
    EXPECT_TRUE(pumpUntil([&] {
        return windowRect(placed.window) == Rect{130, 90, 200, 100};
    })) << windowRect(placed.window).x
        << "," << windowRect(placed.window).y;

    WindowOptions options;
    options.width = 300;
    options.height = 200;
    const WindowHandle centred = createWindow(options);
    showWindow(centred, ShowCommand::show);
    // A window with no position given is centred in the work area.
    const Rect area = workArea();
    const Rect expected{area.x + (area.width - 300) / 2, area.y + (area.height - 200) / 2, 300,
                        200};
    EXPECT_TRUE(pumpUntil([&] { return windowRect(centred) == expected; }))
        << windowRect(centred).x << "," << windowRect(centred).y;
    destroyWindow(centred);

    // The window manager moves it now; kMsgMove reports where it went.
    placed.entries.clear();
    // A press 50 and 20 into the window at (130,90), dragged by (100,50), must bring it to
    // (230,140), which kMsgMove then reports.
    ASSERT_TRUE(dragByCaption(placed.window, {180, 110}, {280, 160}));
    EXPECT_TRUE(pumpUntil([&] {
        return windowRect(placed.window) == Rect{230, 140, 200, 100};
    })) << windowRect(placed.window).x
        << "," << windowRect(placed.window).y;
    ASSERT_TRUE(placed.waitFor(kMsgMove));
    EXPECT_EQ(unpackPoint(placed.only({kMsgMove}).back().l), (Point{230, 140}));
}

TEST_F(WindowManaged, MaximiseMinimiseAndRestore) {
    RecordingWindow w({100, 100, 300, 200}, kRed);
    showWindow(w.window, ShowCommand::showMaximized);
    ASSERT_TRUE(pumpUntil([&] { return isMaximized(w.window); }));
    // A maximised window's client width equals the work area's; restoring gives back the asked
    // 300.
    ASSERT_TRUE(pumpUntil([&] { return clientRect(w.window).width == workArea().width; }));
    showWindow(w.window, ShowCommand::restore);
    ASSERT_TRUE(pumpUntil([&] { return clientRect(w.window).width == 300; }));
    EXPECT_FALSE(isMaximized(w.window));
    showWindow(w.window, ShowCommand::minimize);
    EXPECT_TRUE(pumpUntil([&] { return isMinimized(w.window); }));
    showWindow(w.window, ShowCommand::restore);
    EXPECT_TRUE(pumpUntil([&] { return !isMinimized(w.window); }));
}

}  // namespace
}  // namespace qm
