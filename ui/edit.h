#pragma once

// UiEdit: the kit's text box, single- or multi-line, with its own caret and selection, the
// clipboard commands, a context menu, input-method text and input modes.
//
// The text is UTF-8; in multi-line mode its lines are separated by "\r\n" (a lone "\n" or
// "\r" given to setText or pasted becomes "\r\n"). Positions (caret, selection) count UTF-16
// units of the text, and the caret only ever stops between whole characters as the text
// layout reports them (a Chinese character, an emoji, a letter with its combining marks).
//
// Threads: every public operation may be called from any thread. Changes are posted to the
// host's thread in call order; reads wait for it, so a read after a change from the same
// thread sees the change, and a read from a worker is consistent with the user's typing.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_layout.h"
#include "ui/control.h"
#include "ui/edit_history.h"

namespace qm {

class UiPopupMenu;
class UiScrollBar;

// What the edit accepts.
enum EditInputMode : int {
    kEditAnyText = 0,
    kEditReadOnly = 1,  // select and copy only
    kEditPassword = 2,  // shown as the password character; no copy, no context menu
    kEditInteger = 3,   // digits and "-"
    kEditDecimal = 4,   // digits, "-", "/" and one "."
};

// scrollBars bits (multi-line only).
enum EditScrollBars : int { kEditScrollHorizontal = 1, kEditScrollVertical = 2 };

// Commands of the Ctrl keys and of the context menu (the ids are the keys' codes).
enum EditCommand : int {
    kEditSelectAll = 'A',
    kEditCopy = 'C',
    kEditPaste = 'V',
    kEditCut = 'X',
    kEditRedo = 'Y',
    kEditUndo = 'Z',
};

struct EditOptions {
    Colour textColour = colourFromBgr(0, 230);
    Colour backgroundColour = colourFromBgr(0xFFFFFF, 160);
    Colour borderColour = colourFromBgr(0, 80);
    Font font{};  // empty family: the kit's default font
    bool multiLine = false;
    int inputMode = kEditAnyText;
    std::string passwordChar = "*";
    // Multi-line only; none: both. Without the horizontal bar long lines wrap.
    std::optional<int> scrollBars{};
    bool visible = true;
};

class UiEdit : public UiControl {
  public:
    // The caret blinks at this interval while the edit has the focus.
    static constexpr std::chrono::milliseconds kBlinkInterval{500};
    // Inner space between the border and the text.
    static constexpr float kPadding = 3;
    // The timer slot of the blink (tests step it with kMsgTimer and timerId(kBlinkSlot)).
    static constexpr int kBlinkSlot = 0;
    // Scroll bars of multi-line edits are this wide, inside the border.
    static constexpr float kBarWidth = 10;

    UiEdit();
    ~UiEdit() override;

    [[nodiscard]] bool create(UiParent parent, float x, float y, float width, float height,
                              std::string text = {}, const EditOptions& options = {});

    // ---- text ----
    [[nodiscard]] std::string text() const;
    // Replaces the whole text (caret at the end, no selection); posted when called from
    // another thread.
    void setText(std::string text);

    // ---- caret and selection (UTF-16 positions) ----
    [[nodiscard]] int caretPosition() const;
    void setCaretPosition(int position);
    [[nodiscard]] int selectionStart() const;
    [[nodiscard]] int selectionLength() const;
    // Selects [start, start + length), moved to whole characters; the caret goes to the end.
    void setSelection(int start, int length);
    [[nodiscard]] std::string selectedText() const;
    // Replaces the selection (or inserts at the caret) as typing would, without the filter
    // of the input mode.
    void replaceSelection(std::string_view text);
    // Runs a Ctrl-key command as the keyboard would (refused in password mode).
    void command(int id);

    // The context menu of the edits of the calling thread: "剪切(&T)", "复制(&C)", "粘贴(&P)",
    // a separator and "全部选择(&A)" (a menu belongs to one thread, as its window does).
    [[nodiscard]] static UiPopupMenu& contextMenu();

    // ---- layout ----
    [[nodiscard]] int lineCount() const;
    // The scrolled distance of the text in pixels (x, y).
    [[nodiscard]] Point scrollPosition() const;
    void setScrollPosition(Point position);

    // ---- options ----
    [[nodiscard]] EditOptions options() const;
    void setInputMode(int mode);
    void setPasswordChar(std::string character);
    void setTextColour(Colour colour);
    void setBackgroundColour(Colour colour);
    void setBorderColour(Colour colour);

