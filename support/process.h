#pragma once

// Starting other programs without a shell: every text reaches the program as one argument.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace qm {

// Opens a web address or file with the desktop's handler (xdg-open). Refuses an empty text
// and one that starts with "-" (it would be read as an option). True when xdg-open started.
bool openWithShell(const std::string& target);

// Splits a command line into arguments: blanks separate, double quotes group blanks into one
// argument and are themselves removed ("" gives an empty argument).
[[nodiscard]] std::vector<std::string> splitCommandLine(std::string_view text);

// Starts argv[0] (searched in PATH when it has no "/") with the arguments in a new session,
// so it outlives this process; stdin, stdout and stderr on /dev/null, no other descriptor
// of ours, in `workingFolder` when one is given (ours otherwise). Returns the pid, or -1 when
// it could not start (a working folder that does not exist included). The child is reaped in
// the background.
int spawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder = {});

// How a program ended: its exit status, or the signal that ended it.
struct ProcessEnd {
    int exitStatus = 0;
    int signal = 0;  // 0: it exited
    [[nodiscard]] bool succeeded() const { return signal == 0 && exitStatus == 0; }
    // "exited with status 3", "was ended by signal 9".
    [[nodiscard]] std::string text() const;
};

// A program started as spawnDetached starts it, which its starter watches for a while (has it
// ended, and how?). Destroying the watch leaves the program running; it is then reaped in the
// background as spawnDetached's are.
class WatchedProcess {
  public:
    // Starts argv; the reason when it cannot: "no such file", "not executable", or the
    // system's words.
    [[nodiscard]] static StatusOr<WatchedProcess> start(const std::vector<std::string>& argv,
                                                        const std::string& workingFolder = {});
    WatchedProcess(WatchedProcess&& other) noexcept;
    WatchedProcess& operator=(WatchedProcess&& other) noexcept;
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    ~WatchedProcess();

    [[nodiscard]] int pid() const { return pid_; }
    // How the program ended; empty while it runs. Never waits.
    [[nodiscard]] std::optional<ProcessEnd> ended();

  private:
    explicit WatchedProcess(int pid) : pid_(pid) {}
    void release();

    int pid_ = 0;
    std::optional<ProcessEnd> end_;
};

}  // namespace qm
