#pragma once

// Runs the built program as a process, standard output captured.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qm::test {

struct CliRun {
    int status = -1;
    std::string out;
};

// `args` are already shell-safe in the tests that call this.
inline CliRun quillmoor(const std::string& args) {
    const std::string command =
        std::string(QM_BINARY_DIR) + "/app/quillmoor " + args + " 2>/dev/null";
    CliRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

}  // namespace qm::test
