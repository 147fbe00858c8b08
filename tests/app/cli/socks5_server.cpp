/*
 * A SOCKS5 CONNECT proxy for tests: one acceptor thread takes loopback clients and starts one
 * worker thread per client. Each worker runs the method choice and, when a user is set, the
 * user/password login, then reads the target address, dials it, answers and copies bytes both ways
 * until one side closes. The acceptor and workers share `open_` and `workers_` under `mutex_`, and
 * `connections_` and `refusedLogins_` count outcomes atomically. Teardown must go in order: stop
 * the acceptor, then shut down the client sockets still open so blocked relays return, then join
 * the workers.
 */
#include "tests/app/cli/socks5_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/common/test_http_server.h"

namespace qm::test {
namespace {

constexpr unsigned char kVersion = 5;
constexpr unsigned char kNoLogin = 0;
constexpr unsigned char kUserPassword = 2;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr unsigned char kConnect = 1;
constexpr unsigned char kIpv4 = 1;
constexpr unsigned char kDomain = 3;
constexpr unsigned char kIpv6 = 4;

// Loops because `read` may return fewer bytes than asked; end of stream (0) or an error (-1)
// before `size` bytes arrive gives false.
bool readAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// `MSG_NOSIGNAL` makes a send to a peer that has closed fail with an error instead of raising
// SIGPIPE in the test process.
bool writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A one-byte length followed by that many bytes, so at most 255 bytes; a failed read and a zero
// length both give an empty string.
std::string readCounted(int fd) {
    unsigned char length = 0;
    if (!readAll(fd, &length, 1)) return {};
    std::string text(length, '\0');
    if (!readAll(fd, text.data(), length)) return {};
    return text;
}

// Tries each resolved address in turn and keeps the first socket that connects; -1 when resolution
// fails or no address connects.
int connectTo(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
    // `poll` waits with no time-out; `POLLHUP` and `POLLERR` are handled like `POLLIN`, so a
    // closed side is seen as a read of 0 or -1, which ends the relay, as does a failed write to
    // the other side.
    char buffer[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0 || !writeAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) return;
        }
    }
}

}  // namespace

Socks5Server::Socks5Server(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    // When no listening socket can be opened, no acceptor starts and the server never accepts a
    // client.
    listenFd_ = test::listenOnLoopback(port_);
    if (listenFd_ < 0) return;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

Socks5Server::~Socks5Server() {
    // Set before the shutdown so that `acceptLoop` exits rather than accepting again; the shutdown
    // wakes the blocked `accept4`, which then fails and returns.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Joined before `close` so the descriptor cannot be closed while `accept4` may still be using
    // it.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listenFd_);
    {
        // Shutting down each client still open makes workers blocked in `read` or `poll` inside
        // `relay` return, so the joins below can finish.
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined outside the lock, because every worker takes `mutex_` at the end of `serve`; holding
    // it here would deadlock.
    for (std::thread& worker : workers_) worker.join();
}

void Socks5Server::acceptLoop() {
    while (!stopping_) {
        // A failure ends the loop; this is how the shutdown in the destructor stops it.
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        // The client is recorded under the lock before its worker starts, so the destructor can
        // always find it and the worker's later erase has something to remove.
        open_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

bool Socks5Server::login(int client) {
    unsigned char head[2];
    if (!readAll(client, head, 2) || head[0] != kVersion) return false;
    std::string methods(head[1], '\0');
    if (!readAll(client, methods.data(), methods.size())) return false;
    // With no user configured only the no-login method is acceptable; otherwise only user/password
    // is, even when the client offers no-login too.
    const unsigned char wanted = user_.empty() ? kNoLogin : kUserPassword;
    const bool offered = methods.find(static_cast<char>(wanted)) != std::string::npos;
    const unsigned char choice[2] = {kVersion, offered ? wanted : kNoAcceptableMethod};
    if (!writeAll(client, choice, 2) || !offered) return false;
    if (wanted == kNoLogin) return true;
    unsigned char version = 0;
    // The user/password subnegotiation starts with its own version byte, 1, which differs from the
    // SOCKS version 5.
    if (!readAll(client, &version, 1) || version != 1) return false;
    const std::string user = readCounted(client);
    const std::string password = readCounted(client);
    const bool accepted = user == user_ && password == password_;
    if (!accepted) ++refusedLogins_;
    // Status 0 tells the client it is accepted and 1 that it is refused; a refused login is
    // counted and the connection ends.
    const unsigned char status[2] = {1, static_cast<unsigned char>(accepted ? 0 : 1)};
    return writeAll(client, status, 2) && accepted;
}

void Socks5Server::serve(int client) {
    int target = -1;
    unsigned char request[4];
    if (login(client) && readAll(client, request, 4) && request[0] == kVersion &&
        request[1] == kConnect) {
        std::string host;
        // The address type chooses how many bytes to read: 4 for IPv4, 16 for IPv6, or a counted
        // domain name; any other type leaves `host` empty, so the request fails.
        if (request[3] == kIpv4) {
            unsigned char ip[4];
            char text[INET_ADDRSTRLEN];
            if (readAll(client, ip, 4)) host = ::inet_ntop(AF_INET, ip, text, sizeof text);
        } else if (request[3] == kIpv6) {
            unsigned char ip[16];
            char text[INET6_ADDRSTRLEN];
            if (readAll(client, ip, 16)) host = ::inet_ntop(AF_INET6, ip, text, sizeof text);
        } else if (request[3] == kDomain) {
            host = readCounted(client);
        }
        unsigned char portBytes[2];
        if (!host.empty() && readAll(client, portBytes, 2)) {
            // The port arrives in network byte order: bytes 0x1F and 0x90 give 0x1F << 8 | 0x90 =
            // 7936 + 144 = 8080.
            target = connectTo(host, portBytes[0] << 8 | portBytes[1]);
        }
        // Reply code 0 reports success and 5 failure; the bound address is always sent as an IPv4
        // zero address with port zero.
        const unsigned char reply[10] = {
            kVersion, static_cast<unsigned char>(target >= 0 ? 0 : 5), 0, kIpv4, 0, 0, 0, 0, 0, 0};
        // Only a successful reply leads to relaying, and the connection is counted before the
        // relay, so the count is already visible while data still flows.
        if (writeAll(client, reply, sizeof reply) && target >= 0) {
            ++connections_;
            relay(client, target);
        }
    }
    if (target >= 0) ::close(target);
    // The client is removed and closed under the lock so the destructor never shuts down a
    // descriptor number that has already been closed and reused.
    std::lock_guard lock(mutex_);
    std::erase(open_, client);
    ::close(client);
}

}  // namespace qm::test
