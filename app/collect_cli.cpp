/*
 * Implements `quillmoor collect` on the terminal. It parses flags and seeds and merges them with
 * the settings file or, on --resume, with the run's saved state. It then opens the row output, may
 * start the demo search service and a browser, and runs KeywordCollector through a
 * StreamCollectorView until the run ends or is interrupted. An InterruptWatcher thread turns
 * SIGINT and SIGTERM into a stop request and ends the process itself, and an EnterRetries thread
 * lets Enter retry a verification page at once. The run's outcome and its count of failed pages
 * decide the exit status.
 */
#include "app/collect_cli.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/browser_backend.h"
#include "app/collect_view.h"
#include "app/keyword_collector.h"
#include "app/proxy_url.h"
#include "app/run_journal.h"
#include "app/run_setup.h"
#include "app/search_extraction.h"
#include "demo/demo_search_service.h"
#include "support/program_paths.h"
#include "support/status.h"
#include "support/trace.h"

namespace qm {

// Printed whole to standard output on --help, which then exits with kExitCompleted.
const char* const kCollectUsage =
    "Usage: quillmoor collect [OPTION]... [SEED]...\n"
    "       quillmoor collect --resume RUN.tsv [OPTION]...\n"
    "Collect the related searches of the seeds, layer by layer, with the cookies of a local\n"
    "Chromium. Rows are printed as they are found: number, word, seed, layer.\n"
    "\n"
    "  -l, --layers N          layers to walk (1 to 3; default 1)\n"
    "  -p, --port P            DevTools port of the browser (default 9999)\n"
    "      --launch PATH       start the browser at PATH first, with a fresh profile\n"
    "      --headless          start the browser without a window (implied without $DISPLAY)\n"
    "      --search-base URL   search service to ask (default https://so.toutiao.com)\n"
    "      --demo              run against the built-in demo search service\n"
    "  -f, --seeds-file FILE   read the seeds from FILE, one per line\n"
    "  -o, --output FILE       write the rows to FILE instead of standard output\n"
    "      --format FORMAT     tsv (default), csv (with a header line) or xlsx (needs -o)\n"
    "  -v, --verbose           trace the collection and its fetches on standard error\n"
    "                          (QM_TRACE=devtools,net,collect picks areas one by one)\n"
    "\n"
    "Fetching (the same pages are fetched and the same rows found, whatever these say):\n"
    "      --parallel N        fetch up to N pages of a layer at once (1 to 16; default 1)\n"
    "      --delay MS|MIN-MAX  pause before each fetch, per connection (random within MIN-MAX)\n"
    "      --on-block wait|stop  on a verification page: wait until it is passed in the\n"
    "                          browser (default; Enter retries at once), or stop with status 5\n"
    "      --proxy URL         fetch search pages through a proxy (http, https or socks5 URL,\n"
    "                          user:password@ allowed)\n"
    "      --browser-proxy URL  the proxy of a browser started with --launch or --demo\n"
    "      --fetch-timeout S   give up a page fetch after S seconds (default 60); a failed\n"
    "                          fetch is tried twice more, after 1 s and 4 s\n"
    "      --resume RUN.tsv    go on with an interrupted run, or fetch its failed pages again\n"
    "\n"
    "Printing (the walk is the same; printed rows are numbered 1, 2, 3...):\n"
    "      --include REGEX     print only words the expression matches (anywhere, case-sensitive)\n"
    "      --exclude REGEX     leave out words the expression matches\n"
    "      --min-length N      leave out words of fewer than N characters\n"
    "      --max-length N      leave out words of more than N characters\n"
    "      --with-parent       a fifth column: the word whose page first gave this word\n"
    "  -h, --help              show this help and exit\n"
    "\n"
    "Options may also be set in ~/.config/quillmoor/settings.ini, section [collect], keys\n"
    "named as the long options; flags win. Every run saves its rows and state in the data\n"
    "folder's runs/. Status lines go to standard error. Exit status: 0 done, 1 failure,\n"
    "2 usage error, 3 no browser page answered, 4 no seed keywords, 5 stopped on a\n"
    "verification page, 6 completed with failed pages (--resume fetches them again),\n"
    "130 interrupted (rows so far are kept).\n";

namespace {

// The names after `--` that go through setCollectOption are those listed in kCollectOptionKeys.
bool isCollectOptionKey(std::string_view key) {
    return std::ranges::find(kCollectOptionKeys, key) != std::end(kCollectOptionKeys);
}

}  // namespace

std::optional<CollectArguments> parseCollectArguments(const std::vector<std::string>& args,
                                                      std::string& error) {
    CollectArguments parsed;
    CollectOptions checked;  // each option's value is checked as it comes
    // After `--` every argument is a seed, even one that starts with '-'.
    bool seedsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A seed is any argument that does not start with '-', as well as an empty argument or a
        // lone '-'.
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
        // Only long options accept `--name=value`; for `-p=80` the whole text is the name, and it
        // is reported as unknown.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // Takes the inline value, or else consumes the next argument whatever it is: `-o -v`
        // writes to a file named -v.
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
        // Flags refuse an inline value, so `--headless=yes` fails instead of being read as true.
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
            // Layers stay text; only the exact strings 1, 2 and 3 pass, so ' 2' or '02' fail.
            if (ok && parsed.layers != "1" && parsed.layers != "2" && parsed.layers != "3") {
                error = "invalid layer count '" + parsed.layers + "' (use 1, 2 or 3)";
                ok = false;
            }
        } else if (name == "-p" || name == "--port") {
            ok = value(text);
            if (ok) {
                char* end = nullptr;
                // strtol must use the whole text and land in 1..65535: '80x', '0' and '70000' all
                // fail.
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
        } else if (name == "-v" || name == "--verbose") {
            ok = flag(parsed.verbose);
        } else if (name == "--search-base") {
            ok = value(parsed.searchBase);
            if (ok && !isSearchBase(parsed.searchBase)) {
                error = "invalid search base '" + parsed.searchBase +
                        "' (use http://host[:port] or https://host[:port])";
                ok = false;
            }
        } else if (name == "--demo") {
            ok = flag(parsed.demo);
        } else if (name == "-f" || name == "--seeds-file") {
            ok = value(parsed.seedsFile);
        } else if (name == "-o" || name == "--output") {
            ok = value(parsed.outputFile);
        } else if (name == "--resume") {
            ok = value(parsed.resume);
        } else if (name == "--with-parent") {
            bool given = false;
            ok = flag(given);
            // --with-parent is recorded as an option pair, so it is applied and journaled like the
            // options that take a value.
            if (ok) parsed.options.emplace_back("with-parent", "true");
        } else if (name.starts_with("--") && isCollectOptionKey(name.substr(2))) {
            // A value option is tried now on the scratch `checked` to give an early usage error,
            // and is kept as text to be applied later over the settings file or the resumed state.
            ok = value(text);
            if (ok && !setCollectOption(checked, name.substr(2), text, error)) {
                error = name + ": " + error;
                ok = false;
            }
            if (ok) parsed.options.emplace_back(name.substr(2), text);
        } else {
            error = "unknown option '" + name + "'";
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    // These conflicts depend on the whole argument list, so they are checked after the loop.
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

// Splits on newlines, drops one trailing carriage return per line and joins with CRLF, as
// seedTextFromArguments does, so a resume can compare seeds from either source; 'a\r\nb\n' gives
// 'a\r\nb', and 'a\n\nb' keeps its empty line as 'a\r\n\r\nb'.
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

// Joins the seed arguments with CRLF: ['x', 'y'] gives 'x\r\ny', and no seeds give the empty text.
std::string seedTextFromArguments(const std::vector<std::string>& seeds) {
    std::string text;
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += seeds[i];
    }
    return text;
}

namespace {

// Adds the hint to try --help and returns kExitUsage.
int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor collect: %s\nTry 'quillmoor collect --help'.\n",
                 message.c_str());
    return kExitUsage;
}

// Reads in binary so the bytes stay as stored; an empty file succeeds with empty text, and only a
// file that cannot be opened or a stream in a bad state fails.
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
    // Blocks the signals for the thread that constructs the watcher; threads started afterwards
    // inherit that mask, which is why runCollectCli builds it before it starts the demo service,
    // the browser and the collector.
    InterruptWatcher() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    // Wakes the watcher's sigwait with a SIGTERM aimed at its own thread; when finish() was called
    // first, the thread returns without stopping anything.
    ~InterruptWatcher() {
        if (thread_.joinable()) {
            pthread_kill(thread_.native_handle(), SIGTERM);
            thread_.join();
        }
    }
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // `cleanUp` runs after the stop request, before the process ends.
    void watch(KeywordCollector& collector, std::function<void()> cleanUp) {
        thread_ = std::thread([this, &collector, cleanUp = std::move(cleanUp)] {
            int signal = 0;
            // A signal that arrived before watch() stayed pending because it was blocked, and it
            // is taken here at once; a sigwait error, or any signal after finish(), ends the
            // watcher without touching the collector.
            if (sigwait(&signals_, &signal) != 0 || finished_) return;
            collector.requestStop();
            // cleanUp closes the view, which lets a write under way finish and drops later ones,
            // and closes the demo's own browser.
            cleanUp();
            std::fputs("运行状态：任务停止\n", stderr);
            // A fetch may still be waiting for its server; nothing more is written, so the
            // process ends at once instead of waiting for it.
            _exit(kExitInterrupted);
        });
    }
    // Called once the run has returned, so the destructor's own SIGTERM is not taken as a stop
    // request.
    void finish() { finished_ = true; }

