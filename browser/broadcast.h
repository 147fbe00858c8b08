#pragma once

// Commands that must reach every frame of a page: frames of other sites run in attached
// sessions, which do not see what is sent to the page's own target.

#include <functional>
#include <string>

#include "browser/command_writer.h"

namespace qm {

class DevToolsConnection;

// Writes "method" and "params" of one command; "sessionId" is already written when needed.
using CommandBody = std::function<void(CommandWriter&)>;

// Opens the connection, sends the command to the page and then, with "sessionId" as its first
// member, to every attached session. Only the page's answer counts: true when it came, with
// `pageResponse` (when given) holding it.
bool broadcastCommand(DevToolsConnection& page, const CommandBody& body,
                      std::string* pageResponse = nullptr);

}  // namespace qm
