#include "browser/command_trace.h"

#include <vector>

#include "json/json.h"
#include "support/ascii.h"
#include "support/trace.h"

namespace qm {

namespace {

// Headers whose values are credentials: a login's cookies and its authorisations.
bool isSecretHeader(std::string_view name) {
    return equalsNoCase(name, "cookie") || equalsNoCase(name, "set-cookie") ||
           equalsNoCase(name, "authorization") || equalsNoCase(name, "proxy-authorization");
}

// Members that are secrets whatever the header: a login's password (Fetch.continueWithAuth)
// and the browser's raw response header block (base64, so no line of it can be told apart).
bool isSecretMember(std::string_view name) {
    return isSecretHeader(name) || name == "password" || name == "binaryResponseHeaders";
}

std::string cut(std::string text) {
    if (text.size() <= kTraceTextLimit) return text;
    const size_t whole = text.size();
    text.resize(kTraceTextLimit);
    return text + "... (" + std::to_string(whole) + " bytes)";
}

// A raw header block ("Name: value\r\n..." of the ExtraInfo events) with the values of
// secret headers masked.
std::string maskHeaderLines(std::string_view text) {
    std::string shown;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(at, end - at);
        at = end;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isSecretHeader(trimSpaces(line.substr(0, colon)))) {
            shown += line;
            continue;
        }
        size_t valueEnd = line.size();
        while (valueEnd > colon + 1 && (line[valueEnd - 1] == '\n' || line[valueEnd - 1] == '\r')) {
            --valueEnd;
        }
        shown += line.substr(0, colon + 1);
        shown += ' ';
        shown += maskedSecret(trimSpaces(line.substr(colon + 1, valueEnd - colon - 1)));
        shown += line.substr(valueEnd);
    }
    return shown;
}

// A header as a {"name": ..., "value": ...} object (the Fetch domain's arrays), or a cookie
// record ({"name", "value", "domain", ...}) wherever it appears.
bool holdsSecretValue(const JsonValue& object, bool cookieValues) {
    const JsonValue name = object.findMember("name");
    if (!name.isString() || !object.findMember("value").isString()) return false;
    return cookieValues || isSecretHeader(name.getString()) ||
           object.findMember("domain").isString();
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
        const bool secretValue = holdsSecretValue(v, cookieValues);
        std::vector<std::string> names;
        std::vector<JsonValue> values;
        v.getMembers(&names, &values);
        for (size_t i = 0; i < names.size(); ++i) {
            JsonValue member = values[i];
            if (!member.isString()) {
                pending.push_back(member);
            } else if ((secretValue && names[i] == "value") || isSecretMember(names[i])) {
                member.setString(maskedSecret(member.getString()), doc.allocator());
            } else if (names[i] == "headersText") {
                member.setString(maskHeaderLines(member.getString()), doc.allocator());
            }
        }
    }
}

}  // namespace

std::string traceableJson(std::string_view method, std::string_view json) {
    JsonDocument doc;
    if (!doc.parse(json)) return cut(std::string(json));
    maskSecrets(doc, method.find("Cookie") != std::string_view::npos);
    return cut(doc.toString());
}

std::string commandMethod(std::string_view command) {
    JsonDocument doc;
    if (!doc.parse(command)) return {};
    return doc.findMember("method").getString();
}

}  // namespace qm
