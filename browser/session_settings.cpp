#include "browser/session_settings.h"

#include "browser/command_writer.h"

namespace qm {

namespace {

void writeCpuThrottling(CommandWriter& w, const CpuThrottlingSetting& s) {
    w.memberDouble("rate", s.rate < 1.0 ? 1.0 : s.rate);
}

void writeTouchEmulation(CommandWriter& w, const TouchEmulationSetting& s) {
    w.memberBool("enabled", s.enabled);
    if (s.maxTouchPoints != kNoMaxTouchPoints) w.memberInt("maxTouchPoints", s.maxTouchPoints);
}

void writeGeolocation(CommandWriter& w, const GeolocationSetting& s) {
    w.memberDouble("accuracy", s.accuracy)
        .memberDouble("latitude", s.latitude)
        .memberDouble("longitude", s.longitude);
}

void writeUserAgent(CommandWriter& w, const UserAgentSetting& s) {
    w.member("userAgent", s.userAgent);
    if (!s.acceptLanguage.empty()) w.member("acceptLanguage", s.acceptLanguage);
    if (!s.platform.empty()) w.member("platform", s.platform);
}

int32_t atLeastOne(int32_t value) {
    return value < 1 ? 0 : value;
}

void writeScreenAndPageSize(CommandWriter& w, const ScreenAndPageSizeSetting& s) {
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
    if (s.screenOrientationType != kNotGivenText) {
        w.beginObject("screenOrientation")
            .member("type", s.screenOrientationType)
            .memberInt("angle",
                       s.screenOrientationAngle == kNotGivenInt ? 0 : s.screenOrientationAngle)
            .endObject();
    }
    if (s.dontSetVisibleSize != kNotGivenText) {
        w.memberBool("dontSetVisibleSize", s.dontSetVisibleSize == "真");
    }
    if (s.positionX != kNotGivenInt) w.memberInt("positionX", s.positionX);
    if (s.positionY != kNotGivenInt) w.memberInt("positionY", s.positionY);
    if (s.scale != kNotGivenDouble) w.memberDouble("scale", s.scale);
    if (s.screenHeight != kNotGivenInt) w.memberInt("screenHeight", s.screenHeight);
    if (s.screenWidth != kNotGivenInt) w.memberInt("screenWidth", s.screenWidth);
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

template <typename Setting>
std::string build(std::string_view method, std::string_view sessionId, const Setting& s,
                  void (*writeParams)(CommandWriter&, const Setting&)) {
    CommandWriter w;
    w.member("method", method).session(sessionId).beginObject("params");
    writeParams(w, s);
    w.endObject();
    return w.text();
}

}  // namespace

std::string settingCommand(const SessionSetting& setting, std::string_view sessionId) {
    const SessionSettingValue& v = setting.value;
    if (auto* s = std::get_if<CpuThrottlingSetting>(&v)) {
        return build("Emulation.setCPUThrottlingRate", sessionId, *s, writeCpuThrottling);
    }
    if (auto* s = std::get_if<TouchEmulationSetting>(&v)) {
        return build("Emulation.setTouchEmulationEnabled", sessionId, *s, writeTouchEmulation);
    }
    if (auto* s = std::get_if<GeolocationSetting>(&v)) {
        return build("Emulation.setGeolocationOverride", sessionId, *s, writeGeolocation);
    }
    if (auto* s = std::get_if<UserAgentSetting>(&v)) {
        return build("Network.setUserAgentOverride", sessionId, *s, writeUserAgent);
    }
    if (auto* s = std::get_if<ScreenAndPageSizeSetting>(&v)) {
        return build("Emulation.setDeviceMetricsOverride", sessionId, *s, writeScreenAndPageSize);
    }
    if (auto* s = std::get_if<DeviceMetricsSetting>(&v)) {
        return build("Emulation.setDeviceMetricsOverride", sessionId, *s, writeDeviceMetrics);
    }
    if (auto* s = std::get_if<DeviceOrientationSetting>(&v)) {
        return build("DeviceOrientation.setDeviceOrientationOverride", sessionId, *s,
                     writeDeviceOrientation);
    }
    if (auto* s = std::get_if<TouchEventsForMouseSetting>(&v)) {
        return build("Emulation.setEmitTouchEventsForMouse", sessionId, *s,
                     writeTouchEventsForMouse);
    }
    return "";
}

std::string interceptionCommand(const std::vector<InterceptionRuleSetting>& rules,
                                std::string_view sessionId) {
    CommandWriter w;
    w.member("method", "Network.setRequestInterception")
        .session(sessionId)
        .beginObject("params")
        .beginArray("patterns");
    for (const auto& rule : rules) {
        w.beginObject();
        if (!rule.urlPattern.empty()) w.member("urlPattern", rule.urlPattern);
        if (!rule.resourceType.empty()) w.member("resourceType", rule.resourceType);
        w.member("interceptionStage", rule.requestStage == 1 ? "Request" : "HeadersReceived");
        w.endObject();
    }
    w.endArray().endObject();
    return w.text();
}

}  // namespace qm
