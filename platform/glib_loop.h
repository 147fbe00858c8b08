#pragma once

// GLib's default main context, run from the message loop of one thread (the main thread, once
// the accessibility bridge starts): its descriptors join the same poll as the queue's wake
// descriptor and the X connection. platform/ only; no GLib type here, so the queue's code
// stays free of it. While no thread runs it, nothing of GLib is touched.

#include <poll.h>

#include <vector>

namespace qm::detail {

// From now on this thread's waits run GLib's default main context (it is acquired for good).
void runGlibFromThisThread();
// True on the thread that runs it.
[[nodiscard]] bool glibRunsHere();

// Before the poll: appends GLib's descriptors to `fds` and returns the timeout to use, at
// most `timeoutMs` and at most what GLib asks for (0 when a source is ready already).
[[nodiscard]] int glibBeforePoll(std::vector<pollfd>& fds, int timeoutMs);
// After the poll: hands the results of GLib's descriptors (from index `first`) back to it and
// dispatches the sources that are ready.
void glibAfterPoll(const std::vector<pollfd>& fds, std::size_t first);
// Between messages: dispatches what is ready without waiting, at most every few milliseconds,
// so that a busy queue never starves the bus.
void glibDispatchReady();

}  // namespace qm::detail
