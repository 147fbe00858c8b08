// Round trips of the DevTools client against a running browser: "Runtime.evaluate" of "1+1"
// through sendCommand, one after the other, and getCookies with 50 cookies set. Prints one
// JSON object with the median, p90 and p99 of each in microseconds.
//
//   devtools_bench --port 9222 [--rounds 2000] [--cookie-rounds 500]
//
// It opens a tab of its own and closes it at the end; the 50 cookies live on a domain of their
// own and are deleted again. bench/devtools_node_bench.js measures the same evaluate round
// trips with a plain node WebSocket client (bench/README.md).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cookies.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_endpoint.h"
#include "browser/devtools_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens a tab of its own through the DevTools endpoint and times two kinds of round trip on it:
// evaluate commands sent one after another, and getCookies with up to 50 bench cookies set. Each
// measurement first runs unrecorded warm-up rounds, then records microseconds per round. Cleanup
// comes before the failure checks. Results are printed as one JSON object of nearest-rank
// percentiles.
constexpr int kCookieCount = 50;
constexpr int kWarmUpRounds = 50;
constexpr const char* kCookieDomain = "qm-bench.invalid";
constexpr const char* kEvaluateCommand =
    R"({"method":"Runtime.evaluate","params":{"expression":"1+1"}})";

struct Options {
    int port = 0;
    int rounds = 2000;
    int cookieRounds = 500;
};

bool parseInt(std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole positive number passes: "12x", "0", "-3" and an overflow that from_chars
    // reports are all rejected.
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        // An unknown name or a bad value rejects the whole command line.
        int* target = name == "--port"            ? &options.port
                      : name == "--rounds"        ? &options.rounds
                      : name == "--cookie-rounds" ? &options.cookieRounds
                                                  : nullptr;
        if (target == nullptr || !parseInt(argv[i + 1], *target)) return false;
    }
    // With an even argc the last name has no value and the loop never reaches it, so this catches
    // it; --port has no default and must be given.
    return argc % 2 == 1 && options.port > 0 && options.port <= 65535;
}

struct Summary {
    double median = 0;
    double p90 = 0;
    double p99 = 0;
};

// Nearest-rank percentiles of microsecond samples.
Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double p) {
        // Rank is ceil(p * n), computed by adding just under one and truncating: with 2000 samples
        // and p = 0.5 the rank is 1000, the 1000th smallest sample.
        size_t index = static_cast<size_t>(p * static_cast<double>(samples.size()) + 0.999999);
        return samples[std::clamp<size_t>(index, 1, samples.size()) - 1];
    };
    return {rank(0.5), rank(0.9), rank(0.99)};
}

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs `once` `rounds` times after a warm-up; empty when any round failed.
template <typename F>
std::vector<double> measure(int rounds, F once) {
    // Warm-up rounds are untimed but must still succeed; any failed round returns an empty vector,
    // which main reports as no answer.
    for (int i = 0; i < kWarmUpRounds; ++i) {
        if (!once()) return {};
    }
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        if (!once()) return {};
        samples.push_back(microsecondsSince(start));
    }
    return samples;
}

void printSummary(const char* name, int rounds, const Summary& s, const char* extra = "") {
    // Prints one JSON member with no separator; main writes the commas and newlines, so a
    // non-empty `extra` must begin with a comma.
    std::printf(R"(  "%s": {"rounds": %d, "median_us": %.1f, "p90_us": %.1f, "p99_us": %.1f%s})",
                name, rounds, s.median, s.p90, s.p99, extra);
}

int fail(const char* message) {
    std::fprintf(stderr, "devtools_bench: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: devtools_bench --port N [--rounds N] [--cookie-rounds N]\n");
        return 2;
    }
    qm::DevToolsEndpoint endpoint;
    endpoint.setPort(options.port);
    const std::string targetId = endpoint.newTarget();
    if (targetId.empty()) return fail("no browser answers on that port");
    qm::DevToolsConnection page;
    page.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(options.port) + "/devtools/page/" +
                         targetId);
    if (!page.ensureConnected()) {
        // The tab is closed on this failure too, so none is left open.
        endpoint.closeTarget(targetId);
        return fail("the tab's WebSocket did not open");
    }

    std::string response;
    std::vector<double> evaluate = measure(options.rounds, [&] {
        return page.sendCommand(kEvaluateCommand, response) == qm::kCommandAnswered;
    });

    std::vector<std::string> names;
    for (int i = 0; i < kCookieCount; ++i) {
        names.push_back("bench" + std::to_string(i));
        // A cookie that could not be set is dropped from `names`, so the deletions later touch
        // only names that were set.
        if (!page.setCookie(names.back(), "value" + std::to_string(i), kCookieDomain, {}, "/")) {
            names.pop_back();
        }
    }
    std::vector<qm::BrowserCookie> cookies;
    int cookieCount = 0;
    std::vector<double> getCookies = measure(options.cookieRounds, [&] {
        // The last call's count is kept and printed beside the timings; a negative count marks a
        // failed call.
        cookieCount = page.getCookies("", cookies);
        return cookieCount >= 0;
    });
    // Cleanup runs before the empty checks below, so the cookies and the tab go even when a
    // measurement failed.
    for (const std::string& name : names) page.deleteCookies(name, kCookieDomain);

    page.disconnect();
    endpoint.closeTarget(targetId);
    if (evaluate.empty()) return fail("an evaluate round trip got no answer");
    if (getCookies.empty()) return fail("getCookies got no answer");

    std::printf("{\n  \"client\": \"quillmoor\",\n");
    printSummary("evaluate", options.rounds, summarise(evaluate));
    std::printf(",\n");
    const std::string extra = ", \"cookies\": " + std::to_string(cookieCount);
    printSummary("getCookies", options.cookieRounds, summarise(getCookies), extra.c_str());
    std::printf("\n}\n");
    return 0;
}
