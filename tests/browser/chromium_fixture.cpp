/*
 * Supports browser tests with a real headless Chromium. PageServer answers local HTTP requests
 * from a table of pages and records each request. ChromiumProcess launches the browser in its own
 * process group with a throwaway profile and waits for its DevTools port. RecordingRelay sits
 * between a DevTools client and the browser, recording and optionally renaming each client text
 * frame. sharedChromium and sharedPageServer keep one instance of each for the binary, made on
 * first call. BrowserTest opens a new about:blank target per test, connects directly or through a
 * relay, and offers helpers to send commands, evaluate, navigate and read back what the relay saw.
 */
#include "tests/browser/chromium_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "browser/command_writer.h"
#include "browser/devtools_endpoint.h"
#include "json/json.h"
#include "support/ascii.h"
#include "tests/common/programs.h"

namespace qm::test {

namespace {

// Fixed location of the browser binary; start passes it as the program to run and sharedChromium
// names it when the start fails.
constexpr const char* kChromiumPath = "/usr/bin/chromium";

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE, so a vanished peer ends a pump rather than the test binary.
// Returns false on the first error or zero-byte send.
bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one HTTP answer: until its Content-Length is complete, the peer closes, or
// `timeoutMs` of silence (the browser keeps connections open whatever we ask).
std::string readAnswer(int fd, int timeoutMs) {
    std::string data;
    char buffer[16384];
    for (;;) {
        size_t split = data.find("\r\n\r\n");
        if (split != std::string::npos) {
            const std::string head = data.substr(0, split);
            // Completion is checked before each read: the header offset plus 15, the length of
            // "content-length:", points at the number. For example, a head ending at 100 with
            // Content-Length: 20 is complete at 124 bytes. Without that header the loop ends only
            // on close, error or silence.
            const size_t at = findNoCase(head, "content-length:");
            if (at != std::string::npos &&
                data.size() >= split + 4 + std::stoul(head.substr(at + 15))) {
                break;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout or poll error stops reading and returns what has arrived so far, which may be
        // a partial answer.
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

}  // namespace

// --- PageServer ---------------------------------------------------------------------------

PageServer::PageServer() : server_([this](const ReceivedRequest& r) { return answer(r); }) {}

std::string PageServer::url(const std::string& path, const std::string& host) const {
    return "http://" + host + ":" + std::to_string(port()) + path;
}

void PageServer::setPage(const std::string& path, const std::string& body,
                         const std::string& contentType, const std::string& headers) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier page, delay or redirect for this path; the delay goes back to zero.
    pages_[path] = Page{body, contentType, headers, 0, ""};
}

// Reads each regular file whole, in binary mode; subfolders are not descended into, and a folder
// that cannot be opened yields no entries, so nothing is served.
void PageServer::serveFolder(const std::string& folder, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        const bool html = entry.path().extension() == ".html";
        setPage(prefix + "/" + entry.path().filename().string(), body.str(),
                html ? "text/html; charset=utf-8" : "application/octet-stream");
    }
}

void PageServer::setDelay(const std::string& path, int delayMs) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty Page when the path has none, so a delay set first makes the path
    // answer 200 with an empty body and Content-Type. Since setPage resets delayMs to zero, call
    // setDelay after setPage.
    pages_[path].delayMs = delayMs;
}

std::string PageServer::lastRequestHead(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = requestHeads_.find(path);
    return it == requestHeads_.end() ? std::string() : it->second;
}

void PageServer::setRedirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    // An empty body with a location makes answer send 302; a later setPage for the path drops the
    // redirect.
    pages_[path] = Page{"", "text/plain", "", 0, location};
}

std::string PageServer::lastRequestBody(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = requestBodies_.find(path);
    return it == requestBodies_.end() ? std::string() : it->second;
}

int PageServer::requestCount(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = requestCounts_.find(path);
    return it == requestCounts_.end() ? 0 : it->second;
}

Reply PageServer::answer(const ReceivedRequest& request) {
    // The query is dropped, so /a?x=1 and /a share one page and one set of request records.
    const std::string path = request.target.substr(0, request.target.find('?'));
    Page page;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        // Head and body are overwritten on each request, so only the last survive, while the count
        // accumulates; unknown paths are recorded too.
        requestHeads_[path] = request.raw.substr(0, request.raw.find("\r\n\r\n"));
        ++requestCounts_[path];
        requestBodies_[path] = request.body;
        auto it = pages_.find(path);
        if (it != pages_.end()) {
            page = it->second;
            found = true;
        }
    }
    if (!found) page = Page{"not found", "text/plain", "", 0, ""};
    // Chunked framing is chosen only by this exact header text in the page's extra headers, case
    // included.
    const bool chunked = page.headers.find("Transfer-Encoding: chunked") != std::string::npos;
    Reply reply;
    // Order of choice: missing page gives 404, a page with a location gives 302, anything else
    // 200.
    reply.raw = !found ? "HTTP/1.1 404 Not Found\r\n"
                : !page.location.empty()
                    ? "HTTP/1.1 302 Found\r\nLocation: " + page.location + "\r\n"
                    : "HTTP/1.1 200 OK\r\n";
    reply.raw += "Content-Type: " + page.contentType + "\r\n";
    // Content-Length would conflict with chunked framing, so it is left out then; a HEAD still
    // gets the full body's length.
    if (!chunked) reply.raw += "Content-Length: " + std::to_string(page.body.size()) + "\r\n";
    // Only an exact "Cache-Control:" in the extra headers suppresses the default no-store.
    if (page.headers.find("Cache-Control:") == std::string::npos) {
        reply.raw += "Cache-Control: no-store\r\n";
    }
    // The extra headers carry their own CRLFs, so the final CRLF here ends the head.
    reply.raw += "Connection: close\r\n" + page.headers + "\r\n";
    if (request.method != "HEAD" && chunked) {
        // For example, a 150 KiB body goes out as chunks of 65536, 65536 and 22528 bytes, sized in
        // hex as 10000, 10000 and 5800, then the zero chunk that ends the body.
        constexpr size_t kChunk = 64 * 1024;
        for (size_t at = 0; at < page.body.size(); at += kChunk) {
            const std::string part = page.body.substr(at, kChunk);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            reply.raw += size + part + "\r\n";
        }
        reply.raw += "0\r\n\r\n";
    } else if (request.method != "HEAD") {
        reply.raw += page.body;
    }
    // Every reply closes its connection, matching the Connection: close header; delay holds back
    // slow pages.
    reply.close = true;
    reply.delay = std::chrono::milliseconds(page.delayMs);
    return reply;
}

