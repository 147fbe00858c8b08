#pragma once

// Every message the WebSocket client keeps reaches `dispatchMessage` on a thread-pool thread.
// Responses go to the command waiting for them; events update the process-wide tables
// (browser/session_tables.h), answer dialogs and file choosers, resume the debugger, prepare
// targets the browser attaches (out-of-process frames and workers) and call the routines that
// operations registered for the connection.
//
// Events of one connection may be dispatched concurrently and out of order. No table lock is
// held while a routine runs or a command is sent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace qm {

// The parts of a dispatch tag "key+-*/client+-*/kind".
struct DispatchTag {
    int32_t connectionKey = 0;
    HttpClientId client = 0;
    int kind = 0;  // 1 response, 2 error reply, anything else an event
};
[[nodiscard]] DispatchTag parseDispatchTag(std::string_view tag);

// The id of a response, read from its first 55 bytes: the digits between "{\"id\":" and the
// first comma from the 7th byte on; 0 when there is none.
[[nodiscard]] int64_t responseIdOf(std::string_view message);

void dispatchMessage(std::string message, std::string_view tag);

// Hands a response to the command waiting for its id; dropped when none waits. Never blocks,
// so the transport may call it on its own thread.
void fileResponse(std::string message);

}  // namespace qm
