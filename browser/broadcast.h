#pragma once

// Commands that must reach every frame of a page: frames of other sites run in attached
// sessions, which do not see what is sent to the page's own target. The sending is
// DevToolsConnection::broadcast (browser/broadcast.cpp).

#include <functional>

#include "browser/command_writer.h"

namespace qm {

// Writes "method" and "params" of one command; "sessionId" is already written when needed.
using CommandBody = std::function<void(CommandWriter&)>;

}  // namespace qm
