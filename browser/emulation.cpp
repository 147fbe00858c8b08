#include "browser/emulation.h"

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"

namespace qm {

namespace {

// Stores `value` in place of the connection's record of the same kind, or appends it.
void storeSetting(int32_t connectionKey, SessionSettingValue value) {
    SessionSetting setting{connectionKey, std::move(value)};
    const int32_t kind = setting.kind();
    sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        for (auto& s : t.records) {
            if (s.connectionKey == connectionKey && s.kind() == kind) {
                s = std::move(setting);
                return;
            }
        }
        t.records.push_back(std::move(setting));
    });
}

void forgetSetting(int32_t connectionKey, int32_t kind) {
    sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        for (auto it = t.records.begin(); it != t.records.end(); ++it) {
            if (it->connectionKey == connectionKey && it->kind() == kind) {
                t.records.erase(it);
                return;
            }
        }
    });
}

constexpr int32_t kKindGeolocation = 5;
constexpr int32_t kKindDeviceMetrics = 7;
constexpr int32_t kKindDeviceOrientation = 8;

}  // namespace

bool DevToolsConnection::broadcastSetting(const SessionSetting& setting) {
    const bool answered = broadcast([&](CommandWriter& w) { writeSetting(w, setting); }).ok();
    if (answered) storeSetting(connectionKey_, setting.value);
    return answered;
}

bool DevToolsConnection::broadcastClear(std::string_view method, int32_t kind) {
    if (!ensureConnected()) return false;
    forgetSetting(connectionKey_, kind);
    return broadcast([&](CommandWriter& w) { w.member("method", method); }).ok();
}

DeviceMetricsSetting deviceMetricsSetting(const DeviceMetricsOverride& m) {
    DeviceMetricsSetting s;
    s.mobile = m.mobile;
    s.width = m.width;
    s.height = m.height;
    s.deviceScaleFactor = m.deviceScaleFactor;
    if (m.screenOrientationType) {
        s.screenOrientationType = *m.screenOrientationType;
        s.screenOrientationAngle = m.screenOrientationAngle;
    }
    if (m.dontSetVisibleSize) s.dontSetVisibleSize = *m.dontSetVisibleSize ? "真" : "假";
    if (m.positionX) s.positionX = *m.positionX;
    if (m.positionY) s.positionY = *m.positionY;
    if (m.screenWidth) s.screenWidth = *m.screenWidth;
    if (m.screenHeight) s.screenHeight = *m.screenHeight;
    if (m.scale) s.scale = *m.scale;
    if (m.viewport) {
        s.viewportX = m.viewport->x;
        s.viewportY = m.viewport->y;
        s.viewportWidth = m.viewport->width;
        s.viewportHeight = m.viewport->height;
        s.viewportScale = m.viewport->scale;
    }
    return s;
}

bool DevToolsConnection::overrideUserAgent(const std::string& userAgent,
                                           const std::string& acceptLanguage,
                                           const std::string& platform) {
    return broadcastSetting(
        {connectionKey_, UserAgentSetting{userAgent, acceptLanguage, platform}});
}

bool DevToolsConnection::setScreenAndPageSize(int32_t width, int32_t height, int32_t screenWidth,
                                              int32_t screenHeight, bool mobile) {
    return broadcastSetting(
        {connectionKey_, ScreenAndPageSizeSetting{kScreenAndPageSizeTag, width, height, screenWidth,
                                                  screenHeight, mobile}});
}

bool DevToolsConnection::setMobile(bool mobile) {
    return broadcastSetting({connectionKey_, MobileSetting{mobile}});
}

bool DevToolsConnection::setDeviceMetrics(const DeviceMetricsOverride& metrics) {
    const SessionSetting setting{connectionKey_, deviceMetricsSetting(metrics)};
    if (!execute(settingCommand(setting, {}))) return false;
    storeSetting(connectionKey_, setting.value);
    return true;
}

bool DevToolsConnection::clearDeviceMetrics() {
    return broadcastClear("Emulation.clearDeviceMetricsOverride", kKindDeviceMetrics);
}

bool DevToolsConnection::setEmitTouchEventsForMouse(bool enabled,
                                                    const std::string& configuration) {
    return broadcastSetting({connectionKey_, TouchEventsForMouseSetting{enabled, configuration}});
}

bool DevToolsConnection::setDeviceOrientation(double alpha, double beta, double gamma) {
    return broadcastSetting({connectionKey_, DeviceOrientationSetting{alpha, beta, gamma}});
}

bool DevToolsConnection::clearDeviceOrientation() {
    return broadcastClear("DeviceOrientation.clearDeviceOrientationOverride",
                          kKindDeviceOrientation);
}

bool DevToolsConnection::setCpuThrottlingRate(double rate) {
    return broadcastSetting({connectionKey_, CpuThrottlingSetting{rate}});
}

bool DevToolsConnection::setTouchEmulation(bool enabled, std::optional<int32_t> maxTouchPoints) {
    return broadcastSetting(
        {connectionKey_,
         TouchEmulationSetting{enabled, maxTouchPoints.value_or(kNoMaxTouchPoints)}});
}

bool DevToolsConnection::setGeolocation(double accuracy, double latitude, double longitude) {
    return broadcastSetting({connectionKey_, GeolocationSetting{accuracy, latitude, longitude}});
}

bool DevToolsConnection::clearGeolocation() {
    return broadcastClear("Emulation.clearGeolocationOverride", kKindGeolocation);
}

bool DevToolsConnection::closeBrowser() {
    return execute(R"({"method":"Browser.close"})").ok();
}

}  // namespace qm
