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

TEST(IniLine, EachLineKind) {
    using Kind = IniLine::Kind;
    const struct {
        std::string line;
        Kind kind;
        std::string name, value, comment;
    } cases[] = {
        {"", Kind::Blank, "", "", ""},
        {"  \r", Kind::Blank, "", "", ""},
        {"; note", Kind::Comment, "", "", ""},
        {"  # note", Kind::Comment, "", "", ""},
        {"[collect]", Kind::Section, "collect", "", ""},
        {"[ collect ]  ; the run", Kind::Section, "collect", "", ""},
        {"[collect", Kind::Bad, "", "", ""},
        {"parallel = 4", Kind::Setting, "parallel", "4", ""},
        {"parallel=4\r", Kind::Setting, "parallel", "4", ""},
        {"parallel: 4", Kind::Setting, "parallel", "4", ""},
        {"parallel = 4  ; gentle", Kind::Setting, "parallel", "4", "  ; gentle"},
        {"include = a;b", Kind::Setting, "include", "a;b", ""},
        {"include = a#b #c", Kind::Setting, "include", "a#b #c", ""},
        {"include =", Kind::Setting, "include", "", ""},
        {"include = " + std::string(5000, 'x'), Kind::Setting, "include", std::string(5000, 'x'),
         ""},
        {"= 4", Kind::Bad, "", "", ""},
        {"no setting", Kind::Bad, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        const IniLine parsed = parseIniLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.name, c.name);
        EXPECT_EQ(parsed.value, c.value);
        EXPECT_EQ(parsed.comment, c.comment);
    }
}

// What the form refuses is what the file could not give back as typed; what it lets through
// comes back the same.
TEST_F(SettingsFileTest, AValueTheReaderWouldCutIsRefusedAndTheRestRoundTrips) {
    const struct {
        std::string value;
        bool storable;
    } cases[] = {
        {"手机|电脑", true},
        {"a;b", true},
        {"a#b", true},
        {std::string(100, 'x') +
             "手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机"
             "手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机手机",
         true},
        {"a ;b", false},
        {"a\t;b", false},
        {" a", false},
        {"a ", false},
        {"a\nb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(checkSettingValue(c.value).ok(), c.storable) << checkSettingValue(c.value).text();
        fs::remove(path_);
        const Status saved = saveCollectSettings(path_, {{"include", c.value}});
        EXPECT_EQ(saved.ok(), c.storable) << saved.text();
        if (!c.storable) continue;
        CollectOptions options;
        ASSERT_TRUE(loadCollectSettings(path_, options).ok()) << read();
        EXPECT_EQ(options.include, c.value);
    }
}

// A rewrite changes the keys it sets and nothing else of the file: inline comments, a byte
// order mark, the mode, a symbolic link; a bad line the form could not show stays.
TEST_F(SettingsFileTest, ARewriteKeepsWhatItDoesNotSet) {
    const std::string target = (folder_ / "real.ini").string();
    std::ofstream(target) << "\xEF\xBB\xBF[collect]\n"
                             "parallel = 2   ; gentle\n"
                             "on-block = later\n"
                             "delay = 100 ; ms\n";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.ini", path_);
    ASSERT_TRUE(
        saveCollectSettings(path_, {{"parallel", "4"}, {"on-block", ""}, {"delay", ""}}).ok());
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(read(),
              "\xEF\xBB\xBF[collect]\n"
              "parallel = 4   ; gentle\n"
              "on-block = later\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

// A file the program cannot read, or one the user made read-only, is reported and not replaced.
TEST_F(SettingsFileTest, AFileThatCannotBeReadOrIsReadOnlyIsNotReplaced) {
    std::ofstream(path_) << "[collect]\nparallel = 2\n";
    fs::permissions(path_, fs::perms::owner_read);
    Status saved = saveCollectSettings(path_, {{"parallel", "4"}});
    EXPECT_EQ(saved.text(), path_ + " is read-only; it was not changed");
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read(), "[collect]\nparallel = 2\n");

    fs::remove(path_);
    fs::create_directory(path_);  // stands for a file that cannot be read, even by root
    saved = saveCollectSettings(path_, {{"parallel", "4"}});
    EXPECT_FALSE(saved.ok());
    EXPECT_NE(saved.text().find("it was not changed"), std::string::npos) << saved.text();
    EXPECT_TRUE(fs::is_directory(path_));
}

}  // namespace
}  // namespace qm
