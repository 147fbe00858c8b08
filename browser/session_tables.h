#pragma once

// The process-wide tables of the DevTools side. Events of every connection are dispatched on
// pool threads while operations run on their callers' threads, so each table lives behind its
// own lock. Records carry the key of the connection they belong to.
//
// Rules for every table: take the lock through `with`, copy out what you need, and never send
// a command, call a routine or wait while inside.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "browser/handler_routines.h"

namespace qm {

// Holds a value that is only touched while its own mutex is held.
template <typename T>
class Guarded {
  public:
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

  private:
    std::mutex mutex_;
    T value_{};
};

// Removes every record of `connectionKey` from a table of records with that field.
template <typename Record>
void eraseConnection(std::vector<Record>& records, int32_t connectionKey) {
    std::erase_if(records, [&](const Record& r) { return r.connectionKey == connectionKey; });
}

// --- Execution contexts and frame load states --------------------------------------------

struct ContextRecord {
    std::string contextKey;  // context id + "+-*/" + sessionId
    std::string frameKey;    // frame id + "+-*/" + sessionId
    int32_t connectionKey = 0;
};

inline constexpr int32_t kFrameLoading = 0;
inline constexpr int32_t kFrameStopped = 1;

struct FrameLoadRecord {
    std::string frameId;
    int32_t loaded = kFrameLoading;
    int32_t connectionKey = 0;
};

// --- Stored session settings (re-applied to every target attached later) -----------------

// Kind 1: a script evaluated on new documents. The page record has an empty sessionId; a
// session copy has source "" and the identifier the session returned.
struct ScriptSetting {
    std::string source;
    std::string sessionId;
    std::string targetId;
    std::string identifier;
    int32_t registration = 0;
};

// Kind 2: a request interception rule; requestStage 1 holds at the request, 0 when the
// response headers arrive.
struct InterceptionRuleSetting {
    std::string urlPattern;
    std::string resourceType;
    int32_t requestStage = 1;
};

// Marks of values a caller did not give.
inline constexpr int32_t kNoMaxTouchPoints = -991;
inline constexpr const char* kNotGivenText = "zorvak空参数";
inline constexpr int32_t kNotGivenInt = -9999511;
inline constexpr double kNotGivenDouble = 0.9999511;

struct CpuThrottlingSetting {  // kind 3
    double rate = 1.0;
};

struct TouchEmulationSetting {  // kind 4
    bool enabled = false;
    int32_t maxTouchPoints = kNoMaxTouchPoints;
};

struct GeolocationSetting {  // kind 5
    double accuracy = 0.0;
    double latitude = 0.0;
    double longitude = 0.0;
};

struct UserAgentSetting {  // kind 6
    std::string userAgent;
    std::string acceptLanguage;
    std::string platform;
};

// Kind 7, stored by the screen-and-page-size operation; told apart by its variant tag.
inline constexpr const char* kScreenAndPageSizeTag = "伪装_置屏幕与页面大小";

struct ScreenAndPageSizeSetting {
    std::string variantTag = kScreenAndPageSizeTag;
    int32_t width = 0;
    int32_t height = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool mobile = false;
};

// Kind 7, stored by the device-metrics operation. Members not given carry the marks above;
// viewportX carries kNotGivenDouble when no viewport was given.
struct DeviceMetricsSetting {
    bool mobile = false;
    int32_t width = 0;
    int32_t height = 0;
    double deviceScaleFactor = 0.0;
    std::string screenOrientationType = kNotGivenText;
    int32_t screenOrientationAngle = kNotGivenInt;
    std::string dontSetVisibleSize = kNotGivenText;  // "真", "假" or the mark
    int32_t positionX = kNotGivenInt;
    int32_t positionY = kNotGivenInt;
    int32_t screenWidth = kNotGivenInt;
    int32_t screenHeight = kNotGivenInt;
    double scale = kNotGivenDouble;
    double viewportX = kNotGivenDouble;
    double viewportY = 0.0;
    double viewportWidth = 0.0;
    double viewportHeight = 0.0;
    double viewportScale = 0.0;
};

struct DeviceOrientationSetting {  // kind 8
    double alpha = 0.0;
    double beta = 0.0;
    double gamma = 0.0;
};

struct TouchEventsForMouseSetting {  // kind 9
    bool enabled = false;
    std::string configuration;
};

struct MobileSetting {  // kind 10, never re-applied to sessions
    bool mobile = false;
};

using SessionSettingValue =
    std::variant<ScriptSetting, InterceptionRuleSetting, CpuThrottlingSetting,
                 TouchEmulationSetting, GeolocationSetting, UserAgentSetting,
                 ScreenAndPageSizeSetting, DeviceMetricsSetting, DeviceOrientationSetting,
                 TouchEventsForMouseSetting, MobileSetting>;

struct SessionSetting {
    int32_t connectionKey = 0;
    SessionSettingValue value;

