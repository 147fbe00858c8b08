// The program's entry: without a command it opens the main window; `collect` runs the
// collection on the command line, `analyze` and `compare` read runs' files, `devtools` talks to
// the browser's debugging endpoint.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli/analyze_cli.h"
#include "app/cli/collect_cli.h"
#include "app/cli/compare_cli.h"
#include "app/cli/devtools_cli.h"
#include "app/window/main_window.h"
#include "collect/search_extraction.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillmoor [--search-base URL]\n"
    "       quillmoor --demo [SEED]...\n"
    "       quillmoor COMMAND [ARGUMENT]...\n"
    "Keyword research for Chinese search: walks the related searches of a search service layer\n"
    "by layer, with the cookies of a local Chromium.\n"
    "\n"
    "Commands:\n"
    "  collect     collect the related searches of seed keywords (quillmoor collect --help)\n"
    "  analyze     a run's rows with mentions, best position, intent and variants\n"
    "  compare     the words two runs found: new, gone and kept\n"
    "  devtools    drive the browser through its DevTools port (quillmoor devtools --help)\n"
    "\n"
    "Without a command the main window opens.\n"
    "\n"
    "  --search-base URL  the window asks this search service (default https://so.toutiao.com)\n"
    "  --demo      the window against the built-in demo search service, started in the\n"
    "              process, with the seeds (手机 unless given) in the keyword box; without an\n"
    "              X display a two-layer collection on the command line with a headless Chromium\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n";

// `quillmoor --demo [SEED]...` is `quillmoor collect --demo --layers 2 SEED...`.
std::vector<std::string> demoCollectArguments(const std::vector<std::string>& args) {
    std::vector<std::string> collect = {"--demo", "--layers", "2"};
    bool seedGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        collect.push_back(args[i]);
        if (!args[i].empty() && args[i][0] != '-') seedGiven = true;
    }
    if (!seedGiven) collect.emplace_back("手机");
    return collect;
}

// The DevTools side keeps its transport threads for the whole process. Ending without static
// destructors keeps a late socket event on those threads from meeting library objects that
// are already destroyed; the output is flushed first.
[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

bool displayGiven() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

int runWindow(const qm::MainWindowOptions& options) {
    if (!displayGiven()) {
        std::fputs(
            "quillmoor: no X display (DISPLAY is not set); on the command line use "
            "'quillmoor collect' (quillmoor collect --help)\n",
            stderr);
        return 1;
    }
    return qm::runMainWindow(options);
}

int run(const std::vector<std::string>& args, int argc, char** argv) {
    if (args.empty()) return runWindow({});
    const std::string& command = args.front();
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::fputs("quillmoor " QM_VERSION "\n", stdout);
        return 0;
    }
    if (command == "collect") {
        return qm::runCollectCli(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (command == "analyze") {
        return qm::runAnalyzeCli(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (command == "compare") {
        return qm::runCompareCli(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (command == "--demo") {
        if (!displayGiven()) return qm::runCollectCli(demoCollectArguments(args));
        return runWindow({.demo = true, .seeds = {args.begin() + 1, args.end()}});
    }
    if (command == "--search-base") {
        if (args.size() != 2 || !qm::isSearchBase(args[1])) {
            std::fputs("quillmoor: --search-base needs one http:// or https:// address\n", stderr);
            return qm::kExitUsage;
        }
        return runWindow({.searchBase = args[1]});
    }
    if (command == "devtools") return qm::runDevtoolsCli(argc - 2, argv + 2);
    std::fprintf(stderr, "quillmoor: unknown command '%s'\nTry 'quillmoor --help'.\n",
                 command.c_str());
    return qm::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a write fails and the run says so and goes on, instead of the
    // process ending on the signal with its files cut off.
    std::signal(SIGXFSZ, SIG_IGN);
    finish(run(std::vector<std::string>(argv + 1, argv + argc), argc, argv));
}