  private:
    sigset_t signals_{};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// While the run waits on a verification page, Enter on the terminal asks for a try at once.
// Only a terminal is read (a closed or redirected standard input never holds the run), and
// only once a block page was met (a background job reading the terminal would be stopped).
class EnterRetries {
  public:
    explicit EnterRetries(KeywordCollector& collector) : collector_(collector) {}
    // The reader checks done_ after every poll timeout, so while no input arrives the join waits
    // about one poll period at most.
    ~EnterRetries() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    EnterRetries(const EnterRetries&) = delete;
    EnterRetries& operator=(const EnterRetries&) = delete;

    void startOnce() {
        // Starts the reader at most once per run, and never when standard input is not a terminal.
        if (thread_.joinable() || !::isatty(STDIN_FILENO)) return;
        std::fputs("(Enter: try again now)\n", stderr);
        thread_ = std::thread([this] {
            char buffer[256];
            while (!done_) {
                pollfd input{STDIN_FILENO, POLLIN, 0};
                // A timeout or a poll error just loops back to check done_ again.
                if (::poll(&input, 1, kPollMs) <= 0) continue;
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                // End of input or a read error ends the reader, and since thread_ stays joinable,
                // later block pages get no Enter retries.
                if (n <= 0) return;
                // One retry for each chunk read, however many newlines it holds.
                if (std::memchr(buffer, '\n', static_cast<size_t>(n)) != nullptr) {
                    collector_.retryNow();
                }
            }
        });
    }

