// quillmoor-demo-search: a local stand-in for the search service, for tests, benchmarks and
// trying the program without the network. Prints its port on the first line of stdout and
// serves until SIGINT or SIGTERM.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "demo/demo_search_service.h"

namespace {

// --help prints this text whole and exits. Each range it names is enforced by the parsing loop in
// main, where --words and --planted-topics take their upper bounds from kMaxWordsPerPage and
// kMaxTopics.
constexpr std::string_view kUsage =
    "Usage: quillmoor-demo-search [options]\n"
    "Serves demo search pages on 127.0.0.1 and prints the port on the first line.\n"
    "\n"
    "  --port N          port to listen on (default 0: any free port)\n"
    "  --words N         related words per page, 0 to 200 (default 8)\n"
    "  --delay-ms N      delay before each search response in milliseconds (default 0)\n"
    "  --verify-after K  after K search requests, send searches without the check cookie to\n"
    "                    the verification page /verify, which sets it (default 0: never)\n"
    "  --fail-rate X     share of search requests that fail, 0 to 1 (default 0): answered\n"
    "                    with 500, dropped, or served without the related-searches heading\n"
    "  --fail-word WORD:KIND:TIMES\n"
    "                    fail the first TIMES search requests for WORD as KIND says, then\n"
    "                    answer it as usual; KIND is closed (the connection closes before\n"
    "                    the answer), 500, or timeout (no answer until the client gives\n"
    "                    up); a large TIMES fails every one; repeatable\n"
    "  --planted-topics N\n"
    "                    serve the planted-topics graph with N topics, 2 to 14, instead of\n"
    "                    the usual word graph (default 0: off); the seeds are the topic names\n"
    "  --planted-noise X share of a planted page's words taken from other topics, 0 to 1\n"
    "                    (default 0.1)\n"
    "  --seed N          seed of the failure picks, the cookie values and the planted graph\n"
    "                    (default 1)\n"
    "  --page-bytes N    pad every search page to at least N bytes (default 0)\n"
    "  --threads N       serving threads (default: one per core, at least 2)\n"
    "  --log-cookies     print one line per search request: whether it carried both\n"
    "                    cookies of the home page, the failure, and the keyword\n"
    "  --help            show this text\n";

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    // The value is accepted only when from_chars consumes the whole text without error. So "12x",
    // "", a leading "+" or space, and a number out of Number's range all fail, and for an unsigned
    // Number a leading minus fails too.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// WORD:KIND:TIMES, split at the last two colons so that the word may hold colons.
std::optional<qm::DemoPlannedFailure> parsePlannedFailure(std::string_view text) {
    // Example: "a:b:closed:3" gives timesAt 10 and kindAt 3, so the keyword is "a:b", the kind is
    // "closed" and times is 3.
    std::size_t timesAt = text.rfind(':');
    // A leading colon is rejected here also because timesAt - 1 below would wrap around.
    if (timesAt == std::string_view::npos || timesAt == 0) return std::nullopt;
    std::size_t kindAt = text.rfind(':', timesAt - 1);
    // kindAt 0 would leave an empty keyword. "w::3" gets past this check with an empty kind, which
    // the comparisons below reject.
    if (kindAt == std::string_view::npos || kindAt == 0) return std::nullopt;
    qm::DemoPlannedFailure plan;
    plan.keyword = text.substr(0, kindAt);
    std::string_view kind = text.substr(kindAt + 1, timesAt - kindAt - 1);
    if (kind == "closed") {
        plan.kind = qm::DemoFailure::closedBeforeHead;
    } else if (kind == "500") {
        plan.kind = qm::DemoFailure::serverError;
    } else if (kind == "timeout") {
        plan.kind = qm::DemoFailure::heldBack;
    } else {
        return std::nullopt;
    }
    // TIMES must be a whole decimal count of at least 1. A large TIMES is how every request for
    // the word is failed.
    if (!parseNumber(text.substr(timesAt + 1), plan.times) || plan.times == 0) return std::nullopt;
    return plan;
}

bool parseShare(const char* text, double& value) {
    char* end = nullptr;
    // strtod needs a NUL-terminated string, which is why callers pass argv[i] rather than the
    // string_view. It skips leading whitespace, so " 0.5" passes. "nan" parses but fails both
    // comparisons, and "inf" fails the upper bound.
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0.0 && value <= 1.0;
}

// Keywords come from clients; control characters are shown escaped so that they cannot drive
// the terminal.
std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Backslash is escaped as well, so a literal "\x41" in a keyword shows as "\x5Cx41" and
        // cannot be mistaken for an escaped byte. Bytes from 0x80 up pass through unchanged, which
        // keeps UTF-8 keywords readable.
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            // Eight bytes hold the four printed characters and the terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor-demo-search: %s\nTry --help.\n", message.c_str());
    // Exit status 2 sets usage errors apart from status 1, which main returns when the service
    // cannot listen.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qm::DemoSearchOptions options;
    bool logCookies = false;
    bool plantedNoiseGiven = false;
    // Options are read left to right. A repeated option overwrites the earlier value, except
    // --fail-word, whose plans accumulate in order.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // This exits with status 0 at once, so options after it are never checked.
        if (arg == "--help" || arg == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        if (arg == "--log-cookies") {
            logCookies = true;
            continue;
        }
        // Every other option takes a value, so an unknown flag in last position is reported with
        // this combined message rather than "unknown option".
        if (i + 1 >= argc)
            return usageError("unknown option or missing value: " + std::string(arg));
        std::string_view value = argv[++i];
        long long delayMs = 0;
        bool ok = true;
        std::string expected;  // the form of the value, for an option whose form is not obvious
        if (arg == "--port") {
            ok = parseNumber(value, options.port);
        } else if (arg == "--words") {
            ok = parseNumber(value, options.wordsPerPage) && options.wordsPerPage >= 0 &&
                 options.wordsPerPage <= qm::DemoSearchOptions::kMaxWordsPerPage;
        } else if (arg == "--delay-ms") {
            ok = parseNumber(value, delayMs) && delayMs >= 0;
            // The delay is assigned even when parsing failed, but that case returns through
            // usageError below before options is used.
            options.delay = std::chrono::milliseconds(delayMs);
        } else if (arg == "--fail-rate") {
            ok = parseShare(argv[i], options.failRate);
        } else if (arg == "--verify-after") {
            ok = parseNumber(value, options.verifyAfter) && options.verifyAfter >= 0;
        } else if (arg == "--fail-word") {
            std::optional<qm::DemoPlannedFailure> plan = parsePlannedFailure(value);
            ok = plan.has_value();
            if (plan) options.plannedFailures.push_back(std::move(*plan));
            expected = " (expected WORD:KIND:TIMES, KIND closed, 500 or timeout, TIMES 1 or more)";
        } else if (arg == "--seed") {
            ok = parseNumber(value, options.seed);
        } else if (arg == "--planted-topics") {
            ok = parseNumber(value, options.planted.topics) && options.planted.topics >= 2 &&
                 options.planted.topics <= qm::PlantedTopicsOptions::kMaxTopics;
        } else if (arg == "--planted-noise") {
            ok = parseShare(argv[i], options.planted.noise);
            plantedNoiseGiven = true;
        } else if (arg == "--page-bytes") {
            // 64u << 20 is 67108864 bytes, the largest padding accepted.
            ok = parseNumber(value, options.minPageBytes) && options.minPageBytes <= (64u << 20);
        } else if (arg == "--threads") {
            ok = parseNumber(value, options.threads) && options.threads >= 1 &&
                 options.threads <= 256;
        } else {
            return usageError("unknown option: " + std::string(arg));
        }
        if (!ok) {
            return usageError("bad value for " + std::string(arg) + ": " + std::string(value) +
                              expected);
        }
    }

