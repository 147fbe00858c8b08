/*
 * Turns stored session settings into the DevTools command text that applies them to one target.
 * Each setting kind has a small parameter writer. The shared write template wraps that writer's
 * output with the method, the optional session id and a params object, and writeSetting picks the
 * writer by visiting the setting's variant. Interception rules, breakpoints, extra headers and the
 * breakpoint switch have their own writers. storedSettingCommands copies a connection's domain
 * state, settings and breakpoints out of the shared tables under each table's lock, and only then
 * builds the command list in the order a target must receive it.
 */
#include "browser/session_settings.h"

#include "browser/command_writer.h"
#include "browser/devtools_runtime.h"

namespace qm {

namespace {

// A stored rate below 1.0, such as 0.5, is sent as 1.0; larger rates such as 4.0 pass unchanged.
void writeCpuThrottling(CommandWriter& w, const CpuThrottlingSetting& s) {
    w.memberDouble("rate", s.rate < 1.0 ? 1.0 : s.rate);
}

void writeTouchEmulation(CommandWriter& w, const TouchEmulationSetting& s) {
    w.memberBool("enabled", s.enabled);
    // maxTouchPoints is written only when the caller gave one, so the mark value -991 itself is
    // never sent.
    if (s.maxTouchPoints != kNoMaxTouchPoints) w.memberInt("maxTouchPoints", s.maxTouchPoints);
}

void writeGeolocation(CommandWriter& w, const GeolocationSetting& s) {
    w.memberDouble("accuracy", s.accuracy)
        .memberDouble("latitude", s.latitude)
        .memberDouble("longitude", s.longitude);
}

void writeUserAgent(CommandWriter& w, const UserAgentSetting& s) {
    w.member("userAgent", s.userAgent);
    // Language and platform are optional here and are sent only when non-empty, while the user
    // agent string is always sent, even when empty.
    if (!s.acceptLanguage.empty()) w.member("acceptLanguage", s.acceptLanguage);
    if (!s.platform.empty()) w.member("platform", s.platform);
}

// Values below 1 are written as 0 and positive values pass unchanged, so -5 gives 0 and 800 gives
// 800.
int32_t atLeastOne(int32_t value) {
    return value < 1 ? 0 : value;
}

void writeScreenAndPageSize(CommandWriter& w, const ScreenAndPageSizeSetting& s) {
    // This form always sends a scale factor of 0.0 and fixes the field order. Screen sizes are
    // added only when positive, so a screen width of 0 or -1 leaves that field out.
    w.memberDouble("deviceScaleFactor", 0.0)
        .memberBool("mobile", s.mobile)
        .memberInt("height", atLeastOne(s.height))
        .memberInt("width", atLeastOne(s.width));
    if (s.screenHeight > 0) w.memberInt("screenHeight", s.screenHeight);
    if (s.screenWidth > 0) w.memberInt("screenWidth", s.screenWidth);
}

void writeDeviceMetrics(CommandWriter& w, const DeviceMetricsSetting& s) {
    w.memberDouble("deviceScaleFactor", s.deviceScaleFactor)
        .memberBool("mobile", s.mobile)
        .memberInt("width", atLeastOne(s.width))
        .memberInt("height", atLeastOne(s.height));
    // The orientation object is written only when a type was given, and a missing angle inside it
    // is sent as 0.
    if (s.screenOrientationType != kNotGivenText) {
        w.beginObject("screenOrientation")
            .member("type", s.screenOrientationType)
            .memberInt("angle",
                       s.screenOrientationAngle == kNotGivenInt ? 0 : s.screenOrientationAngle)
            .endObject();
    }
    if (s.dontSetVisibleSize != kNotGivenText) {
        // Only the exact text "真" gives true, and any other given text gives false.
        w.memberBool("dontSetVisibleSize", s.dontSetVisibleSize == "真");
    }
    if (s.positionX != kNotGivenInt) w.memberInt("positionX", s.positionX);
    if (s.positionY != kNotGivenInt) w.memberInt("positionY", s.positionY);
    if (s.scale != kNotGivenDouble) w.memberDouble("scale", s.scale);
    if (s.screenHeight != kNotGivenInt) w.memberInt("screenHeight", s.screenHeight);
    if (s.screenWidth != kNotGivenInt) w.memberInt("screenWidth", s.screenWidth);
    // viewportX alone decides whether the viewport object is sent. Once it is given, the other
    // four viewport fields are written as stored, even when they still hold their 0.0 defaults.
    if (s.viewportX != kNotGivenDouble) {
        w.beginObject("viewport")
            .memberDouble("x", s.viewportX)
            .memberDouble("y", s.viewportY)
            .memberDouble("width", s.viewportWidth)
            .memberDouble("height", s.viewportHeight)
            .memberDouble("scale", s.viewportScale)
            .endObject();
    }
}

void writeDeviceOrientation(CommandWriter& w, const DeviceOrientationSetting& s) {
    w.memberDouble("alpha", s.alpha).memberDouble("beta", s.beta).memberDouble("gamma", s.gamma);
}

void writeTouchEventsForMouse(CommandWriter& w, const TouchEventsForMouseSetting& s) {
    w.memberBool("enabled", s.enabled);
    if (!s.configuration.empty()) w.member("configuration", s.configuration);
}

void writeMobile(CommandWriter& w, const MobileSetting& s) {
    // The mobile form sends only the mobile flag, with scale factor, height and width all 0.
    w.memberDouble("deviceScaleFactor", 0.0)
        .memberBool("mobile", s.mobile)
        .memberInt("height", 0)
        .memberInt("width", 0);
}

// Every setting command gets the same frame: method, then the session id when given, then a params
// object that the kind's writer fills and that is closed before returning. The function pointer
// ties each writer to its setting type at compile time.
template <typename Setting>
void write(CommandWriter& w, std::string_view method, std::string_view sessionId, const Setting& s,
           void (*writeParams)(CommandWriter&, const Setting&)) {
    w.member("method", method).session(sessionId).beginObject("params");
    writeParams(w, s);
    w.endObject();
}

}  // namespace

// std::visit calls the overload for whichever alternative the setting holds. Every alternative of
// SessionSettingValue needs an overload here, or the call does not compile.
bool writeSetting(CommandWriter& w, const SessionSetting& setting, std::string_view sessionId) {
    struct Writer {
        CommandWriter& w;
        std::string_view session;
        bool operator()(const CpuThrottlingSetting& s) const {
            write(w, "Emulation.setCPUThrottlingRate", session, s, writeCpuThrottling);
            return true;
        }
        bool operator()(const TouchEmulationSetting& s) const {
            write(w, "Emulation.setTouchEmulationEnabled", session, s, writeTouchEmulation);
            return true;
        }
        bool operator()(const GeolocationSetting& s) const {
            write(w, "Emulation.setGeolocationOverride", session, s, writeGeolocation);
            return true;
        }
        bool operator()(const UserAgentSetting& s) const {
            write(w, "Network.setUserAgentOverride", session, s, writeUserAgent);
            return true;
        }
        // Both kind-7 forms and the mobile form share the device-metrics method; only their
        // parameter writers differ.
        bool operator()(const ScreenAndPageSizeSetting& s) const {
            write(w, "Emulation.setDeviceMetricsOverride", session, s, writeScreenAndPageSize);
            return true;
        }
        bool operator()(const DeviceMetricsSetting& s) const {
            write(w, "Emulation.setDeviceMetricsOverride", session, s, writeDeviceMetrics);
            return true;
        }
        bool operator()(const DeviceOrientationSetting& s) const {
            write(w, "DeviceOrientation.setDeviceOrientationOverride", session, s,
                  writeDeviceOrientation);
            return true;
        }
        bool operator()(const TouchEventsForMouseSetting& s) const {
            write(w, "Emulation.setEmitTouchEventsForMouse", session, s, writeTouchEventsForMouse);
            return true;
        }
        bool operator()(const MobileSetting& s) const {
            write(w, "Emulation.setDeviceMetricsOverride", session, s, writeMobile);
            return true;
        }
        // Scripts and interception rules return false with nothing written, because other commands
        // apply them.
        bool operator()(const ScriptSetting&) const { return false; }
        bool operator()(const InterceptionRuleSetting&) const { return false; }
    };
    return std::visit(Writer{w, sessionId}, setting.value);
}

std::string settingCommand(const SessionSetting& setting, std::string_view sessionId) {
    CommandWriter w;
    // When writeSetting refuses a kind, the writer is dropped, since nothing was written into it.
    if (!writeSetting(w, setting, sessionId)) return "";
    return w.text();
}

void writeInterception(CommandWriter& w, const std::vector<InterceptionRuleSetting>& rules,
                       std::string_view sessionId) {
    // With no rules the command turns interception off instead of sending an empty pattern list.
    if (rules.empty()) {
        w.member("method", "Fetch.disable").session(sessionId);
        return;
    }
    w.member("method", "Fetch.enable")
        .session(sessionId)
        .beginObject("params")
        .beginArray("patterns");
    for (const auto& rule : rules) {
        w.beginObject();
        if (!rule.urlPattern.empty()) w.member("urlPattern", rule.urlPattern);
        if (!rule.resourceType.empty()) w.member("resourceType", rule.resourceType);
        // Any stage other than 1, not only 0, maps to Response.
        w.member("requestStage", rule.requestStage == 1 ? "Request" : "Response");
        w.endObject();
    }
    w.endArray().endObject();
}

std::string interceptionCommand(const std::vector<InterceptionRuleSetting>& rules,
                                std::string_view sessionId) {
    CommandWriter w;
    writeInterception(w, rules, sessionId);
    return w.text();
}

void writeBreakpoint(CommandWriter& w, const BreakpointRecord& breakpoint,
                     std::string_view sessionId) {
    // The address key switches between url and urlRegex by the record's flag, and condition is
    // always sent, even when empty.
    w.member("method", "Debugger.setBreakpointByUrl")
        .session(sessionId)
        .beginObject("params")
        .memberInt("lineNumber", breakpoint.lineNumber)
        .member(breakpoint.urlIsRegex ? "urlRegex" : "url", breakpoint.url)
        .memberInt("columnNumber", breakpoint.columnNumber)
        .member("condition", breakpoint.condition)
        .endObject();
}

void writeExtraHeaders(CommandWriter& w, const std::vector<StoredHeader>& headers,
                       std::string_view sessionId) {
    w.member("method", "Network.setExtraHTTPHeaders")
        .session(sessionId)
        .beginObject("params")
        .beginObject("headers");
    for (const StoredHeader& h : headers) w.member(h.name, h.value);
    w.endObject().endObject();
}

void writeBreakpointsActive(CommandWriter& w, bool active, std::string_view sessionId) {
    w.member("method", "Debugger.setBreakpointsActive")
        .session(sessionId)
        .beginObject("params")
        .memberBool("active", active)
        .endObject();
}

std::vector<std::string> storedSettingCommands(int32_t connectionKey, std::string_view sessionId) {
    std::vector<std::string> commands;
    const DomainState domains = domainStateOf(connectionKey);
    // Network.enable comes first because the cache and header commands below take effect only
    // while Network is on, as DomainState records.
    if (domains.networkOn()) commands.push_back(simpleCommand("Network.enable", sessionId));
    if (domains.cacheDisabled) {
        CommandWriter w;
        w.member("method", "Network.setCacheDisabled")
            .session(sessionId)
            .beginObject("params")
            .memberBool("cacheDisabled", true)
            .endObject();
        commands.push_back(w.text());
    }
    if (!domains.extraHeaders.empty()) {
        CommandWriter w;
        writeExtraHeaders(w, domains.extraHeaders, sessionId);
        commands.push_back(w.text());
    }

    std::vector<InterceptionRuleSetting> rules;
    std::vector<SessionSetting> overrides;
    // The settings table is only read and copied under its lock; all command text is built after
    // the lock is released.
    sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        // Kinds 3 to 9 are taken one at a time, keeping the first record of each kind for this
        // connection, so the overrides follow kind order rather than storage order. Kind 10 is
        // never picked, and the two kind-7 forms compete for one slot.
        for (int32_t kind = 3; kind <= 9; ++kind) {
            for (const auto& s : t.records) {
                if (s.connectionKey == connectionKey && s.kind() == kind) {
                    overrides.push_back(s);
                    break;
                }
            }
        }
        // Every interception rule of the connection is kept, in stored order, and they all go out
        // together in one Fetch.enable.
        for (const auto& s : t.records) {
            auto* rule = std::get_if<InterceptionRuleSetting>(&s.value);
            if (s.connectionKey == connectionKey && rule) rules.push_back(*rule);
        }
    });
    // When the connection has no rules nothing is added, so unlike interceptionCommand on an empty
    // list, no Fetch.disable is sent here.
    if (!rules.empty()) commands.push_back(interceptionCommand(rules, sessionId));
    for (const auto& setting : overrides) commands.push_back(settingCommand(setting, sessionId));

    // Breakpoints are copied out under their own lock, taken only after the settings lock is
    // released.
    std::vector<BreakpointRecord> breakpoints = sessionTables().breakpoints.with([&](auto& all) {
        std::vector<BreakpointRecord> out;
        for (const auto& b : all) {
            if (b.connectionKey == connectionKey) out.push_back(b);
        }
        return out;
    });
    // Debugger.enable comes before the breakpoint commands so they arrive after the domain is
    // switched on.
    if (domains.debuggerOn) commands.push_back(simpleCommand("Debugger.enable", sessionId));
    for (const auto& b : breakpoints) {
        CommandWriter w;
        writeBreakpoint(w, b, sessionId);
        commands.push_back(w.text());
    }
    // The switch needs the debugger; one turned on by the start-up commands counts too.
    if (domains.breakpointsInactive &&
        (domains.debuggerOn || !devToolsSettings().skipDebuggerStart)) {
        CommandWriter w;
        writeBreakpointsActive(w, false, sessionId);
        commands.push_back(w.text());
    }
    return commands;
}

}  // namespace qm
