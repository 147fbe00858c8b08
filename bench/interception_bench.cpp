// Interception overhead against a running browser: the wall time of loading a page with 200
// small images from a loopback server, plain, with every image held and passed on unchanged
// by an interception routine, and (with --node-peer) held and passed on by a plain node
// client that answers each pause over a raw WebSocket in the same tab. Rounds alternate
// between the kinds; prints one JSON object with the median of each in milliseconds and the
// ratios to the plain load.
//
// Then the memory held responses cost, each figure the peak resident size (VmHWM, reset after
// the idle reading) above the idle resident size (VmRSS), both from /proc/self/status:
// - a 100 MB binary body sent in chunks (no Content-Length), held at the response stage and
//   passed on (it is not read: the figure is the cost of not reading it);
// - a 20 MB text body with its Content-Length, held at the response stage with the body limit
//   raised above it, which the routine changes (one byte): read, handed to the routine, taken
//   back and fulfilled. The routine's own copy of the answer counts too.
//
//   interception_bench --port 9222 [--rounds 9] [--node-peer bench/interception_node_peer.js]
//
// The goals are in bench/README.md.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/devtools_connection.h"
#include "browser/devtools_endpoint.h"
#include "browser/devtools_runtime.h"
#include "browser/evaluation.h"
#include "browser/interception.h"
#include "tests/common/child_process.h"
#include "tests/common/programs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kResources = 200;
constexpr size_t kLargeBodyBytes = size_t{100} << 20;
constexpr size_t kChunkBytes = size_t{64} << 10;
constexpr size_t kEditedBodyBytes = size_t{20} << 20;
constexpr auto kLoadLimit = std::chrono::seconds(60);
// A 1x1 transparent GIF.
constexpr unsigned char kPixel[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// Serves the page (any path ending in ".html") and the images (everything else) on a
// loopback port, one thread per connection, keep-alive as the browser asks.
class PageServer {
  public:
    PageServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 256) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        page_ = "<!DOCTYPE html><title>bench</title><body>";
        for (int i = 0; i < kResources; ++i) {
            page_ += "<img src=\"/r/" + std::to_string(i) + ".gif\">";
        }
        page_ += "</body>";
        thread_ = std::thread([this] { accept(); });
    }
    ~PageServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto& t : connections_) t.join();
        ::close(fd_);
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    [[nodiscard]] int port() const { return port_; }

  private:
    void accept() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) connections_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client) {
        std::string request;
        char buffer[4096];
        while (!stopping_) {
            const size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string_view line(request.data(), request.find("\r\n"));
                if (line.find("/edit") != std::string_view::npos) {
                    if (!sendEditable(client)) break;
                    request.erase(0, end + 4);
                    continue;
                }
                if (line.find("/big") != std::string_view::npos) {
                    if (!sendLargeChunked(client)) break;
                    request.erase(0, end + 4);
                    continue;
                }
                const bool html = line.find(".html") != std::string_view::npos;
                const std::string body =
                    html ? page_
                         : std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel);
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " +
                                           std::string(html ? "text/html" : "image/gif") +
                                           "\r\nCache-Control: no-store\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body;
                if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
                request.erase(0, end + 4);
                continue;
            }
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        ::close(client);
    }

    // kEditedBodyBytes of text ("a"), with its Content-Length, sent from a small buffer (the
    // bench's own server must not add the body's size to the peak it measures).
    static bool sendEditable(int client) {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Cache-Control: no-store\r\nContent-Length: " +
            std::to_string(kEditedBodyBytes) + "\r\n\r\n";
        if (!sendAll(client, head)) return false;
        const std::string piece(kChunkBytes, 'a');
        for (size_t sent = 0; sent < kEditedBodyBytes; sent += piece.size()) {
            if (!sendAll(client, piece)) return false;
        }
        return true;
    }

    static bool sendAll(int client, std::string_view bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n =
                ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // kLargeBodyBytes of binary data in chunks, without a Content-Length.
    static bool sendLargeChunked(int client) {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Cache-Control: no-store\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) return false;
        char size[32];
        const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", kChunkBytes);
        std::string chunk(size, static_cast<size_t>(sizeLength));
        chunk.append(kChunkBytes, '\x5a');
        chunk.append("\r\n");
        for (size_t sent = 0; sent < kLargeBodyBytes; sent += kChunkBytes) {
            if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return false;
        }
        return ::send(client, "0\r\n\r\n", 5, MSG_NOSIGNAL) == 5;
    }

    int fd_ = -1;
    int port_ = 0;
    std::string page_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> connections_;  // touched by the accepting thread only
    std::thread thread_;
};

