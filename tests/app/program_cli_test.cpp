// The program's own options, run as a process.

#include <gtest/gtest.h>

#include "tests/app/cli_run.h"

namespace qm {
namespace {

TEST(ProgramCli, VersionPrintsTheProjectVersionAndSucceeds) {
    const test::CliRun run = test::quillmoor("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "quillmoor " QM_VERSION "\n");
}

}  // namespace
}  // namespace qm