// --- RecordingRelay -----------------------------------------------------------------------

namespace {

// Appended to the method of a refused command: the browser knows no such method.
constexpr std::string_view kRefusedSuffix = ".refusedByRelay";

// A final text frame as a client sends it, masked with the zero key (the bytes stay as they
// are).
std::string clientTextFrame(const std::string& text) {
    // 0x81 sets FIN and the text opcode; 0x80 in the second byte sets the mask bit that client
    // frames carry. Lengths below 126 fit in that byte, up to 65535 take a 16-bit big-endian
    // extension after 126, and larger ones a 64-bit extension after 127; e.g. 300 bytes gives
    // 0xFE, 0x01, 0x2C.
    std::string frame(1, static_cast<char>(0x81));
    const uint64_t size = text.size();
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((size >> shift) & 0xFF);
    }
    frame.append(4, '\0');
    return frame + text;
}

}  // namespace

RecordingRelay::RecordingRelay(int browserPort) : browserPort_(browserPort) {
    listenFd_ = listenOnLoopback(port_);
    // When listening fails, no accept thread starts, so the destructor has nothing to join or
    // close.
    if (listenFd_ < 0) return;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

RecordingRelay::~RecordingRelay() {
    // Loops poll at most 100 ms at a time and check stopping_ between polls, so each join follows
    // shortly after.
    stopping_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    // The accept thread is joined first because it is the only one that adds to threads_.
    for (auto& t : threads_) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

std::string RecordingRelay::pageUrl(const std::string& targetId) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/" + targetId;
}

std::vector<std::string> RecordingRelay::sent() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can iterate while pumps keep appending.
    return sent_;
}

void RecordingRelay::refuseMethod(const std::string& method) {
    std::lock_guard lock(mutex_);
    refused_.push_back(method);
}

// Only the recording is cleared; refused methods stay refused.
void RecordingRelay::clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

