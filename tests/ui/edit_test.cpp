// UiEdit on a real X server: typing and keys through XTest, the clipboard against xclip,
// input-method text, the caret blink by injected timer ticks; state from describe().

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <thread>

#include "support/text_codec.h"
#include "tests/ui/kit_fixture.h"
#include "ui/edit.h"
#include "ui/panel.h"
#include "ui/popup_menu.h"
#include "ui/scroll_bar.h"

// Last: Xlib's macros (Status, None) would clash with the names above.
#include <X11/Xlib.h>

namespace qm {
namespace {

using namespace test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// A shown window with a host and one edit at (20, 20).
struct EditWindow {
    explicit EditWindow(const EditOptions& options = {}, std::string text = {}, int width = 300,
                        int height = 160) {
        KitWindowOptions o;
        o.title = "edit test";
        o.width = width + 40;
        o.height = height + 40;
        o.x = 100;
        o.y = 100;
        o.show = true;
        window = createKitWindow(o);
        EXPECT_TRUE(host.attach(window, {.captionFlags = 0}));
        EXPECT_TRUE(edit.create(window, 20, 20, static_cast<float>(width),
                                static_cast<float>(options.multiLine ? height : 24),
                                std::move(text), options));
        edit.setTag("edit");
        setForegroundWindow(window);
        settle();
    }
    ~EditWindow() { destroyWindow(window); }

    // Clicks into the edit (which takes the focus) at a point of its own.
    void clickAt(Point local) {
        moveTo(window, {20 + local.x, 20 + local.y});
        xdotool({"click", "1"});
        pumpUntil([&] { return edit.hasFocus(); });
        settle();
    }
    void focus() { clickAt({2, 2}); }

    JsonValue state() {
        doc = describeHost(host);
        return findByTag(doc, "edit");
    }
    int caret() { return static_cast<int>(state().findMember("caret").getInt()); }
    std::pair<int, int> selection() {
        JsonValue s = state();
        return {static_cast<int>(s.findMember("selectionStart").getInt()),
                static_cast<int>(s.findMember("selectionLength").getInt())};
    }
    std::string shownText() { return state().findMember("text").getString(); }

    // Keys through XTest, then waits until `done` holds.
    bool keys(const std::vector<std::string>& names, const std::function<bool()>& done) {
        std::vector<std::string> args{"key", "--delay", "15"};
        args.insert(args.end(), names.begin(), names.end());
        xdotool(args);
        return pumpUntil(done);
    }
    bool type(const std::string& text, const std::function<bool()>& done) {
        xdotool({"type", "--delay", "15", text});
        return pumpUntil(done);
    }

