/*
 * Builds the collection settings window from the settings file, checks its values while the user
 * types, and writes back only the values that differ from the defaults. open reads the file,
 * creates every control and starts a timer whose tick runs check. check parses each field into one
 * CollectOptions, shows each reason beside its field and enables OK only when all pass. accept
 * checks once more, saves values(), calls the saved callback and closes. The combo boxes are used
 * with items counted from 1.
 */
#include "app/window/settings_dialog.h"

#include <utility>

#include "app/window/dialog_window.h"
#include "collect/proxy_url.h"
#include "collect/settings_file.h"
#include "ui/control_accessible.h"
#include "ui/kit.h"

namespace qm {
namespace {

// The field's description for the accessibility bus: the reason beside it (none when empty).
void describeBy(UiControl& field, const UiLabel& reason) {
    field.setAccessibleDescription(reason.text());
}

constexpr int kWidth = 560;
constexpr int kHeight = 440;
constexpr float kCaptionLeft = 14;
constexpr float kFieldLeft = 124;
constexpr float kFieldWidth = 250;
constexpr float kReasonLeft = 380;
constexpr float kRowHeight = 26;
constexpr float kFirstRow = 40;
constexpr float kFieldHeight = 22;
// Checks the fields this often: the kit's edits report no change of their own.
constexpr std::uintptr_t kCheckTimerId = 0x514D0002;
constexpr std::chrono::milliseconds kCheckInterval{150};

const Colour kReasonColour = colourFromBgr(0x0000D0, 255);
const std::vector<std::string> kSchemes = {"不用代理", "http", "https", "socks5", "socks5h"};
// The on-block and with-parent choices, in their values' order.
const std::vector<std::string> kOnBlockItems = {"等待验证后继续", "停止采集"};
const std::vector<std::string> kWithParentItems = {"不显示", "显示上级词"};

// The keys the text fields hold, with their captions, top to bottom.
struct TextKey {
    const char* key;
    const char* caption;
};
constexpr TextKey kTextKeys[] = {
    {"parallel", "同时采集页数"}, {"delay", "每页间隔(毫秒)"}, {"fetch-timeout", "页面超时(秒)"},
    {"include", "包含(正则)"},    {"exclude", "排除(正则)"},   {"min-length", "最短字数"},
    {"max-length", "最长字数"},
};

// Example: row 3 gives 40 + 3 × 26 = 118.
float rowTop(int row) {
    return kFirstRow + static_cast<float>(row) * kRowHeight;
}

// Looks up the default's text for `key` from a default CollectOptions. An unknown key gives an
// empty text.
std::string defaultText(const std::string& key) {
    for (const auto& [k, text] : collectOptionTexts(CollectOptions{})) {
        if (k == key) return text;
    }
    return {};
}

}  // namespace

std::string nonDefaultSettingsText(const CollectOptions& options) {
    const auto defaults = collectOptionTexts(CollectOptions{});
    std::string text;
    for (const auto& [key, value] : collectOptionTexts(options)) {
        bool isDefault = false;
        // A pair counts as default only when the defaults hold the same key with the same text. A
        // key absent from the defaults is always listed.
        for (const auto& [k, v] : defaults) isDefault = isDefault || (k == key && v == value);
        if (isDefault) continue;
        if (!text.empty()) text += ", ";
        // The proxy password is masked, so the summary can be shown without revealing it.
        text += key + " = " + maskProxyPassword(value);
    }
    return text;
}

SettingsDialog::~SettingsDialog() {
    if (isOpen()) destroyWindow(window_);
}

bool SettingsDialog::isOpen() const {
    return window_ && isWindow(window_);
}

void SettingsDialog::close() {
    // Posted: a handler of the dialog's own controls may be what asks.
    if (isOpen()) postMessage(window_, kMsgClose, 0, 0);
}

UiEdit* SettingsDialog::edit(const std::string& key) {
    for (auto& field : fields_) {
        if (field->key == key) return &field->edit;
    }
    return nullptr;
}

// part 0 to 3 picks host, port, user and password in that order. browser true picks the browser
// proxy.
UiEdit& SettingsDialog::proxyEdit(bool browser, int part) {
    ProxyFields& proxy = proxies_[browser ? 1 : 0];
    UiEdit* parts[] = {&proxy.host, &proxy.port, &proxy.user, &proxy.password};
    return *parts[part];
}

std::string SettingsDialog::reason(const std::string& key) const {
    for (const auto& field : fields_) {
        if (field->key == key) return field->reason.text();
    }
    // The proxies have no TextField, so their reasons are found by their setting keys.
    if (key == "proxy") return proxies_[0].reason.text();
    if (key == "browser-proxy") return proxies_[1].reason.text();
    return {};
}

Status SettingsDialog::open(WindowHandle owner, std::string path, std::function<void()> saved) {
    path_ = std::move(path);
    saved_ = std::move(saved);
    // A bad file shows its good values, and a bad value in its own field with its reason.
    const CollectSettingsRead read = readCollectSettings(path_);
    const CollectOptions& options = read.options;
    const Status& loaded = read.status;

    StatusOr<WindowHandle> window =
        openDialogWindow(owner, "采集设置", kWidth, kHeight, host_, "settings");
    // When the window cannot be made, window_ stays unset and no control is created.
    if (!window.ok()) return window.status();
    window_ = *window;
    bool made = true;
    // Each create runs before the && with made, so every control is attempted even after one
    // fails, and the failure is reported once at the end.
    const auto caption = [&](UiLabel& label, int row, const std::string& text) {
        made = label.create(window_, kCaptionLeft, rowTop(row), kFieldLeft - kCaptionLeft - 4,
                            kFieldHeight, text) &&
               made;
    };
    const auto reasonLabel = [&](UiLabel& label, int row) {
        made = label.create(window_, kReasonLeft, rowTop(row), kWidth - kReasonLeft - 10,
                            kFieldHeight, "", {.textColour = kReasonColour}) &&
               made;
    };
    const auto texts = collectOptionTexts(options);
    // A bad line's raw value wins over the parsed options, so the field shows what the file held
    // and the first check shows why it is refused.
    const auto textOf = [&texts, &read](const std::string& key) {
        for (const auto& bad : read.badLines) {
            if (bad.key == key) return bad.value;
        }
        for (const auto& [k, v] : texts) {
            if (k == key) return v;
        }
        return std::string();
    };
    // Rows: parallel, delay, on-block, fetch-timeout, proxy (2 rows), browser proxy (2 rows),
    // include, exclude, min-length, max-length, with-parent.
    const int rows[] = {0, 1, 3, 8, 9, 10, 11};
    for (std::size_t i = 0; i < std::size(kTextKeys); ++i) {
        auto field = std::make_unique<TextField>();
        field->key = kTextKeys[i].key;
        caption(field->caption, rows[i], kTextKeys[i].caption);
        made = field->edit.create(window_, kFieldLeft, rowTop(rows[i]), kFieldWidth, kFieldHeight,
                                  textOf(field->key)) &&
               made;
        // Each box is named by its caption for the accessibility bus.
        field->edit.setAccessibleName(kTextKeys[i].caption);
        reasonLabel(field->reason, rows[i]);
        setAccessibleLabel(field->edit, field->caption);
        setAccessibleDescriber(field->edit, field->reason);
        fields_.push_back(std::move(field));
    }
    caption(onBlockCaption_, 2, "遇到验证页面");
    made = onBlock_.create(window_, kFieldLeft, rowTop(2), kFieldWidth, kFieldHeight,
                           kOnBlockItems[0], {.items = kOnBlockItems, .editable = false}) &&
           made;
    // Item 2 is "停止采集" and item 1 is "等待验证后继续", in the order of kOnBlockItems.
    onBlock_.setSelectedIndex(options.onBlock == BlockAction::Stop ? 2 : 1);
    onBlock_.setAccessibleName("遇到验证页面");
    setAccessibleLabel(onBlock_, onBlockCaption_);
    caption(withParentCaption_, 12, "上级词列");
    made =
        withParent_.create(window_, kFieldLeft, rowTop(12), kFieldWidth, kFieldHeight,
                           kWithParentItems[0], {.items = kWithParentItems, .editable = false}) &&
        made;
    // The same one-based choice: item 2 shows the parent column.
    withParent_.setSelectedIndex(options.withParent ? 2 : 1);
    withParent_.setAccessibleName("上级词列");
    setAccessibleLabel(withParent_, withParentCaption_);
    for (int which = 0; which < 2; ++which) {
        ProxyFields& proxy = proxies_[static_cast<std::size_t>(which)];
        // Each proxy takes two rows: the collecting proxy 4 and 5, the browser proxy 6 and 7, with
        // the login on the second.
        const int row = which == 0 ? 4 : 6;
        caption(proxy.caption, row, which == 0 ? "采集代理" : "浏览器代理");
        made = proxy.scheme.create(window_, kFieldLeft, rowTop(row), 80, kFieldHeight, kSchemes[0],
                                   {.items = kSchemes, .editable = false}) &&
               made;
        made = proxy.host.create(window_, kFieldLeft + 84, rowTop(row), 110, kFieldHeight) && made;
        made = proxy.port.create(window_, kFieldLeft + 198, rowTop(row), 52, kFieldHeight, "",
                                 {.inputMode = kEditInteger}) &&
               made;
        caption(proxy.loginCaption, row + 1, "  账号 / 密码");
        made = proxy.user.create(window_, kFieldLeft, rowTop(row + 1), 123, kFieldHeight) && made;
        made = proxy.password.create(window_, kFieldLeft + 127, rowTop(row + 1), 123, kFieldHeight,
                                     "", {.inputMode = kEditPassword, .passwordChar = "●"}) &&
               made;
        const std::string proxyName = which == 0 ? "采集代理" : "浏览器代理";
        proxy.scheme.setAccessibleName(proxyName + " 协议");
        proxy.host.setAccessibleName(proxyName + " 主机");
        proxy.port.setAccessibleName(proxyName + " 端口");
        proxy.user.setAccessibleName(proxyName + " 账号");
        proxy.password.setAccessibleName(proxyName + " 密码");
        reasonLabel(proxy.reason, row);
        for (UiControl* part :
             {static_cast<UiControl*>(&proxy.scheme), static_cast<UiControl*>(&proxy.host),
              static_cast<UiControl*>(&proxy.port)}) {
            setAccessibleLabel(*part, proxy.caption);
        }
        setAccessibleLabel(proxy.user, proxy.loginCaption);
        setAccessibleLabel(proxy.password, proxy.loginCaption);
        // Only the host carries the proxy's reason as its description; the scheme and port are
        // only labelled.
        setAccessibleDescriber(proxy.host, proxy.reason);
        fillProxy(proxy, which == 0 ? options.proxy : options.browserProxy);
    }
    // Row 13 is the general reason line. It opens with the file's error when reading the settings
    // file failed.
    made = general_.create(window_, kCaptionLeft, rowTop(13) + 4, kWidth - 2 * kCaptionLeft,
                           kFieldHeight,
                           loaded.ok() ? std::string() : "设置文件有误：" + loaded.text(),
                           {.textColour = kReasonColour}) &&
           made;
    made = okButton_.create(window_, kWidth - 200, kHeight - 44, 90, 28, "确定") && made;
    made = cancelButton_.create(window_, kWidth - 104, kHeight - 44, 90, 28, "取消") && made;
    // The window is already made when a control fails, and it is kept.
    if (!made) return Status(StatusCode::NotStarted, "a control of the settings window");

    okButton_.setEventHandler(kKitClick, [this](UiControl&, MessageId, WParam, LParam) -> LResult {
        accept();
        return 0;
    });
    cancelButton_.setEventHandler(kKitClick,
                                  [this](UiControl&, MessageId, WParam, LParam) -> LResult {
                                      close();
                                      return 0;
                                  });
    // Ticks of this timer run check. Messages other than key presses, and keys not handled below,
    // return -1.
    host_.setMessageHook([this](WindowHandle, MessageId msg, WParam w, LParam) -> LResult {
        if (msg == kMsgTimer && w == kCheckTimerId) {
            (void)check();
            return 0;
        }
        if (msg != kMsgKeyDown) return -1;
        if (w == static_cast<WParam>(kVkEscape)) {
            close();
            return 0;
        }
        // Enter on the cancel button leaves it to cancel. Enter on any other control accepts.
        if (w == static_cast<WParam>(kVkReturn) && host_.focused() != &cancelButton_) {
            accept();
            return 0;
        }
        return -1;
    });
    (void)check();
    // check has just run, so the reasons and the OK button match the loaded values before the
    // window shows.
    host_.show();
    setForegroundWindow(window_);
    // Focus starts in the first text field.
    fields_.front()->edit.setFocus();
    (void)setTimer(window_, kCheckTimerId, kCheckInterval);
    return {};
}

void SettingsDialog::fillProxy(ProxyFields& proxy, const std::string& url) {
    const StatusOr<ProxyUrl> parsed = parseProxyUrl(url);
    // An empty or unparseable address selects item 1, "不用代理", and leaves the host, port and login
    // fields as created.
    if (url.empty() || !parsed) {
        proxy.scheme.setSelectedIndex(1);
        return;
    }
    for (std::size_t i = 1; i < kSchemes.size(); ++i) {
        // kSchemes[i] is item i+1 in the box. Example: "socks5" at i 3 is item 4.
        if (kSchemes[i] == parsed->scheme) proxy.scheme.setSelectedIndex(static_cast<int>(i + 1));
    }
    proxy.host.setText(parsed->host);
    // A parsed port of 0 shows as an empty field.
    proxy.port.setText(parsed->port == 0 ? std::string() : std::to_string(parsed->port));
    proxy.user.setText(parsed->user);
    proxy.password.setText(parsed->password);
}

std::string SettingsDialog::proxyText(const ProxyFields& proxy) const {
    const int scheme = proxy.scheme.selectedIndex();
    // Item 1, "不用代理", or no selection gives an empty text.
    if (scheme <= 1) return {};
    ProxyUrl url;
    // Example: item 3 is kSchemes[2], "https".
    url.scheme = kSchemes[static_cast<std::size_t>(scheme - 1)];
    url.host = proxy.host.text();
    url.user = proxy.user.text();
    url.password = proxy.password.text();
    // An empty host still gives a text, so the check names what is missing.
    std::string text = url.host.empty() ? url.scheme + "://" : proxyUrlText(url);
    // The port as typed: the proxy URL's own check judges it.
    if (const std::string port = proxy.port.text(); !port.empty()) text += ":" + port;
    return text;
}

std::vector<std::pair<std::string, std::string>> SettingsDialog::values() const {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& field : fields_) values.emplace_back(field->key, field->edit.text());
    // "stop" is written only for item 2; any other selection writes "wait".
    values.emplace_back("on-block", onBlock_.selectedIndex() == 2 ? "stop" : "wait");
    values.emplace_back("with-parent", withParent_.selectedIndex() == 2 ? "true" : "false");
    values.emplace_back("proxy", proxyText(proxies_[0]));
    values.emplace_back("browser-proxy", proxyText(proxies_[1]));
    // A default is written as no line: the file keeps only what the user changed.
    for (auto& [key, text] : values) {
        // Each key's default is looked up anew, rebuilding the default option texts on every call.
        if (text == defaultText(key)) text.clear();
    }
    return values;
}