void RecordingRelay::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 100 ms timeout bounds how long stopping_ goes unnoticed.
        if (::poll(&p, 1, 100) <= 0) continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(browserPort_);
        // Each client gets its own connection to the browser; if that fails, the client is closed
        // at once.
        if (browser < 0 ||
            ::connect(browser, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(client);
            if (browser >= 0) ::close(browser);
            continue;
        }
        // Each direction owns the socket it reads; shutting down the other ends both.
        int browserCopy = ::dup(browser);
        // Each pump closes both descriptors it holds, so the copies keep the other pump's numbers
        // open until it ends too.
        int clientCopy = ::dup(client);
        threads_.emplace_back([this, client, browser] { pump(client, browser, true); });
        threads_.emplace_back(
            [this, browserCopy, clientCopy] { pump(browserCopy, clientCopy, false); });
    }
}

// `record` chooses the direction: false copies bytes straight through, true parses the client's
// handshake and then whole frames, recording text and renaming refused methods before forwarding.
void RecordingRelay::pump(int from, int to, bool record) {
    std::string pending;  // client bytes not yet parsed into messages
    bool inHttp = true;
    char buffer[65536];
    while (!stopping_) {
        pollfd p{from, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready == 0) continue;
        // A poll error counts as a failed read; a closed peer, reading 0 bytes, ends the pump too.
        ssize_t n = ready > 0 ? ::recv(from, buffer, sizeof buffer, 0) : -1;
        if (n <= 0) break;
        if (!record) {
            if (!sendAll(to, std::string(buffer, static_cast<size_t>(n)))) break;
            continue;
        }
        // Client bytes go on frame by frame, so that a refused method can be renamed.
        std::string out;
        pending.append(buffer, static_cast<size_t>(n));
        // The handshake head passes through untouched up to its blank line, so the browser sees
        // the same request path; bytes after it are parsed as frames in the same round.
        if (inHttp) {
            size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                out = pending.substr(0, end + 4);
                pending.erase(0, end + 4);
                inHttp = false;
            }
        }
        // Client frames are masked (RFC 6455, 5.3); keep the text of each final text frame.
        // They are kept before they are passed on, so a command that got its answer is
        // always in sent().
        while (!inHttp) {
            // An incomplete frame stays in pending until more bytes arrive.
            if (pending.size() < 2) break;
            auto byte = [&](size_t i) { return static_cast<unsigned char>(pending[i]); };
            const int opcode = byte(0) & 0x0f;
            uint64_t length = byte(1) & 0x7f;
            size_t at = 2;
            // Extended lengths: 126 means a 16-bit big-endian length follows, 127 a 64-bit one.
            // For example, bytes 0x81 0xFE 0x01 0x2C give a masked 300-byte payload with the mask
            // at offset 4 and data at offset 8.
            if (length == 126 || length == 127) {
                size_t bytes = length == 126 ? 2 : 8;
                if (pending.size() < at + bytes) break;
                length = 0;
                for (size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(at + i);
                at += bytes;
            }
            const bool masked = (byte(1) & 0x80) != 0;
            const size_t maskAt = at;
            if (masked) at += 4;
            if (pending.size() < at + length) break;
            std::string payload = pending.substr(at, static_cast<size_t>(length));
            if (masked) {
                for (size_t i = 0; i < payload.size(); ++i) {
                    payload[i] = static_cast<char>(payload[i] ^ pending[maskAt + i % 4]);
                }
            }
            std::string renamed;
            // Only opcode 1 frames are recorded or renamed; other frames pass on as received. The
            // recorded payload is the client's own text, even when it is renamed.
            if (opcode == 1) {
                std::lock_guard lock(mutex_);
                for (const std::string& method : refused_) {
                    // Matches the exact compact member "method":"X" and inserts the suffix before
                    // its closing quote, so Page.navigate becomes Page.navigate.refusedByRelay;
                    // the first refused method found wins.
                    const std::string member = "\"method\":\"" + method + "\"";
                    if (const size_t m = payload.find(member); m != std::string::npos) {
                        renamed = payload;
                        renamed.insert(m + member.size() - 1, kRefusedSuffix);
                        break;
                    }
                }
                sent_.push_back(std::move(payload));
            }
            // An unchanged frame is forwarded as its original bytes; a renamed one is rebuilt,
            // because its length changes.
            out += renamed.empty() ? pending.substr(0, at + static_cast<size_t>(length))
                                   : clientTextFrame(renamed);
            pending.erase(0, at + static_cast<size_t>(length));
        }
        // Bytes go on only after the whole read is parsed, so one send may carry several frames.
        if (!out.empty() && !sendAll(to, out)) break;
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
    ::close(from);
    ::close(to);
}

// --- ChromiumProcess ----------------------------------------------------------------------

ChromiumProcess::~ChromiumProcess() {
    // Killing on destruction also removes the temporary profile.
    kill();
}

bool ChromiumProcess::start(const std::vector<std::string>& extraArgs) {
    // A running browser is reused as it is, and extraArgs are then ignored.
    if (running()) return true;
    char pattern[] = "/tmp/qm-chromium-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the new directory's path.
    if (::mkdtemp(pattern) == nullptr) return false;
    profileDir_ = pattern;

    // Port 0 lets the browser pick a free port, which it writes into the profile, read below.
    std::vector<std::string> args = {
        kChromiumPath, "--headless=new", "--remote-debugging-port=0",
        "--user-data-dir=" + profileDir_, "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-gpu",
        // A page left for another stays whole in the back-forward
        // cache when Chromium finds time for it: tests that leave
        // a page expect its frames and contexts to go.
        "--disable-features=BackForwardCache"};
    // Chromium refuses to run as root with its sandbox, so only root gets --no-sandbox.
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.emplace_back("about:blank");
    // Own process group, so kill() reaches every helper process; dies with the test.
    const pid_t pid =
        test::startProgram(args, {.ownProcessGroup = true, .parentDeathSignal = SIGKILL});
    // A failed launch still removes the profile through kill().
    if (pid < 0) {
        kill();
        return false;
    }
    pid_ = pid;

    // The browser writes its chosen port into the profile once the endpoint listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string portFile = profileDir_ + "/DevToolsActivePort";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(portFile);
        int port = 0;
        // The port counts only once /json/version on it returns 200 with a non-empty body.
        if (in >> port && port > 0 && !httpGet(port, "/json/version").empty()) {
            port_ = port;
            return true;
        }
        int status = 0;
        // A browser that exits while starting is reaped here and pid_ cleared, so kill() does not
        // signal a group that is gone.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Timeout and early exit both end here: kill() reaps what is left, removes the profile, and
    // start reports failure.
    kill();
    return false;
}

void ChromiumProcess::kill() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!profileDir_.empty()) {
        std::error_code ignored;
        // Removal errors are ignored; the path is cleared either way, so a second kill does
        // nothing.
        std::filesystem::remove_all(profileDir_, ignored);
        profileDir_.clear();
    }
}