    // ---- host thread: for tests and the kit ----
    [[nodiscard]] bool caretVisible() const { return caretVisible_; }
    // Where the caret is drawn, in window coordinates (empty when out of view).
    [[nodiscard]] RectF caretRectInWindow() const;
    // The window point of a text position (the left end of the caret there).
    [[nodiscard]] Point pointOfPosition(int position) const;
    [[nodiscard]] UiScrollBar* verticalScrollBar() const;
    [[nodiscard]] UiScrollBar* horizontalScrollBar() const;

  protected:
    void onCreate() override;
    void onDestroy() override;
    void onPaint(Painter& painter) override;
    void onResized(float width, float height) override;
    LResult onMouse(MessageId msg, Point at, WParam keys) override;
    LResult onKey(MessageId msg, WParam key, LParam data) override;
    void onFocus(UiControl* lost) override;
    void onBlur() override;
    void onTimer(int slot) override;
    [[nodiscard]] std::string describeText() const override;
    void describeFields(JsonWriter& writer) const override;
    // An edit's name comes from its label (setAccessibleName); its text is its content.
    [[nodiscard]] AccessibleRole accessibleRoleOf() const override;
    [[nodiscard]] std::string accessibleNameOf() const override { return {}; }
    [[nodiscard]] std::uint32_t accessibleStatesOf() const override;
    [[nodiscard]] std::unique_ptr<AccessibleText> makeAccessibleText() override;

  private:
    struct Model;
    friend class EditText;

    // Replaces [start, end) (UTF-16 positions) as typing would: filtered by the input mode,
    // one step of the history, the caret after it (the bus's editable text).
    void replaceAsTyped(int start, int end, std::string_view text);
    // Tells a reader of a change at `start` and of where the caret is now.
    void announceChange(int start, std::string_view removed, std::string_view inserted);

    // Editing (host thread).
    // `typed`: one typed character (joins the typing before it in one undo step).
    void insertTyped(std::string_view text, bool typed = false);
    void insertText(std::string_view text, bool typed = false);
    // As insertText, for text already valid UTF-8 with the edit's own line breaks.
    void insertClean(std::string clean, bool typed = false);
    // Takes back or makes again one step of the history.
    void undo();
    void redo();
    // Deletes from the caret to the start of its word (or the end of it, forwards).
    void deleteWord(bool forwards);
    // Offers the selected text as the PRIMARY selection (none in password mode).
    void offerSelection();
    // Selects the line (between line breaks) that holds `position`.
    void selectLine(int position);
    // Drag selection past the edge: the caret follows the pointer and the text scrolls.
    void autoScrollStep();
    void eraseSelection();
    void deleteBackward();
    void deleteForward();
    void moveCaret(int position, bool extend);
    LResult onKeyDown(int key, LParam data);
    void onCharacter(char16_t unit);
    void runCommand(int id);
    void onSelectionText(std::string text) override;
    // At the pointer, or with `atPoint` at the window point `at` (opened from the keyboard).
    void openContextMenu(Point at, bool atPoint = false);
    [[nodiscard]] std::string filterForMode(std::string_view text) const;
    [[nodiscard]] bool accepts(char32_t c, std::string_view alreadyInserted) const;

    // Layout and scrolling (host thread).
    void textChanged();
    void relayout();
    void ensureCaretVisible();
    void layoutScrollBars();
    void syncScrollBars();
    void restartBlink();
    [[nodiscard]] RectF textArea() const;
    [[nodiscard]] int positionAtWindowPoint(Point at) const;
    [[nodiscard]] int lineHeight() const;

    std::unique_ptr<Model> model_;
    EditOptions options_;
    int scrollBarBits_ = 0;
    bool caretVisible_ = false;
    bool focused_ = false;
    bool selecting_ = false;  // a press is extending the selection
    Point dragPoint_;         // where the selecting pointer last was (window point)
    EditHistory history_;
    // The last double click (for a triple click: a press there soon after).
    std::chrono::steady_clock::time_point lastDoubleClick_{};
    Point lastDoubleClickAt_;
    char16_t pendingHighSurrogate_ = 0;
    // A paste that waits for another program's text: at the caret (a paste command, dropped
    // when the focus leaves) or at the place of a middle click.
    struct PendingPaste {
        bool atCaret = true;
        int position = 0;
    };
    std::optional<PendingPaste> pendingPaste_;
    std::unique_ptr<UiScrollBar> vScroll_;
    std::unique_ptr<UiScrollBar> hScroll_;
};

}  // namespace qm
