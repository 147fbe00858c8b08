#include "app/window/window_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "support/program_paths.h"

namespace qm {

WindowLock::WindowLock(std::string path) : path_(std::move(path)) {}

WindowLock::~WindowLock() {
    if (fd_ >= 0) ::close(fd_);
}

WindowLock::Outcome WindowLock::take() {
    if (fd_ >= 0) return Outcome::Taken;
    // Close-on-exec: a browser started from the window must not keep the lock alive.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome::Unusable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Outcome::HeldElsewhere : Outcome::Unusable;
    }
    fd_ = fd;
    // What an earlier holder wrote is void now.
    (void)::ftruncate(fd_, 0);
    return Outcome::Taken;
}

void WindowLock::publish(std::uint64_t windowId) {
    if (fd_ < 0) return;
    const std::string text = std::to_string(windowId) + "\n";
    if (::ftruncate(fd_, 0) == 0) {
        (void)::pwrite(fd_, text.data(), text.size(), 0);
    }
}

std::uint64_t WindowLock::publishedId() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return 0;
    const std::string text(buffer, static_cast<std::size_t>(n));
    // Only a whole line counts: the holder may be writing it right now.
    if (text.empty() || text.back() != '\n') return 0;
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, id);
    return error == std::errc() && end == text.data() + text.size() - 1 ? id : 0;
}

std::string windowLockPath() {
    return dataFolder() + "/window.lock";
}

}  // namespace qm