ChromiumProcess& sharedChromium() {
    // Destroyed at exit, which kills the browser.
    static ChromiumProcess browser;
    // The lambda runs once, on the first call; a failed start ends the whole binary with status 1
    // rather than failing each test.
    static const bool started = [] {
        if (browser.start()) return true;
        std::fprintf(stderr, "headless Chromium (%s) did not start\n", kChromiumPath);
        std::exit(1);
    }();
    (void)started;
    return browser;
}

PageServer& sharedPageServer() {
    // Pages set here outlive each test, so tests set the paths they use.
    static PageServer server;
    return server;
}

// Returns "" on socket, connect or send failure, and for any status other than 200; a body cut
// short by 5 s of silence comes back partial.
std::string httpGet(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in addr = loopback(port);
    std::string body;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n")) {
        std::string reply = readAnswer(fd, 5000);
        size_t split = reply.find("\r\n\r\n");
        // rfind at position 0 checks that the reply starts with the 200 status line.
        if (reply.rfind("HTTP/1.1 200", 0) == 0 && split != std::string::npos) {
            body = reply.substr(split + 4);
        }
    }
    ::close(fd);
    return body;
}

std::vector<std::string> sentWithMethod(RecordingRelay& relay, const std::string& method) {
    std::vector<std::string> out;
    // Keeps only messages whose method equals `method` exactly.
    for (const auto& message : relay.sent()) {
        JsonDocument doc;
        if (doc.parse(message, true) &&
            doc.getByPointer("/method", true).getString(true) == method) {
            out.push_back(message);
        }
    }
    return out;
}

// --- BrowserTest --------------------------------------------------------------------------

