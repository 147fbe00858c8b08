// Where the contact items find the help page: installed beside the program, else in the source
// tree of a build.

#include "app/window/notice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/common/test_http_server.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<html></html>\n";
}

TEST(HelpPage, InstalledPageWinsOverTheSourceTreeAndNothingFoundIsEmpty) {
    const test::TempDir root;
    const fs::path prefix = fs::path(root.path()) / "usr";
    const fs::path installed = prefix / "share/doc/quillmoor/help.html";
    const fs::path source = fs::path(root.path()) / "src";
    const fs::path sourcePage = source / "docs/help.html";
    const std::string program = (prefix / "bin").string();
    const std::string buildTree = (source / "build/default/app").string();

    EXPECT_EQ(findHelpPage(program, source.string()), "");
    touch(sourcePage);
    EXPECT_EQ(findHelpPage(buildTree, source.string()), sourcePage.string());
    EXPECT_EQ(findHelpPage(program, source.string()), sourcePage.string());
    touch(installed);
    EXPECT_EQ(findHelpPage(program, source.string()), installed.string());
    EXPECT_EQ(findHelpPage(program, (fs::path(root.path()) / "gone").string()), installed.string());
    // A folder of that name is no page.
    fs::remove(installed);
    fs::create_directory(installed);
    EXPECT_EQ(findHelpPage(program, source.string()), sourcePage.string());
}

TEST(HelpPage, AProgramOfTheBuildTreeFindsTheSourceTreesPage) {
    EXPECT_EQ(helpPagePath(), QM_SOURCE_DIR "/docs/help.html");
}

}  // namespace
}  // namespace qm
