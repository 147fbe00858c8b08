#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/collect_options.h"
#include "platform/window.h"
#include "support/status.h"
#include "ui/button.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/host.h"
#include "ui/label.h"

namespace qm {

// The non-default collection settings of `options` as one short line ("parallel = 4, proxy =
// http://u:***@h"), passwords masked; empty when all are the defaults.
[[nodiscard]] std::string nonDefaultSettingsText(const CollectOptions& options);

// "采集设置": every [collect] option that changes a run, each checked as the command line
// checks it while it is typed, with the reason beside a bad field; OK stays disabled until all
// are usable. OK writes the settings file (saveCollectSettings), so the command line reads the
// same values. A window of its own over the main window; Enter means OK, Esc Cancel, Tab moves
// between the fields. UI thread only.
class SettingsDialog {
  public:
    SettingsDialog() = default;
    ~SettingsDialog();
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;

    // Shows the settings of the file at `path` (the defaults when it cannot be read; the
    // reason is shown). `saved` runs after OK wrote the file.
    [[nodiscard]] Status open(WindowHandle owner, std::string path, std::function<void()> saved);
    [[nodiscard]] bool isOpen() const;
    void close();
    // OK: writes and closes when every field is usable.
    void accept();

    // ---- for tests ----
    [[nodiscard]] WindowHandle window() const { return window_; }
    // The field of a [collect] key ("parallel", "max-length", ...); for the proxies the host.
    [[nodiscard]] UiEdit* edit(const std::string& key);
    [[nodiscard]] UiEdit& proxyEdit(bool browser, int part);  // 0 host 1 port 2 user 3 password
    [[nodiscard]] UiComboBox& proxyScheme(bool browser) { return proxies_[browser ? 1 : 0].scheme; }
    [[nodiscard]] UiButton& okButton() { return okButton_; }
    [[nodiscard]] UiButton& cancelButton() { return cancelButton_; }
    // The reason shown beside `key`'s field (for the proxies: beside their host); empty if none.
    [[nodiscard]] std::string reason(const std::string& key) const;
    // The values the fields hold, key and text, as OK would write them.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> values() const;

  private:
    struct TextField {
        std::string key;
        UiLabel caption;
        UiEdit edit;
        UiLabel reason;
    };
    struct ProxyFields {
        UiLabel caption;
        UiComboBox scheme;
        UiEdit host;
        UiEdit port;
        UiLabel loginCaption;
        UiEdit user;
        UiEdit password;
        UiLabel reason;
    };
    // Checks every field and shows the reasons; true when all are usable.
    bool check();
    [[nodiscard]] std::string proxyText(const ProxyFields& proxy) const;
    void fillProxy(ProxyFields& proxy, const std::string& url);

    WindowHandle window_;
    UiHost host_;
    std::string path_;
    std::function<void()> saved_;
    std::vector<std::unique_ptr<TextField>> fields_;
    UiLabel onBlockCaption_;
    UiComboBox onBlock_;
    UiLabel withParentCaption_;
    UiComboBox withParent_;
    std::array<ProxyFields, 2> proxies_;
    UiLabel general_;
    UiButton okButton_;
    UiButton cancelButton_;
};

}  // namespace qm
