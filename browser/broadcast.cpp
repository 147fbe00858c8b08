#include "browser/broadcast.h"

#include <vector>

#include "browser/devtools_connection.h"

namespace qm {

StatusOr<CommandAnswer> DevToolsConnection::broadcast(const CommandBody& body) {
    if (Status connected = connect(); !connected.ok()) return connected;
    std::vector<std::string> sessions;
    attachedSessionIds(sessions);

    CommandWriter first;
    body(first);
    StatusOr<CommandAnswer> pageAnswer = exchange(first.text(), client_);
    for (const std::string& sessionId : sessions) {
        CommandWriter w;
        w.member("sessionId", sessionId);
        body(w);
        (void)exchange(w.text(), client_);
    }
    return pageAnswer;
}

}  // namespace qm
