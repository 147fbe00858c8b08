#include "browser/broadcast.h"

#include <vector>

#include "browser/devtools_connection.h"

namespace qm {

bool broadcastCommand(DevToolsConnection& page, const CommandBody& body,
                      std::string* pageResponse) {
    if (!page.ensureConnected()) return false;
    std::vector<std::string> sessions;
    page.attachedSessionIds(sessions);

    CommandWriter first;
    body(first);
    std::string response;
    const bool answered = page.sendCommand(first.text(), response) == kCommandAnswered;
    if (pageResponse) *pageResponse = std::move(response);
    for (const std::string& sessionId : sessions) {
        CommandWriter w;
        w.member("sessionId", sessionId);
        body(w);
        std::string ignored;
        (void)page.sendCommand(w.text(), ignored);
    }
    return answered;
}

}  // namespace qm
