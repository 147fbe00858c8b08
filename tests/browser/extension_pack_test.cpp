// Extension packs: the pack format, unpacking (and what it refuses), the built-in packs,
// the proxy extension's settings and the copies of extension folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "browser/devtools_endpoint.h"
#include "browser/extension_pack.h"
#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class PackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tempFolder.path().empty());
        root = tempFolder.path();
        profile = root / "profile";
        fs::create_directories(profile);
    }

    [[nodiscard]] bool profileEmpty() const { return fs::is_empty(profile); }

    test::TempDir tempFolder;
    fs::path root;
    fs::path profile;
};

TEST_F(PackTest, RoundTripWritesTheSameFiles) {
    const std::vector<PackFile> files = {
        {"\\代理\\abc\\1.0_0\\manifest.json", R"({"name":"x"})"},
        {"\\代理\\abc\\1.0_0\\data\\inject.js", "console.log('中文');\r\n"},
        {"\\代理\\abc\\1.0_0\\empty.txt", ""},
        {"\\代理\\abc\\1.0_0\\bytes.bin", std::string("\0\x01+字节集分割+\xff", 20)},
    };
    const std::string pack = buildPack(files);
    // The index comes first, one line per file with a 1-based start.
    EXPECT_EQ(pack.rfind("\\代理\\abc\\1.0_0\\manifest.json+-*/1+-*/12\r\n", 0), 0u);

    const std::string folder = unpackExtensionPack(pack, profile.string());
    EXPECT_EQ(folder, (profile / "代理" / "abc" / "1.0_0").string());
    for (const auto& file : files) {
        SCOPED_TRACE(file.path);
        std::string relative = file.path.substr(1);
        for (auto& c : relative) c = c == '\\' ? '/' : c;
        EXPECT_EQ(readText(profile / relative), file.data);
    }
}

TEST_F(PackTest, ShortPathsGiveNoExtensionFolderAndBadLinesAreSkipped) {
    std::string pack = buildPack({{"\\a\\b.txt", "bee"}});
    // A line without exactly three fields is skipped, the rest is written.
    pack.insert(pack.find("+字节集分割+"), "\r\n\\c.txt+-*/1\r\n");
    EXPECT_EQ(unpackExtensionPack(pack, profile.string()), "");
    EXPECT_EQ(readText(profile / "a" / "b.txt"), "bee");
    EXPECT_FALSE(fs::exists(profile / "c.txt"));
}

TEST_F(PackTest, PacksThatCouldWriteElsewhereOrAreBrokenWriteNothing) {
    const std::string data = "0123456789";
    const struct {
        const char* name;
        std::string pack;
    } cases[] = {
        {"parent piece",
         "\\x\\ok.txt+-*/1+-*/2\r\n\\..\\..\\escape.txt+-*/1+-*/2+字节集分割+" + data},
        {"parent with slash", "\\x\\..//escape.txt+-*/1+-*/2+字节集分割+" + data},
        {"absolute path", "/tmp/escape.txt+-*/1+-*/2+字节集分割+" + data},
        {"no leading backslash", "escape.txt+-*/1+-*/2+字节集分割+" + data},
        {"empty piece", "\\x\\\\y.txt+-*/1+-*/2+字节集分割+" + data},
        {"dot piece", "\\x\\.\\y.txt+-*/1+-*/2+字节集分割+" + data},
        {"start 0", "\\x\\y.txt+-*/0+-*/2+字节集分割+" + data},
        {"past the data", "\\x\\y.txt+-*/5+-*/7+字节集分割+" + data},
        {"not a number", "\\x\\y.txt+-*/1+-*/2a+字节集分割+" + data},
        {"negative length", "\\x\\y.txt+-*/1+-*/-2+字节集分割+" + data},
        {"no separator", "\\x\\y.txt+-*/1+-*/2" + data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpackExtensionPack(c.pack, profile.string()), "");
        EXPECT_TRUE(profileEmpty());
        EXPECT_FALSE(fs::exists(root / "escape.txt"));
    }
}

TEST_F(PackTest, BuiltInPacksUnpackIntoTheirExtensionFolders) {
    const std::string proxy = unpackExtensionPack(extensionPack(kProxyPackName), profile.string());
    EXPECT_EQ(proxy, (profile / "代理" / kProxyExtensionId / "1.2.7_0").string());
    for (const char* file : {"manifest.json", "background.js", "popup.html", "popup.js"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::path(proxy) / file)) << file;
    }
    const std::string canvas =
        unpackExtensionPack(extensionPack(kCanvasPackName), profile.string());
    ASSERT_FALSE(canvas.empty());
    EXPECT_EQ(fs::path(canvas).parent_path().parent_path(), profile / "canvas指纹");
    EXPECT_EQ(fs::path(canvas).filename(), "0.1.2_0");
    EXPECT_TRUE(fs::is_regular_file(fs::path(canvas) / "data" / "inject.js"));
    EXPECT_TRUE(extensionPack("no such pack").empty());
}

