#pragma once

// Commands sent with sendCommand wait here for their response. The dispatcher files each
// response under its id (ids are unique in the process, so one table serves every
// connection); a closed socket releases the waiters of its connection at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qm {

class PendingCommands {
  public:
    // What a command sent without waiting does with its response: called once, on the thread
    // that files the response (the transport's), with no lock held; empty when the socket
    // closed first. It must not wait.
    using AnswerRoutine = std::function<void(std::optional<std::string> response)>;

    // Registers a command before it is sent, so a quick response finds its record.
    void add(int64_t id, int32_t connectionKey);
    // The same for a command whose response goes to `routine` instead of a waiter.
    void add(int64_t id, int32_t connectionKey, AnswerRoutine routine);

    // Hands a response to its waiter or routine; false (and the response dropped) when none
    // waits.
    bool file(int64_t id, std::string response);

    // Waits up to `timeout` for the response of `id` and removes the record whatever the
    // outcome. Empty when the time ran out or the connection closed.
    std::optional<std::string> take(int64_t id, std::chrono::milliseconds timeout);

    void remove(int64_t id);

    // Ends the waits of one connection now (its socket closed); they report no response, and
    // its routines are called without one.
    void abandonConnection(int32_t connectionKey);

    [[nodiscard]] size_t size();

  private:
    struct Slot {
        int32_t connectionKey = 0;
        std::optional<std::string> response;
        bool abandoned = false;
        std::condition_variable ready;
        AnswerRoutine routine;  // set: no waiter, the response goes here
    };

    std::mutex mutex_;
    std::unordered_map<int64_t, std::shared_ptr<Slot>> slots_;
};

// The table of the process.
PendingCommands& pendingCommands();

}  // namespace qm
