// Note: Asio's handler fences are atomic_thread_fence, which GCC warns about under
// ThreadSanitizer; its scheduler hands handlers between threads under a mutex, which TSan sees.
// Only GCC's ThreadSanitizer builds know the warning.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "demo/demo_search_service.h"

// Note: at -O2 GCC 12 flags a null dereference inside Asio's scheduler after inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "demo/http_message.h"
#include "demo/search_page.h"
#include "demo/word_graph.h"
#include "support/trace.h"

namespace qm {
namespace {

using asio::ip::tcp;

// Upper bound on a request head, terminator included; it caps the streambuf each Session reads
// into, so a longer head ends the read with not_found and a 431 answer.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// A declared Content-Length above this is refused with 413 instead of being read and dropped.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Pause before the next accept after a failed one, so a lasting error such as running out of
// descriptors does not make the accept loop spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr std::string_view kSessionCookieName = "demo_session";
constexpr std::string_view kRegionCookieName = "demo_region";
constexpr std::string_view kCheckCookieName = "demo_check";
// Body of both the "/verify" page and the 302 answer that sends a search there; the same fixed
// text is served in both cases.
constexpr std::string_view kVerificationPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>安全验证</title></head>"
    "<body><h1>安全验证</h1><p>请完成验证码后继续访问。</p></body></html>";

// One answer, ready to write: `bytes` is the complete HTTP response (empty for closedBeforeHead
// and heldBack, which write nothing), `close` ends the connection after writing, `delayed` makes
// the session wait options.delay first, and `failure` tells `finish` which planned or picked
// failure to act out.
struct Response {
    std::string bytes;
    bool close = false;
    bool delayed = false;
    DemoFailure failure = DemoFailure::none;
};

// Any status not listed falls back to the 500 line, so errorPage and buildResponse always get a
// well-formed line.
std::string statusLine(int status) {
    switch (status) {
        case 200:
            return "HTTP/1.1 200 OK\r\n";
        case 302:
            return "HTTP/1.1 302 Found\r\n";
        case 400:
            return "HTTP/1.1 400 Bad Request\r\n";
        case 404:
            return "HTTP/1.1 404 Not Found\r\n";
        case 405:
            return "HTTP/1.1 405 Method Not Allowed\r\n";
        case 413:
            return "HTTP/1.1 413 Content Too Large\r\n";
        case 431:
            return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
        case 501:
            return "HTTP/1.1 501 Not Implemented\r\n";
        default:
            return "HTTP/1.1 500 Internal Server Error\r\n";
    }
}

// A complete response; `headOnly` answers a HEAD request (same head, no body).
std::string buildResponse(int status, std::string_view body, bool close, bool keepAliveHeader,
                          std::string_view extraHeaders = {}, bool headOnly = false) {
    // Content-Length is the body's size even for HEAD, so a HEAD answer has the same head as the
    // GET answer would; each extra header must already end in CRLF.
    std::string bytes = statusLine(status);
    bytes += "Server: quillmoor-demo-search\r\nContent-Type: text/html; charset=utf-8\r\n";
    bytes += "Cache-Control: no-store\r\nContent-Length: ";
    bytes += std::to_string(body.size());
    bytes += "\r\n";
    bytes += extraHeaders;
    if (close) {
        bytes += "Connection: close\r\n";
    } else if (keepAliveHeader) {
        bytes += "Connection: keep-alive\r\n";
    }
    bytes += "\r\n";
    if (!headOnly) bytes += body;
    return bytes;
}

// Takes the reason phrase from the status line, e.g. 404: "HTTP/1.1 404 Not Found\r\n" minus the 9
// leading bytes and the trailing CRLF gives "Not Found".
std::string errorPage(int status) {
    std::string line = statusLine(status);
    std::string_view reason = std::string_view(line).substr(9);
    reason.remove_suffix(2);
    return "<!DOCTYPE html>\n<html><body><h1>" + std::string(reason) + "</h1></body></html>\n";
}

// An absent header means no body (0); anything from_chars cannot read whole, such as "12x", "+5"
// or a value too large for size_t, gives nullopt and a 400.
std::optional<std::size_t> contentLength(const demo::RequestHead& head) {
    std::string text = head.header("Content-Length");
    if (text.empty()) return 0;
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The return after the switch covers values outside the enumerators, which the switch does not
// match.
const char* demoFailureName(DemoFailure failure) {
    switch (failure) {
        case DemoFailure::none:
            return "none";
        case DemoFailure::serverError:
            return "server-error";
        case DemoFailure::dropped:
            return "dropped";
        case DemoFailure::missingHeading:
            return "missing-heading";
        case DemoFailure::verification:
            return "verification";
        case DemoFailure::closedBeforeHead:
            return "closed-before-head";
        case DemoFailure::heldBack:
            return "held-back";
    }
    return "none";
}

namespace {

// One keyword's plans in order, and how many of its requests they have failed so far.
struct KeywordPlan {
    // Every plan for this keyword, in the order plannedFailures lists them.
    std::vector<DemoPlannedFailure> steps;
    // Failures already handed out across all steps; plannedFailure subtracts each step's `times`
    // from it to find the current step.
    std::uint64_t failed = 0;
};

// Only these kinds may be planned: startServing refuses options with a plan of kind none or
// verification, since verification comes only from verifyAfter.
bool isPlannableFailure(DemoFailure kind) {
    switch (kind) {
        case DemoFailure::serverError:
        case DemoFailure::dropped:
        case DemoFailure::missingHeading:
        case DemoFailure::closedBeforeHead:
        case DemoFailure::heldBack:
            return true;
        case DemoFailure::none:
        case DemoFailure::verification:
            break;
    }
    return false;
}

// What every connection shares: the options, the cookies, the failure picks and the log.
class ServiceCore {
  public:
    // The three cookie values come from consecutive nextRandom draws on one state seeded from
    // options.seed, so one seed gives the same session, region and check cookies in every run;
    // each formatted value fits the 24-byte buffer (16 hex digits, or "zh-cn-" and 4 digits).
    explicit ServiceCore(const DemoSearchOptions& options) : options_(options) {
        std::uint64_t state = options_.seed;
        char value[24];
        std::snprintf(value, sizeof value, "%016llx",
                      static_cast<unsigned long long>(word_graph::nextRandom(state)));
        sessionCookie_ = std::string(kSessionCookieName) + "=" + value;
        std::snprintf(value, sizeof value, "zh-cn-%04llu",
                      static_cast<unsigned long long>(word_graph::nextRandom(state) % 10000));
        regionCookie_ = std::string(kRegionCookieName) + "=" + value;
        std::snprintf(value, sizeof value, "%016llx",
                      static_cast<unsigned long long>(word_graph::nextRandom(state)));
        checkCookie_ = std::string(kCheckCookieName) + "=" + value;
        // Plans are grouped per keyword in their given order; each closedBeforeHead step with
        // times > 0 adds one to closesToCome_, which respond reads to close every connection until
        // those failures are all handed out.
        for (const DemoPlannedFailure& plan : options_.plannedFailures) {
            plans_[plan.keyword].steps.push_back(plan);
            if (plan.kind == DemoFailure::closedBeforeHead && plan.times > 0) ++closesToCome_;
        }
    }

    Response respond(const demo::RequestHead& head);

    const DemoSearchOptions& options() const { return options_; }
    // Called without a lock from serving threads; it is set only while the service is stopped
    // (setCookieCheckListener), so it never changes while they read it.
    std::function<void(const DemoCookieCheck&)> listener;

    // Returns a copy taken under the lock, so callers can read it while serving threads keep
    // appending.
    std::vector<DemoCookieCheck> checks() const {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    void clearChecks() {
        std::lock_guard lock(logMutex_);
        log_.clear();
    }
    std::vector<std::string> cookies() const { return {sessionCookie_, regionCookie_}; }
    // Counts every search request that had a keyword, including those sent to verification.
    std::uint64_t searchCount() const { return searches_.load(); }

  private:
    Response respondSearch(const demo::RequestHead& head, std::string_view query, bool close);
    bool carriesCookies(const demo::RequestHead& head) const;
    bool carriesCheck(const demo::RequestHead& head) const;
    DemoFailure pickFailure(const std::string& keyword);
    std::optional<DemoFailure> plannedFailure(const std::string& keyword);
    void record(const DemoCookieCheck& check);

    DemoSearchOptions options_;
    std::string sessionCookie_;
    std::string regionCookie_;
    std::string checkCookie_;
    // Numbers search requests across all keywords; respondSearch compares the count with
    // verifyAfter.
    std::atomic<std::uint64_t> searches_{0};

    mutable std::mutex logMutex_;
    std::vector<DemoCookieCheck> log_;
    std::mutex countMutex_;
    // Per-keyword request numbers for failRate picks; requests that a plan fails do not take a
    // number here.
    std::unordered_map<std::string, std::uint64_t> requestsPerKeyword_;
    // Built by the constructor; only the `failed` counts change later, under countMutex_.
    std::unordered_map<std::string, KeywordPlan> plans_;
    // Planned closedBeforeHead steps whose failures have not all been handed out.
    std::atomic<std::size_t> closesToCome_{0};
};

// One client connection. Its socket and timers share a strand, so its handlers never overlap.
class Session : public std::enable_shared_from_this<Session> {
  public:
    using Responder = std::function<Response(const demo::RequestHead&)>;

    // Both timers are built from the socket's executor, which is the strand accept gave the
    // socket, so timer and socket handlers run one at a time.
    Session(tcp::socket socket, ServiceCore& service)
        : socket_(std::move(socket)),
          idleTimer_(socket_.get_executor()),
          answerTimer_(socket_.get_executor()),
          buffer_(kMaxHeadBytes),
          service_(service) {}

    // Turns off Nagle's algorithm so small answers go out at once; a failure to set it is ignored.
    void start() {
        asio::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        readHead();
    }

  private:
    // Each handler holds a shared_ptr to the session, which stays alive exactly as long as some
    // read, write or wait is pending; once closeSocket aborts them all, the last reference goes.
    void readHead() {
        armIdleTimer();
        asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                               [self = shared_from_this()](asio::error_code error, std::size_t n) {
                                   self->onHead(error, n);
                               });
    }

    // Re-arming cancels the previous wait, whose handler then sees operation_aborted and does
    // nothing.
    void armIdleTimer() {
        idleTimer_.expires_after(service_.options().idleTimeout);
        idleTimer_.async_wait([self = shared_from_this()](asio::error_code error) {
            // A wait that completed just as a read re-armed the timer is stale; the expiry tells.
            if (!error && self->idleTimer_.expiry() <= std::chrono::steady_clock::now()) {
                self->closeSocket();
            }
        });
    }

    // not_found means 16 KiB arrived without an empty line, so the head is too large (431); any
    // other error, end of stream included, just closes.
    void onHead(asio::error_code error, std::size_t headBytes) {
        idleTimer_.cancel();
        if (error == asio::error::not_found) {
            sendFinal(431);
            return;
        }
        if (error) {
            closeSocket();
            return;
        }
        // The streambuf may hold bytes past the head (body or a pipelined next request); only the
        // head is taken out, and the rest stays for skipBody and the next readHead.
        std::string block(
            asio::buffers_begin(buffer_.data()),
            asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(headBytes));
        buffer_.consume(headBytes);
        head_ = demo::parseRequestHead(block);
        if (!head_) {
            sendFinal(400);
            return;
        }
        // Chunked or other transfer codings are not read, so the body length would be unknown; the
        // request is refused with 501 and the connection closed.
        if (head_->hasHeader("Transfer-Encoding")) {
            sendFinal(501);
            return;
        }
        std::optional<std::size_t> length = contentLength(*head_);
        if (!length) {
            sendFinal(400);
            return;
        }
        if (*length > kMaxBodyBytes) {
            sendFinal(413);
            return;
        }
        skipBody(*length);
    }

    // Request bodies mean nothing to this service; they are read and dropped.
    void skipBody(std::size_t length) {
        // Uses the body bytes already buffered first; e.g. length 100 with 30 buffered consumes 30
        // and reads the other 70 into scratch_.
        std::size_t buffered = std::min(length, buffer_.size());
        buffer_.consume(buffered);
        if (buffered == length) {
            handleRequest();
            return;
        }
        // Reads exactly the missing rest, under the idle timer, before answering, so the next head
        // starts at the right byte.
        scratch_.resize(length - buffered);
        armIdleTimer();
        asio::async_read(socket_, asio::buffer(scratch_),
                         [self = shared_from_this()](asio::error_code error, std::size_t) {
                             self->idleTimer_.cancel();
                             if (error) {
                                 self->closeSocket();
                                 return;
                             }
                             self->handleRequest();
                         });
    }

    // respond runs on this session's strand, so the cookie check and the listener call happen
    // before any byte of the answer is written.
    void handleRequest() {
        response_ = service_.respond(*head_);
        if (!response_.delayed) {
            finish();
            return;
        }
        // A delay is waited out only for search answers marked delayed; a cancelled wait
        // (closeSocket) drops the answer.
        answerTimer_.expires_after(service_.options().delay);
        answerTimer_.async_wait([self = shared_from_this()](asio::error_code error) {
            if (!error) self->finish();
        });
    }

    void finish() {
        // Writes nothing and closes: the client sees the connection end before any answer byte.
        if (response_.failure == DemoFailure::closedBeforeHead) {
            closeSocket();
            return;
        }
        if (response_.failure == DemoFailure::heldBack) {
            holdAnswer();
            return;
        }
        if (response_.failure == DemoFailure::dropped) {
            // Cut inside the answer's head: a client does not take that for a kept-alive
            // connection gone stale and ask again, so every client's requests count the same.
            static constexpr std::string_view kCut = "HTTP/1.1 200 OK\r\nContent-Ty";
            // The fixed fragment lives in static storage, so it outlives the async write; the
            // socket is closed whatever the write reports.
            asio::async_write(socket_, asio::buffer(kCut.data(), kCut.size()),
                              [self = shared_from_this()](asio::error_code, std::size_t) {
                                  self->closeSocket();
                              });
            return;
        }
        // A client that stops reading must not hold the connection forever either.
        armIdleTimer();
        // response_ is a member, so the buffer stays valid until the write completes; on success a
        // kept-alive connection goes back to reading the next head.
        asio::async_write(socket_, asio::buffer(response_.bytes),
                          [self = shared_from_this()](asio::error_code error, std::size_t) {
                              self->idleTimer_.cancel();
                              if (error || self->response_.close) {
                                  self->closeSocket();
                              } else {
                                  self->readHead();
                              }
                          });
    }

    // The answer never comes: the connection ends when the client leaves or holdFor has passed.
    // Everything the client sends meanwhile is read and dropped, so that its close is seen.
    void holdAnswer() {
        // The hold ends on its own after options.holdFor; startServing requires that to be
        // positive.
        answerTimer_.expires_after(service_.options().holdFor);
        answerTimer_.async_wait([self = shared_from_this()](asio::error_code error) {
            if (!error) self->closeSocket();
        });
        // Reads go into scratch_ in chunks of up to 4096 bytes, and each chunk is thrown away.
        scratch_.resize(4096);
        discardUntilClosed();
    }

    // Reads until an error (the client closing gives end of stream), then closes, which also
    // cancels the hold timer.
    void discardUntilClosed() {
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](asio::error_code error, std::size_t) {
                                    if (error) {
                                        self->closeSocket();
                                        return;
                                    }
                                    self->discardUntilClosed();
                                });
    }

    // Used for malformed or refused requests: always a closing answer, with close set to true, and
    // no cookie check or failure.
    void sendFinal(int status) {
        response_ = Response{buildResponse(status, errorPage(status), true, false), true};
        finish();
    }

    // Cancelling both timers makes their pending handlers run with operation_aborted, releasing
    // their references to the session; errors from shutdown and close are ignored.
    void closeSocket() {
        asio::error_code ignored;
        idleTimer_.cancel();
        answerTimer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::steady_timer idleTimer_;
    asio::steady_timer answerTimer_;  // the delay, or the hold of a heldBack answer
    // Limited to kMaxHeadBytes, which is what makes async_read_until fail with not_found for an
    // oversized head.
    asio::streambuf buffer_;
    // Reused both for the rest of a request body and for the reads of holdAnswer.
    std::vector<char> scratch_;
    std::optional<demo::RequestHead> head_;
    Response response_;
    ServiceCore& service_;
};

}  // namespace

class DemoSearchService::Impl {
  public:
    // Only builds the shared core; nothing is bound or started until start.
    explicit Impl(const DemoSearchOptions& options) : core(options) {}
    // Stops serving and joins the threads before the members they use are destroyed.
    ~Impl() { stop(); }

