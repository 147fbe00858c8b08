#pragma once

// Programs that tests start: a tool, a peer server, or the program under test.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

struct ChildOptions {
    std::string workDir{};  // ours when empty
    // Standard output goes to a pipe that readLine reads; otherwise to /dev/null.
    bool readOutput = false;
    // Standard error joins standard output (with readOutput); otherwise it goes to /dev/null.
    bool errorsToOutput = false;
};

// A child process (argv[0] searched in PATH), standard input from /dev/null and no other
// descriptor of ours. Destruction ends it (SIGTERM, SIGKILL after 2 s) and reaps it.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Started and not yet reaped.
    [[nodiscard]] bool running() const { return pid_ > 0; }
    void signal(int number) const;

    // The next line of output without its "\n" (at the end, what is left); nullopt at the
    // end of the output or when no line came within `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Waits up to `limit` for the exit: its status, -1 after a signal or when it is still
    // running (it keeps running then).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    int pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Runs a command to its end within a minute (output discarded); true when it exits with 0.
bool runCommand(const std::vector<std::string>& argv, const std::string& workDir = {});

}  // namespace qm::test
