#pragma once

// A plain-socket HTTP/1.1 client for tests of the demo search service: it keeps one
// connection, sends exactly the bytes it is given and reads responses by Content-Length, so
// tests can check keep-alive, pipelining, dropped connections and malformed requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

struct RawResponse {
    int status = 0;
    std::string head;  // status line and headers, up to and including the blank line
    std::string body;

    // Every value of a header (case-sensitive name, as the service writes them).
    std::vector<std::string> headers(std::string_view name) const {
        std::vector<std::string> values;
        std::string key = "\r\n" + std::string(name) + ": ";
        for (std::size_t at = head.find(key); at != std::string::npos;
             at = head.find(key, at + 1)) {
            std::size_t start = at + key.size();
            values.push_back(head.substr(start, head.find("\r\n", start) - start));
        }
        return values;
    }
};

class RawHttpConnection {
  public:
    explicit RawHttpConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
    }
    ~RawHttpConnection() { close(); }
    RawHttpConnection(const RawHttpConnection&) = delete;
    RawHttpConnection& operator=(const RawHttpConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    bool send(std::string_view bytes) {
        while (fd_ >= 0 && !bytes.empty()) {
            ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return fd_ >= 0;
    }

    // The next response; nothing when the peer closed (or nothing came within `timeout`).
    // `headOnly`: the response to a HEAD request carries no body.
    std::optional<RawResponse> read(bool headOnly = false,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::size_t headEnd;
        while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(timeout)) return std::nullopt;
        }
        RawResponse response;
        response.head = buffer_.substr(0, headEnd + 4);
        buffer_.erase(0, headEnd + 4);
        response.status = std::stoi(response.head.substr(9, 3));
        std::size_t length = 0;
        auto lengths = response.headers("Content-Length");
        if (!lengths.empty() && !headOnly) length = std::stoul(lengths.front());
        while (buffer_.size() < length) {
            if (!fill(timeout)) return std::nullopt;
        }
        response.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return response;
    }

    std::optional<RawResponse> get(std::string_view target, std::string_view extraHeaders = {}) {
        std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              std::string(extraHeaders) + "\r\n";
        if (!send(request)) return std::nullopt;
        return read();
    }

    // True when the peer closed the connection (end of stream) within `timeout`.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (fill(timeout)) {
        }
        return eof_;
    }

  private:
    bool fill(std::chrono::milliseconds timeout) {
        if (fd_ < 0 || eof_) return false;
        pollfd waiter{fd_, POLLIN, 0};
        if (::poll(&waiter, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[16384];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    bool eof_ = false;
    std::string buffer_;
};

inline std::string searchTarget(std::string_view encodedKeyword) {
    return "/search?dvpf=pc&source=input&keyword=" + std::string(encodedKeyword);
}

}  // namespace qm::test