    bool start();
    void stop();
    // port_ is set only once serving has begun and cleared by stop, so it doubles as the running
    // flag.
    bool running() const { return port_.load() != 0; }
    std::uint16_t port() const { return port_.load(); }

    ServiceCore core;

  private:
    bool startServing();
    void accept();

    std::atomic<std::uint16_t> port_{0};
    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<tcp::acceptor> acceptor_;
    std::unique_ptr<asio::steady_timer> acceptRetry_;
    std::vector<std::thread> threads_;
};

// A second start while running is refused; when startServing throws, stop undoes whatever it had
// built.
bool DemoSearchService::Impl::start() {
    if (running()) return false;
    // Asio and std::thread report resource exhaustion by throwing.
    try {
        return startServing();
    } catch (const std::exception&) {
        stop();
        return false;
    }
}

// Options are checked before anything is built: the NaN-proof `!(x >= 0 && x <= 1)` refuses a NaN
// failRate, planted options are checked only when topics is set, and every plan must be of a
// plannable kind.
bool DemoSearchService::Impl::startServing() {
    const DemoSearchOptions& options = core.options();
    if (options.wordsPerPage < 0 || options.wordsPerPage > DemoSearchOptions::kMaxWordsPerPage ||
        !(options.failRate >= 0.0 && options.failRate <= 1.0) || options.delay.count() < 0 ||
        options.idleTimeout.count() <= 0 || options.holdFor.count() <= 0 ||
        (options.planted.topics != 0 && !options.planted.valid()) ||
        !std::all_of(
            options.plannedFailures.begin(), options.plannedFailures.end(),
            [](const DemoPlannedFailure& plan) { return isPlannableFailure(plan.kind); })) {
        return false;
    }
    io_ = std::make_unique<asio::io_context>();
    acceptor_ = std::make_unique<tcp::acceptor>(*io_);
    acceptRetry_ = std::make_unique<asio::steady_timer>(*io_);
    asio::error_code error;
    // Binds the loopback address only; port 0 lets the system pick a free port, which
    // local_endpoint then reports.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
    acceptor_->open(endpoint.protocol(), error);
    if (!error) acceptor_->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_->bind(endpoint, error);
    if (!error) acceptor_->listen(asio::socket_base::max_listen_connections, error);
    // A bound port of 0 counts as failure, because port 0 is what running() takes to mean stopped.
    std::uint16_t bound = error ? 0 : acceptor_->local_endpoint(error).port();
    if (error || bound == 0) {
        acceptRetry_.reset();
        acceptor_.reset();
        io_.reset();
        return false;
    }
    // The first accept is queued before the threads start, so run() finds work and does not return
    // at once.
    accept();

    // hardware_concurrency may report 0, so the default is at least 2 threads; e.g. 8 cores give 8
    // threads.
    unsigned count = options.threads > 0 ? static_cast<unsigned>(options.threads)
                                         : std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
        // Each thread leaves its loop only when run() returns normally, i.e. after io_->stop(); an
        // exception from a handler sends it back into run().
        threads_.emplace_back([io = io_.get()] {
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (...) {
                    // A failed allocation in one handler must not end the service.
                    traceCaught(TraceArea::Net, "demo search service I/O thread, restarting");
                }
            }
        });
    }
    // Published last, so running() and port() turn true only when the acceptor listens and the
    // threads are up.
    port_.store(bound);
    return true;
}