    WindowHandle window;
    UiHost host;
    UiEdit edit;
    JsonDocument doc;
};

TEST(EditTest, TypedTextAndEnterInSingleAndMultiLineEdits) {
#if defined(__SANITIZE_THREAD__)
    // Typing non-Latin text through XTest remaps the keyboard per character; under the race
    // detector's slowdown that races the server's keymap, not our threads. The default and
    // address-sanitizer builds run it.
    GTEST_SKIP() << "keyboard remapping is too slow under ThreadSanitizer";
#endif
    struct Case {
        bool multiLine;
        std::string expected;
    };
    for (const Case& c : {Case{false, "ab 中文"}, Case{true, "ab 中文\r\n"}}) {
        SCOPED_TRACE(c.multiLine);
        EditWindow w({.multiLine = c.multiLine});
        w.focus();
        EXPECT_TRUE(typeCharacters("ab 中文", [&] { return w.edit.text(); })) << w.edit.text();
        xdotool({"key", "Return"});
        // A single-line edit leaves Enter alone; wait as long as the other case needs.
        pumpUntil([&] { return w.edit.text() == c.expected; }, 2s);
        EXPECT_EQ(w.edit.text(), c.expected);
        EXPECT_EQ(w.shownText(), c.expected);
        EXPECT_EQ(w.caret(), static_cast<int>(TextCodec::utf8ToUtf16(c.expected).size()));
    }
}

// "a", thumbs up with a skin tone (two code points, four units), "e" with a combining acute
// accent, and a Chinese character: four characters, caret stops at 0, 1, 5, 7, 8.
TEST(EditTest, CaretAndDeletionMoveByWholeCharacters) {
    EditWindow w({}, "a\U0001F44D\U0001F3FDe\u0301中");
    w.focus();
    ASSERT_TRUE(w.keys({"Home"}, [&] { return w.caret() == 0; }));
    for (int stop : {1, 5, 7, 8}) {
        EXPECT_TRUE(w.keys({"Right"}, [&] { return w.caret() == stop; })) << stop;
    }
    EXPECT_TRUE(w.keys({"shift+Left", "shift+Left"}, [&] { return w.selection().second == 3; }));
    EXPECT_EQ(w.selection(), (std::pair{5, 3}));
    EXPECT_EQ(w.edit.selectedText(), "e\u0301中");
    // Left collapses to the selection's start; Backspace takes the whole emoji.
    EXPECT_TRUE(w.keys({"Left", "BackSpace"}, [&] { return w.edit.text() == "ae\u0301中"; }))
        << w.edit.text();
    EXPECT_EQ(w.caret(), 1);
    EXPECT_TRUE(w.keys({"Delete"}, [&] { return w.edit.text() == "a中"; }));
}

TEST(EditTest, UpAndDownKeepTheColumn) {
    EditWindow w({.multiLine = true}, "abcdef\r\nab\r\nabcdef");
    w.focus();
    w.edit.setCaretPosition(5);  // after "abcde"
    settle();
    struct Step {
        const char* key;
        int caret;
    };
    // Through the short middle line and back: the column comes back.
    for (const Step& s : {Step{"Down", 10}, Step{"Down", 17}, Step{"Up", 10}, Step{"Up", 5},
                          Step{"Up", 5}, Step{"End", 6}, Step{"ctrl+End", 18}, Step{"Home", 12}}) {
        EXPECT_TRUE(w.keys({s.key}, [&] { return w.caret() == s.caret; }))
            << s.key << " gave " << w.caret();
    }
}

TEST(EditTest, MouseSelectsByPressDragAndDoubleClick) {
    EditWindow w({}, "hello world 中文");
    w.focus();
    const Point h = w.edit.pointOfPosition(1);
    const Point w5 = w.edit.pointOfPosition(9);
    // Press inside "hello", drag into "world".
    moveTo(w.window, h);
    xdotool({"mousedown", "1"});
    moveTo(w.window, {w5.x, w5.y});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(pumpUntil([&] {
        return w.selection() == std::pair{1, 8};
    })) << w.selection().first
        << "+" << w.selection().second;
    // A double click takes the word.
    const Point inWorld = w.edit.pointOfPosition(8);
    moveTo(w.window, {inWorld.x + 2, inWorld.y});
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    EXPECT_TRUE(pumpUntil([&] { return w.edit.selectedText() == "world"; }))
        << w.edit.selectedText();
    // Shift+click extends from the anchor.
    const Point end = w.edit.pointOfPosition(14);
    moveTo(w.window, end);
    xdotool({"keydown", "shift", "click", "1", "keyup", "shift"});
    EXPECT_TRUE(pumpUntil([&] { return w.edit.selectedText() == "world 中文"; }))
        << w.edit.selectedText();
}

TEST(EditTest, InputModesFilterWhatIsTyped) {
    struct Case {
        int mode;
        std::string typed;
        std::string expected;
    };
    const Case cases[] = {
        {kEditInteger, "a1-", "1-"},
        {kEditDecimal, "1.2.3/x", "1.23/"},
        {kEditReadOnly, "abc", "seed"},
        {kEditAnyText, "x.y", "x.yseed"},  // the click put the caret first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EditWindow w({.inputMode = c.mode},
                     c.mode == kEditReadOnly || c.mode == kEditAnyText ? "seed" : "");
        w.focus();
        xdotool({"type", "--delay", "15", c.typed});
        pumpUntil([&] { return w.edit.text() == c.expected; }, 2s);
        EXPECT_EQ(w.edit.text(), c.expected);
    }
}

TEST(EditTest, PasswordModeShowsMaskAndRefusesCopy) {
    EditWindow w({.inputMode = kEditPassword}, "pa中😀");
    EXPECT_EQ(w.shownText(), "****");
    w.focus();
    ASSERT_TRUE(setClipboardText("before"));
    xdotool({"key", "ctrl+a", "ctrl+c"});
    pumpFor(200ms);
    EXPECT_EQ(w.selection().second, 0) << "Ctrl+A selects nothing in password mode";
    EXPECT_EQ(clipboardText(), "before");
    // Typing still works and the caret moves over the mask by the text's characters.
    EXPECT_TRUE(w.type("z", [&] { return w.edit.text() == "zpa中😀"; })) << w.edit.text();
    EXPECT_EQ(w.shownText(), "*****");
    EXPECT_TRUE(w.keys({"End", "Left", "Left"}, [&] { return w.caret() == 3; })) << w.caret();
}

TEST(EditTest, CopyAndPasteWithAnotherProgram) {
    EditWindow w({.multiLine = true}, "第一行\r\nsecond line");
    w.focus();
    ASSERT_TRUE(w.keys({"ctrl+a", "ctrl+c"}, [&] { return clipboardHasOwner(); }));
    pumpFor(100ms);
    const auto read = runTool({"xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(read.output, "第一行\nsecond line") << "the clipboard gets the desktop's line breaks";

    ASSERT_EQ(runTool({"xclip", "-i", "-selection", "clipboard"}, 10s, "外部\nwords").exitCode, 0);
    pumpUntil([] { return clipboardText() == "外部\nwords"; });
    // The whole text is selected: paste replaces it, with the edit's own line breaks.
    EXPECT_TRUE(w.keys({"ctrl+a", "ctrl+v"}, [&] { return w.edit.text() == "外部\r\nwords"; }))
        << w.edit.text();
    // Cut leaves the text empty and the clipboard full.
    EXPECT_TRUE(w.keys({"ctrl+a", "ctrl+x"}, [&] { return w.edit.text().empty(); }));
    EXPECT_EQ(clipboardText(), "外部\nwords");
}

// Undo and redo of typing (one step for a run of characters), paste and cut, with each
// shortcut; each step gives back the text and the selection before it.
TEST(EditTest, UndoAndRedoTypingPasteAndCut) {
    EditWindow w({}, "");
    w.focus();
    ASSERT_TRUE(setClipboardText("XY"));
    ASSERT_TRUE(w.type("abc", [&] { return w.edit.text() == "abc"; }));
    ASSERT_TRUE(w.keys({"ctrl+v"}, [&] { return w.edit.text() == "abcXY"; }));
    ASSERT_TRUE(w.keys({"shift+Left", "shift+Left", "shift+Left", "ctrl+x"},
                       [&] { return w.edit.text() == "ab"; }));
    const struct {
        const char* key;
        std::string text;
        std::string selected;
    } steps[] = {
        {"ctrl+z", "abcXY", "cXY"},  // the cut comes back selected
        {"ctrl+z", "abc", ""},       // the paste goes
        {"ctrl+z", "", ""},          // the typing goes at once
        {"ctrl+z", "", ""},          // nothing more to take back
        {"ctrl+y", "abc", ""},      {"ctrl+shift+z", "abcXY", ""},
        {"ctrl+y", "ab", ""},       {"ctrl+y", "ab", ""},  // nothing more to make again
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        EXPECT_TRUE(w.keys({step.key}, [&] { return w.edit.text() == step.text; }))
            << w.edit.text();
        EXPECT_EQ(w.edit.selectedText(), step.selected);
    }
    // New typing drops what could have been made again.
    ASSERT_TRUE(w.keys({"ctrl+z"}, [&] { return w.edit.text() == "abcXY"; }));
    ASSERT_TRUE(w.type("q", [&] { return w.edit.text() == "abq"; }));  // over the selection
    xdotool({"key", "ctrl+y"});
    pumpFor(200ms);
    EXPECT_EQ(w.edit.text(), "abq");
    // A text set from outside starts afresh.
    w.edit.setText("new");
    xdotool({"key", "ctrl+z"});
    pumpFor(200ms);
    EXPECT_EQ(w.edit.text(), "new");
}

// Word deletion and the Insert-key clipboard keys, each from "hello big world" with the caret
// after "big".
TEST(EditTest, WordDeletionAndTheInsertKeys) {
    const struct {
        std::vector<std::string> keys;
        std::string text;
        std::string clipboard;
    } cases[] = {
        {{"ctrl+BackSpace"}, "hello  world", "theirs"},
        {{"ctrl+Delete"}, "hello bigworld", "theirs"},
        {{"shift+Insert"}, "hello bigtheirs world", "theirs"},
        {{"shift+Left", "shift+Left", "shift+Left", "ctrl+Insert"}, "hello big world", "big"},
        {{"shift+Left", "shift+Left", "shift+Left", "shift+Delete"}, "hello  world", "big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.back());
        EditWindow w({}, "hello big world");
        w.focus();
        w.edit.setCaretPosition(9);
        ASSERT_TRUE(setClipboardText("theirs"));
        settle();
        EXPECT_TRUE(w.keys(c.keys, [&] { return w.edit.text() == c.text; })) << w.edit.text();
        EXPECT_TRUE(pumpUntil([&] { return clipboardText() == c.clipboard; }, 2s))
            << clipboardText();
    }
}

// A triple click selects the whole line; the Menu key and Shift+F10 open the menu at the caret.
TEST(EditTest, TripleClickSelectsALineAndTheMenuKeyOpensTheMenu) {
    EditWindow w({.multiLine = true}, "first line\r\nsecond words here\r\nthird");
    w.focus();
    const Point inSecond = w.edit.pointOfPosition(16);
    moveTo(w.window, {inSecond.x + 2, inSecond.y + 2});
    xdotool({"click", "--repeat", "3", "--delay", "60", "1"});
    EXPECT_TRUE(pumpUntil([&] { return w.edit.selectedText() == "second words here"; }))
        << w.edit.selectedText();

    UiPopupMenu& menu = UiEdit::contextMenu();
    moveTo(w.window, {2, 2});
    for (const char* key : {"Menu", "shift+F10"}) {
        SCOPED_TRACE(key);
        int shown = 0;
        Point at;
        menu.setShownHandler([&](WindowHandle menuWindow, bool) {
            ++shown;
            const Rect r = windowRect(menuWindow);
            at = {r.x, r.y};
            // Esc gives the keyboard back to the window for the next key.
            postMessage(menuWindow, kMsgKeyDown, static_cast<WParam>(kVkEscape), 0);
        });
        xdotool({"key", "--clearmodifiers", key});
        EXPECT_TRUE(pumpUntil([&] { return shown == 1; }));
        menu.setShownHandler({});
        const Point caret = clientToScreen(w.window, w.edit.pointOfPosition(w.caret()));
        EXPECT_LE(std::abs(at.x - caret.x), 30) << "at the caret, not the pointer";
        EXPECT_LE(std::abs(at.y - caret.y), 40);
    }
}

// Selecting offers the text as the PRIMARY selection; a middle click pastes another program's
// PRIMARY text where it is made, and leaves the clipboard alone.
TEST(EditTest, SelectionIsPrimaryAndAMiddleClickPastesIt) {
    EditWindow w({}, "hello big world");
    w.focus();
    ASSERT_TRUE(setClipboardText("clip"));
    const Point inBig = w.edit.pointOfPosition(7);
    moveTo(w.window, {inBig.x + 1, inBig.y});
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(pumpUntil([&] { return w.edit.selectedText() == "big"; }));
    pumpFor(100ms);
    EXPECT_EQ(runTool({"xclip", "-o", "-selection", "primary"}).output, "big");

    ASSERT_EQ(runTool({"xclip", "-i", "-selection", "primary"}, 10s, "外部").exitCode, 0);
    const Point afterHello = w.edit.pointOfPosition(5);
    moveTo(w.window, afterHello);
    xdotool({"click", "2"});
    EXPECT_TRUE(pumpUntil([&] { return w.edit.text() == "hello外部 big world"; })) << w.edit.text();
    EXPECT_EQ(clipboardText(), "clip");
}

// Owns CLIPBOARD on a connection of its own and answers a request only once told to: an
// owner that takes its time, or (never told) one that never answers.
class LateClipboardOwner {
  public:
    explicit LateClipboardOwner(std::string text) : text_(std::move(text)) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~LateClipboardOwner() {
        if (!display_) return;
        thread_.request_stop();
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    LateClipboardOwner(const LateClipboardOwner&) = delete;
    LateClipboardOwner& operator=(const LateClipboardOwner&) = delete;

    [[nodiscard]] bool ready() const { return display_ != nullptr; }
    [[nodiscard]] bool asked() const { return asked_; }
    void answer() { answer_ = true; }

  private:
    void serve(const std::stop_token& stop) {
        XSelectionRequestEvent waiting{};
        bool isWaiting = false;
        while (!stop.stop_requested()) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) {
                    waiting = event.xselectionrequest;
                    isWaiting = true;
                    asked_ = true;
                }
            }
            if (isWaiting && answer_) {
                reply(waiting);
                isWaiting = false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    void reply(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == utf8_) {
            XChangeProperty(display_, request.requestor, request.property, utf8_, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    std::string text_;
    Display* display_ = nullptr;
    ::Window window_ = 0;
    Atom clipboard_ = None;
    Atom utf8_ = None;
    std::atomic<bool> asked_{false};
    std::atomic<bool> answer_{false};
    std::jthread thread_;
};

// While the owner keeps the paste waiting the window goes on: typed keys land at once, the
// late text lands after them when it comes; an owner that never answers ends at the limit
// with nothing pasted and the edit still taking keys.
TEST(EditTest, PasteWaitsForASlowOwnerWhileTheWindowGoesOn) {
    EditWindow w({}, "");
    w.focus();
    {
        LateClipboardOwner owner("late");
        ASSERT_TRUE(owner.ready());
        ASSERT_TRUE(w.keys({"ctrl+v"}, [&] { return owner.asked(); }));
        EXPECT_TRUE(w.type("ab", [&] { return w.edit.text() == "ab"; })) << w.edit.text();
        owner.answer();
        EXPECT_TRUE(pumpUntil([&] { return w.edit.text() == "ablate"; })) << w.edit.text();
    }
    {
        LateClipboardOwner silent("never");
        ASSERT_TRUE(silent.ready());
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(w.keys({"ctrl+v"}, [&] { return silent.asked(); }));
        EXPECT_TRUE(w.type("c", [&] { return w.edit.text() == "ablatec"; })) << w.edit.text();
        // Past the 2 s limit: the read gave up, nothing came in, the edit still types.
        pumpFor(2500ms - std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - asked));
        EXPECT_TRUE(w.type("d", [&] { return w.edit.text() == "ablatecd"; })) << w.edit.text();
        EXPECT_TRUE(isWindow(w.window));
    }
}

TEST(EditTest, OneMegabyteThroughTheClipboardBothWays) {
    std::string big;
    for (int line = 0; big.size() < (1u << 20); ++line) {
        big += "第" + std::to_string(line) + "行 related words\n";
    }
    const std::string file = "/tmp/qm_edit_clip_" + std::to_string(::getpid());
    {
        std::ofstream out(file, std::ios::binary);
        out << big;
    }
    EditWindow w({.multiLine = true});
    w.focus();
    ASSERT_EQ(runTool({"xclip", "-i", "-selection", "clipboard", file}).exitCode, 0);
    std::remove(file.c_str());
    ASSERT_TRUE(pumpUntil([&] { return clipboardText().size() == big.size(); }, 10s));
    std::string expected = big;
    for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) {
        expected.insert(at, "\r");
    }
    ASSERT_TRUE(w.keys({"ctrl+v"}, [&] { return w.edit.text().size() == expected.size(); }))
        << w.edit.text().size();
    EXPECT_TRUE(w.edit.text() == expected);

    // And back out.
    ASSERT_TRUE(w.keys({"ctrl+a", "ctrl+c"}, [&] { return w.edit.selectionLength() > 0; }));
    pumpFor(100ms);
    const auto read = runTool({"xclip", "-o", "-selection", "clipboard"}, 30s);
    EXPECT_EQ(read.output.size(), big.size());
    EXPECT_TRUE(read.output == big);
}

TEST(EditTest, InputMethodTextArrivesWhole) {
    EditWindow w({}, "词:");
    w.focus();
    // No input-method server runs under Xvfb: commit as the platform layer does for one.
    ASSERT_TRUE(postImeResult(w.window, "关键词😀"));
    // The click put the caret first.
    EXPECT_TRUE(pumpUntil([&] { return w.edit.text() == "关键词😀词:"; })) << w.edit.text();
    EXPECT_EQ(w.caret(), 5);
    // A mode that takes only numbers filters committed text like typed text.
    w.edit.setInputMode(kEditInteger);
    ASSERT_TRUE(postImeResult(w.window, "一12"));
    EXPECT_TRUE(pumpUntil([&] { return w.edit.text() == "关键词😀12词:"; })) << w.edit.text();
}

TEST(EditTest, ContextMenuEnablesByStateAndRunsTheCommands) {
    struct Case {
        int mode;
        bool select;
        std::array<int, 4> states;  // cut, copy, paste, select all
        char choose;                // the item's letter, chosen in the menu
        std::string clipboard;      // afterwards
    };
    constexpr int on = kItemEnabled;
    constexpr int off = kItemDisabled;
    const Case cases[] = {
        {kEditAnyText, false, {off, off, on, on}, 'A', "theirs"},
        {kEditAnyText, true, {on, on, on, on}, 'C', "text"},
        {kEditReadOnly, true, {off, on, off, on}, 'C', "text"},
        {kEditPassword, true, {0, 0, 0, 0}, 0, "theirs"},  // no menu at all
    };
    UiPopupMenu& menu = UiEdit::contextMenu();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.select);
        EditWindow w({.inputMode = c.mode}, "text");
        w.focus();
        if (c.select) w.edit.setSelection(0, 4);
        ASSERT_TRUE(setClipboardText("theirs"));
        std::array<int, 4> seen{};
        int shown = 0;
        menu.setShownHandler([&](WindowHandle menuWindow, bool) {
            ++shown;
            seen = {menu.itemState(1), menu.itemState(2), menu.itemState(3), menu.itemState(5)};
            // The item's letter as typed (lower case).
            postMessage(menuWindow, kMsgChar, static_cast<WParam>(c.choose | 0x20), 0);
        });
        const Point at = w.edit.pointOfPosition(2);
        moveTo(w.window, at);
        xdotool({"click", "3"});
        pumpFor(300ms);
        menu.setShownHandler({});
        EXPECT_EQ(shown, c.mode == kEditPassword ? 0 : 1);
        if (shown) {
            EXPECT_EQ(seen, c.states);
        }
        EXPECT_TRUE(pumpUntil([&] { return clipboardText() == c.clipboard; }, 2s))
            << clipboardText();
        if (c.choose == 'A') {
            EXPECT_EQ(w.edit.selectedText(), "text");
        }
    }
}

// Keys without a character never pick a menu item: F1 and F5 (whose key codes are the codes
// of "p" and "t") leave the text and the clipboard alone.
TEST(EditTest, FunctionKeysInTheMenuChooseNothing) {
    UiPopupMenu& menu = UiEdit::contextMenu();
    EditWindow w({}, "text");
    w.focus();
    w.edit.setSelection(0, 4);
    ASSERT_TRUE(setClipboardText("theirs"));
    int shown = 0;
    WindowHandle opened;
    menu.setShownHandler([&](WindowHandle menuWindow, bool) {
        ++shown;
        opened = menuWindow;
        for (const int key : {kVkF1, kVkF5, kVkEscape}) {
            postMessage(menuWindow, kMsgKeyDown, static_cast<WParam>(key), 0);
        }
    });
    moveTo(w.window, w.edit.pointOfPosition(2));
    xdotool({"click", "3"});
    EXPECT_TRUE(pumpUntil([&] { return shown == 1 && !isWindow(opened); }));
    menu.setShownHandler({});
    pumpFor(200ms);
    EXPECT_EQ(w.edit.text(), "text");
    EXPECT_EQ(clipboardText(), "theirs");
}

// The focus leaves an edit that is hidden or disabled, or whose parent is hidden: typing
// reaches it no more, and it cannot take the focus back meanwhile.
TEST(EditTest, AHiddenOrDisabledEditLosesTheFocusAndTakesNoText) {
    enum class Way { hide, disable, hideParent };
    for (const Way way : {Way::hide, Way::disable, Way::hideParent}) {
        SCOPED_TRACE(static_cast<int>(way));
        EditWindow w;
        UiPanel panel;
        ASSERT_TRUE(panel.create(w.window, 20, 60, 200, 40, ""));
        UiEdit inner;
        ASSERT_TRUE(inner.create(&panel, 30, 68, 150, 24, ""));
        UiEdit& target = way == Way::hideParent ? inner : w.edit;
        target.setFocus();
        ASSERT_TRUE(pumpUntil([&] { return target.hasFocus(); }));
        ASSERT_TRUE(w.type("a", [&] { return target.text() == "a"; }));
        if (way == Way::hide) target.setVisible(false);
        if (way == Way::disable) target.setDisabled(true);
        if (way == Way::hideParent) panel.setVisible(false);
        settle();
        EXPECT_EQ(w.host.focused(), nullptr);
        xdotool({"type", "--delay", "15", "b"});
        pumpFor(300ms);
        EXPECT_EQ(target.text(), "a");
        target.setFocus();
        settle();
        EXPECT_FALSE(target.hasFocus());
    }
}

TEST(EditTest, CaretBlinksOnTicksWhileFocused) {
    EditWindow w;
    const auto visible = [&] { return w.state().findMember("caretVisible").isTrue(); };
    EXPECT_FALSE(visible());
    w.focus();
    EXPECT_TRUE(visible());
    const auto tick = [&] {
        sendMessage(w.window, kMsgTimer, w.edit.timerId(UiEdit::kBlinkSlot), 0);
        settle();
    };
    tick();
    EXPECT_FALSE(visible());
    tick();
    EXPECT_TRUE(visible());
    // Typing shows the caret at once.
    tick();
    ASSERT_TRUE(w.type("x", [&] { return w.edit.text() == "x"; }));
    EXPECT_TRUE(visible());
    // Losing the focus hides it and drops the selection.
    w.edit.setSelection(0, 1);
    UiEdit other;
    ASSERT_TRUE(other.create(w.window, 20, 100, 100, 24));
    other.setFocus();
    settle();
    EXPECT_FALSE(visible());
    EXPECT_EQ(w.selection().second, 0);
}

// The keyword box's look: many lines, a vertical bar only, wrapped lines.
TEST(EditTest, WheelAndScrollBarScrollAMultiLineEdit) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "关键词 " + std::to_string(i) + "\n";
    EditWindow w({.multiLine = true, .scrollBars = kEditScrollVertical}, text);
    ASSERT_NE(w.edit.verticalScrollBar(), nullptr);
    EXPECT_EQ(w.edit.horizontalScrollBar(), nullptr);
    w.focus();
    w.edit.setCaretPosition(0);
    settle();
    const float rowHeight = w.edit.caretRectInWindow().height;
    ASSERT_EQ(w.edit.scrollPosition().y, 0);
    xdotool({"click", "5"});  // one notch down
    ASSERT_TRUE(pumpUntil([&] { return w.edit.scrollPosition().y > 0; }));
    const int notch = w.edit.scrollPosition().y;
    UiScrollBar& bar = *w.edit.verticalScrollBar();
    EXPECT_EQ(bar.position(), notch);
    EXPECT_GT(bar.maximum(), notch);
    EXPECT_EQ(notch, static_cast<int>(3 * rowHeight)) << "three lines a notch";
    // Dragging the bar's thumb scrolls the text too.
    const RectF barRect = bar.rect();
    const int x = static_cast<int>(barRect.x + barRect.width / 2);
    const int y = static_cast<int>(barRect.y + bar.thumbRect().y + bar.thumbRect().height / 2);
    moveTo(w.window, {x, y});
    xdotool({"mousedown", "1"});
    moveTo(w.window, {x, y + 30});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(pumpUntil([&] { return w.edit.scrollPosition().y > notch; }));
    EXPECT_EQ(bar.position(), w.edit.scrollPosition().y);
    // Long lines wrap instead of scrolling sideways.
    w.edit.setText(std::string(200, 'x'));
    settle();
    EXPECT_EQ(w.edit.scrollPosition().x, 0);
    EXPECT_LT(w.edit.caretRectInWindow().x, w.edit.rect().right());
}

// The keyword box's use: a worker reads and replaces the text while the user types.
TEST(EditTest, TextFromAnotherThread) {
    EditWindow w({.multiLine = true}, "手机");
    std::atomic<bool> done{false};
    std::string seen;
    std::thread worker([&] {
        seen = w.edit.text();
        w.edit.setText("a\nb");
        seen += "|" + w.edit.text();
        w.edit.setText("");
        seen += "|" + w.edit.text();
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(seen, "手机|a\r\nb|");
    EXPECT_EQ(w.edit.text(), "");
    EXPECT_EQ(w.edit.lineCount(), 1);
}

}  // namespace
}  // namespace qm
