#pragma once

// A shared library loaded at run time (platform/ only): for libraries that only an optional
// feature needs, so that a program that never uses the feature neither loads them at start-up
// nor keeps them in memory. Unloaded with the object.

#include <dlfcn.h>

#include <string>

namespace qm::detail {

class LoadedLibrary {
  public:
    explicit LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            const char* why = ::dlerror();
            error_ = why != nullptr ? why : soname;
        }
    }
    ~LoadedLibrary() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // True when the process has the library loaded already (another user of it).
    [[nodiscard]] static bool isLoaded(const char* soname) {
        void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) return false;
        ::dlclose(handle);
        return true;
    }

    [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
    // Why it did not load.
    [[nodiscard]] const std::string& error() const { return error_; }

    // The function `name` as a pointer of type F (a function type); null when missing.
    template <typename F>
    [[nodiscard]] F* function(const char* name) const {
        if (handle_ == nullptr) return nullptr;
        return reinterpret_cast<F*>(::dlsym(handle_, name));
    }

  private:
    void* handle_;
    std::string error_;
};

}  // namespace qm::detail
