// The window's settings writer: the keys it sets, and nothing else of the file changed; what it
// writes is what the command line's reader reads.

#include "collect/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "collect/collect_options.h"
#include "collect/proxy_url.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("qm-settings-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        path_ = (folder_ / "settings.ini").string();
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string read() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path folder_;
    std::string path_;
};

TEST_F(SettingsFileTest, SetsReplacesAndRemovesKeysAndKeepsEverythingElse) {
    std::ofstream(path_) << "; my notes\n"
                            "[window]\n"
                            "parallel = 9\n"
                            "\n"
                            "[collect]\n"
                            "# pacing\n"
                            "delay = 100-200\n"
                            "future-key = kept\n"
                            "parallel = 2\n"
                            "parallel = 3\n"
                            "\n"
                            "[other]\n"
                            "x = 1\n";
    ASSERT_TRUE(
        saveCollectSettings(
            path_, {{"parallel", "4"}, {"delay", ""}, {"max-length", "6"}, {"with-parent", "true"}})
            .ok());
    EXPECT_EQ(read(),
              "; my notes\n"
              "[window]\n"
              "parallel = 9\n"
              "\n"
              "[collect]\n"
              "# pacing\n"
              "future-key = kept\n"
              "parallel = 4\n"
              "max-length = 6\n"
              "with-parent = true\n"
              "\n"
              "[other]\n"
              "x = 1\n");
    // No file yet: the section is made.
    fs::remove(path_);
    ASSERT_TRUE(saveCollectSettings(path_, {{"parallel", "4"}}).ok());
    EXPECT_EQ(read(), "[collect]\nparallel = 4\n");
    EXPECT_FALSE(saveCollectSettings(path_, {{"include", "a\nb"}}).ok());
    EXPECT_EQ(read(), "[collect]\nparallel = 4\n");
}

// A proxy with a login of awkward characters, written from its fields, is read back by the
// command line's reader to the same login; the file is the user's alone and no temporary file
// stays beside it.
TEST_F(SettingsFileTest, AProxyLoginRoundTripsAndTheFileIsPrivate) {
    std::ofstream(path_) << "[collect]\nformat = csv\n";
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    const ProxyUrl fields{.scheme = "socks5h",
                          .user = "u:s@r",
                          .password = "p w;#%",
                          .host = "127.0.0.1",
                          .port = 1080};
    ASSERT_TRUE(saveCollectSettings(path_, {{"proxy", proxyUrlText(fields)}}).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

    CollectOptions options;
    ASSERT_TRUE(loadCollectSettings(path_, options).ok()) << read();
    EXPECT_EQ(options.format, RowFormat::Csv);
    const StatusOr<ProxyUrl> back = parseProxyUrl(options.proxy);
    ASSERT_TRUE(back.ok()) << options.proxy;
    EXPECT_EQ(back->scheme, "socks5h");
    EXPECT_EQ(back->user, "u:s@r");
    EXPECT_EQ(back->password, "p w;#%");
    EXPECT_EQ(back->host, "127.0.0.1");
    EXPECT_EQ(back->port, 1080);
}

}  // namespace
}  // namespace qm
