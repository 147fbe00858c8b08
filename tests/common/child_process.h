#pragma once

// Programs that tests start: a tool, a peer server, or the program under test (through
// startProgram, so only the programs of tests/common/programs.txt and the build tree).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

// What readLine reads; the rest goes to /dev/null.
enum class Capture { None, Output, Errors, Both };

struct ChildOptions {
    std::string workDir{};  // ours when empty
    Capture capture = Capture::None;
    // Standard input from a pipe held until the end, whose close tells a server that the test
    // is gone; /dev/null otherwise.
    bool inputPipe = false;
    // As StartOptions::environment: "NAME=VALUE" sets a variable, "NAME" removes one.
    std::vector<std::string> environment{};
};

// A child process (argv[0] searched in PATH) with no other descriptor of ours. Destruction
// ends it (SIGTERM, SIGKILL after 2 s) and reaps it.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Started and not yet reaped.
    [[nodiscard]] bool running() const { return pid_ > 0; }
    [[nodiscard]] int pid() const { return pid_; }
    void signal(int number) const;

    // The next line of output without its "\n" (at the end, what is left); nullopt at the
    // end of the output or when no line came within `limit`.
    // Writes `line` and "\n" to the input pipe (ChildOptions::inputPipe); false when it could
    // not be written whole.
    bool writeLine(const std::string& line);
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Everything left of the output, read until its end or `limit`.
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Waits up to `limit` for the exit: its status, -1 after a signal or when it is still
    // running (it keeps running then).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Closes the input pipe (ChildOptions::inputPipe): a server that waits for its end stops
    // by itself, and can clean up what it started before it is waited for.
    void closeInput();
    // True once its output has ended (all of it read).
    [[nodiscard]] bool outputEnded() const { return output_ < 0; }

  private:
    // Waits until `deadline` for more of the output and appends it to the pending text; false
    // at the time limit or at the end of the output (which closes it).
    bool readChunk(std::chrono::steady_clock::time_point deadline);
    int pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string pending_;
};

// Runs a command to its end within a minute (output discarded); true when it exits with 0.
bool runCommand(const std::vector<std::string>& argv, const std::string& workDir = {});

}  // namespace qm::test
