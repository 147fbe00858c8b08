// Runs GLib's default main context inside the kit's message loop (see glib_loop.h).

#include "platform/glib_loop.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace qm::detail {
namespace {

thread_local bool runsHere = false;

// One prepare/query/check/dispatch round at a time (owner thread only).
struct GlibRound {
    std::vector<GPollFD> fds;
    gint maxPriority = 0;
    bool prepared = false;
    std::chrono::steady_clock::time_point lastDispatch;
};

GlibRound& round() {
    static GlibRound state;
    return state;
}

// Dispatches between messages at most this often; a reader's request waits no longer.
constexpr auto kBusyDispatchInterval = std::chrono::milliseconds(8);

}  // namespace

void runGlibFromThisThread() {
    if (runsHere) return;
    g_main_context_acquire(g_main_context_default());
    runsHere = true;
}

bool glibRunsHere() {
    return runsHere;
}

int glibBeforePoll(std::vector<pollfd>& fds, int timeoutMs) {
    GMainContext* context = g_main_context_default();
    GlibRound& state = round();
    const bool ready = g_main_context_prepare(context, &state.maxPriority) != FALSE;
    gint glibTimeout = -1;
    state.fds.resize(std::max<std::size_t>(state.fds.size(), 8));
    for (;;) {
        const gint needed =
            g_main_context_query(context, state.maxPriority, &glibTimeout, state.fds.data(),
                                 static_cast<gint>(state.fds.size()));
        if (needed <= static_cast<gint>(state.fds.size())) {
            state.fds.resize(static_cast<std::size_t>(needed));
            break;
        }
        state.fds.resize(static_cast<std::size_t>(needed));
    }
    state.prepared = true;
    for (const GPollFD& fd : state.fds) {
        fds.push_back(pollfd{fd.fd, static_cast<short>(fd.events), 0});
    }
    if (ready) return 0;
    // -1: GLib has no deadline of its own.
    return glibTimeout < 0 ? timeoutMs : std::min(timeoutMs, static_cast<int>(glibTimeout));
}

void glibAfterPoll(const std::vector<pollfd>& fds, std::size_t first) {
    GlibRound& state = round();
    if (!state.prepared) return;
    state.prepared = false;
    for (std::size_t i = 0; i < state.fds.size() && first + i < fds.size(); ++i) {
        state.fds[i].revents = static_cast<gushort>(fds[first + i].revents);
    }
    GMainContext* context = g_main_context_default();
    if (g_main_context_check(context, state.maxPriority, state.fds.data(),
                             static_cast<gint>(state.fds.size())) != FALSE) {
        g_main_context_dispatch(context);
    }
    state.lastDispatch = std::chrono::steady_clock::now();
}

void glibDispatchReady() {
    GlibRound& state = round();
    // Inside a dispatch (a reader's call that runs a nested loop) the round is in use.
    if (state.prepared) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - state.lastDispatch < kBusyDispatchInterval) return;
    static std::vector<pollfd> fds;
    fds.clear();
    (void)glibBeforePoll(fds, 0);
    ::poll(fds.data(), fds.size(), 0);
    glibAfterPoll(fds, 0);
}

}  // namespace qm::detail