    // 1 to 10 as the records are numbered; both kind-7 forms give 7.
    [[nodiscard]] int32_t kind() const;
};

struct SessionSettingsTable {
    std::vector<SessionSetting> records;
    int32_t registrationCounter = 0;  // script registrations; the first number is 1
};

template <typename Routine>
struct HandlerRecord {
    Routine routine;
    std::string userData;
    int32_t connectionKey = 0;
};

struct WebSocketEventHandlers {
    WebSocketEventRoutines routines;
    std::string userData;
    int32_t connectionKey = 0;
};

// A breakpoint with every argument it was set with, so that sessions attached later and a
// connection opened again get the same one. The id is empty until the page's answer names it.
struct BreakpointRecord {
    std::string breakpointId;
    std::string userData;
    std::string url;
    int32_t lineNumber = 0;
    int32_t columnNumber = 0;
    int32_t connectionKey = 0;
    bool urlIsRegex = false;
    std::string condition;
};

// The domains a connection has switched on for its settings, re-sent with them.
// One extra request header, kept so that a new session or socket gets it again.
struct StoredHeader {
    std::string name;
    std::string value;
};

struct DomainState {
    int32_t connectionKey = 0;
    bool networkAsked = false;     // enableNetwork was called
    bool cacheDisabled = false;    // setCacheDisabled(true): applied only while Network is on
    bool webSocketEvents = false;  // WebSocket event routines are set: reported only by Network
    std::vector<StoredHeader> extraHeaders;  // sent by the browser only while Network is on
    bool debuggerOn = false;           // switched on for breakpoints (the page and its sessions)
    bool breakpointsInactive = false;  // deactivateBreakpoints: kept until activateBreakpoints

    // Why Network must stay on, or empty when nothing needs it.
    [[nodiscard]] const char* networkNeed() const {
        if (cacheDisabled) return "the cache is disabled";
        if (webSocketEvents) return "WebSocket event routines are set";
        if (!extraHeaders.empty()) return "extra headers are set";
        return "";
    }
    [[nodiscard]] bool networkOn() const { return networkAsked || *networkNeed() != '\0'; }
};

struct InterceptionRule {
    std::string urlPattern;
    std::string resourceType;
    int32_t requestStage = 1;
    int32_t connectionKey = 0;
};

// The tables that share the handler lock.
struct HandlerTables {
    std::vector<HandlerRecord<FileChooserRoutine>> fileChooser;
    std::vector<HandlerRecord<DownloadRoutine>> download;
    std::vector<HandlerRecord<DialogOpeningRoutine>> dialogOpening;
    std::vector<HandlerRecord<DialogClosedRoutine>> dialogClosed;
    std::vector<HandlerRecord<ConsoleRoutine>> console;
};

struct SessionTables {
    Guarded<std::vector<ContextRecord>> contexts;
    Guarded<std::vector<FrameLoadRecord>> frameLoads;
    Guarded<std::vector<HandlerRecord<InterceptionRoutine>>> interceptionHandlers;
    Guarded<std::vector<InterceptionRule>> interceptionRules;
    Guarded<std::vector<HandlerRecord<PausedRoutine>>> pausedHandlers;
    Guarded<std::vector<WebSocketEventHandlers>> webSocketHandlers;
    Guarded<std::vector<BreakpointRecord>> breakpoints;
    Guarded<HandlerTables> handlers;
    Guarded<SessionSettingsTable> sessionSettings;
    Guarded<std::vector<DomainState>> domains;
};

// The one set of tables of the process.
SessionTables& sessionTables();

// Removes every record of a connection from every table above, each under its own lock.
void purgeConnectionTables(int32_t connectionKey);

// The connection's domain state (all off when none was recorded).
[[nodiscard]] DomainState domainStateOf(int32_t connectionKey);
// Applies `change` to the connection's domain state under its lock and returns the result.
DomainState changeDomainState(int32_t connectionKey,
                              const std::function<void(DomainState&)>& change);

// Stores `record` in place of the first record with the same connection key, or appends it.
template <typename Record>
void replaceOrAppend(std::vector<Record>& records, Record record) {
    for (auto& r : records) {
        if (r.connectionKey == record.connectionKey) {
            r = std::move(record);
            return;
        }
    }
    records.push_back(std::move(record));
}

// Copies the first record of a connection (a record with an empty routine when there is none).
template <typename Record>
Record firstOfConnection(const std::vector<Record>& records, int32_t connectionKey) {
    for (const auto& r : records) {
        if (r.connectionKey == connectionKey) return r;
    }
    return Record{};
}

}  // namespace qm
