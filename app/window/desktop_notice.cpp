/*
 * Reads the notify-after delay from the settings file and shows desktop notifications off the
 * window's thread. `show` queues a summary and body, starts the worker thread on its first call,
 * and wakes it. The worker takes the entries one at a time and shows each through libnotify. The
 * destructor sets `ending_`, wakes the worker and joins it; because the worker's wait also ends on
 * a non-empty queue, entries already queued are still shown before it exits.
 */
#include "app/window/desktop_notice.h"

#include <ini.h>
#include <libnotify/notify.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "support/trace.h"

namespace qm {
namespace {

constexpr const char* kAppName = "Quillmoor";
// One day, in seconds, is the largest delay accepted.
constexpr long kMaxNotifyAfterSeconds = 24 * 60 * 60;

struct NotifySetting {
    std::string value;
    bool found = false;
};

int onSetting(void* user, const char* section, const char* name, const char* value) {
    auto* setting = static_cast<NotifySetting*>(user);
    if (std::strcmp(section, "window") == 0 && std::strcmp(name, "notify-after") == 0) {
        setting->value = value;
        setting->found = true;
    }
    // A nonzero return tells inih to keep parsing.
    return 1;  // other keys are other readers'
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
    void operator()(NotifyNotification* notification) const { g_object_unref(notification); }
};

// One notification, waiting for the service's answer.
void showNow(const std::string& summary, const std::string& body) {
    // libnotify is initialised lazily, on the worker thread, and only once.
    if (!notify_is_initted() && !notify_init(kAppName)) {
        trace(TraceArea::Ui, "no desktop notification: libnotify could not start");
        return;
    }
    const std::unique_ptr<NotifyNotification, GObjectUnref> notification(
        notify_notification_new(summary.c_str(), body.c_str(), nullptr));
    if (!notification) return;
    GError* raw = nullptr;
    const bool shown = notify_notification_show(notification.get(), &raw);
    const std::unique_ptr<GError, GErrorFree> error(raw);
    if (!shown) {
        trace(TraceArea::Ui, std::string("no desktop notification: ") +
                                 (error ? error->message : "the service did not answer"));
    }
}

}  // namespace

std::chrono::seconds notifyAfterSetting(const std::string& settingsPath) {
    NotifySetting setting;
    // ini_parse is negative when the file cannot be opened. A positive result (a line with an
    // error) still uses a value found elsewhere in the file.
    if (settingsPath.empty() || ini_parse(settingsPath.c_str(), onSetting, &setting) < 0 ||
        !setting.found) {
        return kDefaultNotifyAfter;
    }
    long seconds = 0;
    const char* end = setting.value.data() + setting.value.size();
    const auto [stop, failure] = std::from_chars(setting.value.data(), end, seconds);
    // For example, "45" gives 45 s, while "45s", "-1" and "90000" fall back to the default.
    if (failure != std::errc() || stop != end || seconds < 0 || seconds > kMaxNotifyAfterSeconds) {
        trace(TraceArea::Ui,
              "[window] notify-after = " + setting.value + " is not a number of seconds; using 30");
        return kDefaultNotifyAfter;
    }
    return std::chrono::seconds(seconds);
}

DesktopNotifier::~DesktopNotifier() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DesktopNotifier::show(std::string summary, std::string body) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(summary), std::move(body));
    }
    // The thread is started only on the first `show`.
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    wake_.notify_all();
}

void DesktopNotifier::work() {
    while (true) {
        std::pair<std::string, std::string> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
            // Reached only when ending with an empty queue, so every queued entry is shown first.
            if (queue_.empty()) break;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        showNow(next.first, next.second);
    }
    // Uninitialised on the same thread that initialised libnotify.
    if (notify_is_initted()) notify_uninit();
}

}  // namespace qm
