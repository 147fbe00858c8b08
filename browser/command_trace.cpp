/*
 * Prepares DevTools traffic for the trace. traceableJson parses the text, walks it with
 * maskSecrets to mask cookie strings, then cuts the re-serialized text. commandMethod pulls the
 * method name out of a command.
 */
#include "browser/command_trace.h"

#include <vector>

#include "json/json.h"
#include "support/ascii.h"
#include "support/trace.h"

namespace qm {

namespace {

bool isCookieHeader(std::string_view name) {
    return equalsNoCase(name, "cookie") || equalsNoCase(name, "set-cookie");
}

std::string cut(std::string text) {
    // For example, a 5000-byte text keeps its first 2000 bytes followed by "... (5000 bytes)".
    if (text.size() <= kTraceTextLimit) return text;
    const size_t whole = text.size();
    text.resize(kTraceTextLimit);
    return text + "... (" + std::to_string(whole) + " bytes)";
}

// Masks in place; an explicit stack, because the nesting comes from the page.
void maskSecrets(JsonDocument& doc, bool cookieValues) {
    std::vector<JsonValue> pending{doc};
    while (!pending.empty()) {
        JsonValue v = pending.back();
        pending.pop_back();
        if (v.isArray()) {
            for (size_t i = 0; i < v.size(); ++i) pending.push_back(v.at(i));
            continue;
        }
        if (!v.isObject()) continue;
        std::vector<std::string> names;
        std::vector<JsonValue> values;
        v.getMembers(&names, &values);
        for (size_t i = 0; i < names.size(); ++i) {
            JsonValue member = values[i];
            // Only string members are masked; a "value" or "cookie" member that is not a string is
            // walked like any other.
            if (member.isString() &&
                ((cookieValues && names[i] == "value") || isCookieHeader(names[i]))) {
                member.setString(maskedSecret(member.getString()), doc.allocator());
            } else {
                pending.push_back(member);
            }
        }
    }
}

}  // namespace

std::string traceableJson(std::string_view method, std::string_view json) {
    JsonDocument doc;
    if (!doc.parse(json)) return cut(std::string(json));
    // The match is case-sensitive: "Network.getCookies" masks every "value", while a method
    // without "Cookie" masks only headers.
    maskSecrets(doc, method.find("Cookie") != std::string_view::npos);
    return cut(doc.toString());
}

std::string commandMethod(std::string_view command) {
    JsonDocument doc;
    // Empty for text that is not JSON, as well as for a command with no method.
    if (!doc.parse(command)) return {};
    return doc.findMember("method").getString();
}

}  // namespace qm
