#pragma once

// The records of the frame view of a page: every frame of the page's own target and of the
// out-of-process "iframe" targets reached through attached sessions, each with the session
// it lives in and the execution context scripts for it run in. The operations are members of
// DevToolsConnection (browser/devtools_connection.h), defined in browser/frames.cpp.
//
// Identifiers that belong to a session are composite texts: the browser's id, "+-*/" and the
// sessionId (empty for the page's own target).

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

struct FrameInfo {
    std::string handle;  // frame id + "+-*/" + sessionId
    std::string mimeType;
    std::string name;
    std::string url;
    std::string parentHandle;  // the parent's handle; empty for the top frame
    std::string context;       // context id + "+-*/" + sessionId; empty until known
};

// One out-of-process frame target as the browser's HTTP endpoint lists it.
struct IframeTarget {
    std::string handle;  // target id + "+-*/"
    std::string type;    // "iframe"
    std::string title;
    std::string url;
    std::string parentId;  // the parent target or frame id as listed
};

// The text between the first and a possible second "+-*/"; empty as well when the text has
// no separator, which hasSecondPart tells apart.
[[nodiscard]] std::string secondPart(std::string_view composite);
[[nodiscard]] bool hasSecondPart(std::string_view composite);

// The sessionId under which the frame has an execution context on that connection, or "".
[[nodiscard]] std::string sessionOfFrame(std::string_view frameHandle, int32_t connectionKey);

}  // namespace qm
