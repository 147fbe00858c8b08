// Intent labels: the built-in rules, a user's rules file, and the errors of a bad one.

#include "analysis/intent_labels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/common/test_http_server.h"

namespace qm {
namespace {

// The parent folder is created first because the config folder inside the temporary directory does
// not exist yet; binary mode writes the BOM and CR LF bytes unchanged.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(IntentLabels, TheBuiltInRulesKnowTheCommonWordings) {
    IntentLabels labels = IntentLabels::defaults();
    ASSERT_GE(labels.rules().size(), 6U);
    // A word that matches no built-in rule gets an empty label, as with 手机 and 苹果手机. 手机黑屏怎么办 holds
    // 怎么 yet expects 故障, so the built-in rules must keep it out of 问答.
    const struct {
        const char* word;
        const char* label;
    } cases[] = {
        {"手机怎么截图", "问答"},
        {"如何选手机", "问答"},
        {"手机为什么发烫", "问答"},
        {"手机内存多少合适", "问答"},
        {"手机能防水吗", "问答"},
        {"手机价格", "价格"},
        {"苹果手机多少钱", "价格"},
        {"华为报价", "价格"},
        {"手机优惠", "价格"},
        {"手机哪个好", "对比"},
        {"华为和小米对比", "对比"},
        {"5G和4G区别", "对比"},
        {"手机排行", "对比"},
        {"千元手机推荐", "对比"},
        {"刷机教程", "教程"},
        {"截图方法", "教程"},
        {"刷机步骤", "教程"},
        {"原神攻略", "教程"},
        {"快捷键大全", "教程"},
        {"手机坏了", "故障"},
        {"手机故障", "故障"},
        {"手机无法开机", "故障"},
        {"手机黑屏怎么办", "故障"},
        {"手机哪里买", "购买"},
        {"华为官网", "购买"},
        {"微信下载", "购买"},
        {"手机", ""},
        {"苹果手机", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(labels.labelOf(c.word), c.label);
    }
}

TEST(IntentLabels, AUserFileReplacesTheBuiltInRulesAndItsOrderDecides) {
    test::TempDir folder;
    // Pointing XDG_CONFIG_HOME at the temporary folder makes userIntentLabelsPath resolve to
    // config/quillmoor/labels.tsv there, so no real user file is read.
    const std::string config = folder.path() + "/config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(userIntentLabelsPath(), config + "/quillmoor/labels.tsv");
    // No user file: the built-in rules.
    StatusOr<IntentLabels> labels = loadIntentLabels("");
    // An empty path with no file at the user path falls back to the built-in rules, which the 价格
    // label shows.
    ASSERT_TRUE(labels) << labels.status().text();
    EXPECT_EQ(labels->labelOf("手机价格"), "价格");

    // A BOM, CR LF, comments, blank lines and a pattern with a TAB of its own.
    writeFile(config + "/quillmoor/labels.tsv",
              "\xEF\xBB\xBF# mine\r\n\r\n品牌\t苹果|华为\r\n价格\t价格\r\n  \r\n制表\ta\tb\r\n");
    // It is the same call as before, but now the user file exists, so its rules are read instead
    // of the built-in ones.
    labels = loadIntentLabels("");
    ASSERT_TRUE(labels) << labels.status().text();
    // 制表 matches "a\tb" because only the first TAB separates the label from the pattern, so the
    // pattern itself keeps its TAB.
    const struct {
        const char* word;
        const char* label;
    } cases[] = {
        {"苹果手机价格", "品牌"},  // both match: the first rule in the file wins
        {"手机价格", "价格"},
        {"手机哪个好", ""},  // the built-in rules are gone
        {"a\tb", "制表"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(labels->labelOf(c.word), c.label);
    }
    EXPECT_EQ(labels->rules()[1].line, 4U);

    // --labels FILE wins over the user's file.
    writeFile(folder.path() + "/given.tsv", "给定\t手机\n");
    // A given path is read in place of the user file, so 苹果手机价格 now gets 给定 rather than 品牌.
    labels = loadIntentLabels(folder.path() + "/given.tsv");
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->labelOf("苹果手机价格"), "给定");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(IntentLabels, ABadLineIsNamedWithItsFileLineAndReason) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"价格\t价格\n问答 怎么\n", "rules.tsv line 2: no TAB between the label and the pattern"},
        {"# c\n\n\t价格\n", "rules.tsv line 3: the label is empty"},
        {"价格\t\n", "rules.tsv line 1: the pattern is empty"},
        {"a\tb\r\n价格\t(价格\r\n", "rules.tsv line 2: '(价格' is not a valid regular expression"},
        {"价格\t\xE4\xBB\n", "rules.tsv line 1: not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const StatusOr<IntentLabels> labels = IntentLabels::parse(c.text, "rules.tsv");
        ASSERT_FALSE(labels);
        EXPECT_EQ(labels.status().text(), c.error);
    }
    // An unreadable file is reported by its path with no line number.
    EXPECT_EQ(IntentLabels::load("/nonexistent/labels.tsv").status().text(),
              "/nonexistent/labels.tsv: cannot be read");
}

}  // namespace
}  // namespace qm
