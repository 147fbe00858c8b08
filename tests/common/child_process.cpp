/*
 * Runs a child program through startProgram, with optional pipes for its standard input and for
 * its output and error streams, and reads that output line by line. The constructor makes the
 * pipes, hands the child's ends to startProgram and keeps only the parent's ends. readLine and
 * readAll pull 4 KB chunks through readChunk into pending_, which keeps a partial line between
 * calls. wait reaps the child and sets pid_ to -1, which the destructor and signal check before
 * touching the process.
 */
#include "tests/common/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "tests/common/programs.h"

namespace qm::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of other children; startProgram's dup2 gives this child its
    // own copies, which do not carry the flag.
    if (options.capture != Capture::None && ::pipe2(output, O_CLOEXEC) != 0) return;
    // If the input pipe fails, the output pipe already made is closed and the object stays without
    // a process (pid_ -1).
    if (options.inputPipe && ::pipe2(input, O_CLOEXEC) != 0) {
        if (output[0] >= 0) {
            ::close(output[0]);
            ::close(output[1]);
        }
        return;
    }
    // With Capture::Both, output and errors share one pipe, so their lines arrive interleaved in
    // one stream.
    const bool outputs = options.capture == Capture::Output || options.capture == Capture::Both;
    const bool errors = options.capture == Capture::Errors || options.capture == Capture::Both;
    pid_ = startProgram(argv, {.input = options.inputPipe ? input[0] : kNullStream,
                               .output = outputs ? output[1] : kNullStream,
                               .errors = errors ? output[1] : kNullStream,
                               .workDir = options.workDir,
                               .environment = options.environment});
    // The parent's copies of the child's ends are closed, so the output ends when the child closes
    // its own, and the child sees the end of its input when closeInput closes the last writer.
    if (output[1] >= 0) ::close(output[1]);
    if (input[0] >= 0) ::close(input[0]);
    output_ = output[0];
    input_ = input[1];
}

ChildProcess::~ChildProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // wait gives -1 both for a child ended by SIGTERM (pid_ then -1) and for one still
        // running; the pid_ check tells them apart.
        if (wait(std::chrono::seconds(2)) == -1 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (output_ >= 0) ::close(output_);
}

void ChildProcess::closeInput() {
    if (input_ >= 0) ::close(std::exchange(input_, -1));
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
}

bool ChildProcess::writeLine(const std::string& line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    size_t written = 0;
    // write may take only part of the text, so it loops; EINTR retries, while zero written or any
    // other error gives false.
    while (written < text.size()) {
        const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

bool ChildProcess::readChunk(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0) return false;
        pollfd ready{output_, POLLIN, 0};
        // A poll that times out or is interrupted loops back; once no time is left the next pass
        // returns false.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        // End of output (0) and a read error are treated alike; closing output_ makes outputEnded
        // true.
        if (got <= 0) {
            ::close(std::exchange(output_, -1));
            return false;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Lines already pending are returned before reading more, so several lines from one chunk
        // come out one per call.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (readChunk(deadline)) continue;
        // At the end of the output a last line without "\n" is still a line; at the time
        // limit a part of a line is kept for the next read.
        if (output_ >= 0 || pending_.empty()) return std::nullopt;
        return std::exchange(pending_, std::string());
    }
}

std::string ChildProcess::readAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (readChunk(deadline)) {
    }
    return std::exchange(pending_, std::string());
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG with 10 ms sleeps instead of a blocking waitpid, so it can give up at the
        // deadline and leave the child running.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A child ended by a signal is reaped but reports -1, as one still running does.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool runCommand(const std::vector<std::string>& argv, const std::string& workDir) {
    ChildProcess child(argv, {.workDir = workDir});
    // Bounded, so a stuck tool cannot hang the test; the destructor ends it then.
    return child.wait(std::chrono::minutes(1)) == 0;
}

}  // namespace qm::test
