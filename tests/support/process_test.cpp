/*
 * Tests the process helpers: splitting a command line into arguments, starting a detached program,
 * watching a started program until it ends, and refusing option-like texts before the shell opener
 * sees them. A detached child is not waited on, so the spawn tests give it a file to write and
 * poll that file every 20 ms, up to 200 times. WatchedProcess is polled through ended() in the
 * same way. Tests that make files use a temporary folder named with this process's id and remove
 * it at the end.
 */
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/common/programs.h"

namespace qm {
namespace {

// Arguments split on whitespace (spaces, tabs, newlines) and on double quotes only. A quoted run
// may hold spaces and joins the text next to it, and the quotes are dropped. An empty pair gives
// an empty argument, and an unterminated quote runs to the end of the text. Shell characters such
// as ";" and "$(" stay literal.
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
    // In the script, $0 is the literal "$(id);x" and $1 is the output path. It writes $0, a "|",
    // and then its own session id as ps reports it. One line can therefore check both that the
    // argument passed verbatim and that the child has a session of its own.
    const int pid =
        spawnDetached({"/bin/sh", "-c", "printf '%s|%s' \"$0\" \"$(ps -o sid= -p $$)\" > \"$1\"",
                       "$(id);x", out.string()});
    ASSERT_GT(pid, 0);
    std::string text;
    // The loop stops once the line holds the "|" that printf writes between the two values, or
    // after about 4 seconds.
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
    // The script writes a relative path, so here.txt lands in whatever folder the child runs in,
    // and pwd's output names that folder.
    ASSERT_GT(spawnDetached({"/bin/sh", "-c", "pwd > here.txt"}, dir.string()), 0);
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(dir / "here.txt");
        std::getline(in, text);
    }
    EXPECT_EQ(text, dir.string());
    // A working folder that does not exist makes spawnDetached return -1 instead of a pid.
    EXPECT_EQ(spawnDetached({"/bin/true"}, (dir / "missing").string()), -1);
    std::filesystem::remove_all(dir);
}

TEST(SpawnDetached, ReportsWhatCannotStart) {
    EXPECT_EQ(spawnDetached({}), -1);
    EXPECT_EQ(spawnDetached({""}), -1);
    EXPECT_EQ(spawnDetached({"/nonexistent/quillmoor-no-such-program"}), -1);
}

TEST(WatchedProcess, TellsWhyAProgramDidNotStartOrHowItEnded) {
    const struct {
        std::vector<std::string> argv;
        std::string end;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 3"}, "exited with status 3"},
        {{"/bin/sh", "-c", "kill -9 $$"}, "was ended by signal 9"},
        {{"/bin/sh", "-c", "true"}, "exited with status 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        StatusOr<WatchedProcess> program = WatchedProcess::start(c.argv);
        ASSERT_TRUE(program) << program.status().text();
        std::optional<ProcessEnd> end;
        // ended() gives nullopt while the program runs; it is polled up to 500 times at 10 ms.
        for (int i = 0; i < 500 && !end; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            end = program->ended();
        }
        ASSERT_TRUE(end);
        EXPECT_EQ(end->text(), c.end);
        EXPECT_EQ(end->succeeded(), c.end == "exited with status 0");
    }

    const auto dir =
        std::filesystem::temp_directory_path() / ("qm_watch_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The file exists but has no execute permission. start fails at once, and its status text
    // names which of the two reasons applied.
    std::ofstream(dir / "plain") << "#!/bin/sh\n";
    for (const auto& [path, reason] : {std::pair{std::string("/nonexistent/x"), "no such file"},
                                       std::pair{(dir / "plain").string(), "not executable"}}) {
        const StatusOr<WatchedProcess> program = WatchedProcess::start({path});
        ASSERT_FALSE(program);
        EXPECT_EQ(program.status().text(), reason);
    }
    std::filesystem::remove_all(dir);

    // A program still running when its watch ends goes on running.
    StatusOr<WatchedProcess> sleeper = WatchedProcess::start({"/bin/sleep", "5"});
    ASSERT_TRUE(sleeper);
    const int pid = sleeper->pid();
    EXPECT_FALSE(sleeper->ended());
    { WatchedProcess released = std::move(*sleeper); }
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
}

// An empty text and any text starting with "-" are refused outright.
TEST(OpenWithShell, RefusesTextsThatWouldBeReadAsOptions) {
    EXPECT_FALSE(openWithShell(""));
    EXPECT_FALSE(openWithShell("--help"));
    EXPECT_FALSE(openWithShell("-x"));
}

}  // namespace
}  // namespace qm
