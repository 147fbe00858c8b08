// The arguments and seed text of `quillmoor collect`, and a browser it cannot start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/cli/collect_cli.h"
#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(CollectArguments, ReadsEveryOptionInBothForms) {
    auto parsed = parseCollectArguments({"-l", "3", "--port=9333", "--launch", "/opt/my chrome",
                                         "--headless", "--search-base", "http://127.0.0.1:8080",
                                         "-o", "out.csv", "--format=csv", "手机", "--", "-x"});
    ASSERT_TRUE(parsed) << parsed.status().text();
    EXPECT_EQ(parsed->layers, "3");
    EXPECT_EQ(parsed->port, 9333);
    EXPECT_EQ(parsed->launchPath, "/opt/my chrome");
    EXPECT_TRUE(parsed->headless);
    EXPECT_EQ(parsed->searchBase, "http://127.0.0.1:8080");
    EXPECT_EQ(parsed->outputFile, "out.csv");
    EXPECT_EQ(parsed->options,
              (std::vector<std::pair<std::string, std::string>>{{"format", "csv"}}));
    EXPECT_EQ(parsed->seeds, (Args{"手机", "-x"}));

    parsed = parseCollectArguments({});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->layers, "");  // not given
    EXPECT_EQ(parsed->port, 9999);
    EXPECT_TRUE(parsed->options.empty());
}

TEST(CollectArguments, UsageErrorsSayWhatIsWrong) {
    const struct {
        Args args;
        const char* error;
    } cases[] = {
        {{"--port", "0"}, "invalid port '0'"},
        {{"--port", "70000"}, "invalid port '70000'"},
        {{"-p", "12x"}, "invalid port '12x'"},
        {{"--layers"}, "option '--layers' needs a value"},
        {{"--format", "xml"},
         "--format: unknown format 'xml' (use tsv, csv, xlsx, json, mm or opml)"},
        {{"--layers", "4"}, "invalid layer count '4' (use 1, 2 or 3)"},
        {{"--layers", "0"}, "invalid layer count '0' (use 1, 2 or 3)"},
        {{"--layers", "2.5"}, "invalid layer count '2.5' (use 1, 2 or 3)"},
        {{"--search-base", "http://h:80a"},
         "invalid search base 'http://h:80a' (use http://host[:port] or https://host[:port])"},
        {{"--search-base", "http://a:1:2"},
         "invalid search base 'http://a:1:2' (use http://host[:port] or https://host[:port])"},
        {{"--parallel", "17"}, "--parallel: '17' is not a number from 1 to 16"},
        {{"--with-parent=yes"}, "option '--with-parent' takes no value"},
        {{"--demo=yes"}, "option '--demo' takes no value"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-f", "seeds.txt", "手机"},
         "give the seeds either as arguments or with --seeds-file, not both"},
        {{"--demo", "--search-base", "http://x"}, "--demo and --search-base cannot be combined"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCollectArguments(c.args);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(parsed.status().text(), c.error);
    }
}

// The run's files and the launch's profile folder, which the program keeps beside itself.
void removeRunFiles(const std::string& output, int port) {
    const std::string marker = "rows saved to ";
    if (const std::size_t at = output.find(marker); at != std::string::npos) {
        const std::string rows =
            output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
        fs::remove(rows);
        fs::remove(fs::path(rows).replace_extension(".state"));
    }
    fs::remove_all(std::string(QM_BINARY_DIR) + "/app/" + std::to_string(port));
}

TEST(CollectLaunch, ABrowserThatCannotStartEndsTheRunAtOnceSayingWhy) {
    test::TempDir dir;
    const std::string exits = dir.path() + "/exits-with-3";
    std::ofstream(exits) << "#!/bin/sh\nexit 3\n";
    fs::permissions(exits, fs::perms::owner_all);
    const std::string plain = dir.path() + "/not-executable";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    const int port = test::freeLoopbackPort();
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/nonexistent/chromium", "/nonexistent/chromium: no such file"},
        {plain, plain + ": not executable"},
        {dir.path(), dir.path() + ": not executable"},
        {exits, exits + " exited with status 3 before a page answered on DevTools port " +
                    std::to_string(port)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        test::ChildProcess run(
            {std::string(QM_BINARY_DIR) + "/app/quillmoor", "collect", "--headless", "--port",
             std::to_string(port), "--launch", c.path, "手机"},
            {.capture = test::Capture::Both});
        std::string output;
        while (const auto line = run.readLine()) output += *line + "\n";
        EXPECT_EQ(run.wait(), kExitFailure) << output;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_NE(output.find("quillmoor collect: cannot start the browser: " + c.reason + "\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("no browser page answered"), std::string::npos) << output;
        removeRunFiles(output, port);
    }
}

}  // namespace
}  // namespace qm
