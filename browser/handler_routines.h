#pragma once

// The routines a caller hands to the connection's handler operations. Apart from the
// tables, so that the connection's header names them without the tables' types.

#include <cstdint>
#include <functional>
#include <string>

namespace qm {

// Arguments in their documented order.
using DialogClosedRoutine =
    std::function<void(bool result, const std::string& userInput, const std::string& userData)>;
using DialogOpeningRoutine =
    std::function<void(std::string& response, bool hasBrowserHandler, const std::string& message,
                       const std::string& type, const std::string& url,
                       const std::string& defaultPrompt, const std::string& userData)>;
using DownloadRoutine = std::function<void(const std::string& frameId, const std::string& url,
                                           const std::string& userData)>;
using FileChooserRoutine =
    std::function<void(std::string& response, const std::string& userData, int32_t single)>;
using ConsoleRoutine = std::function<void(
    const std::string& type, const std::string& argType, double asDouble, int64_t asInt64,
    const std::string& asText, bool asBool, const std::string& userData)>;
using PausedRoutine = std::function<void(
    const std::string& userData, const std::string& breakpointUserData,
    const std::string& hitBreakpointId, const std::string& callFrameId, int32_t client)>;
using InterceptionRoutine =
    std::function<void(std::string& answer, const std::string& userData, int32_t requestStage,
                       const std::string& url, const std::string& requestJson)>;

using WebSocketClosedRoutine =
    std::function<void(const std::string& requestId, const std::string& userData)>;
// created (url), frame error (errorMessage), handshake response (response JSON),
// will send handshake (request JSON)
using WebSocketTextRoutine = std::function<void(
    const std::string& requestId, const std::string& userData, const std::string& text)>;
using WebSocketFrameRoutine =
    std::function<void(const std::string& requestId, const std::string& userData, int32_t opcode,
                       bool mask, const std::string& payloadData)>;

// The seven WebSocket event routines of setWebSocketEventHandlers; each may be left empty.
struct WebSocketEventRoutines {
    WebSocketClosedRoutine closed;
    WebSocketTextRoutine created;
    WebSocketTextRoutine frameError;
    WebSocketFrameRoutine frameReceived;
    WebSocketFrameRoutine frameSent;
    WebSocketTextRoutine handshakeResponse;
    WebSocketTextRoutine willSendHandshake;

    [[nodiscard]] bool any() const {
        return closed || created || frameError || frameReceived || frameSent || handshakeResponse ||
               willSendHandshake;
    }
};

}  // namespace qm
