#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/common/child_process.h"

namespace qm::test {

// Runs tests/node/ws_server.js in one mode for the life of the object and reads what it
// prints. The server ends when the object goes, and by itself when its standard input closes
// (the test is gone).
class NodeServer {
  public:
    explicit NodeServer(const std::string& mode)
        : process_({"node", std::string(QM_SOURCE_DIR) + "/tests/node/ws_server.js", mode},
                   {.capture = Capture::Output, .inputPipe = true}) {
        const std::string first = readLine(std::chrono::seconds(15));
        if (first.rfind("PORT ", 0) == 0) port_ = static_cast<uint16_t>(std::stoi(first.substr(5)));
    }

    // 0 when the server did not come up (the ws package missing: run scripts/setup).
    [[nodiscard]] uint16_t port() const { return port_; }

    // The next line the server prints, without its newline; "" on time-out or end.
    std::string readLine(std::chrono::milliseconds timeout) {
        return process_.readLine(timeout).value_or("");
    }

  private:
    ChildProcess process_;
    uint16_t port_ = 0;
};

}  // namespace qm::test
