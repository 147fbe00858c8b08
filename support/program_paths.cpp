/*
 * Locates the running executable through the /proc/self/exe link, chooses where the program stores
 * its files, and probes fixed paths for a Chromium or Chrome binary. dataFolder builds on
 * programFolder; the other two are independent lookups.
 */
#include "support/program_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qm {
namespace fs = std::filesystem;

std::string programFolder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    // Falls back to the current folder when the link cannot be read.
    if (error) return ".";
    return exe.parent_path().string();
}

std::string dataFolder() {
    const std::string program = programFolder();
    // An installed program (run as root, say) must never write beside itself in /usr.
    const bool installed = program == "/usr" || program.starts_with("/usr/");
    // The folder is used only when access() reports it writable for this process.
    if (!installed && ::access(program.c_str(), W_OK) == 0) return program;
    fs::path base;
    // XDG_DATA_HOME counts only when it is an absolute path; an unset, empty or relative value
    // falls through to HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        base = fs::temp_directory_path();
    }
    const fs::path folder = base / "quillmoor";
    std::error_code error;
    // A failure to create the folder is ignored; the path is returned either way.
    fs::create_directories(folder, error);
    return folder.string();
}

std::string findInstalledBrowser() {
    static constexpr const char* kCandidates[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser",
                                                  "/usr/bin/google-chrome",
                                                  "/usr/bin/google-chrome-stable"};
    for (const char* path : kCandidates) {
        // The first executable path in the list order wins.
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

}  // namespace qm
