/*
 * Runs the collect subcommand from the command line. It parses switches and option keys into
 * CollectArguments, then prepares a new or resumed run: seeds, checked options and journal. It
 * then builds a row writer for the chosen format, may start a browser and the demo search service,
 * and drives a KeywordCollector through a StreamCollectorView. Two helper threads share the
 * collector: InterruptWatcher turns SIGINT or SIGTERM into a stop and ends the process, and
 * EnterRetries turns Enter into an immediate retry once a verification page appears. Tree formats
 * print no rows during the run; the tree is rebuilt from the journal's rows file afterwards, and
 * the outcome picks the exit status.
 */
#include "app/cli/collect_cli.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/cli/stream_collector_view.h"
#include "app/demo_search_run.h"
#include "collect/browser_backend.h"
#include "collect/keyword_collector.h"
#include "collect/keyword_tree.h"
#include "collect/proxy_url.h"
#include "collect/run_journal.h"
#include "collect/run_setup.h"
#include "collect/search_extraction.h"
#include "demo/demo_search_service.h"
#include "support/file_text.h"
#include "support/number_text.h"
#include "support/program_paths.h"
#include "support/status.h"
#include "support/trace.h"

namespace qm {

// Printed to standard output by --help, after which runCollectCli returns kExitCompleted without
// touching the browser or the run files.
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
    "      --format FORMAT     tsv (default), csv (with a header line), xlsx (needs -o),\n"
    "                          json (JSON Lines: id, word, seed, layer, parent);\n"
    "                          mm (FreeMind) or opml: the keyword tree, written at the end,\n"
    "                          each word under the word whose page first gave it\n"
    "  -v, --verbose           trace the collection and its fetches on standard error\n"
    "                          (QM_TRACE=devtools,net,collect picks areas one by one)\n"
    "\n"
    "Fetching (the same pages are fetched and the same rows found, whatever these say):\n"
    "      --parallel N        fetch up to N pages of a layer at once (1 to 16; default 1)\n"
    "      --delay MS|MIN-MAX  pause before each fetch, per connection (random within MIN-MAX)\n"
    "      --on-block wait|stop  on a verification page: wait until it is passed in the\n"
    "                          browser (default; Enter retries at once), or stop with status 5\n"
    "      --after-block slow|same  once a verification page is passed: fetch half as many\n"
    "                          pages at once with at least twice the pause (default slow)\n"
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
    "7 stopped after 10 pages in a row without the related-searches heading (the search page\n"
    "changed or needs a login), 130 interrupted (rows so far are kept).\n";

namespace {

// Keys of the CollectOptions table are accepted as --KEY switches even though kCollectSwitches
// does not list them; parseCollectArguments asks this only after the switch table has no match.
bool isCollectOptionKey(std::string_view key) {
    return std::ranges::find(kCollectOptionKeys, key) != std::end(kCollectOptionKeys);
}

// One switch of `quillmoor collect`: its names, whether it takes a value, and what it does
// with it (InvalidInput with the reason when the value cannot be used).
struct CollectSwitch {
    const char* shortName;  // nullptr: long name only
    const char* longName;
    bool takesValue;
    // Called with the value, or with an empty text for switches that take none. Several entries
    // store the value before checking it, so a failing Status still leaves the field set, but
    // parsing stops at the first failure.
    Status (*apply)(const std::string& value, CollectArguments& parsed);
};

// Every parse error is InvalidInput; runCollectCli sends any parse failure through usageError,
// which returns kExitUsage.
Status usage(std::string text) {
    return Status(StatusCode::InvalidInput, std::move(text));
}

// A switch that only sets `field`.
template <auto field>
Status setFlag(const std::string&, CollectArguments& parsed) {
    parsed.*field = true;
    return {};
}
// A switch that stores its value verbatim in `field`; paths and the resume file are not checked
// here but when the run is prepared.
template <auto field>
Status setText(const std::string& value, CollectArguments& parsed) {
    parsed.*field = value;
    return {};
}

// Switches with their own CollectArguments field. Lookup is linear and the first match wins, so
// each name must appear once. Plain CollectOptions keys are not listed here; they go through
// applyOptionSwitch instead.
const CollectSwitch kCollectSwitches[] = {
    {"-h", "--help", false, setFlag<&CollectArguments::help>},
    {"-l", "--layers", true,
     [](const std::string& v, CollectArguments& a) {
         a.layers = v;
         // Kept as text. An empty field later means the default "1" for a new run, and no
         // constraint for a resume.
         if (v == "1" || v == "2" || v == "3") return Status();
         return usage("invalid layer count '" + v + "' (use 1, 2 or 3)");
     }},
    {"-p", "--port", true,
     [](const std::string& v, CollectArguments& a) {
         const std::optional<int> port = parsePort(v);
         // An unparsable port is stored as 0, but the failing Status ends parsing, so that 0 is
         // never used.
         a.port = port.value_or(0);
         return port ? Status() : usage("invalid port '" + v + "'");
     }},
    {nullptr, "--launch", true, setText<&CollectArguments::launchPath>},
    {nullptr, "--headless", false, setFlag<&CollectArguments::headless>},
    {"-v", "--verbose", false, setFlag<&CollectArguments::verbose>},
    {nullptr, "--search-base", true,
     [](const std::string& v, CollectArguments& a) {
         a.searchBase = v;
         if (isSearchBase(v)) return Status();
         return usage("invalid search base '" + v +
                      "' (use http://host[:port] or https://host[:port])");
     }},
    {nullptr, "--demo", false, setFlag<&CollectArguments::demo>},
    {"-f", "--seeds-file", true, setText<&CollectArguments::seedsFile>},
    {"-o", "--output", true, setText<&CollectArguments::outputFile>},
    {nullptr, "--resume", true, setText<&CollectArguments::resume>},
    {nullptr, "--with-parent", false,
     [](const std::string&, CollectArguments& a) {
         // Recorded as the row option with-parent=true without passing through setCollectOption.
         // It is applied with the other options in prepareRun or resumedOptions.
         a.options.emplace_back("with-parent", "true");
         return Status();
     }},
};

// Short names match only as whole arguments, so combined forms such as -hv are reported as unknown
// options.
const CollectSwitch* findCollectSwitch(std::string_view name) {
    for (const CollectSwitch& entry : kCollectSwitches) {
        if (name == entry.longName || (entry.shortName != nullptr && name == entry.shortName)) {
            return &entry;
        }
    }
    return nullptr;
}

// The run's options (CollectOptions) as switches: "--KEY VALUE", checked as they come.
Status applyOptionSwitch(const std::string& name, const std::string& value, CollectOptions& checked,
                         CollectArguments& parsed) {
    // setCollectOption gets the key without its dashes, e.g. "--delay 200" gives key "delay".
    // `checked` only accumulates values for validation; the raw pair is kept in parsed.options so
    // it can be applied later on top of the settings file.
    if (const Status set = setCollectOption(checked, name.substr(2), value); !set.ok()) {
        return usage(name + ": " + set.text());
    }
    parsed.options.emplace_back(name.substr(2), value);
    return {};
}

}  // namespace

// Walks the arguments once, left to right. Anything not starting with '-', and a lone '-', is a
// seed; after "--" every argument is a seed. Only long names split on '=': "--layers=2" gives name
// --layers and value 2, while "-l=2" is looked up whole and rejected. Conflicts between options
// are checked after the loop.
StatusOr<CollectArguments> parseCollectArguments(const std::vector<std::string>& args) {
    CollectArguments parsed;
    CollectOptions checked;  // each option's value is checked as it comes
    bool seedsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument counts as a seed, not as an option.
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
        // The '=' is searched in the whole argument, but the split happens only when the argument
        // starts with "--".
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const CollectSwitch* entry = findCollectSwitch(name);
        const bool optionKey =
            entry == nullptr && name.starts_with("--") && isCollectOptionKey(name.substr(2));
        if (entry == nullptr && !optionKey) return usage("unknown option '" + name + "'");
        std::string text;
        // When optionKey is false, entry is non-null here, because the unknown case has already
        // returned.
        if (optionKey || entry->takesValue) {
            if (inlineValue) {
                text = *inlineValue;
            } else if (i + 1 < args.size()) {
                // Takes the next argument as the value even if it starts with '-', so "-o --demo"
                // writes to a file named --demo.
                text = args[++i];
            } else {
                return usage("option '" + name + "' needs a value");
            }
        } else if (inlineValue) {
            return usage("option '" + name + "' takes no value");
        }
        const Status applied =
            optionKey ? applyOptionSwitch(name, text, checked, parsed) : entry->apply(text, parsed);
        if (!applied.ok()) return applied;
    }
    // Checked after the loop, so the order of -f and the seed arguments does not matter.
    if (!parsed.seedsFile.empty() && !parsed.seeds.empty()) {
        return usage("give the seeds either as arguments or with --seeds-file, not both");
    }
    if (parsed.demo && !parsed.searchBase.empty()) {
        return usage("--demo and --search-base cannot be combined");
    }
    return parsed;
}

