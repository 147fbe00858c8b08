#include "browser/emulation.h"

#include <optional>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/session_settings.h"
#include "browser/session_tables.h"
#include "support/trace.h"

namespace qm {

namespace {

// Stores `setting` in place of the connection's record of the same kind, or appends it;
// returns the record it replaced, if any.
std::optional<SessionSetting> storeSetting(const SessionSetting& setting) {
    const int32_t kind = setting.kind();
    return sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
        for (auto& s : t.records) {
            if (s.connectionKey == setting.connectionKey && s.kind() == kind) {
                std::optional<SessionSetting> old = std::move(s);
                s = setting;
                return old;
            }
        }
        t.records.push_back(setting);
        return std::optional<SessionSetting>();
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

// Puts back what a refused setting replaced.
void restoreSetting(const SessionSetting& refused, const std::optional<SessionSetting>& old) {
    if (old) {
        storeSetting(*old);
    } else {
        forgetSetting(refused.connectionKey, refused.kind());
    }
}

constexpr int32_t kKindGeolocation = 5;
constexpr int32_t kKindDeviceMetrics = 7;
constexpr int32_t kKindDeviceOrientation = 8;

}  // namespace

bool DevToolsConnection::broadcastSetting(const SessionSetting& setting) {
    if (!ensureConnected()) return false;
    // Stored first, so that a session attached while it travels gets it too.
    const std::optional<SessionSetting> old = storeSetting(setting);
    const Status sent =
        broadcastAccepted([&](CommandWriter& w) { writeSetting(w, setting); }).status();
    if (sent.ok()) return true;
    trace(TraceArea::DevTools, settingCommand(setting, {}) + " not taken: " + sent.text());
    restoreSetting(setting, old);
    return false;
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
    if (!ensureConnected()) return false;
    const SessionSetting setting{connectionKey_, deviceMetricsSetting(metrics)};
    const std::optional<SessionSetting> old = storeSetting(setting);
    StatusOr<CommandAnswer> answer = execute(settingCommand(setting, {}));
    if (answer && !answer->isError()) return true;
    trace(TraceArea::DevTools,
          "setDeviceMetrics not taken: " + (answer ? answer->errorText() : answer.status().text()));
    restoreSetting(setting, old);
    return false;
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
