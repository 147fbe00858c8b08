#include "support/program_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qm {
namespace fs = std::filesystem;

std::string programFolder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return ".";
    return exe.parent_path().string();
}

namespace {

constexpr const char* kNoDataFolder =
    "no folder for Quillmoor's files: HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR are all unset "
    "(set HOME to your home folder)";

// Makes `folder` (only its owner may enter it) and checks that it is a real folder of our own
// user: a folder or link another user made first at that place must not receive our files.
Status useOwnFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::create_directories(folder, error)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Status(StatusCode::InvalidInput, folder.string() + " is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return Status(StatusCode::InvalidInput, folder.string() + " belongs to another user (uid " +
                                                    std::to_string(info.st_uid) +
                                                    "): Quillmoor keeps its files only in " +
                                                    "a folder of its own user");
    }
    return {};
}

bool isAbsolute(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] == '/';
}

}  // namespace

StatusOr<std::string> findDataFolder() {
    const std::string program = programFolder();
    // An installed program (run as root, say) must never write beside itself in /usr, nor
    // in an unpacked copy another user owns.
    const bool installed = program == "/usr" || program.starts_with("/usr/");
    struct stat info {};
    if (!installed && ::access(program.c_str(), W_OK) == 0 && ::stat(program.c_str(), &info) == 0 &&
        info.st_uid == ::geteuid()) {
        return program;
    }
    return userDataFolder();
}

StatusOr<std::string> userDataFolder() {
    fs::path base;
    if (isAbsolute("XDG_DATA_HOME")) {
        base = std::getenv("XDG_DATA_HOME");
    } else if (isAbsolute("HOME")) {
        base = fs::path(std::getenv("HOME")) / ".local" / "share";
    } else if (isAbsolute("XDG_RUNTIME_DIR")) {
        // The session's own folder: made for this user alone, unlike a shared /tmp.
        base = std::getenv("XDG_RUNTIME_DIR");
    } else {
        return Status(StatusCode::InvalidInput, kNoDataFolder);
    }
    const fs::path folder = base / "quillmoor";
    if (Status own = useOwnFolder(folder); !own.ok()) return own;
    return folder.string();
}

std::string dataFolder() {
    StatusOr<std::string> folder = findDataFolder();
    return folder ? *folder : std::string();
}

std::string findInstalledBrowser() {
    static constexpr const char* kCandidates[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser",
                                                  "/usr/bin/google-chrome",
                                                  "/usr/bin/google-chrome-stable"};
    for (const char* path : kCandidates) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

}  // namespace qm