// Also runs after a failed start; io_ is null when nothing was built, making repeated calls
// harmless.
void DemoSearchService::Impl::stop() {
    if (!io_) return;
    // Stopping the context first makes every run() return, so no handler can touch the acceptor or
    // a session while they are torn down.
    io_->stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    port_.store(0);
    asio::error_code ignored;
    acceptor_->close(ignored);
    acceptRetry_.reset();
    acceptor_.reset();
    // Destroying the context destroys the sessions still waiting in it, closing their sockets.
    io_.reset();
}

// Each accepted socket gets a new strand as its executor; the handler captures `this`, which stop
// keeps valid by joining the threads first.
void DemoSearchService::Impl::accept() {
    acceptor_->async_accept(
        asio::make_strand(*io_), [this](asio::error_code error, tcp::socket socket) {
            // Aborted, or the acceptor closed by stop: the accept loop ends here.
            if (error == asio::error::operation_aborted || !acceptor_->is_open()) return;
            if (error) {
                // Out of descriptors and the like: try again shortly instead of spinning.
                acceptRetry_->expires_after(kAcceptRetry);
                acceptRetry_->async_wait([this](asio::error_code waitError) {
                    if (!waitError) accept();
                });
                return;
            }
            // start queues the session's first read, and the handlers' references keep it alive;
            // the loop then accepts the next connection.
            std::make_shared<Session>(std::move(socket), core)->start();
            accept();
        });
}

