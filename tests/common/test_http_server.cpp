#include "tests/common/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/ascii.h"

namespace qm::test {

namespace {

// Splits lines at their first colon and passes both sides through trimSpaces; lines without a
// colon are skipped, and a last line with no "\r\n" still counts. Example:
// "Host:a\r\nbad\r\nX-A:b" gives (Host, a) and (X-A, b).
std::vector<std::pair<std::string, std::string>> headerLines(std::string_view block) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t start = 0;
    while (start < block.size()) {
        auto end = block.find("\r\n", start);
        if (end == std::string_view::npos) end = block.size();
        const auto line = block.substr(start, end - start);
        // Goes past the end after a last line with no "\r\n", which ends the loop.
        start = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        lines.emplace_back(std::string(trimSpaces(line.substr(0, colon))),
                           std::string(trimSpaces(line.substr(colon + 1))));
    }
    return lines;
}

// Waits for room at most 50 ms at a time so a stop is seen; false when a send fails or stop comes
// first. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool sendAll(int fd, std::string_view data, const std::atomic<bool>& stop) {
    while (!data.empty() && !stop) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return data.empty();
}

}  // namespace

// Reparses headerBlock on each call; an empty value and an absent header both give "", which
// hasHeader tells apart.
std::string ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headerLines(headerBlock)) {
        if (equalsNoCase(key, name)) return value;
    }
    return {};
}

bool ReceivedRequest::hasHeader(std::string_view name) const {
    const auto lines = headerLines(headerBlock);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const auto& line) { return equalsNoCase(line.first, name); });
}

std::vector<std::string> ReceivedRequest::headerNames() const {
    std::vector<std::string> names;
    for (const auto& line : headerLines(headerBlock)) names.push_back(line.first);
    return names;
}

// The reason is "OK" below 300 and "Status" otherwise, and each extra header must end in "\r\n"
// because the blank line follows. Example: httpReply(404, "no") gives "HTTP/1.1 404
// Status\r\nContent-Length: 2\r\n\r\nno".
Reply httpReply(int status, std::string_view body, std::string_view extraHeaders) {
    Reply reply;
    reply.raw = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Status") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    reply.raw.append(extraHeaders).append("\r\n").append(body);
    return reply;
}

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = listenOnLoopback(port_);
    // Without a socket the test program aborts, since port_ and url would be meaningless.
    if (listenFd_ < 0) std::abort();
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// stop_ first so the accept loop ends within 50 ms; joining it before the swap means no worker is
// added afterwards. Workers are joined outside the lock because serve takes mutex_ to record
// requests.
TestHttpServer::~TestHttpServer() {
    stop_ = true;
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

std::string TestHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// A copy taken under the lock, readable while connections are still served.
std::vector<ReceivedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TestHttpServer::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        // SOCK_CLOEXEC closes accepted sockets in any program started by exec.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are numbered from 1 in accept order.
        const int number = ++connections_;
        std::lock_guard lock(mutex_);
        // Workers are joined only in the destructor, so they gather for the server's whole life.
        workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

void TestHttpServer::serve(int fd, int connection) {
    std::string pending;
    char chunk[65536];
    bool open = true;
    while (open && !stop_) {
        const auto headerEnd = pending.find("\r\n\r\n");
        // Reads until a whole head is buffered; a peer that closes before that ends the connection
        // and drops the partial head.
        if (headerEnd == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            pending.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        ReceivedRequest request;
        request.connection = connection;
        const std::string head = pending.substr(0, headerEnd);
        const auto lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        // Empty when the head is only a request line.
        request.headerBlock = lineEnd == std::string::npos ? "" : head.substr(lineEnd + 2);
        // Method is the text before the first space, target the text between the first and second;
        // "GET /a HTTP/1.1" gives GET and /a.
        const auto space1 = requestLine.find(' ');
        const auto space2 = requestLine.find(' ', space1 + 1);
        request.method = requestLine.substr(0, space1);
        request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        // atoll of an absent or non-numeric Content-Length gives 0, so such a request is taken as
        // bodiless.
        const std::size_t bodyLength =
            static_cast<std::size_t>(std::atoll(request.header("Content-Length").c_str()));
        // Waits for the whole body; bytes beyond it are the next pipelined request and stay in
        // pending.
        while (pending.size() < headerEnd + 4 + bodyLength && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                open = false;
                break;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        if (!open || stop_) break;
        request.raw = pending.substr(0, headerEnd + 4 + bodyLength);
        request.body = pending.substr(headerEnd + 4, bodyLength);
        pending.erase(0, headerEnd + 4 + bodyLength);
        {
            // Recorded before the handler runs, so requests() shows it even while its reply is
            // delayed or hangs.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Reply reply = handler_(request);
        // The delay is slept in 10 ms steps so a stop cuts it short.
        const auto answerAt = std::chrono::steady_clock::now() + reply.delay;
        while (!stop_ && std::chrono::steady_clock::now() < answerAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A hanging reply writes nothing and closes the connection only at stop.
        if (reply.hang) {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        }
        // A failed or stopped write, or reply.close, ends the connection; otherwise the loop reads
        // the next request on it (keep-alive).
        if (!sendAll(fd, reply.raw, stop_) || reply.close) break;
    }
    ::close(fd);
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back; SO_REUSEADDR
// allows binding an address still in TIME_WAIT.
int listenOnLoopback(int& port) {
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The socket is closed at once, so another process may take the port before the caller binds it.
int freeLoopbackPort() {
    int port = 0;
    const int fd = listenOnLoopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Each try uses a fresh socket, 50 ms apart, and ends with one more check only through the loop
// condition.
bool waitForPort(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TempDir::TempDir() {
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which TlsTestServer and
    // TinyProxy check.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace qm::test