namespace {

// Prints the message and the help hint to standard error; callers return the result, kExitUsage,
// directly.
int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor collect: %s\nTry 'quillmoor collect --help'.\n",
                 message.c_str());
    return kExitUsage;
}

// Ctrl+C and SIGTERM become a stop request; the rows printed so far stay printed. Signals are
// blocked before any other thread starts, so only this watcher ever receives them.
class InterruptWatcher {
  public:
    // Blocking in the constructor matters: runCollectCli builds this before the demo service, the
    // backend and the collector exist. New threads inherit the creating thread's signal mask, so
    // none of them takes these signals, and sigwait in the watcher thread receives them.
    InterruptWatcher() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }
    // The watcher thread is parked in sigwait. Sending it SIGTERM wakes it, and because finish()
    // has set finished_ it returns without stopping anything.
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
            // A failed sigwait, or a signal after finish() (including the destructor's own
            // SIGTERM), ends the thread without touching the collector.
            if (sigwait(&signals_, &signal) != 0 || finished_) return;
            collector.requestStop();
            // cleanUp closes the view so the rows so far reach the output, and closes a demo
            // browser, before the process exits.
            cleanUp();
            std::fputs("运行状态：任务停止\n", stderr);
            // A fetch may still be waiting for its server; nothing more is written, so the
            // process ends at once instead of waiting for it.
            _exit(kExitInterrupted);
        });
    }
    // Called as soon as collector.run() returns, so a later signal is no longer treated as a stop
    // request.
    void finish() { finished_ = true; }

  private:
    sigset_t signals_{};
    // Atomic because the main thread writes it while the watcher thread reads it.
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// While the run waits on a verification page, Enter on the terminal asks for a try at once.
// Only a terminal is read (a closed or redirected standard input never holds the run), and
// only once a block page was met (a background job reading the terminal would be stopped).
class EnterRetries {
  public:
    explicit EnterRetries(KeywordCollector& collector) : collector_(collector) {}
    ~EnterRetries() {
        // The reader checks done_ after each poll of at most kPollMs (200 ms), so destruction
        // waits for about one poll interval.
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    EnterRetries(const EnterRetries&) = delete;
    EnterRetries& operator=(const EnterRetries&) = delete;

    // Called from the view's block listener, possibly many times. The joinable check lets only the
    // first call start the thread, and a standard input that is not a terminal never starts it.
    void startOnce() {
        if (thread_.joinable() || !::isatty(STDIN_FILENO)) return;
        std::fputs("(Enter: try again now)\n", stderr);
        thread_ = std::thread([this] {
            char buffer[256];
            while (!done_) {
                pollfd input{STDIN_FILENO, POLLIN, 0};
                // A timeout or poll error just loops back to check done_ again.
                if (::poll(&input, 1, kPollMs) <= 0) continue;
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                // End of input or a read error ends the thread. Later blocks do not restart it,
                // because thread_ stays joinable until the destructor joins it.
                if (n <= 0) return;
                // Any chunk that holds a newline counts as one Enter, so several Enters read
                // together give a single retry.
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

// Options of a resumed run: the settings in force, as a start takes them (the settings file,
// then the flags), except the row options, which come from the state (resumedRunOptions); a
// row option given again must say the same. A bad settings file refuses the resume as it
// refuses a start.
Status resumedOptions(const RunSettings& state, const CollectArguments& args,
                      CollectOptions& options) {
    // Starts from the settings file exactly as a new run does, so a broken file fails the resume
    // too.
    CollectOptions inForce;
    if (Status loaded = loadCollectSettings(collectSettingsPath(), inForce); !loaded.ok()) {
        return loaded;
    }
    const auto given = [&args](std::string_view key) {
        return std::ranges::any_of(args.options, [key](const auto& o) { return o.first == key; });
    };
    // A new run with xlsx and no --output is refused in prepareRun. Here an xlsx coming only from
    // the settings file is downgraded to tsv with a warning; an explicit --format xlsx is kept and
    // refused later.
    if (inForce.format == RowFormat::Xlsx && args.outputFile.empty() && !given("format")) {
        std::fputs(
            "quillmoor collect: warning: the settings file's format xlsx needs --output; "
            "resuming with tsv\n",
            stderr);
        inForce.format = RowFormat::Tsv;
    }
    // Only a browser the program starts takes a browser proxy.
    const bool launching = !args.launchPath.empty() || state.searchBase == kDemoSearchBase;
    // A settings-file browser proxy is dropped when no browser is started, so prepareRun does not
    // refuse the resume for it. An explicit --browser-proxy is kept and refused there.
    if (!launching && !given("browser-proxy")) inForce.browserProxy.clear();
    for (const auto& [key, value] : args.options) {
        (void)setCollectOption(inForce, key, value);  // checked when the arguments were parsed
    }
    // Any failure to merge the state with the options in force is reported as InvalidInput with
    // its text.
    const StatusOr<CollectOptions> resumed = resumedRunOptions(state, inForce);
    if (!resumed) return Status(StatusCode::InvalidInput, resumed.status().text());
    options = *resumed;
    // Each row option given as a flag is applied to a copy, and the option texts are compared. For
    // example, a flag with-parent=true on a run saved with with-parent on leaves the texts equal.
    // A different value changes them and refuses the resume. Non-row flags were already applied
    // above and simply win.
    for (const auto& [key, value] : args.options) {
        if (std::ranges::find(kRowOptionKeys, key) == std::end(kRowOptionKeys)) continue;
        CollectOptions withFlag = options;
        (void)setCollectOption(withFlag, key, value);
        if (collectOptionTexts(withFlag) != collectOptionTexts(options)) {
            return usage("--" + key + " differs from the resumed run's setting");
        }
    }
    // An omitted --layers takes the state's value; an explicit one must equal it as text.
    if (!args.layers.empty() && args.layers != state.layers) {
        return usage("--layers differs from the resumed run's (" + state.layers + ")");
    }
    const bool demo = state.searchBase == kDemoSearchBase;
    // --demo is refused for a non-demo run, and --search-base for a different service. Giving
    // neither keeps the state's service.
    if ((args.demo && !demo) || (!args.searchBase.empty() && args.searchBase != state.searchBase)) {
        return usage("the search service differs from the resumed run's (" + state.searchBase +
                     ")");
    }
    return {};
}

// Printed for RunOutcome::NoBrowser. It names the port that was tried and the matching flag to
// start a browser with.
void printNoBrowserHelp(int port) {
    std::fprintf(stderr,
                 "quillmoor collect: no browser page answered on DevTools port %d.\n"
                 "Start Chromium with --remote-debugging-port=%d and open the search site in it "
                 "once,\nor let quillmoor start one: --launch /usr/bin/chromium; --demo runs "
                 "against the built-in demo search service.\n",
                 port, port);
}

// The keyword box's text of the run: from the seeds file or the arguments.
StatusOr<std::string> readKeywordText(const CollectArguments& arguments) {
    if (arguments.seedsFile.empty()) return seedTextFromArguments(arguments.seeds);
    const std::optional<std::string> fileText = readFileText(arguments.seedsFile);
    // An unreadable seeds file becomes InvalidInput and is reported as a usage error.
    if (!fileText) {
        return Status(StatusCode::InvalidInput,
                      "cannot read seeds file '" + arguments.seedsFile + "'");
    }
    return seedTextFromLines(*fileText);
}

// What a run starts from: its options, its settings as its files keep them, and its files.
struct PreparedRun {
    // Read before prepareRun. For a resume it is compared with, then replaced by, the journal's
    // stored seed text.
    std::string keywordText{};
    CollectOptions options{};
    RunSettings settings{};
    // Null until a resume opens one, or runCollectCli makes one for a new run with seeds.
    std::unique_ptr<RunJournal> journal{};
};

// A resumed run takes its seeds and options from its files, a new one from the settings file
// and the arguments; either way the options are checked together at the end.
Status prepareRun(const CollectArguments& arguments, PreparedRun& run) {
    // A resume opens the journal first, since the run's settings, layers and seeds all come from
    // it.
    if (!arguments.resume.empty()) {
        StatusOr<std::unique_ptr<RunJournal>> journal = RunJournal::resume(arguments.resume);
        if (!journal) return journal.status();
        run.journal = std::move(*journal);
        run.settings = run.journal->settings();
        if (Status resumed = resumedOptions(run.settings, arguments, run.options); !resumed.ok()) {
            return resumed;
        }
        // Seeds given with --resume must produce exactly the stored keyword text; without any, the
        // stored text is taken as is.
        const bool seedsGiven = !arguments.seeds.empty() || !arguments.seedsFile.empty();
        if (seedsGiven && run.keywordText != run.settings.keywordText) {
            return Status(StatusCode::InvalidInput, "the seeds differ from the resumed run's");
        }
        run.keywordText = run.settings.keywordText;
    } else {
        // New run: the settings file is loaded first, then each flag is applied over it, so flags
        // win.
        if (Status loaded = loadCollectSettings(collectSettingsPath(), run.options); !loaded.ok()) {
            return loaded;
        }
        for (const auto& [key, value] : arguments.options) {
            if (Status set = setCollectOption(run.options, key, value); !set.ok()) return set;
        }
        run.settings.keywordText = run.keywordText;
        // Layers default to "1" here rather than at parse time, so a resume can tell an omitted
        // --layers from an explicit "1".
        run.settings.layers = arguments.layers.empty() ? "1" : arguments.layers;
        run.settings.searchBase =
            arguments.demo ? std::string(kDemoSearchBase) : arguments.searchBase;
        // Only journaledOptions of the options are stored in the run's settings, which the journal
        // of a new run is created from.
        run.settings.options = journaledOptions(run.options);
    }
    run.options.pauseAfterRow = false;  // no window to keep moving
    applyRetryPausesFromEnvironment(run.options);
    // Checked once on the final options, after both paths and the environment step, so
    // combinations are validated and not only single values.
    if (Status checked = checkCollectOptions(run.options); !checked.ok()) return checked;
    // Same rule as in resumedOptions: only a browser started by --launch or by a demo run may take
    // a browser proxy.
    const bool launching =
        !arguments.launchPath.empty() || run.settings.searchBase == kDemoSearchBase;
    if (!run.options.browserProxy.empty() && !launching) {
        return Status(StatusCode::InvalidInput,
                      "--browser-proxy is for a browser the program starts (--launch, --demo)");
    }
    // The xlsx writer is given a path, not a stream, so standard output cannot serve.
    if (run.options.format == RowFormat::Xlsx && arguments.outputFile.empty()) {
        return Status(StatusCode::InvalidInput,
                      "--format xlsx writes a file: give it with --output");
    }
    return {};
}

bool isTreeFormat(RowFormat format) {
    return format == RowFormat::Mm || format == RowFormat::Opml;
}

// The rows of a tree format: the tree is written from the run's files once it has ended.
class NoRows final : public RowWriter {
  public:
    // Accepts and drops every row, so the collector and view run as for any format while nothing
    // is printed.
    bool writeRow(const std::vector<std::string>& /*cells*/) override { return true; }
    bool close() override { return true; }
};

// The rows' writer: an XLSX file, another file, or standard output; null when it cannot be made.
std::unique_ptr<RowWriter> makeRowWriter(const CollectArguments& arguments,
                                         const CollectOptions& options,
                                         std::unique_ptr<std::FILE, int (*)(std::FILE*)>& file) {
    const std::vector<std::string> header = rowHeader(options.withParent);
    // Tree formats do not open the output file here; writeKeywordTree writes it after the run.
    if (isTreeFormat(options.format)) return std::make_unique<NoRows>();
    if (options.format == RowFormat::Xlsx) return makeXlsxRowWriter(arguments.outputFile, header);
    std::FILE* out = stdout;
    if (!arguments.outputFile.empty()) {
        // The FILE is owned by the caller's unique_ptr, so it stays open as long as the writer
        // printing into it. "wb" truncates an existing file before any row is found.
        file.reset(std::fopen(arguments.outputFile.c_str(), "wb"));
        // A file that cannot be opened gives null, which runCollectCli reports with kExitFailure.
        if (!file) return nullptr;
        out = file.get();
    }
    if (options.format == RowFormat::Json) {
        return makeJsonLinesRowWriter(out, rowJsonColumns(options.withParent));
    }
    return makeStreamRowWriter(options.format, out, header);
}

// The browser the run starts, when it starts one: --launch's, or for the demo the installed
// one. An error text when the demo finds none.
StatusOr<std::string> runBrowserPath(const CollectArguments& arguments, bool demoRun) {
    // Without --launch and outside the demo the path is empty: no browser is started, and the one
    // on the DevTools port is used.
    if (!arguments.launchPath.empty() || !demoRun) return arguments.launchPath;
    std::string path = findInstalledBrowser();
    // startRunBrowser passes this error on, and runCollectCli exits with kExitFailure.
    if (path.empty()) {
        return Status(StatusCode::NotStarted, "no Chromium or Chrome found; install chromium");
    }
    return path;
}

// Starts the run's browser when the run starts one, through the options' browser proxy;
// headless without a display.
Status startRunBrowser(const CollectArguments& arguments, bool demoRun,
                       BrowserCollectorBackend& backend, const CollectOptions& options) {
    const StatusOr<std::string> path = runBrowserPath(arguments, demoRun);
    if (!path) return path.status();
    if (path->empty()) return {};
    const char* display = std::getenv("DISPLAY");
    // An unset or empty DISPLAY forces headless even without --headless.
    const bool headless = arguments.headless || display == nullptr || display[0] == '\0';
    std::fprintf(stderr, "starting %s\n", path->c_str());
    if (const Status launched = launchRunBrowser(backend, *path, headless, options);
        !launched.ok()) {
        return Status(launched.code(), "cannot start the browser: " + launched.text());
    }
    return {};
}

// The keyword tree of the run in its format, to --output or standard output.
Status writeKeywordTree(const CollectArguments& arguments, RowFormat format,
                        const RunJournal* journal) {
    // The tree is rebuilt from the rows file. With no journal, or one without a rows path, there
    // is nothing to rebuild it from.
    if (journal == nullptr || journal->rowsPath().empty()) {
        return Status(StatusCode::NotSent,
                      "the keyword tree needs the run's files, and it kept none");
    }
    const StatusOr<std::vector<KeywordTreeNode>> tree = keywordTreeOfRun(journal->rowsPath());
    if (!tree) return tree.status();
    const std::string text =
        format == RowFormat::Mm
            ? freeMindMap(*tree)
            : opmlOutline(*tree, std::filesystem::path(journal->rowsPath()).stem().string());
    // With --output, the file is written only now, in one go, with the whole tree.
    if (!arguments.outputFile.empty()) return writeTextFile(arguments.outputFile, text);
    // Both the write and the flush are checked, so a closed pipe or full disk is reported instead
    // of lost.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        return Status(StatusCode::NotSent, "cannot write standard output");
    }
    return {};
}

// The exit status of a run that ended, with the hint how to go on where one helps.
int exitStatusOf(RunOutcome outcome, const KeywordCollector& collector, const RunJournal* journal,
                 int port) {
    // How to go on: the run's files, when it keeps them.
    const std::string resumeHint = journal && !journal->rowsPath().empty()
                                       ? "quillmoor collect --resume " + journal->rowsPath()
                                       : std::string("(the run kept no files)");
    // Each outcome maps to one exit status. Blocked and PageFormatChanged also print how to
    // resume, built from the rows path when the journal has one.
    switch (outcome) {
        case RunOutcome::Completed:
            // A completed run with any failed page is not a plain success: it prints the resume
            // command and returns kExitFailedPages.
            if (collector.failedPages() == 0) return kExitCompleted;
            std::fprintf(stderr, "fetch the failed pages again with: %s\n", resumeHint.c_str());
            return kExitFailedPages;
        case RunOutcome::NoKeywords:
            return kExitNoKeywords;
        case RunOutcome::NoBrowser:
            printNoBrowserHelp(port);
            return kExitNoBrowser;
        case RunOutcome::Blocked:
            std::fprintf(stderr, "go on later with: %s\n", resumeHint.c_str());
            return kExitBlocked;
        case RunOutcome::PageFormatChanged:
            std::fprintf(stderr,
                         "quillmoor collect: %d pages in a row came without the related-searches "
                         "heading: the search page may have changed, or it needs a login (open it "
                         "in the browser). Go on later with: %s\n",
                         kPagesWithoutHeadingAlarm, resumeHint.c_str());
            return kExitPageFormat;
        case RunOutcome::Stopped:
            return kExitInterrupted;
    }
    // Reached only for a value outside the listed outcomes.
    return kExitFailure;
}

}  // namespace

// The order matters. Arguments come first, then the seed text, then prepareRun, which needs the
// seed text to compare with a resumed run. The row writer is made before a new run's journal, so
// an output file that cannot be opened fails first.
int runCollectCli(const std::vector<std::string>& args) {
    const StatusOr<CollectArguments> parsed = parseCollectArguments(args);
    if (!parsed) return usageError(parsed.status().text());
    const CollectArguments& arguments = *parsed;
    if (arguments.help) {
        std::fputs(kCollectUsage, stdout);
        return kExitCompleted;
    }
    if (arguments.verbose) {
        // --verbose turns on the Collect and Net trace areas only; other areas are left to their
        // own settings.
        enableTrace(TraceArea::Collect);
        enableTrace(TraceArea::Net);
    }
    StatusOr<std::string> keywordText = readKeywordText(arguments);
    if (!keywordText) return usageError(keywordText.status().text());
    PreparedRun run{.keywordText = std::move(*keywordText)};
    if (const Status prepared = prepareRun(arguments, run); !prepared.ok()) {
        return usageError(prepared.text());
    }
    const CollectOptions& options = run.options;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> outputFile(nullptr, &std::fclose);
    std::unique_ptr<RowWriter> rowWriter = makeRowWriter(arguments, options, outputFile);
    if (!rowWriter) {
        std::fprintf(stderr, "quillmoor collect: cannot write '%s'\n",
                     arguments.outputFile.c_str());
        return kExitFailure;
    }
    // A new run without seeds gets no journal, so it keeps no files and its hints say so.
    if (!run.journal && !run.keywordText.empty()) {
        run.journal = RunJournal::forNewRun(runsFolder(), run.settings);
    }

    // Constructed before the demo service, backend and collector can start any thread, so the
    // SIGINT/SIGTERM block applies to all of them.
    InterruptWatcher interrupts;

    const bool demoRun = run.settings.searchBase == kDemoSearchBase;
    std::unique_ptr<DemoSearchService> demo;
    const StatusOr<std::string> searchBase = runSearchBase(run.settings.searchBase, demoRun, demo);
    if (!searchBase) {
        const Status& failure = searchBase.status();
        // A bad search base is a usage error; any other failure to set up the service exits with
        // kExitFailure.
        if (failure.code() == StatusCode::InvalidInput) {
            return usageError(failure.text() + " (use http://host[:port])");
        }
        std::fprintf(stderr, "quillmoor collect: %s\n", failure.text().c_str());
        return kExitFailure;
    }
    if (demoRun) std::fprintf(stderr, "demo search service on %s\n", searchBase->c_str());

    const std::unique_ptr<BrowserCollectorBackend> backendHolder =
        makeRunBackend(arguments.port, *searchBase, options);
    BrowserCollectorBackend& backend = *backendHolder;
    if (const Status started = startRunBrowser(arguments, demoRun, backend, options);
        !started.ok()) {
        std::fprintf(stderr, "quillmoor collect: %s\n", started.text().c_str());
        return kExitFailure;
    }
    // The demo's own browser would outlive the demo service it was started for; a browser
    // the user asked for with --launch stays, as the window's "open browser" button leaves it.
    const bool closeBrowserAtEnd = demoRun && arguments.launchPath.empty();

    StreamCollectorView view(std::move(rowWriter), stderr);
    // Shared by the interrupt path and the normal end, so both flush the view and close a demo
    // browser.
    auto cleanUp = [&backend, &view, closeBrowserAtEnd] {
        view.close();
        if (closeBrowserAtEnd) backend.closeBrowser();
    };
    // runPlanOf builds the walk from the seed text and the layer count, kept as text.
    KeywordCollector collector(view, backend, runPlanOf(run.keywordText, run.settings.layers),
                               options, run.journal.get());
    EnterRetries retries(collector);
    // The view calls this when a verification page is met; only from then on is Enter read.
    view.setBlockListener([&retries] { retries.startOnce(); });
    // Started only once the collector exists, since the watcher calls requestStop on it.
    interrupts.watch(collector, cleanUp);
    const RunOutcome outcome = collector.run();
    // Called right after run() returns, so a late signal neither stops the collector nor exits the
    // process.
    interrupts.finish();
    // This close's result decides whether the rows reached their output. cleanUp then closes the
    // view again and closes a demo browser.
    const bool rowsWritten = view.close();
    cleanUp();
    if (!rowsWritten) {
        std::fprintf(
            stderr, "quillmoor collect: cannot write '%s'\n",
            arguments.outputFile.empty() ? "standard output" : arguments.outputFile.c_str());
        return kExitFailure;
    }
    // NoBrowser and NoKeywords walk nothing, so no tree is written for them. Every other outcome,
    // including Blocked, writes the tree of the rows found so far.
    const bool walked = outcome != RunOutcome::NoBrowser && outcome != RunOutcome::NoKeywords;
    if (walked && isTreeFormat(options.format)) {
        // A tree of files that miss pages would lack words, and look whole.
        if (collector.filesFailed()) {
            std::fputs(
                "quillmoor collect: the run's files could not be written during the run, so its "
                "keyword tree would miss words; no tree was written (the rows printed are "
                "the run's)\n",
                stderr);
            return kExitFailure;
        }
        if (const Status written = writeKeywordTree(arguments, options.format, run.journal.get());
            !written.ok()) {
            std::fprintf(stderr, "quillmoor collect: %s\n", written.text().c_str());
            return kExitFailure;
        }
    }
    // A written tree still gets the outcome's status; e.g. a blocked run writes its partial tree
    // and then returns kExitBlocked.
    return exitStatusOf(outcome, collector, run.journal.get(), arguments.port);
}

}  // namespace qm
