#pragma once

// The outcome of one script evaluation, and the text of the evaluation command. The
// navigation, load-check and evaluation operations are members of DevToolsConnection
// (browser/devtools_connection.h), defined in browser/evaluation.cpp.

#include <cstdint>
#include <string>

namespace qm {

struct EvaluateResult {
    std::string description;
    std::string type;  // "string", "number", "boolean", "undefined", "object", ...
    std::string subtype;
    std::string className;
    std::string stringValue;   // when type is "string"
    int32_t intValue = 0;      // when type is "number": the low 32 bits of an integral value
    bool boolValue = false;    // when type is "boolean"
    double numberValue = 0.0;  // when type is "number"
    bool exceptionThrown = false;
};

// "Runtime.evaluate" for `expression`; `context` is a context text (context id, "+-*/",
// sessionId) or empty for the page's main context.
[[nodiscard]] std::string evaluateCommand(const std::string& expression,
                                          const std::string& context);

// The markers that tell an old document from a new one, and the checks that read them.
inline constexpr const char* kNavigationMarker = "var zorvakzhuanyongbiaozhi='old';";
inline constexpr const char* kLoadCheck =
    "if(typeof zorvakzhuanyongbiaozhi != \"undefined\" ? true : false){\n\n"
    "document.readyState+zorvakzhuanyongbiaozhi;\n}else{\ndocument.readyState;\n}";
inline constexpr const char* kReadyStateCheck = "document.readyState";
inline constexpr const char* kDocumentMarker = "var zorvakbiaozhu4841256='666';";
inline constexpr const char* kNewDocumentCheck =
    "if(typeof zorvakbiaozhu4841256 != \"undefined\" ? true : false){\n\n"
    "document.readyState+zorvakbiaozhu4841256;\n}else{\ndocument.readyState;\n}";

}  // namespace qm