bool parseInt(std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// Evaluates `expression` in the page every `interval` until `accept` takes its result, for at
// most kLoadLimit from `start`; the accepted result, or nullopt.
std::optional<qm::EvaluateResult> pollPage(
    qm::DevToolsConnection& page, const std::string& expression,
    const std::function<bool(const qm::EvaluateResult&)>& accept,
    std::chrono::milliseconds interval, Clock::time_point start = Clock::now()) {
    while (Clock::now() - start < kLoadLimit) {
        qm::EvaluateResult result;
        if (page.evaluate(expression, {}, &result) && accept(result)) return result;
        std::this_thread::sleep_for(interval);
    }
    return std::nullopt;
}

// Milliseconds from the navigation until every image has loaded; -1 when it never did.
double loadOnce(qm::DevToolsConnection& page, const std::string& url) {
    const auto start = Clock::now();
    if (!page.navigate(url)) return -1;
    const std::string check = "document.readyState === 'complete' && location.href === '" + url +
                              "' && Array.from(document.images).every(i => i.complete)";
    if (!pollPage(
            page, check, [](const qm::EvaluateResult& r) { return r.boolValue; },
            std::chrono::milliseconds(2), start)) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A "Vm..." line of /proc/self/status in kB; -1 when missing.
long statusKb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct LargeBodyFigures {
    long idleKb = -1;
    long peakAboveIdleKb = -1;
    long bytesSeen = -1;  // the page's own count of the body it received
    bool bodyNotRead = false;
};

// Fetches the large body from the page while a response-stage rule holds it.
LargeBodyFigures measureLargeBody(qm::DevToolsConnection& page, const std::string& base,
                                  std::atomic<int>& notRead) {
    LargeBodyFigures figures;
    if (!page.addInterceptionRule("*/big*", "", qm::kInterceptAtResponse)) return figures;
    figures.idleKb = statusKb("VmRSS");
    resetPeak();
    qm::EvaluateResult started;
    page.evaluate("window.bigBytes = -1; fetch('" + base +
                      "big').then(r => r.arrayBuffer())"
                      ".then(b => window.bigBytes = b.byteLength, () => window.bigBytes = 0)",
                  {}, &started);
    if (const auto seen = pollPage(
            page, "window.bigBytes",
            [](const qm::EvaluateResult& r) { return r.type == "number" && r.numberValue >= 0; },
            std::chrono::milliseconds(20))) {
        figures.bytesSeen = static_cast<long>(seen->numberValue);
    }
    figures.peakAboveIdleKb = statusKb("VmHWM") - figures.idleKb;
    figures.bodyNotRead = notRead.load() > 0;
    (void)page.clearInterceptionRules();
    return figures;
}

// What the page received of the edited body: its length and first character ("20971520:B").
struct EditedBodyFigures {
    long idleKb = -1;
    long peakAboveIdleKb = -1;
    std::string received;
};

// Fetches the editable body from the page while a response-stage rule holds it and the
// routine changes it, with the body limit above its size.
EditedBodyFigures measureEditedBody(qm::DevToolsConnection& page, const std::string& base) {
    EditedBodyFigures figures;
    qm::DevToolsSettings settings = qm::devToolsSettings();
    const qm::DevToolsSettings saved = settings;
    settings.interceptionBodyLimit = 2 * kEditedBodyBytes;
    qm::setDevToolsSettings(settings);
    if (!page.addInterceptionRule("*/edit*", "", qm::kInterceptAtResponse)) return figures;
    figures.idleKb = statusKb("VmRSS");
    resetPeak();
    qm::EvaluateResult started;
    page.evaluate(
        "window.edited = ''; fetch('" + base +
            "edit').then(r => r.text())"
            ".then(t => window.edited = t.length + ':' + t[0], () => window.edited = 'failed')",
        {}, &started);
    if (const auto edited = pollPage(
            page, "window.edited",
            [](const qm::EvaluateResult& r) { return !r.stringValue.empty(); },
            std::chrono::milliseconds(20))) {
        figures.received = edited->stringValue;
    }
    figures.peakAboveIdleKb = statusKb("VmHWM") - figures.idleKb;
    (void)page.clearInterceptionRules();
    qm::setDevToolsSettings(saved);
    return figures;
}

// The routine of the bench: the edited body gets "B" for its first byte, everything else
// passes on unchanged.
void benchRoutine(std::string& answer, const std::string& url, const std::string& request) {
    answer = request;
    if (url.find("/edit") == std::string::npos) return;
    const size_t body = answer.find("\"ztnr\":\"");
    if (body != std::string::npos && body + 8 < answer.size()) answer[body + 8] = 'B';
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The node client that holds the images in the bench's tab (interception_node_peer.js).
class NodePeer {
  public:
    NodePeer(const std::string& script, int port, const std::string& target)
        : child_({"node", script, "--port", std::to_string(port), "--target", target, "--pattern",
                  kHeldPattern},
                 {.capture = qm::test::Capture::Output, .inputPipe = true}) {}

    // Milliseconds of one load of `url`; -1 when it did not finish.
    double load(const std::string& url) {
        if (!child_.writeLine(url)) return -1;
        const std::optional<std::string> line =
            child_.readLine(kLoadLimit + std::chrono::seconds(5));
        return line ? std::strtod(line->c_str(), nullptr) : -1;
    }

    static constexpr const char* kHeldPattern = "*/r/*";

  private:
    qm::test::ChildProcess child_;
};

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int rounds = 9;
    std::string peerScript;
    bool usage = argc % 2 == 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--node-peer") {
            peerScript = argv[i + 1];
            continue;
        }
        int* target = name == "--port" ? &port : name == "--rounds" ? &rounds : nullptr;
        if (target == nullptr || !parseInt(argv[i + 1], *target)) usage = true;
    }
    if (usage || port <= 0 || port > 65535) {
        std::fprintf(stderr,
                     "usage: interception_bench --port N [--rounds N] [--node-peer SCRIPT]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a peer that ends early fails its round, not the bench
    PageServer server;
    if (server.port() == 0) return 1;
    qm::DevToolsEndpoint endpoint;
    endpoint.setPort(port);
    const std::string tab = endpoint.newTarget("about:blank");
    if (tab.empty()) {
        std::fprintf(stderr, "interception_bench: no browser on port %d\n", port);
        return 1;
    }
    qm::DevToolsConnection page;
    page.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + tab);
    std::atomic<int> held{0};
    std::atomic<int> notRead{0};
    bool ok = page.setInterceptionHandler(
        [&held, &notRead](std::string& answer, const std::string&, int32_t, const std::string& url,
                          const std::string& request) {
            ++held;
            if (request.find("\"bodyNotRead\":true") != std::string::npos) ++notRead;
            benchRoutine(answer, url, request);
        },
        "");
    std::unique_ptr<NodePeer> peer;
    if (!peerScript.empty() && qm::test::requireProgram("node")) {
        peer = std::make_unique<NodePeer>(peerScript, port, tab);
    }

    std::vector<double> plain;
    std::vector<double> intercepted;
    std::vector<double> peered;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/page.html?";
    // The first round of each kind warms the browser up and is not counted.
    for (int round = 0; ok && round <= rounds; ++round) {
        const double a = loadOnce(page, base + "plain" + std::to_string(round));
        ok = page.addInterceptionRule(NodePeer::kHeldPattern, "", qm::kInterceptAtRequest);
        const double b = loadOnce(page, base + "held" + std::to_string(round));
        ok = ok && page.clearInterceptionRules() && a > 0 && b > 0;
        const double c = peer ? peer->load(base + "peer" + std::to_string(round)) : 0;
        ok = ok && (!peer || c > 0);
        if (round > 0) {
            plain.push_back(a);
            intercepted.push_back(b);
            peered.push_back(c);
        }
    }
    peer.reset();
    const std::string root = base.substr(0, base.size() - 10);
    const LargeBodyFigures large = ok ? measureLargeBody(page, root, notRead) : LargeBodyFigures{};
    const EditedBodyFigures edited = ok ? measureEditedBody(page, root) : EditedBodyFigures{};
    page.disconnect();
    endpoint.closeTarget(tab);
    if (!ok) {
        std::fprintf(stderr, "interception_bench: a load did not finish\n");
        return 1;
    }
    const double p = median(plain);
    const double h = median(intercepted);
    const double n = median(peered);
    std::printf(
        "{\"resources\":%d,\"rounds\":%d,\"plain_ms\":%.1f,\"intercepted_ms\":%.1f,"
        "\"ratio\":%.2f,\"node_peer_ms\":%.1f,\"node_peer_ratio\":%.2f,\"held_requests\":%d,"
        "\"large_body_mb\":%zu,\"large_body_received\":%ld,\"large_body_not_read\":%s,"
        "\"idle_rss_kb\":%ld,\"peak_above_idle_kb\":%ld,\"edited_body_mb\":%zu,"
        "\"edited_body_received\":\"%s\",\"edited_peak_above_idle_kb\":%ld,"
        "\"edited_peak_per_body_size\":%.2f}\n",
        kResources, rounds, p, h, p > 0 ? h / p : 0.0, n, p > 0 && n > 0 ? n / p : 0.0, held.load(),
        kLargeBodyBytes >> 20, large.bytesSeen, large.bodyNotRead ? "true" : "false", large.idleKb,
        large.peakAboveIdleKb, kEditedBodyBytes >> 20, edited.received.c_str(),
        edited.peakAboveIdleKb,
        static_cast<double>(edited.peakAboveIdleKb) * 1024.0 /
            static_cast<double>(kEditedBodyBytes));
    return 0;
}
