#pragma once

// Starting the programs that tests and benchmarks need. Only the programs that
// tests/common/programs.txt names start (scripts/check-programs makes sure each comes from a
// package of scripts/packages.txt), and those built in this build tree. A program missing from
// the list or from the machine fails the running test with its name, where it would otherwise
// fail a test later for a reason that hides it (a screenshot that stays empty).

#include <sys/types.h>

#include <string>
#include <vector>

namespace qm::test {

// Why `program` may not start; empty when it may. A name is searched in PATH; a path outside
// the build tree counts by its file name. A shell is refused: the list could not see what it
// runs.
[[nodiscard]] std::string programProblem(const std::string& program);

// True when `program` may start; otherwise a failure of the running test that says why (on
// standard error too outside a test, in a benchmark).
bool requireProgram(const std::string& program);

// Where a standard stream of a started program goes, besides a descriptor of ours.
inline constexpr int kNullStream = -1;     // /dev/null
inline constexpr int kInheritStream = -2;  // the same as ours

struct StartOptions {
    int input = kNullStream;
    int output = kNullStream;
    int errors = kNullStream;
    int fd3 = -1;           // given to the program as its descriptor 3 when set (Xvfb -displayfd)
    std::string workDir{};  // ours when empty
    // "NAME=VALUE" sets a variable of our environment for the program, "NAME" removes one.
    std::vector<std::string> environment{};
    bool ownProcessGroup = false;  // kill(-pid, ...) then reaches the processes it starts
    // Sent to the program when the thread that started it ends, so that a test that crashes
    // leaves no server behind (start it from a thread that lives as long as it should).
    int parentDeathSignal = 0;
};

// Starts argv (argv[0] checked by requireProgram) with no descriptor of ours but those the
// options name: its pid, or -1 when it did not start (the test has failed then).
pid_t startProgram(const std::vector<std::string>& argv, const StartOptions& options = {});

// support/process.h's spawnDetached for a checked program: it runs on in a session of its own
// and is reaped in the background. Its pid, or -1.
int startDetached(const std::vector<std::string>& argv);

}  // namespace qm::test
