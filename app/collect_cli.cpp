#include "app/collect_cli.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/browser_backend.h"
#include "app/keyword_collector.h"
#include "app/search_extraction.h"
#include "support/program_paths.h"
#include "tools/demo_search/demo_search_service.h"

namespace qm {

const char* const kCollectUsage =
    "Usage: quillmoor collect [OPTION]... [SEED]...\n"
    "Collect the related searches of the seeds, layer by layer, with the cookies of a local\n"
    "Chromium. Rows are printed as they are found: number, word, seed, layer.\n"
    "\n"
    "  -l, --layers N         layers to walk (1 to 3; default 1)\n"
    "  -p, --port P           DevTools port of the browser (default 9999)\n"
    "      --launch PATH      start the browser at PATH first, with a fresh profile\n"
    "      --headless         start the browser without a window (implied without $DISPLAY)\n"
    "      --search-base URL  search service to ask (default https://so.toutiao.com)\n"
    "      --demo             run against the built-in demo search service\n"
    "  -f, --seeds-file FILE  read the seeds from FILE, one per line\n"
    "  -o, --output FILE      write the rows to FILE instead of standard output\n"
    "      --format tsv|csv   row format (default tsv; csv has a header line)\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Status lines go to standard error. Exit status: 0 done, 1 failure, 2 usage error,\n"
    "3 no browser page answered, 4 no seed keywords, 130 interrupted (rows so far are kept).\n";

std::optional<CollectArguments> parseCollectArguments(const std::vector<std::string>& args,
                                                      std::string& error) {
    CollectArguments parsed;
    bool seedsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (seedsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.seeds.push_back(arg);
            continue;
        }
        if (arg == "--") {
            seedsOnly = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option '" + name + "' needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto flag = [&](bool& out) {
            if (inlineValue) {
                error = "option '" + name + "' takes no value";
                return false;
            }
            out = true;
            return true;
        };
        std::string text;
        bool ok = true;
        if (name == "-h" || name == "--help") {
            ok = flag(parsed.help);
        } else if (name == "-l" || name == "--layers") {
            ok = value(parsed.layers);
        } else if (name == "-p" || name == "--port") {
            ok = value(text);
            if (ok) {
                char* end = nullptr;
                const long port = std::strtol(text.c_str(), &end, 10);
                if (text.empty() || *end != '\0' || port < 1 || port > 65535) {
                    error = "invalid port '" + text + "'";
                    ok = false;
                }
                parsed.port = static_cast<int>(port);
            }
        } else if (name == "--launch") {
            ok = value(parsed.launchPath);
        } else if (name == "--headless") {
            ok = flag(parsed.headless);
        } else if (name == "--search-base") {
            ok = value(parsed.searchBase);
        } else if (name == "--demo") {
            ok = flag(parsed.demo);
        } else if (name == "-f" || name == "--seeds-file") {
            ok = value(parsed.seedsFile);
        } else if (name == "-o" || name == "--output") {
            ok = value(parsed.outputFile);
        } else if (name == "--format") {
            ok = value(text);
            if (ok && text == "tsv") {
                parsed.format = RowFormat::Tsv;
            } else if (ok && text == "csv") {
                parsed.format = RowFormat::Csv;
            } else if (ok) {
                error = "unknown format '" + text + "' (use tsv or csv)";
                ok = false;
            }
        } else {
            error = "unknown option '" + name + "'";
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    if (!parsed.seedsFile.empty() && !parsed.seeds.empty()) {
        error = "give the seeds either as arguments or with --seeds-file, not both";
        return std::nullopt;
    }
    if (parsed.demo && !parsed.searchBase.empty()) {
        error = "--demo and --search-base cannot be combined";
        return std::nullopt;
    }
    return parsed;
}

std::string seedTextFromLines(const std::string& fileText) {
    std::string text;
    std::istringstream lines(fileText);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!first) text += "\r\n";
        text += line;
        first = false;
    }
    return text;
}

std::string seedTextFromArguments(const std::vector<std::string>& seeds) {
    std::string text;
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += seeds[i];
    }
    return text;
}

namespace {

int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor collect: %s\nTry 'quillmoor collect --help'.\n",
                 message.c_str());
    return kExitUsage;
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return !in.bad();
}

