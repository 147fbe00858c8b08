#pragma once

// A real headless Chromium for browser tests, and a tiny HTTP server for the pages it loads.
//
// One browser runs per test binary (`sharedChromium()`, started on first use and killed when
// the binary ends); `BrowserTest` opens a fresh tab for every test and closes it afterwards.
// Tests that must kill a browser start their own `ChromiumProcess`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "browser/devtools_connection.h"
#include "tests/common/test_http_server.h"
#include "tests/common/waiting.h"

namespace qm::test {

// Serves fixed pages on 127.0.0.1 (reachable as "localhost" too, which the browser treats as
// another site). Each connection is closed after its answer.
class PageServer {
  public:
    PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    [[nodiscard]] bool running() const { return server_.port() > 0; }
    [[nodiscard]] int port() const { return server_.port(); }
    // "http://127.0.0.1:PORT" + path, or with host "localhost".
    [[nodiscard]] std::string url(const std::string& path,
                                  const std::string& host = "127.0.0.1") const;

    // `headers` are extra header lines, each ending in "\r\n"; pages are "no-store" unless
    // they name a Cache-Control of their own, and sent in chunks without a Content-Length
    // when they name "Transfer-Encoding: chunked".
    void setPage(const std::string& path, const std::string& body,
                 const std::string& contentType = "text/html; charset=utf-8",
                 const std::string& headers = "");
    // Answers `path` with "302 Found" and a Location header.
    void setRedirect(const std::string& path, const std::string& location);
    // Serves every file of `folder` under `prefix` + "/" + its name (.html as HTML).
    void serveFolder(const std::string& folder, const std::string& prefix);
    // The server waits this long before it answers `path` (a page that loads slowly).
    void setDelay(const std::string& path, int delayMs);
    // The head (request line and headers) of the last request for `path`; "" when none came.
    [[nodiscard]] std::string lastRequestHead(const std::string& path);
    // The body of the last request for `path`; "" when none came.
    [[nodiscard]] std::string lastRequestBody(const std::string& path);
    // How many requests for `path` reached the server.
    [[nodiscard]] int requestCount(const std::string& path);

  private:
    struct Page {
        std::string body;
        std::string contentType;
        std::string headers;
        int delayMs = 0;
        std::string location;  // a redirect's target
    };

    Reply answer(const ReceivedRequest& request);

    std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::map<std::string, std::string> requestHeads_;
    std::map<std::string, int> requestCounts_;
    std::map<std::string, std::string> requestBodies_;
    TestHttpServer server_;  // last: its threads end before the tables go
};

// One headless Chromium with a fresh temporary profile, in a process group of its own so
// that killing it leaves no renderer behind.
class ChromiumProcess {
  public:
    ChromiumProcess() = default;
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    // Starts the browser and waits (up to 30 s) until its endpoint answers.
    [[nodiscard]] bool start(const std::vector<std::string>& extraArgs = {});
    // SIGKILL to the whole group, then reaps it and removes the profile.
    void kill();

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] bool running() const { return pid_ > 0; }

  private:
    int pid_ = -1;
    int port_ = 0;
    std::string profileDir_;
};

// Passes WebSocket connections through to the browser and records the text of every message
// the client sends, so that tests see the exact commands on the wire.
class RecordingRelay {
  public:
    explicit RecordingRelay(int browserPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // The page's WebSocket address through the relay.
    [[nodiscard]] std::string pageUrl(const std::string& targetId) const;
    // Client messages so far, in the order they were sent (as the client sent them).
    [[nodiscard]] std::vector<std::string> sent();
    // From now on, commands with this method reach the browser under a name it does not
    // know, so it answers "method not found" (-32601) as a browser without the method would.
    void refuseMethod(const std::string& method);
    void clear();

  private:
    void acceptLoop();
    void pump(int from, int to, bool record);

    int browserPort_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> sent_;
    std::vector<std::string> refused_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// The browser and page server of this test binary; ends the run when Chromium won't start.
ChromiumProcess& sharedChromium();
PageServer& sharedPageServer();

// GET http://127.0.0.1:port + path with plain sockets; the body, or "" on failure.
std::string httpGet(int port, const std::string& path);

// The messages a relay passed on whose "method" is `method`, in order.
std::vector<std::string> sentWithMethod(RecordingRelay& relay, const std::string& method);

// Each test gets a new tab (about:blank) with its own connection, closed in TearDown.
class BrowserTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sends a command on `page` and returns the whole response ("" when none came).
    std::string command(const std::string& text);
    // Navigates the tab and waits (up to 10 s) until document.readyState is "complete".
    bool navigate(const std::string& url);
    // Evaluates an expression in the page and returns its value as compact JSON text.
    std::string evaluate(const std::string& expression);

    // With the relay: the last command with this method (sent to any session), as on the wire
    // without its "id"; "" when none was sent.
    std::string lastSent(const std::string& method);
    // The same among the commands to `sessionId` (the page's own target when empty).
    std::string lastSentTo(const std::string& sessionId, const std::string& method);
    // How many commands with this method were sent (to any session).
    size_t sentCount(const std::string& method);

    // Set in a derived constructor to reach the page through a RecordingRelay.
    bool useRelay = false;
    std::unique_ptr<RecordingRelay> relay;
    std::unique_ptr<DevToolsConnection> page;
    std::string targetId;
};

}  // namespace qm::test
