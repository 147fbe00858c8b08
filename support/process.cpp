/*
 * Starts other programs with posix_spawnp, never through a shell. startChild builds the argument
 * array, points the standard streams at /dev/null, closes every other descriptor and resets
 * signals; spawnWith then gives the child to a detached thread that reaps it. WatchedProcess keeps
 * the pid instead and polls it without blocking through ended(); when it is destroyed or
 * overwritten before an end was seen, release() passes the pid on to the same background reaping.
 * splitCommandLine is separate and only turns text into an argument list.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

// Handed to posix_spawnp so each child inherits this process's environment.
extern char** environ;

namespace qm {
namespace {

// Reaps one child in the background so finished children never linger as zombies.
void reapLater(pid_t pid) {
    // The detached thread blocks in waitpid until the child exits, retrying only when a signal
    // interrupts the wait.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// posix_spawn reports why the program could not be executed (glibc 2.24 and later).
Status notStarted(int error) {
    const char* reason = error == ENOENT || error == ENOTDIR ? "no such file"
                         : error == EACCES                   ? "not executable"
                         : error == ENOEXEC                  ? "not a program this system can run"
                                                             : std::strerror(error);
    return Status(StatusCode::NotStarted, reason);
}

// Starts argv[0]; its pid, or why it could not start. The caller reaps the child.
StatusOr<int> startChild(const std::vector<std::string>& argv, bool newSession,
                         const std::string& workingFolder) {
    // Refused before any spawn structure is initialised, so nothing needs destroying on this path.
    if (argv.empty() || argv[0].empty()) return Status(StatusCode::InvalidInput, "no program");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of `argv`, which outlive the spawn call; the trailing null
    // ends the array as exec requires.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    // Each successful init is matched by a destroy on every later return, including the one after
    // the second init fails.
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
        return notStarted(error);
    }
    if (const int error = posix_spawnattr_init(&attributes); error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return notStarted(error);
    }
    // The child outlives us: it must not hold our output (a pipe read to its end would wait
    // for it) nor any descriptor of ours (a listening socket would keep its port).
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Runs after the three opens, so descriptors 0 to 2 survive and everything from 3 up is closed
    // in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    // The child starts with default signal handling and an empty mask, whatever ours are.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The flags set next are what make the mask and default-handler settings take effect; without
    // them, signals ignored here would stay ignored in the child.
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session detaches the child from this process's terminal and process group.
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Both structures are already destroyed, so the failure return leaks nothing.
    if (rc != 0) return notStarted(rc);
    return static_cast<int>(pid);
}

int spawnWith(const std::vector<std::string>& argv, bool newSession,
              const std::string& workingFolder = {}) {
    const StatusOr<int> pid = startChild(argv, newSession, workingFolder);
    // No child was started, so there is nothing to reap.
    if (!pid) return -1;
    reapLater(*pid);
    return *pid;
}

}  // namespace

bool openWithShell(const std::string& target) {
    if (target.empty() || target.front() == '-') return false;
    return spawnWith({"xdg-open", target}, true) > 0;
}

// Quotes toggle grouping and mark an argument even when nothing follows, so `a "b c" ""` gives
// "a", "b c" and an empty argument; an unclosed quote groups up to the end, and there is no escape
// character.
std::vector<std::string> splitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inArgument) args.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (inArgument) args.push_back(std::move(current));
    return args;
}

int spawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder) {
    return spawnWith(argv, true, workingFolder);
}

// A nonzero signal wins; the exit status is reported only when no signal was recorded.
std::string ProcessEnd::text() const {
    return signal != 0 ? "was ended by signal " + std::to_string(signal)
                       : "exited with status " + std::to_string(exitStatus);
}

StatusOr<WatchedProcess> WatchedProcess::start(const std::vector<std::string>& argv,
                                               const std::string& workingFolder) {
    StatusOr<int> pid = startChild(argv, true, workingFolder);
    if (!pid) return pid.status();
    return WatchedProcess(*pid);
}

// The source's pid becomes 0 so its release() neither reaps nor waits; a recorded end moves along
// with the pid.
WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), end_(other.end_) {}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
    if (this != &other) {
        // Releases this object's own child first so it is still reaped before the other's pid is
        // taken over.
        release();
        pid_ = std::exchange(other.pid_, 0);
        end_ = other.end_;
    }
    return *this;
}

WatchedProcess::~WatchedProcess() {
    release();
}

void WatchedProcess::release() {
    // A child whose end was already recorded has been reaped by ended() and must not be waited for
    // again.
    if (pid_ > 0 && !end_) reapLater(pid_);
    pid_ = 0;
}

std::optional<ProcessEnd> WatchedProcess::ended() {
    // Once an end is recorded the cached value is returned, because the pid has been reaped and
    // another waitpid on it would fail.
    if (pid_ <= 0 || end_) return end_;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // WNOHANG gives 0 while the child runs and -1 on errors; both leave the end unknown.
    if (done != pid_) return std::nullopt;
    ProcessEnd end;
    if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    } else {
        end.exitStatus = WEXITSTATUS(status);
    }
    end_ = end;
    return end_;
}

}  // namespace qm