Response ServiceCore::respond(const demo::RequestHead& head) {
    // While a planned closedBeforeHead is still to come, every answer closes its connection, so
    // that close meets a fresh connection.
    bool close = !head.keepAlive() || closesToCome_.load() > 0;
    // "Connection: keep-alive" is written only for HTTP/1.0 clients whose connection stays open;
    // for HTTP/1.1 staying open is the default.
    bool keepAliveHeader = head.version == "HTTP/1.0" && !close;
    bool headOnly = head.method == "HEAD";
    // Anything other than GET or HEAD gets 405 with the Allow header listing both methods.
    if (head.method != "GET" && !headOnly) {
        std::string page = errorPage(405);
        return {buildResponse(405, page, close, keepAliveHeader, "Allow: GET, HEAD\r\n"), close};
    }
    // The query text goes to respondSearch; only the path picks the page.
    auto [path, query] = demo::splitTarget(head.target);
    // The home page sets the session and region cookies that carriesCookies later looks for.
    if (path == "/") {
        std::string cookies = "Set-Cookie: " + sessionCookie_ +
                              "; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax\r\n" +
                              "Set-Cookie: " + regionCookie_ +
                              "; Path=/; Max-Age=86400; SameSite=Lax\r\n";
        return {buildResponse(200, demo::homePage(), close, keepAliveHeader, cookies, headOnly),
                close};
    }
    // Visiting "/verify" sets the check cookie, which lets searches pass verifyAfter again.
    if (path == "/verify") {
        std::string cookie =
            "Set-Cookie: " + checkCookie_ + "; Path=/; Max-Age=86400; SameSite=Lax\r\n";
        return {buildResponse(200, kVerificationPage, close, keepAliveHeader, cookie, headOnly),
                close};
    }
    // A search answer is cut after the empty line that ends its head; dropped answers are sent as
    // their fixed fragment anyway, and empty answers (closedBeforeHead, heldBack) have no head to
    // find.
    if (path == "/search") {
        Response response = respondSearch(head, query, close);
        if (headOnly && response.failure != DemoFailure::dropped) {
            // Same head as GET would give, without the body.
            std::size_t end = response.bytes.find("\r\n\r\n");
            if (end != std::string::npos) response.bytes.resize(end + 4);
        }
        return response;
    }
    // Any other path gets 404, with HEAD leaving out the body.
    return {buildResponse(404, errorPage(404), close, keepAliveHeader, {}, headOnly), close};
}

