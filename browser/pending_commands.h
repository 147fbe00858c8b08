#pragma once

// Commands sent with sendCommand wait here for their response. The dispatcher files each
// response under its id (ids are unique in the process, so one table serves every
// connection); a closed socket releases the waiters of its connection at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qm {

class PendingCommands {
  public:
    // Registers a command before it is sent, so a quick response finds its record.
    void add(int64_t id, int32_t connectionKey);

    // Hands a response to its waiter; false (and the response dropped) when none waits.
    bool file(int64_t id, std::string response);

    // Waits up to `timeout` for the response of `id` and removes the record whatever the
    // outcome. Empty when the time ran out or the connection closed.
    std::optional<std::string> take(int64_t id, std::chrono::milliseconds timeout);

    void remove(int64_t id);

    // Ends the waits of one connection now (its socket closed); they report no response.
    void abandonConnection(int32_t connectionKey);

    [[nodiscard]] size_t size();

  private:
    struct Slot {
        int32_t connectionKey = 0;
        std::optional<std::string> response;
        bool abandoned = false;
        std::condition_variable ready;
    };

    std::mutex mutex_;
    std::unordered_map<int64_t, std::shared_ptr<Slot>> slots_;
};

// The table of the process.
PendingCommands& pendingCommands();

}  // namespace qm
