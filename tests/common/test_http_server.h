#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::test {

// One request as the server received it.
struct ReceivedRequest {
    std::string raw;  // request line, headers and body exactly as sent
    std::string method;
    std::string target;       // "/path?query"
    std::string headerBlock;  // header lines after the request line, "\r\n"-separated
    std::string body;
    int connection = 0;  // 1-based number of the connection it came on

    // Value of the first header `name` (any letter case); empty when absent.
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] bool hasHeader(std::string_view name) const;
    // Header names in the order they were sent.
    [[nodiscard]] std::vector<std::string> headerNames() const;
};

// What the server does with one request.
struct Reply {
    std::string raw;     // bytes written back (a whole response, or a broken one)
    bool hang = false;   // write nothing and keep the connection open until stop
    bool close = false;  // close the connection after writing
    // Wait this long before writing (a slow page); a stopping server does not wait it out.
    std::chrono::milliseconds delay{0};
};

// "HTTP/1.1 <status> <reason>" with Content-Length, the extra header lines and the body.
Reply httpReply(int status, std::string_view body, std::string_view extraHeaders = {});

// A small HTTP/1.1 server on 127.0.0.1 for tests: a thread per connection, keep-alive,
// every request recorded. Stops (and joins its threads) when destroyed.
class TestHttpServer {
  public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string url(std::string_view path = "/") const;
    [[nodiscard]] std::vector<ReceivedRequest> requests() const;
    [[nodiscard]] int connections() const { return connections_.load(); }

  private:
    void acceptLoop();
    void serve(int fd, int connection);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> workers_;
};

// A socket listening on 127.0.0.1 at a port the system picks, which goes to `port`; -1 (and
// port 0) when none could be had. The caller closes it.
int listenOnLoopback(int& port);

// A port on 127.0.0.1 that was free a moment ago (0 when none could be had).
int freeLoopbackPort();

// Waits up to `timeoutMs` until something accepts connections on 127.0.0.1:port.
bool waitForPort(int port, int timeoutMs);

// A fresh temporary folder, removed with its content on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace qm::test
