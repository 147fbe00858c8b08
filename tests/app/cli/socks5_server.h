#pragma once

// A SOCKS5 proxy for tests (RFC 1928, CONNECT only, with the user and password login of
// RFC 1929 when a user is given), on a free loopback port, one thread per connection.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

class Socks5Server {
  public:
    // An empty user accepts clients without a login.
    explicit Socks5Server(std::string user = {}, std::string password = {});
    ~Socks5Server();
    Socks5Server(const Socks5Server&) = delete;
    Socks5Server& operator=(const Socks5Server&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // Connections relayed to their target, and logins refused.
    [[nodiscard]] int connections() const { return connections_.load(); }
    [[nodiscard]] int refusedLogins() const { return refusedLogins_.load(); }

  private:
    void acceptLoop();
    void serve(int client);
    bool login(int client);

    const std::string user_;
    const std::string password_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> refusedLogins_{0};
    std::mutex mutex_;
    std::vector<int> open_;  // client sockets, shut down at the end
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace qm::test
