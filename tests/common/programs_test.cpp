// The gate of every program a test starts: the list, the build tree, the machine.

#include "tests/common/programs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qm::test {
namespace {

TEST(Programs, OnlyListedInstalledOrBuiltProgramsMayStart) {
    const std::string built = std::string(QM_BINARY_DIR) + "/tests/common/programs_test";
    struct Case {
        std::string program;
        std::string problem;  // a part of the problem; "" when the program may start
    };
    const Case cases[] = {
        {"xdotool", ""},
        // A path counts by its file name: the system Python the Excel tests pick.
        {"/usr/bin/python3", ""},
        {built, ""},
        {"quillmoor-undeclared-tool", "quillmoor-undeclared-tool is not in "},
        {"/opt/elsewhere/quillmoor-undeclared-tool", "quillmoor-undeclared-tool is not in "},
        // A build-tree path that climbs out of the tree is a path like any other.
        {std::string(QM_BINARY_DIR) + "/../quillmoor-undeclared-tool", "is not in "},
        {std::string(QM_BINARY_DIR) + "/app/no-such-target", "no-such-target is not built"},
        {"sh", "hides what it runs"},
        {"/bin/bash", "hides what it runs"},
        {"", "no program given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string problem = programProblem(c.program);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

TEST(Programs, AMissingProgramIsNamedWithItsPackage) {
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent", 1);
    const std::string problem = programProblem("xcompmgr");
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(problem,
              "xcompmgr is not installed: it comes with the Debian package xcompmgr "
              "(scripts/packages.txt lists it; run scripts/setup)");
}

TEST(Programs, ARefusedProgramFailsTheTestAndDoesNotStart) {
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        EXPECT_EQ(startProgram({"quillmoor-undeclared-tool"}), -1);
        EXPECT_EQ(startDetached({"sh", "-c", "true"}), -1);
    }
    ASSERT_EQ(failures.size(), 2);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message())
                  .find("quillmoor-undeclared-tool is not in"),
              std::string::npos);
}

}  // namespace
}  // namespace qm::test
