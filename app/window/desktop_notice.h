#pragma once

// The desktop notification at the end of a long run the user was not watching: the
// freedesktop Notifications service through libnotify.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qm {

inline constexpr std::chrono::seconds kDefaultNotifyAfter{30};

// The `notify-after` key of the settings file's [window] section: how long a run must have
// taken for its end to be announced on the desktop (whole seconds, 0 or more). The default
// when the file or the key is missing or the value is not such a number (the trace says why).
[[nodiscard]] std::chrono::seconds notifyAfterSetting(const std::string& settingsPath);

// Shows notifications from a thread of its own: the D-Bus call waits for the service's
// answer, which must not hold up the window. Nothing shows when no service answers (the
// trace says why). The destructor waits for a call under way.
class DesktopNotifier {
  public:
    DesktopNotifier() = default;
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void show(std::string summary, std::string body);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::string>> queue_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace qm