bool SettingsDialog::check() {
    CollectOptions options;
    bool usable = true;
    const auto judge = [&](const std::string& key, const std::string& text, UiLabel& reason) {
        Status set;
        // A value the file cannot keep as typed is refused too, or OK would save another one.
        if (!text.empty()) set = checkSettingValue(text);
        // Every value is set on the one CollectOptions, so the cross-field check below sees them
        // together.
        if (!text.empty() && set.ok()) set = setCollectOption(options, key, text);
        reason.setText(set.ok() ? std::string() : set.text());
        reason.setTooltip(reason.text());  // a long reason is cut in the label
        usable = usable && set.ok();
    };
    for (auto& field : fields_) judge(field->key, field->edit.text(), field->reason);
    judge("proxy", proxyText(proxies_[0]), proxies_[0].reason);
    judge("browser-proxy", proxyText(proxies_[1]), proxies_[1].reason);
    // A screen reader says a field's reason with the field, as its description.
    for (auto& field : fields_) describeBy(field->edit, field->reason);
    for (auto& proxy : proxies_) describeBy(proxy.host, proxy.reason);
    // on-block comes from its combo box, which has no reason label and cannot fail.
    options.onBlock = onBlock_.selectedIndex() == 2 ? BlockAction::Stop : BlockAction::Wait;
    std::string general;
    // The cross-field check runs only when every field passed on its own, so its reason never
    // hides a field's reason.
    if (usable) {
        if (const Status checked = checkCollectOptions(options); !checked.ok()) {
            general = checked.text();
            usable = false;
        }
    }
    // The file's error stays in the general line until a general reason replaces it. Otherwise the
    // line shows the current reason, or nothing.
    if (general_.text().rfind("设置文件有误", 0) != 0 || !general.empty())
        general_.setText(general);
    okButton_.setDisabled(!usable);
    return usable;
}

void SettingsDialog::accept() {
    // Enter reaches accept through the hook even while OK is disabled, so the values are checked
    // again first.
    if (!check()) return;
    if (const Status written = saveCollectSettings(path_, values()); !written.ok()) {
        // A save failure keeps the dialog open, with the reason in the general line.
        general_.setText("无法保存：" + written.text());
        return;
    }
    // saved runs before close, and close only posts, so the window is still up while the callback
    // runs.
    if (saved_) saved_();
    close();
}

}  // namespace qm
