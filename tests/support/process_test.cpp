#include "support/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/common/programs.h"

namespace qm {
namespace {

TEST(SplitCommandLine, QuotesGroupAndAreRemoved) {
    using Args = std::vector<std::string>;
    const struct {
        const char* text;
        Args expected;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"chrome --a=1  --b", {"chrome", "--a=1", "--b"}},
        {"\"/opt/my browser/chrome\" --user-data-dir=\"/home/u/data 9999\"",
         {"/opt/my browser/chrome", "--user-data-dir=/home/u/data 9999"}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"x;rm -rf ~ $(id)", {"x;rm", "-rf", "~", "$(id)"}},
        {"tab\tsep\nline", {"tab", "sep", "line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitCommandLine(c.text), c.expected);
    }
}

TEST(SpawnDetached, StartsTheProgramWithArgumentsVerbatim) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("qm_spawn_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "out.txt";
    // A shell only as the program under test: the metacharacters stay one literal argument.
    // Its ps tells the session.
    ASSERT_TRUE(test::requireProgram("ps"));
    const int pid =
        spawnDetached({"/bin/sh", "-c", "printf '%s|%s' \"$0\" \"$(ps -o sid= -p $$)\" > \"$1\"",
                       "$(id);x", out.string()});
    ASSERT_GT(pid, 0);
    std::string text;
    for (int i = 0; i < 200 && text.find('|') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        std::getline(in, text);
    }
    ASSERT_NE(text.find('|'), std::string::npos);
    EXPECT_EQ(text.substr(0, text.find('|')), "$(id);x");
    // In a session of its own: the session id is its own pid.
    EXPECT_EQ(std::stoi(text.substr(text.find('|') + 1)), pid);
    std::filesystem::remove_all(dir);
}

TEST(SpawnDetached, RunsInTheWorkingFolderGiven) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("qm_spawn_cwd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_GT(spawnDetached({"/bin/sh", "-c", "pwd > here.txt"}, dir.string()), 0);
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(dir / "here.txt");
        std::getline(in, text);
    }
    EXPECT_EQ(text, dir.string());
    EXPECT_EQ(spawnDetached({"/bin/true"}, (dir / "missing").string()), -1);
    std::filesystem::remove_all(dir);
}

TEST(SpawnDetached, ReportsWhatCannotStart) {
    EXPECT_EQ(spawnDetached({}), -1);
    EXPECT_EQ(spawnDetached({""}), -1);
    EXPECT_EQ(spawnDetached({"/nonexistent/quillmoor-no-such-program"}), -1);
}

TEST(OpenWithShell, RefusesTextsThatWouldBeReadAsOptions) {
    EXPECT_FALSE(openWithShell(""));
    EXPECT_FALSE(openWithShell("--help"));
    EXPECT_FALSE(openWithShell("-x"));
}

}  // namespace
}  // namespace qm