Response ServiceCore::respondSearch(const demo::RequestHead& head, std::string_view query,
                                    bool close) {
    bool keepAliveHeader = head.version == "HTTP/1.0" && !close;
    std::optional<std::string> keyword = demo::queryValue(query, "keyword");
    // A search without a keyword is answered 400 and takes no search number, no cookie check and
    // no failure pick.
    if (!keyword) return {buildResponse(400, errorPage(400), close, keepAliveHeader), close};

    // Numbers start at 1, e.g. with verifyAfter 3 the fourth search and every later one needs the
    // check cookie.
    const std::uint64_t nth = searches_.fetch_add(1) + 1;
    const int verifyAfter = options_.verifyAfter;
    // Verification comes before the failure pick, so a redirected request uses neither a planned
    // step nor a failRate number.
    if (verifyAfter > 0 && nth > static_cast<std::uint64_t>(verifyAfter) && !carriesCheck(head)) {
        record({*keyword, carriesCookies(head), DemoFailure::verification});
        Response verify;
        verify.close = close;
        verify.failure = DemoFailure::verification;
        verify.bytes = buildResponse(302, kVerificationPage, close, keepAliveHeader,
                                     "Location: /verify?from=search\r\n");
        return verify;
    }
    // The check is recorded before the page is built, so the listener sees each search before it
    // is answered.
    DemoCookieCheck check{*keyword, carriesCookies(head), pickFailure(*keyword)};
    record(check);

    Response response;
    response.close = close;
    response.failure = check.failure;
    // The delay applies to every search answer from here on, failures included, but not to 400 or
    // verification answers.
    response.delayed = options_.delay.count() > 0;
    if (check.failure == DemoFailure::serverError) {
        response.bytes = buildResponse(500, errorPage(500), close, keepAliveHeader);
        return response;
    }
    // Both kinds need no bytes: finish closes at once or holds the connection open.
    if (check.failure == DemoFailure::closedBeforeHead || check.failure == DemoFailure::heldBack) {
        return response;
    }
    demo::SearchPageContent content;
    content.keyword = *keyword;
    // With planted topics set, their graph gives the related words; otherwise the word graph does.
    content.words =
        options_.planted.topics > 0
            ? planted_topics::relatedWords(*keyword, options_.wordsPerPage, options_.planted)
            : word_graph::relatedWords(*keyword, options_.wordsPerPage);
    // missingHeading is still a normal 200 page, only without the related-searches heading.
    content.withHeading = check.failure != DemoFailure::missingHeading;
    content.minBytes = options_.minPageBytes;
    response.bytes = buildResponse(200, demo::searchPage(content), close, keepAliveHeader);
    return response;
}