    // This is checked after the loop so that the two options may come in either order.
    if (plantedNoiseGiven && options.planted.topics == 0) {
        return usageError("--planted-noise needs --planted-topics");
    }
    // The planted graph shares --seed, so one seed reproduces the failure picks, the cookie values
    // and the graph together.
    options.planted.seed = options.seed;

    // Blocked before the serving threads start, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads created after this call inherit the mask. Without it, a SIGINT delivered to a
    // serving thread would take the default action and end the process without service.stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qm::DemoSearchService service(options);
    if (logCookies) {
        // Each search request's check becomes one complete line, flushed at once so that a process
        // reading stdout sees it without buffering delay.
        service.setCookieCheckListener([](const qm::DemoCookieCheck& check) {
            std::string line = std::string("cookies=") + (check.carriedCookies ? "yes" : "no") +
                               " failure=" + qm::demoFailureName(check.failure) +
                               " keyword=" + printable(check.keyword) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        });
    }
    // With --port 0 any free port is taken. If listening fails, the message reports errno as
    // start() left it, and the program exits with status 1.
    if (!service.start()) {
        std::fprintf(stderr, "quillmoor-demo-search: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(options.port), std::strerror(errno));
        return 1;
    }
    // This prints the bound port, not options.port, so --port 0 still reports a usable number. It
    // is flushed so that a reader on a pipe gets it before making requests.
    std::printf("%u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);

    int received = 0;
    // sigwait blocks until SIGINT or SIGTERM arrives, and either one leads to the same orderly
    // stop.
    sigwait(&stopSignals, &received);
    service.stop();
    return 0;
}
