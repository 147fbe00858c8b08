// Where the program keeps its files when the environment chooses: never a shared folder, never
// one another user made first.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/program_paths.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Sets (or with nullopt removes) an environment variable for one test, then restores it.
class ScopedVariable {
  public:
    // The current value is saved first, so the destructor can put it back, or unset the variable
    // if it had none.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    // Only the pointer is stored, so the name passed in must outlive the object. Every use here
    // passes a string literal.
    const char* name_;
    std::optional<std::string> old_;
};

class UserDataFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name holds the process id and the test name, so separate tests never share a
        // root. remove_all clears anything a previous run left behind.
        root_ = fs::path(::testing::TempDir()) /
                ("program_paths_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    // These members are built with the fixture, so every test starts with XDG_DATA_HOME and HOME
    // unset. Both are restored after TearDown, when the fixture is destroyed.
    ScopedVariable noDataHome_{"XDG_DATA_HOME", std::nullopt};
    ScopedVariable noHome_{"HOME", std::nullopt};
};

// With neither variable set, userDataFolder falls back to XDG_RUNTIME_DIR. It creates the
// program's subfolder there with mode 0700, owned by the effective user.
TEST_F(UserDataFolder, WithoutHomeTheSessionsRuntimeFolderForOurUserAlone) {
    ScopedVariable runtime("XDG_RUNTIME_DIR", root_.string());
    const StatusOr<std::string> folder = userDataFolder();
    ASSERT_TRUE(folder.ok()) << folder.status().text();
    EXPECT_EQ(*folder, (root_ / "quillmoor").string());
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(UserDataFolder, NoVariableNoSharedFolderButAReason) {
    ScopedVariable noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    // A relative HOME is not used. With no runtime folder either, the call fails, and its status
    // text asks the user to set HOME.
    ScopedVariable relativeHome("HOME", "relative/home");
    const StatusOr<std::string> folder = userDataFolder();
    ASSERT_FALSE(folder.ok()) << *folder;
    EXPECT_NE(folder.status().text().find("set HOME"), std::string::npos) << folder.status().text();
}

TEST_F(UserDataFolder, AFolderOrLinkAnotherUserMadeFirstIsRefused) {
    ScopedVariable home("HOME", root_.string());
    const fs::path share = root_ / ".local" / "share";
    fs::create_directories(share);
    fs::create_directory(share / "quillmoor");
    // Handing the folder to another uid needs root, so this half runs only as root. The symlink
    // half always runs.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((share / "quillmoor").c_str(), 65534, 65534), 0);
        const StatusOr<std::string> taken = userDataFolder();
        ASSERT_FALSE(taken.ok());
        EXPECT_NE(taken.status().text().find("belongs to another user (uid 65534)"),
                  std::string::npos)
            << taken.status().text();
    }
    fs::remove(share / "quillmoor");
    fs::create_directory(root_ / "elsewhere");
    // A symlink in place of the folder is refused, even though it points at a folder this user
    // owns.
    fs::create_directory_symlink(root_ / "elsewhere", share / "quillmoor");
    const StatusOr<std::string> linked = userDataFolder();
    ASSERT_FALSE(linked.ok());
    EXPECT_NE(linked.status().text().find("is not a folder"), std::string::npos)
        << linked.status().text();
}

}  // namespace
}  // namespace qm
