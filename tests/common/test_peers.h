#pragma once

#include <memory>
#include <string>

#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace qm::test {

// A TLS web server (openssl s_server) on 127.0.0.1 with a certificate signed by a test CA
// made for this run. It serves `index.html` with the given content.
class TlsTestServer {
  public:
    explicit TlsTestServer(const std::string& indexHtml);
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& caFile() const { return caFile_; }
    [[nodiscard]] std::string url(const std::string& path = "/index.html") const;

  private:
    TempDir dir_;
    std::string caFile_;
    int port_ = 0;
    bool ready_ = false;
    std::unique_ptr<ChildProcess> process_;
};

// A tinyproxy listening on 127.0.0.1, allowing only loopback clients.
class TinyProxy {
  public:
    TinyProxy();
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    TempDir dir_;
    int port_ = 0;
    bool ready_ = false;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace qm::test
