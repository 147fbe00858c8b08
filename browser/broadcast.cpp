/*
 * Sends one command to every frame of a page. It goes first to the page's own target without a
 * session id, then once to each distinct attached session with its id written first. Only the page
 * target's answer is returned; answers from sessions are dropped. broadcastAccepted turns an error
 * answer into an InvalidInput status.
 */
#include "browser/broadcast.h"

#include <algorithm>
#include <vector>

#include "browser/devtools_connection.h"

namespace qm {

StatusOr<CommandAnswer> DevToolsConnection::broadcast(const CommandBody& body) {
    if (Status connected = connect(); !connected.ok()) return connected;
    std::vector<std::string> sessions;
    attachedSessionIds(sessions);
    // A session that hosts several frames is listed once per frame; it gets the command once.
    std::vector<std::string> seen;
    // Keeps the first occurrence of each id, in order; for example [A, B, A] becomes [A, B].
    std::erase_if(sessions, [&](const std::string& id) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return true;
        seen.push_back(id);
        return false;
    });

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

StatusOr<CommandAnswer> DevToolsConnection::broadcastAccepted(const CommandBody& body) {
    StatusOr<CommandAnswer> answer = broadcast(body);
    if (answer && answer->isError()) {
        return Status(StatusCode::InvalidInput, "refused: " + answer->errorText());
    }
    return answer;
}

}  // namespace qm
