#pragma once

// EditHistory: the undo and redo steps of an edit box. A step is one replacement of the text
// (what was removed and what was inserted at a UTF-16 position) with the caret and selection
// before and after it. Characters typed one after another join into one step.

#include <cstddef>
#include <string>
#include <vector>

namespace qm {

struct EditChange {
    int start = 0;          // UTF-16 position of the replacement
    std::string removed;    // the text that was there
    int removedUnits = 0;   // its UTF-16 length
    std::string inserted;   // the text put there
    int insertedUnits = 0;  // its UTF-16 length
    int caretBefore = 0;
    int anchorBefore = 0;
    int caretAfter = 0;
    bool typed = false;  // a typed character: joins the typing step before it
};

class EditHistory {
  public:
    // The oldest steps go beyond this many.
    static constexpr std::size_t kMaxSteps = 100;

    // A new change: the redo steps are dropped.
    void record(EditChange change);
    // The step to take back (null: none); it becomes the next redo step.
    [[nodiscard]] const EditChange* undo();
    // The step to make again (null: none); it becomes the next undo step.
    [[nodiscard]] const EditChange* redo();
    void clear();
    [[nodiscard]] bool canUndo() const { return !done_.empty(); }
    [[nodiscard]] bool canRedo() const { return !undone_.empty(); }

  private:
    std::vector<EditChange> done_;
    std::vector<EditChange> undone_;
};

}  // namespace qm
