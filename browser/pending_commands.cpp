/*
 * Keeps one process-wide map from command id to a shared slot, guarded by a single mutex. add
 * registers the slot before the command is sent. On the transport thread, file either removes the
 * slot and hands the response to its routine, or stores the response and wakes the waiter blocked
 * in take. take erases the record whenever it returns. abandonConnection wakes the waiters of a
 * closed connection with no response, and collects that connection's routines to call once the
 * lock is released.
 */
#include "browser/pending_commands.h"

#include <vector>

namespace qm {

void PendingCommands::add(int64_t id, int32_t connectionKey) {
    auto slot = std::make_shared<Slot>();
    slot->connectionKey = connectionKey;
    std::lock_guard lock(mutex_);
    slots_[id] = std::move(slot);
}

void PendingCommands::add(int64_t id, int32_t connectionKey, AnswerRoutine routine) {
    auto slot = std::make_shared<Slot>();
    slot->connectionKey = connectionKey;
    slot->routine = std::move(routine);
    std::lock_guard lock(mutex_);
    slots_[id] = std::move(slot);
}

bool PendingCommands::file(int64_t id, std::string response) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(id);
        if (it == slots_.end()) return false;
        // The shared_ptr keeps the slot alive after take or abandonConnection erase it from the
        // map, so the notify below never touches a freed slot.
        slot = it->second;
        // A routine slot is erased under the lock but called only after the lock is released, so a
        // routine that adds or removes commands cannot deadlock on the mutex.
        if (slot->routine) {
            slots_.erase(it);
        } else {
            slot->response = std::move(response);
        }
    }
    if (slot->routine) {
        slot->routine(std::move(response));
        return true;
    }
    slot->ready.notify_one();
    return true;
}

std::optional<std::string> PendingCommands::take(int64_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return std::nullopt;
    std::shared_ptr<Slot> slot = it->second;
    // The predicate covers a response filed before take locked the mutex, as well as spurious
    // wakeups. When the timeout expires, response is still empty and the caller gets nullopt.
    slot->ready.wait_for(lock, timeout, [&] { return slot->response || slot->abandoned; });
    slots_.erase(id);
    return std::move(slot->response);
}

void PendingCommands::remove(int64_t id) {
    std::lock_guard lock(mutex_);
    slots_.erase(id);
}

void PendingCommands::abandonConnection(int32_t connectionKey) {
    std::vector<AnswerRoutine> routines;
    {
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            const std::shared_ptr<Slot>& slot = it->second;
            // Slots that already hold a response are left alone, so a response that arrived just
            // before the close is still delivered by take.
            if (slot->connectionKey != connectionKey || slot->response) {
                ++it;
            } else if (slot->routine) {
                routines.push_back(std::move(slot->routine));
                it = slots_.erase(it);
            } else {
                slot->abandoned = true;
                slot->ready.notify_one();
                ++it;
            }
        }
    }
    for (AnswerRoutine& routine : routines) routine(std::nullopt);
}

size_t PendingCommands::size() {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

PendingCommands& pendingCommands() {
    // Never destroyed: pool threads may file responses while the process exits.
    static PendingCommands* table = new PendingCommands;
    return *table;
}

}  // namespace qm
