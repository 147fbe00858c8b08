// The window's export: its CSV goes through the run's row writer, so cells that would read as
// formulas are guarded the same way.
#include "app/window/result_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qm {
namespace {

TEST(ResultExport, CsvGuardsCellsLikeTheRowWriter) {
    const std::string folder = ::testing::TempDir() + "export_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const StatusOr<std::string> path = exportCsv({{"1", "=1+2", "-手机", "1"}}, folder, 0);
    ASSERT_TRUE(path) << path.status().text();
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "\xEF\xBB\xBFID,今日头条相关词,关键词,层数\r\n1,'=1+2,'-手机,1\r\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qm
