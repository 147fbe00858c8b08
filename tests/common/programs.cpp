/*
 * Decides which programs a test may start, and starts them. findProgram lets through programs in
 * the build tree and, outside it, only names listed with a Debian package in
 * tests/common/programs.txt, refusing shells outright; it then resolves the file through PATH. A
 * refusal becomes a test failure through passes. startProgram starts that one resolved file,
 * builds the argument and environment arrays before fork, and in the child arranges descriptors 0
 * to 3, the process group, the parent-death signal and the working folder before execve.
 */
#include "tests/common/programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "support/process.h"

extern char** environ;

namespace qm::test {
namespace {

constexpr const char* kListPath = QM_SOURCE_DIR "/tests/common/programs.txt";

// The list: each program's name and the Debian package that brings it.
const std::map<std::string, std::string, std::less<>>& declaredPrograms() {
    // Read once on first use and kept for the life of the process; a missing file gives an empty
    // list, so every program outside the build tree is refused.
    static const auto programs = [] {
        std::map<std::string, std::string, std::less<>> read;
        std::ifstream in(kListPath);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string name;
            std::string package;
            // Lines with fewer than two fields are skipped, a name starting with "#" is a comment,
            // and for a name listed twice emplace keeps the first.
            if (fields >> name >> package && name[0] != '#') read.emplace(name, package);
        }
        return read;
    }();
    return programs;
}

bool isExecutableFile(const std::string& path) {
    // X_OK is also true of a searchable folder; "path/." exists only for a folder, so folders are
    // left out.
    return ::access(path.c_str(), X_OK) == 0 && ::access((path + "/.").c_str(), F_OK) != 0;
}

// The file `program` names: itself when it holds a "/", else its first match in PATH.
std::string locate(const std::string& program) {
    if (program.find('/') != std::string::npos) return isExecutableFile(program) ? program : "";
    const char* path = std::getenv("PATH");
    // Without PATH the search uses "/usr/bin:/bin".
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t end = folders.find(':');
        std::string candidate(folders.substr(0, end));
        // An empty PATH entry is tried as the bare name, relative to the working folder:
        // "/usr/bin::/bin" tries "/usr/bin/tool", "tool", then "/bin/tool".
        candidate += (candidate.empty() ? "" : "/") + program;
        if (isExecutableFile(candidate)) return candidate;
        // When no ':' is left, the last folder is taken whole and the loop ends.
        folders.remove_prefix(end == std::string_view::npos ? folders.size() : end + 1);
    }
    return "";
}

bool inBuildTree(const std::string& program) {
    const std::string tree = std::string(QM_BINARY_DIR) + "/";
    // A path with "/../" can start with the tree's prefix yet point outside it, so it does not
    // count as inside.
    return program.starts_with(tree) && program.find("/../") == std::string::npos;
}

// The file of a program a test may start, or why it may not (then no path).
struct ProgramFile {
    std::string path;
    std::string problem;
};

ProgramFile findProgram(const std::string& program) {
    if (program.empty()) return {{}, "no program given"};
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is kept;
    // "/usr/bin/tool" gives "tool".
    const std::string name = program.substr(program.rfind('/') + 1);
    std::string package;
    if (!inBuildTree(program)) {
        // Shells are refused even when listed, since the programs they run would not be checked
        // against the list.
        if (name == "sh" || name == "bash" || name == "dash") {
            return {{},
                    "a test starts " + program + ", which hides what it runs from " + kListPath +
                        ": start each program itself"};
        }
        const auto& programs = declaredPrograms();
        const auto found = programs.find(name);
        if (found == programs.end()) {
            return {{},
                    name + " is not in " + kListPath +
                        ": add it there with its Debian package, and the package to "
                        "scripts/packages.txt"};
        }
        package = found->second;
    }
    std::string path = locate(program);
    if (!path.empty()) return {std::move(path), {}};
    // An empty package means a build-tree program, so the advice is to build it rather than
    // install it.
    if (package.empty()) return {{}, program + " is not built: build the target that makes it"};
    return {{},
            name + " is not installed: it comes with the Debian package " + package +
                " (scripts/packages.txt lists it; run scripts/setup)"};
}

// True without a problem; otherwise the test fails with it.
bool passes(const std::string& problem) {
    if (problem.empty()) return true;
    // A benchmark registers no test: its output is standard error.
    if (::testing::UnitTest::GetInstance()->total_test_suite_count() == 0) {
        // Printed only when no test suite is registered; ADD_FAILURE still follows.
        std::fprintf(stderr, "%s\n", problem.c_str());
    }
    ADD_FAILURE() << problem;
    return false;
}

}  // namespace

std::string programProblem(const std::string& program) {
    return findProgram(program).problem;
}

bool requireProgram(const std::string& program) {
    return passes(programProblem(program));
}

pid_t startProgram(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty()) return -1;
    // The program is looked for once: the check and the start use the same file.
    const ProgramFile program = findProgram(argv[0]);
    if (!passes(program.problem)) return -1;
    // Everything the child needs is made here: between fork and exec only async-signal-safe
    // calls may run, for another thread may hold the allocator's lock.
    const std::string& path = program.path;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    // Inherited variables named in options.environment are dropped, then the changes that hold "="
    // are added: {"HOME=/x", "LANG"} drops HOME and LANG and adds HOME=/x.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& change : options.environment) {
            replaced = replaced || change.substr(0, change.find('=')) == name;
        }
        if (!replaced) environment.emplace_back(entry);
    }
    for (const auto& change : options.environment) {
        if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Opened before fork because kNullStream streams are duplicated from it in the child.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return -1;
    // Taken before fork, so the child can tell whether its parent changed.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (options.parentDeathSignal != 0) {
            ::prctl(PR_SET_PDEATHSIG, options.parentDeathSignal);
            // A parent that died before prctl took effect sends no signal, and the child would
            // outlive it, so the child exits at once when its parent is no longer the one
            // recorded.
            if (::getppid() != parent) ::_exit(127);
        }
        if (options.ownProcessGroup) ::setpgid(0, 0);
        // Out of the way of the low numbers first, so that no dup2 overwrites a source.
        const auto source = [devNull](int fd, int standard) {
            const int from = fd == kNullStream ? devNull : fd == kInheritStream ? standard : fd;
            // Each source is first copied to 10 or above, so dup2 onto 0 to 2 never overwrites a
            // source still needed; e.g. an errors descriptor of 1 survives dup2(out, 1).
            return ::fcntl(from, F_DUPFD, 10);
        };
        const int in = source(options.input, 0);
        const int out = source(options.output, 1);
        const int err = source(options.errors, 2);
        const int three = options.fd3 >= 0 ? ::fcntl(options.fd3, F_DUPFD, 10) : -1;
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (three >= 0) ::dup2(three, 3);
        ::closefrom(three >= 0 ? 4 : 3);
        // A failed chdir exits with 127, the same code as a failed execve.
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(127);
        ::execve(path.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    return pid;
}

int startDetached(const std::vector<std::string>& argv) {
    // -1 for an empty argv or a program the list refuses, which also fails the test.
    if (argv.empty() || !requireProgram(argv[0])) return -1;
    return spawnDetached(argv);
}

}  // namespace qm::test