// A cookie counts only when name and value both match the check cookie exactly.
bool ServiceCore::carriesCheck(const demo::RequestHead& head) const {
    for (const auto& [name, value] : demo::parseCookies(head.header("Cookie", "; "))) {
        if (name + "=" + value == checkCookie_) return true;
    }
    return false;
}

// Both the session and the region cookie from the home page must appear with their exact values;
// either one alone gives false.
bool ServiceCore::carriesCookies(const demo::RequestHead& head) const {
    bool session = false;
    bool region = false;
    for (const auto& [name, value] : demo::parseCookies(head.header("Cookie", "; "))) {
        std::string pair = name + "=" + value;
        session = session || pair == sessionCookie_;
        region = region || pair == regionCookie_;
    }
    return session && region;
}

DemoFailure ServiceCore::pickFailure(const std::string& keyword) {
    // A planned step takes precedence and consumes no failRate number, so the keyword's picks
    // after its plan match a run without the plan.
    if (std::optional<DemoFailure> planned = plannedFailure(keyword)) return *planned;
    if (options_.failRate <= 0.0) return DemoFailure::none;
    std::uint64_t nth = 0;
    {
        std::lock_guard lock(countMutex_);
        // The per-keyword number makes the pick depend only on (seed, keyword, n), whatever order
        // other keywords' requests come in.
        nth = ++requestsPerKeyword_[keyword];
    }
    // Mixing the request number into the keyword's hash gives a different random state for each
    // nth request of the same keyword.
    std::uint64_t state =
        word_graph::hashText(keyword, options_.seed) ^ (nth * 0x9E3779B97F4A7C15ULL);
    std::uint64_t value = word_graph::nextRandom(state);
    // The top 53 bits as a uniform number in [0, 1).
    double share = static_cast<double>(value >> 11) * 0x1.0p-53;
    if (share >= options_.failRate) return DemoFailure::none;
    // The same value then picks the kind, e.g. failRate 0.25 and share 0.1 fail, and value % 3 ==
    // 1 makes it dropped; with failRate 1 every share is below it, so every request fails.
    switch (value % 3) {
        case 0:
            return DemoFailure::serverError;
        case 1:
            return DemoFailure::dropped;
        default:
            return DemoFailure::missingHeading;
    }
}

