#include "browser/devtools_runtime.h"

#include <atomic>
#include <mutex>

#include "browser/connection_events.h"
#include "browser/dispatcher.h"
#include "support/large_blocks.h"
#include "support/thread_pool.h"

namespace qm {

namespace {

std::mutex settingsMutex;
DevToolsSettings currentSettings;

struct Runtime {
    ThreadPool pool;
    // Interception routines run here, not on the pool: a routine that never returns holds
    // one of these threads only. Threads are kept for reuse, as a routine runs per request.
    ThreadPool routines;
    HttpClient http{2};
    WebSocketClient* webSocket = nullptr;
};

std::once_flag initOnce;
std::atomic<Runtime*> runtime{nullptr};

Runtime* startRuntime() {
    // Never destroyed (see devToolsHttp); the pool's workers may be in a task at exit.
    auto* r = new Runtime;
    if (!r->pool.start(kDevToolsPoolThreads, kDevToolsPoolMaxThreads) ||
        !r->routines.start(kRoutinePoolThreads, kDevToolsPoolMaxThreads)) {
        delete r;
        return nullptr;
    }
    ThreadPool* pool = &r->pool;
    r->webSocket = new WebSocketClient(
        r->http, [pool](std::function<void()> task) { return pool->submit(std::move(task)); });
    r->webSocket->setDispatcher(
        [](std::string message, std::string tag) { dispatchMessage(std::move(message), tag); });
    r->webSocket->setResponseFiler([](std::string message) { fileResponse(std::move(message)); });
    r->webSocket->setConnectionEventHandler([](int32_t connectionKey, WebSocketEvent event) {
        connectionEvents().note(connectionKey, event);
    });
    return r;
}

}  // namespace

void setDevToolsSettings(const DevToolsSettings& settings) {
    std::lock_guard lock(settingsMutex);
    currentSettings = settings;
}

DevToolsSettings devToolsSettings() {
    std::lock_guard lock(settingsMutex);
    return currentSettings;
}

int64_t responseWaitMs() {
    DevToolsSettings s = devToolsSettings();
    int64_t interval =
        s.responsePollIntervalMs > 0 ? s.responsePollIntervalMs : kDefaultResponsePollIntervalMs;
    int64_t count = s.responsePollCount > 0 ? s.responsePollCount : kDefaultResponsePollCount;
    return interval * count;
}

bool initDevToolsSide() {
    std::call_once(initOnce, [] {
        // Bodies of many megabytes pass through here, each copied a few times: every copy goes
        // back to the system when it is freed, instead of staying resident in a heap.
        mapLargeBlocksOnTheirOwn();
        runtime = startRuntime();
    });
    return runtime.load() != nullptr;
}

bool devToolsSideReady() {
    return runtime.load() != nullptr;
}

HttpClient* devToolsHttp() {
    Runtime* r = runtime.load();
    return r ? &r->http : nullptr;
}

WebSocketClient* devToolsWebSocket() {
    Runtime* r = runtime.load();
    return r ? r->webSocket : nullptr;
}

ThreadPool* devToolsPool() {
    Runtime* r = runtime.load();
    return r ? &r->pool : nullptr;
}

ThreadPool* interceptionRoutinePool() {
    Runtime* r = runtime.load();
    return r ? &r->routines : nullptr;
}

}  // namespace qm
