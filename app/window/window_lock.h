#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Keeps the program to one window per user: the window drives the browser's debugging port
// and its profile folder. The lock is an flock on a file in the data folder, held by the open
// descriptor for the life of the process, so it ends with the process however that ends and
// is never left behind. The file also holds the window's display id, which a second start
// reads to bring that window to the front; the id counts only while the lock is held.
class WindowLock {
  public:
    explicit WindowLock(std::string path);
    ~WindowLock();
    WindowLock(const WindowLock&) = delete;
    WindowLock& operator=(const WindowLock&) = delete;

    enum class Outcome {
        Taken,  // this process holds it now
        HeldElsewhere,
        Unusable,  // the file cannot be opened or locked: the window opens unguarded
    };
    Outcome take();
    // Records the window's display id for a second start (with the lock taken).
    void publish(std::uint64_t windowId);
    // The id the holder published; 0 when none is there (yet).
    [[nodiscard]] std::uint64_t publishedId() const;

  private:
    std::string path_;
    int fd_ = -1;
};

// <data folder>/window.lock
[[nodiscard]] std::string windowLockPath();

}  // namespace qm
