// The program's command line. Until the window program exists, `quillmoor` is its command-line
// front end: `collect` runs the collection, `devtools` talks to the browser's debugging endpoint.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/collect_cli.h"
#include "app/devtools_cli.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillmoor COMMAND [ARGUMENT]...\n"
    "       quillmoor --demo [SEED]...\n"
    "Keyword research for Chinese search: walks the related searches of a search service layer\n"
    "by layer, with the cookies of a local Chromium.\n"
    "\n"
    "Commands:\n"
    "  collect     collect the related searches of seed keywords (quillmoor collect --help)\n"
    "  devtools    drive the browser through its DevTools port (quillmoor devtools --help)\n"
    "\n"
    "  --demo      a two-layer collection against the built-in demo search service, started\n"
    "              in the process, with a headless Chromium (seed 手机 unless seeds are given)\n"
    "  -h, --help  show this help and exit\n";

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

int run(const std::vector<std::string>& args, int argc, char** argv) {
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return qm::kExitUsage;
    }
    const std::string& command = args.front();
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "collect") {
        return qm::runCollectCli(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (command == "--demo") return qm::runCollectCli(demoCollectArguments(args));
    if (command == "devtools") return qm::runDevtoolsCli(argc - 2, argv + 2);
    std::fprintf(stderr, "quillmoor: unknown command '%s'\nTry 'quillmoor --help'.\n",
                 command.c_str());
    return qm::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    finish(run(std::vector<std::string>(argv + 1, argv + argc), argc, argv));
}
