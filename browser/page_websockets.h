#pragma once

// Hooks on the page's own WebSockets: a script for new documents replaces the page's
// WebSocket constructor with a wrapper that numbers every socket (from 1), keeps them in a
// list and passes each outgoing and incoming text message through per-socket filter
// functions and replacement rules. The operations (DevToolsConnection members) evaluate
// small scripts that read the list, send on a socket and edit the rules and filters.
//
// Page globals: Zorvak_WS_SZ (the sockets), Zorvak_WS_ID (the next number), Zorvak_WS_GZ
// (rules {NR pattern, TH replacement, FX pass mode, JS incoming, ID socket, GZ kind}),
// wsHook (before/after/modifyUrl/resetHooks, pass-through), Zorvak_WSFun_FS_n and
// Zorvak_WSFun_JS_n (filters of socket n, outgoing and incoming).

#include <cstdint>
#include <string>

namespace qm {

struct PageWebSocket {
    int32_t id = 0;
    int32_t readyState = 0;
    std::string binaryType;
    std::string url;
};

// Rule kinds: replace the first match of the pattern, every match, or the matches of a
// pattern written as a regular-expression literal ("/a+/gi").
inline constexpr int32_t kRuleFirst = 1;
inline constexpr int32_t kRuleAll = 2;
inline constexpr int32_t kRuleLiteral = 3;

// The hook script (runs once per document; a second run changes nothing).
extern const char* const kWebSocketHookScript;

}  // namespace qm