std::optional<DemoFailure> ServiceCore::plannedFailure(const std::string& keyword) {
    // plans_ is not changed after construction, so checking it for emptiness needs no lock.
    if (plans_.empty()) return std::nullopt;
    std::lock_guard lock(countMutex_);
    auto found = plans_.find(keyword);
    if (found == plans_.end()) return std::nullopt;
    KeywordPlan& plan = found->second;
    // How far into the steps this request falls: past the steps it has used up.
    std::uint64_t intoSteps = plan.failed;
    // Example with steps (serverError, 2) then (heldBack, 1): failed 0 and 1 give serverError,
    // failed 2 gives heldBack, failed 3 runs past all steps and gives nullopt.
    for (const DemoPlannedFailure& step : plan.steps) {
        if (intoSteps < step.times) {
            ++plan.failed;
            // Only the last failure of a closedBeforeHead step lowers closesToCome_, so a kAlways
            // close step keeps every connection closing for good.
            if (step.kind == DemoFailure::closedBeforeHead && intoSteps + 1 == step.times) {
                closesToCome_.fetch_sub(1);
            }
            return step.kind;
        }
        intoSteps -= step.times;
    }
    return std::nullopt;
}

void ServiceCore::record(const DemoCookieCheck& check) {
    // Checks are kept only with recordCookieChecks; the listener is called either way, outside the
    // lock.
    if (options_.recordCookieChecks) {
        std::lock_guard lock(logMutex_);
        log_.push_back(check);
    }
    if (listener) listener(check);
}

DemoSearchService::DemoSearchService(DemoSearchOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

DemoSearchService::~DemoSearchService() = default;

bool DemoSearchService::start() {
    return impl_->start();
}
void DemoSearchService::stop() {
    impl_->stop();
}
bool DemoSearchService::running() const {
    return impl_->running();
}
std::uint16_t DemoSearchService::port() const {
    return impl_->port();
}

// While stopped the port is 0, so this gives a URL ending in ":0".
std::string DemoSearchService::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port());
}

// A listener passed while the service runs is dropped, since serving threads read it without a
// lock.
void DemoSearchService::setCookieCheckListener(
    std::function<void(const DemoCookieCheck&)> listener) {
    if (!impl_->running()) impl_->core.listener = std::move(listener);
}

std::vector<DemoCookieCheck> DemoSearchService::cookieChecks() const {
    return impl_->core.checks();
}
void DemoSearchService::clearCookieChecks() {
    impl_->core.clearChecks();
}
std::vector<std::string> DemoSearchService::cookies() const {
    return impl_->core.cookies();
}
std::uint64_t DemoSearchService::searchCount() const {
    return impl_->core.searchCount();
}

}  // namespace qm