TEST(ProxySettings, JsonKeepsTheTemplateOrderAndFillsTheMode) {
    const std::string head =
        R"({"pac_script_url":{"http":"","https":"","file":""},"pac_type":"file://",)";
    const std::string tail = R"("bypasslist":"","proxy_rule":"singleProxy","internal":"",)";
    const struct {
        ProxyExtensionSettings settings;
        std::string servers;
        std::string auth;
        std::string mode;
    } cases[] = {
        {{ProxyMode::Http, "10.0.0.1", 8080, "u", "p"},
         R"("http_host":"10.0.0.1","http_port":"8080","https_host":"","https_port":"",)"
         R"("socks_host":"","socks_port":"","socks_type":"socks4",)",
         R"("auth":{"enable":"","user":"u","pass":"p"})",
         "http"},
        {{ProxyMode::Https, "h", 443, "", ""},
         R"("http_host":"","http_port":"","https_host":"h","https_port":"443",)"
         R"("socks_host":"","socks_port":"","socks_type":"socks4",)",
         R"("auth":{"enable":"","user":"","pass":""})",
         "https"},
        {{ProxyMode::Socks5, "s", 1080, "", ""},
         R"("http_host":"","http_port":"","https_host":"","https_port":"",)"
         R"("socks_host":"s","socks_port":"1080","socks_type":"socks5",)",
         R"("auth":{"enable":"","user":"","pass":""})",
         "socks5"},
        {{ProxyMode::System, "ignored", 1, "", ""},
         R"("http_host":"","http_port":"","https_host":"","https_port":"",)"
         R"("socks_host":"","socks_port":"","socks_type":"socks4",)",
         R"("auth":{"enable":"","user":"","pass":""})",
         "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(proxySettingsJson(c.settings),
                  head + c.servers + tail + c.auth + R"(,"rules_mode":"Whitelist"})");
        EXPECT_EQ(proxyModeName(c.settings.mode), c.mode);
    }
    EXPECT_EQ(proxyModeName(ProxyMode::Socks4), "socks4");
    EXPECT_EQ(proxyModeName(ProxyMode::Direct), "direct");
    EXPECT_EQ(proxyModeName(ProxyMode::Off), "");
}

TEST_F(PackTest, ConfiguredProxyScriptStaysValidScriptWhateverTheTextsHold) {
    const std::string folder = unpackExtensionPack(extensionPack(kProxyPackName), profile.string());
    ASSERT_FALSE(folder.empty());
    const ProxyExtensionSettings settings{ProxyMode::Http, "a'b\"c\\d');alert(1);//\u2028", 3128,
                                          "用户", "p\"w"};
    ASSERT_TRUE(configureProxyExtension(folder, settings));

    const std::string script = readText(fs::path(folder) / "background.js");
    EXPECT_NE(script.find(proxySettingsJson(settings)), std::string::npos);
    EXPECT_NE(script.find("const launchMode = 'http';"), std::string::npos);
    EXPECT_EQ(script.find("peizhiwenben"), std::string::npos);

    // The script must still parse: the settings went in as data, not as code.
    EXPECT_TRUE(test::runCommand({"node", "--check", folder + "/background.js"}));

    // A second configuration finds no markers left.
    EXPECT_FALSE(configureProxyExtension(folder, settings));
}

TEST_F(PackTest, ExtensionFolderCopiesRecursivelyAndRefusesNamesOutsideTheProfile) {
    const fs::path source = root / "source";
    writeText(source / "manifest.json", "{}");
    writeText(source / "js" / "deep" / "a.js", "a");
    writeText(profile / "mine" / "old.txt", "old");
    writeText(root / "sibling" / "keep.txt", "keep");

    const std::string copy = copyExtensionFolder({"mine", source.string()}, profile.string());
    EXPECT_EQ(copy, (profile / "mine").string());
    EXPECT_EQ(readText(profile / "mine" / "js" / "deep" / "a.js"), "a");
    EXPECT_FALSE(fs::exists(profile / "mine" / "old.txt"));

    for (const char* name : {"", ".", "..", "../sibling", "a/b", "a\\b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(copyExtensionFolder({name, source.string()}, profile.string()), "");
    }
    EXPECT_EQ(copyExtensionFolder({"missing", (root / "nowhere").string()}, profile.string()), "");
    EXPECT_EQ(readText(root / "sibling" / "keep.txt"), "keep");
}

}  // namespace
}  // namespace qm
