#pragma once

// An object that lives until the process ends and is never destroyed (platform/ only): state
// that a detached thread or the AT-SPI bridge may still touch while static objects are torn
// down at exit. Its memory stays reachable, so leak checkers do not report it.

#include <memory>
#include <new>
#include <utility>

namespace qm::detail {

template <typename T>
class ProcessLifetime {
  public:
    template <typename... Args>
    explicit ProcessLifetime(Args&&... args) {
        std::construct_at(get(), std::forward<Args>(args)...);
    }
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;
    ~ProcessLifetime() = default;  // leaves T alone on purpose
    [[nodiscard]] T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace qm::detail
