#include "ui/edit_history.h"

#include <utility>

namespace qm {

void EditHistory::record(EditChange change) {
    undone_.clear();
    if (change.typed && change.removed.empty() && !done_.empty()) {
        EditChange& last = done_.back();
        // Typing on where the last typed text ended: one step for the run.
        if (last.typed && last.start + last.insertedUnits == change.start) {
            last.inserted += change.inserted;
            last.insertedUnits += change.insertedUnits;
            last.caretAfter = change.caretAfter;
            return;
        }
    }
    done_.push_back(std::move(change));
    if (done_.size() > kMaxSteps) done_.erase(done_.begin());
}

const EditChange* EditHistory::undo() {
    if (done_.empty()) return nullptr;
    undone_.push_back(std::move(done_.back()));
    done_.pop_back();
    return &undone_.back();
}

const EditChange* EditHistory::redo() {
    if (undone_.empty()) return nullptr;
    done_.push_back(std::move(undone_.back()));
    undone_.pop_back();
    // A step made again never joins later typing.
    done_.back().typed = false;
    return &done_.back();
}

void EditHistory::clear() {
    done_.clear();
    undone_.clear();
}

}  // namespace qm