  private:
    static constexpr int kPollMs = 200;
    KeywordCollector& collector_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Stored as the run's search base to mark a demo run; the address actually queried is the one the
// demo service reports when it starts.
constexpr std::string_view kDemoBase = kDemoSearchBase;

// Options of a resumed run: the state's, the settings file's for what the state does not keep
// (resumedRunOptions), and the flags, which win; those the state keeps must say the same. The
// settings file never stops a resume: what cannot be used is named and left out.
bool resumedOptions(const RunSettings& state, const CollectArguments& args, CollectOptions& options,
                    std::string& error) {
    // A settings-file problem comes back as a warning and is printed without failing the resume;
    // only a failed status stops it.
    std::string warning;
    const StatusOr<CollectOptions> resumed =
        resumedRunOptions(state, collectSettingsPath(), warning);
    if (!warning.empty()) {
        std::fprintf(stderr, "quillmoor collect: warning: %s; resuming without the settings file\n",
                     warning.c_str());
    }
    if (!resumed) {
        error = resumed.status().text();
        return false;
    }
    options = *resumed;
    // A flag given again wins below; what it replaces needs no warning.
    const auto given = [&args](std::string_view key) {
        return std::ranges::any_of(args.options, [key](const auto& o) { return o.first == key; });
    };
    // The xlsx format from the settings file cannot be used without --output, so it falls back to
    // tsv; a --format flag goes through the flag check below instead.
    if (options.format == RowFormat::Xlsx && args.outputFile.empty() && !given("format")) {
        std::fputs(
            "quillmoor collect: warning: the settings file's format xlsx needs --output; "
            "resuming with tsv\n",
            stderr);
        options.format = RowFormat::Tsv;
    }
    // Only a browser the program starts takes a browser proxy.
    const bool launching = !args.launchPath.empty() || state.searchBase == kDemoBase;
    // Without a browser the program starts, a browser proxy from the settings file is dropped
    // without a warning.
    if (!launching) options.browserProxy.clear();
    if (launching && !given("browser-proxy")) {
        // The settings file's browser proxy is checked on its own, so a bad one is dropped here
        // with a warning rather than failing checkCollectOptions later.
        CollectOptions browser;
        browser.browserProxy = options.browserProxy;
        if (std::string reason; !checkCollectOptions(browser, reason)) {
            std::fprintf(stderr,
                         "quillmoor collect: warning: settings file: %s; resuming without it\n",
                         reason.c_str());
            options.browserProxy.clear();
        }
    }
    const auto stored = journaledOptions(options);
    for (const auto& [key, value] : args.options) {
        // Each flag is applied to a copy and must leave the journaled options unchanged: repeating
        // the state's own value passes, a different value of a journaled option fails, and a flag
        // outside the journaled set is taken over.
        CollectOptions withFlag = options;
        (void)setCollectOption(withFlag, key, value, error);  // checked when parsed
        if (journaledOptions(withFlag) != stored) {
            error = "--" + key + " differs from the resumed run's setting";
            return false;
        }
        options = withFlag;  // the proxies are not kept in the state
    }
    // Layers and the search service are kept outside the options, so they are compared directly;
    // an empty --layers means the flag was not given.
    if (!args.layers.empty() && args.layers != state.layers) {
        error = "--layers differs from the resumed run's (" + state.layers + ")";
        return false;
    }
    const bool demo = state.searchBase == kDemoBase;
    // --demo on a run that was not a demo, or a --search-base other than the stored one, is
    // refused; a resume without these flags keeps its stored base.
    if ((args.demo && !demo) || (!args.searchBase.empty() && args.searchBase != state.searchBase)) {
        error = "the search service differs from the resumed run's (" + state.searchBase + ")";
        return false;
    }
    return true;
}

// Tells the user how to expose a browser on the given DevTools port, or how to let the program
// start one.
void printNoBrowserHelp(int port) {
    std::fprintf(stderr,
                 "quillmoor collect: no browser page answered on DevTools port %d.\n"
                 "Start Chromium with --remote-debugging-port=%d and open the search site in it "
                 "once,\nor let quillmoor start one: --launch /usr/bin/chromium; --demo runs "
                 "against the built-in demo search service.\n",
                 port, port);
}

}  // namespace

// Runs a whole collection and returns its exit status; most usage problems are found before the
// output is opened and before any service or browser is started.
int runCollectCli(const std::vector<std::string>& args) {
    std::string error;
    const std::optional<CollectArguments> parsed = parseCollectArguments(args, error);
    if (!parsed) return usageError(error);
    const CollectArguments& arguments = *parsed;
    // Help wins over every check that follows parsing, and it exits with kExitCompleted.
    if (arguments.help) {
        std::fputs(kCollectUsage, stdout);
        return kExitCompleted;
    }
    // --verbose turns on the Collect and Net trace areas.
    if (arguments.verbose) {
        enableTrace(TraceArea::Collect);
        enableTrace(TraceArea::Net);
    }

    std::string keywordText;
    if (!arguments.seedsFile.empty()) {
        std::string fileText;
        if (!readFile(arguments.seedsFile, fileText)) {
            return usageError("cannot read seeds file '" + arguments.seedsFile + "'");
        }
        keywordText = seedTextFromLines(fileText);
    } else {
        // With neither seeds nor a seeds file, the text is empty.
        keywordText = seedTextFromArguments(arguments.seeds);
    }

    CollectOptions options;
    RunSettings run;
    std::unique_ptr<RunJournal> journal;
    if (!arguments.resume.empty()) {
        // --resume reopens the run's journal, and its stored settings take the place of the
        // settings file.
        journal = RunJournal::resume(arguments.resume, error);
        if (!journal) return usageError(error);
        run = journal->settings();
        if (!resumedOptions(run, arguments, options, error)) return usageError(error);
        // Seeds given again must match the stored text exactly after the same CRLF joining, e.g.
        // the same seeds in the same order; otherwise the stored text is used.
        const bool seedsGiven = !arguments.seeds.empty() || !arguments.seedsFile.empty();
        if (seedsGiven && keywordText != run.keywordText) {
            return usageError("the seeds differ from the resumed run's");
        }
        keywordText = run.keywordText;
    } else {
        // A new run starts from the settings file and then applies the flags in the order given,
        // so for a repeated flag the last one wins.
        if (!loadCollectSettings(collectSettingsPath(), options, error)) return usageError(error);
        for (const auto& [key, value] : arguments.options) {
            if (!setCollectOption(options, key, value, error)) return usageError(error);
        }
        run.keywordText = keywordText;
        // The default layer count is 1; an empty search base here stands for kDefaultSearchBase,
        // which is filled in below.
        run.layers = arguments.layers.empty() ? "1" : arguments.layers;
        run.searchBase = arguments.demo ? std::string(kDemoBase) : arguments.searchBase;
        // The journaled options are taken now, before the terminal-only and environment
        // adjustments below, so those adjustments never enter the run's state.
        run.options = journaledOptions(options);
    }
    options.pauseAfterRow = false;  // no window to keep moving
    applyRetryPausesFromEnvironment(options);
    // The merged options are checked once more, since the argument parser never saw the values
    // that came from the settings file.
    if (!checkCollectOptions(options, error)) return usageError(error);
    const bool demoRun = run.searchBase == kDemoBase;
    const bool launching = !arguments.launchPath.empty() || demoRun;
    // On a resume without a browser to start, resumedOptions has already cleared the settings-file
    // value, so only a flag reaches this error there.
    if (!options.browserProxy.empty() && !launching) {
        return usageError("--browser-proxy is for a browser the program starts (--launch, --demo)");
    }
    // Repeated here because on a new run the format may come from the settings file, which the
    // argument parser never saw.
    if (options.format == RowFormat::Xlsx && arguments.outputFile.empty()) {
        return usageError("--format xlsx writes a file: give it with --output");
    }

    // Owns a stream opened for --output and fcloses it at the end of the scope; it is declared
    // before the view, so it is destroyed after it, and the stream outlives the row writer the
    // view holds.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> outputFile(nullptr, &std::fclose);
    std::unique_ptr<RowWriter> rowWriter;
    const std::vector<std::string> header = rowHeader(options.withParent);
    // XLSX is written from its path; a failed fopen of a stream file leaves rowWriter null, and
    // the run ends with kExitFailure before anything starts.
    if (options.format == RowFormat::Xlsx) {
        rowWriter = makeXlsxRowWriter(arguments.outputFile, header);
    } else if (!arguments.outputFile.empty()) {
        outputFile.reset(std::fopen(arguments.outputFile.c_str(), "wb"));
        if (outputFile) rowWriter = makeStreamRowWriter(options.format, outputFile.get(), header);
    } else {
        rowWriter = makeStreamRowWriter(options.format, stdout, header);
    }
    if (!rowWriter) {
        std::fprintf(stderr, "quillmoor collect: cannot write '%s'\n",
                     arguments.outputFile.c_str());
        return kExitFailure;
    }

    // A new run gets a journal only when it has seeds; without one, the resume hint below says the
    // run kept no files.
    if (!journal && !keywordText.empty()) journal = RunJournal::forNewRun(runsFolder(), run);

    // Made before the demo service, the browser and the collector start; until watch() is called,
    // an interrupt stays pending rather than ending the process.
    InterruptWatcher interrupts;

    std::unique_ptr<DemoSearchService> demo;
    // An empty stored base means the default service; a demo run replaces it with the address the
    // service reports.
    std::string base = run.searchBase.empty() ? std::string(kDefaultSearchBase) : run.searchBase;
    if (demoRun) {
        const StatusOr<std::string> started = startDemoSearch(demo);
        if (!started) {
            std::fprintf(stderr, "quillmoor collect: %s\n", started.status().text().c_str());
            return kExitFailure;
        }
        base = *started;
        std::fprintf(stderr, "demo search service on %s\n", base.c_str());
    }
    // The base is normalized before the backend sees it; a failure here is a usage error even
    // after the demo service has started.
    const std::optional<std::string> searchBase = normalizedSearchBase(base);
    if (!searchBase) {
        return usageError("invalid search base '" + base + "' (use http://host[:port])");
    }

    std::string browserPath = arguments.launchPath;
    // A demo run without --launch needs a browser of its own, found among the installed ones.
    if (browserPath.empty() && demoRun) {
        browserPath = findInstalledBrowser();
        if (browserPath.empty()) {
            std::fputs("quillmoor collect: no Chromium or Chrome found; install chromium\n",
                       stderr);
            return kExitFailure;
        }
    }
    const std::unique_ptr<BrowserCollectorBackend> backendHolder =
        makeRunBackend(arguments.port, *searchBase, options);
    BrowserCollectorBackend& backend = *backendHolder;
    if (!browserPath.empty()) {
        const char* display = std::getenv("DISPLAY");
        // The browser runs headless when that is asked for, or when DISPLAY is unset or empty.
        const bool headless = arguments.headless || display == nullptr || display[0] == '\0';
        std::fprintf(stderr, "starting %s\n", browserPath.c_str());
        if (const Status launched = launchRunBrowser(backend, browserPath, headless, options);
            !launched.ok()) {
            std::fprintf(stderr, "quillmoor collect: cannot start the browser: %s\n",
                         launched.text().c_str());
            return kExitFailure;
        }
    }
    // The demo's own browser would outlive the demo service it was started for; a browser
    // the user asked for with --launch stays, as the window's "open browser" button leaves it.
    const bool closeBrowserAtEnd = demoRun && arguments.launchPath.empty();

    // Status lines go to stderr while rows go to the writer, so redirecting stdout captures only
    // the rows.
    StreamCollectorView view(keywordText, run.layers, std::move(rowWriter), stderr);
    // Shared by the interrupt path and the normal end, so view.close() may run twice; the second
    // call only reports whether a row failed.
    auto cleanUp = [&backend, &view, closeBrowserAtEnd] {
        view.close();
        if (closeBrowserAtEnd) backend.closeBrowser();
    };
    // The journal is passed as a raw pointer, which is null for a new run without seeds.
    KeywordCollector collector(view, backend, options, journal.get());
    EnterRetries retries(collector);
    // The Enter reader is started from the run's thread the first time a block page is reported,
    // and not before.
    view.setBlockListener([&retries] { retries.startOnce(); });
    // Interrupts are acted on only from this point, once the collector and cleanUp exist.
    interrupts.watch(collector, cleanUp);
    const RunOutcome outcome = collector.run();
    // From here on, a signal is consumed by the watcher, which returns and ignores it; the end of
    // the run is handled below instead.
    interrupts.finish();
    // The first close writes out and closes the rows, and its result decides the write-failure
    // exit; the close inside cleanUp then finds the view already closed.
    const bool rowsWritten = view.close();
    cleanUp();
    if (!rowsWritten) {
        std::fprintf(
            stderr, "quillmoor collect: cannot write '%s'\n",
            arguments.outputFile.empty() ? "standard output" : arguments.outputFile.c_str());
        return kExitFailure;
    }
    // How to go on: the run's files, when it keeps them.
    const std::string resumeHint = journal && !journal->rowsPath().empty()
                                       ? "quillmoor collect --resume " + journal->rowsPath()
                                       : std::string("(the run kept no files)");
    // Completed maps to 0 only when no page failed; otherwise the rows are kept, and the exit
    // status says the failed pages can be fetched again.
    switch (outcome) {
        case RunOutcome::Completed:
            if (collector.failedPages() == 0) return kExitCompleted;
            std::fprintf(stderr, "fetch the failed pages again with: %s\n", resumeHint.c_str());
            return kExitFailedPages;
        case RunOutcome::NoKeywords:
            return kExitNoKeywords;
        case RunOutcome::NoBrowser:
            // NoBrowser also prints how to start a browser on the port, or how to have one
            // launched.
            printNoBrowserHelp(arguments.port);
            return kExitNoBrowser;
        case RunOutcome::Blocked:
            std::fprintf(stderr, "go on later with: %s\n", resumeHint.c_str());
            return kExitBlocked;
        case RunOutcome::Stopped:
            // The same status as the _exit on the signal path.
            return kExitInterrupted;
    }
    // Reached only for an outcome value that the switch does not list.
    return kExitFailure;
}

}  // namespace qm
