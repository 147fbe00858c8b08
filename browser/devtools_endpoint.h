#pragma once

// The browser's HTTP debugging endpoint on one port: the list of its targets, and commands to
// open, close and bring forward a tab. It also keeps a list of page targets in step with what
// the browser reports: unchanged pages keep their connection object (and with it their
// socket, sessions and settings), gone pages are dropped, new pages are appended.
//
// Operations block for the length of their requests (time-outs 5 s to connect, 10 s to
// receive). One thread uses an endpoint and its list at a time.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser/devtools_connection.h"
#include "browser/proxy_mode.h"

namespace qm {

// The DevTools port the program's browser listens on unless told otherwise: the window, the
// collect and the devtools command lines all start from it.
inline constexpr int kDefaultDevToolsPort = 9999;

using TargetList = std::vector<std::unique_ptr<DevToolsConnection>>;

// The id of our proxy extension, fixed by the "key" of its manifest.
inline constexpr const char* kProxyExtensionId = "lhaeiaodhckodkbfkppfkmafbffdjeij";

class DevToolsEndpoint {
  public:
    // baseUrl becomes "http://127.0.0.1:" + port.
    void setPort(int port);
    [[nodiscard]] const std::string& baseUrl() const { return baseUrl_; }

    // Closes every page target; true once the browser lists no page (polled up to 10 s).
    bool closeAllTargets();
    // Brings `targets` in step with the browser's page targets; returns their number. When
    // the list cannot be read twice in a row, `targets` is emptied and 0 returned.
    int listTargets(TargetList& targets);
    // The number of entries of any type; 0 when the reply is not a JSON array.
    [[nodiscard]] int countTargets();
    void closeTarget(const std::string& targetId);
    // Opens a tab (about:blank when url is empty); its id, or "" on failure.
    [[nodiscard]] std::string newTarget(const std::string& url = {});
    void activateTarget(const std::string& targetId);
    // Opens the proxy extension's page with the settings; true when that page applied them
    // and closed its own tab (polled up to 10 s).
    bool applyProxy(ProxyMode mode, const std::string& host, int port, const std::string& d,
                    const std::string& e);

    // The endpoint's own list of page targets.
    [[nodiscard]] TargetList& targets() { return targets_; }

  private:
    std::string baseUrl_;
    TargetList targets_;
};

// GET (or PUT) of a debugging endpoint address with the endpoint time-outs; the body, or ""
// when no 200 answer came.
[[nodiscard]] std::string endpointRequest(const std::string& url, bool put = false);

// Target ids are letters, digits, "-" and "_"; anything else (a "/" or "?" that would reach
// another endpoint address) is refused by closeTarget and activateTarget.
[[nodiscard]] bool isTargetIdText(std::string_view id);

// "page" targets' WebSocket addresses, in list order, from "/json/list" text.
[[nodiscard]] std::vector<std::string> pageSocketUrls(const std::string& listJson);

}  // namespace qm