// Ctrl+C and SIGTERM become a stop request; the rows printed so far stay printed. Signals are
// blocked before any other thread starts, so only this watcher ever receives them.
class InterruptWatcher {
  public:
    InterruptWatcher() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    ~InterruptWatcher() {
        if (thread_.joinable()) {
            pthread_kill(thread_.native_handle(), SIGTERM);
            thread_.join();
        }
    }
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // `cleanUp` runs after the stop request, before the process ends.
    void watch(KeywordCollector& collector, std::FILE* rows, std::function<void()> cleanUp) {
        thread_ = std::thread([this, &collector, rows, cleanUp = std::move(cleanUp)] {
            int signal = 0;
            if (sigwait(&signals_, &signal) != 0 || finished_) return;
            collector.requestStop();
            std::fflush(rows);
            std::fputs("运行状态：任务停止\n", stderr);
            cleanUp();
            // A fetch may still be waiting for its server; nothing more is written, so the
            // process ends at once instead of waiting for it.
            _exit(kExitInterrupted);
        });
    }
    void finish() { finished_ = true; }

  private:
    sigset_t signals_{};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace

int runCollectCli(const std::vector<std::string>& args) {
    std::string error;
    const std::optional<CollectArguments> parsed = parseCollectArguments(args, error);
    if (!parsed) return usageError(error);
    const CollectArguments& options = *parsed;
    if (options.help) {
        std::fputs(kCollectUsage, stdout);
        return kExitCompleted;
    }

    std::string keywordText;
    if (!options.seedsFile.empty()) {
        std::string fileText;
        if (!readFile(options.seedsFile, fileText)) {
            return usageError("cannot read seeds file '" + options.seedsFile + "'");
        }
        keywordText = seedTextFromLines(fileText);
    } else {
        keywordText = seedTextFromArguments(options.seeds);
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> outputFile(nullptr, &std::fclose);
    std::FILE* rows = stdout;
    if (!options.outputFile.empty()) {
        outputFile.reset(std::fopen(options.outputFile.c_str(), "wb"));
        if (!outputFile) {
            std::fprintf(stderr, "quillmoor collect: cannot write '%s'\n",
                         options.outputFile.c_str());
            return kExitFailure;
        }
        rows = outputFile.get();
    }

    InterruptWatcher interrupts;

    std::unique_ptr<DemoSearchService> demo;
    std::string base = options.searchBase;
    if (options.demo) {
        demo = std::make_unique<DemoSearchService>();
        if (!demo->start()) {
            std::fputs("quillmoor collect: the demo search service could not start\n", stderr);
            return kExitFailure;
        }
        base = "http://127.0.0.1:" + std::to_string(demo->port());
        std::fprintf(stderr, "demo search service on %s\n", base.c_str());
    }
    if (!base.empty() && !setSearchBase(base)) {
        return usageError("invalid search base '" + base + "' (use http://host[:port])");
    }

    std::string browserPath = options.launchPath;
    if (browserPath.empty() && options.demo) {
        browserPath = findInstalledBrowser();
        if (browserPath.empty()) {
            std::fputs("quillmoor collect: no Chromium or Chrome found; install chromium\n",
                       stderr);
            return kExitFailure;
        }
    }
    BrowserCollectorBackend backend(options.port);
    if (!browserPath.empty()) {
        const char* display = std::getenv("DISPLAY");
        const bool headless = options.headless || display == nullptr || display[0] == '\0';
        std::fprintf(stderr, "starting %s\n", browserPath.c_str());
        backend.launch(browserPath, searchBase() + "/", headless);
    }
    // The demo's own browser would outlive the demo service it was started for; a browser
    // the user asked for with --launch stays, as the window's "open browser" button leaves it.
    const bool closeBrowserAtEnd = options.demo && options.launchPath.empty();
    auto cleanUp = [&backend, closeBrowserAtEnd] {
        if (closeBrowserAtEnd) backend.closeBrowser();
    };

    StreamCollectorView view(keywordText, options.layers, rows, stderr, options.format);
    KeywordCollector collector(view, backend);
    interrupts.watch(collector, rows, cleanUp);
    const KeywordCollector::Outcome outcome = collector.run();
    interrupts.finish();
    std::fflush(rows);
    cleanUp();
    switch (outcome) {
        case KeywordCollector::Outcome::Completed:
            return kExitCompleted;
        case KeywordCollector::Outcome::NoKeywords:
            return kExitNoKeywords;
        case KeywordCollector::Outcome::NoBrowser:
            return kExitNoBrowser;
        case KeywordCollector::Outcome::Stopped:
            return kExitInterrupted;
    }
    return kExitFailure;
}

}  // namespace qm