void BrowserTest::SetUp() {
    DevToolsEndpoint endpoint;
    endpoint.setPort(sharedChromium().port());
    // A new target per test keeps pages apart, while cookies and other profile data stay shared by
    // all tests of the binary.
    targetId = endpoint.newTarget("about:blank");
    ASSERT_FALSE(targetId.empty()) << "no new tab";
    page = std::make_unique<DevToolsConnection>();
    // useRelay must be set before SetUp runs, i.e. in a derived constructor; the relay forwards to
    // the same browser port.
    if (useRelay) {
        relay = std::make_unique<RecordingRelay>(sharedChromium().port());
        page->setWebSocketUrl(relay->pageUrl(targetId));
    } else {
        page->setWebSocketUrl("ws://127.0.0.1:" + std::to_string(sharedChromium().port()) +
                              "/devtools/page/" + targetId);
    }
    // A failed ASSERT returns from SetUp, leaving targetId set, so TearDown still closes the tab.
    ASSERT_TRUE(page->ensureConnected());
}

void BrowserTest::TearDown() {
    // The connection goes first, then the relay with its threads, and the target is closed last
    // through a fresh endpoint.
    if (page) page->disconnect();
    page.reset();
    relay.reset();
    if (!targetId.empty()) {
        DevToolsEndpoint endpoint;
        endpoint.setPort(sharedChromium().port());
        endpoint.closeTarget(targetId);
    }
}

std::string BrowserTest::command(const std::string& text) {
    std::string response;
    // Any outcome other than kCommandAnswered gives "", the same as an empty response.
    if (page->sendCommand(text, response) != kCommandAnswered) return "";
    return response;
}

std::string BrowserTest::evaluate(const std::string& expression) {
    CommandWriter w;
    // returnByValue makes the browser send the value itself, found at /result/result/value; a
    // string comes back with its JSON quotes, e.g. "\"complete\"".
    w.member("method", "Runtime.evaluate")
        .beginObject("params")
        .member("expression", expression)
        .memberBool("returnByValue", true)
        .endObject();
    std::string response = command(w.text());
    JsonDocument doc;
    if (!doc.parse(response)) return "";
    return doc.getByPointer("/result/result/value").toString();
}

namespace {

// Lets tests compare commands whose ids vary: method, sessionId and the text without its id.
struct SentCommand {
    std::string method;
    std::string sessionId;
    std::string withoutId;  // the wire text without its last member, "id"
};

std::vector<SentCommand> sentCommands(RecordingRelay& relay) {
    std::vector<SentCommand> out;
    for (const std::string& text : relay.sent()) {
        JsonDocument doc;
        if (!doc.parse(text)) continue;
        // Cuts at the last ,"id": and closes the object again, so {"method":"X","id":7} becomes
        // {"method":"X"}; without a match the text is kept whole.
        const size_t id = text.rfind(",\"id\":");
        out.push_back({doc.findMember("method").getString(),
                       doc.findMember("sessionId").getString(),
                       id == std::string::npos ? text : text.substr(0, id) + "}"});
    }
    return out;
}

}  // namespace

std::string BrowserTest::lastSent(const std::string& method) {
    // Searches newest first, so a later command wins; reads *relay, so it needs useRelay.
    const std::vector<SentCommand> sent = sentCommands(*relay);
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (it->method == method) return it->withoutId;
    }
    return "";
}

std::string BrowserTest::lastSentTo(const std::string& sessionId, const std::string& method) {
    const std::vector<SentCommand> sent = sentCommands(*relay);
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        // The session is compared exactly with the one the command carried.
        if (it->method == method && it->sessionId == sessionId) return it->withoutId;
    }
    return "";
}

size_t BrowserTest::sentCount(const std::string& method) {
    size_t count = 0;
    // Counts every recorded command with the method across sessions since the relay was last
    // cleared.
    for (const SentCommand& c : sentCommands(*relay)) count += c.method == method ? 1 : 0;
    return count;
}

bool BrowserTest::navigate(const std::string& url) {
    CommandWriter w;
    w.member("method", "Page.navigate").beginObject("params").member("url", url).endObject();
    // Returns false at once if Page.navigate gets no response; otherwise polls every 20 ms for up
    // to 10 s.
    if (command(w.text()).empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (evaluate("document.readyState + ' ' + location.href") == "\"complete " + url + "\"") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace qm::test
