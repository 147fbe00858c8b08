// The trace of the command line: a failed collection says why on standard error.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/test_http_server.h"

namespace qm {
namespace {

// Standard error of one run (standard output dropped); `args` are separated by blanks.
std::string errorsOf(const std::string& environment, const std::string& args) {
    // Arguments are split on whitespace only, with no quoting, unlike `quillmoor()`.
    std::vector<std::string> argv{std::string(QM_BINARY_DIR) + "/app/quillmoor"};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    // Only standard error is captured, and the environment entry sets QM_TRACE for the child
    // alone.
    test::ChildProcess program(argv,
                               {.capture = test::Capture::Errors, .environment = {environment}});
    // Output is read to its end before waiting up to 30 s for the exit.
    std::string out = program.readAll();
    program.wait(std::chrono::seconds(30));
    return out;
}

TEST(TraceCli, ACollectionWithoutBrowserSaysWhyWhenTraced) {
    // A free port with nothing listening, so every collection fails to connect.
    const std::string port = std::to_string(test::freeLoopbackPort());
    const std::string list = "http://127.0.0.1:" + port + "/json/list";
    struct Case {
        const char* environment;
        const char* flags;
        const char* expected;
    };
    // QM_TRACE=devtools turns on the devtools trace; `--verbose` turns on the net trace even with
    // QM_TRACE empty.
    const Case cases[] = {
        {"QM_TRACE=devtools", "", "[devtools] GET "},
        {"QM_TRACE=", "--verbose", "[net] GET "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        const std::string errors =
            errorsOf(c.environment, std::string("collect ") + c.flags + " --port " + port + " x");
        EXPECT_NE(errors.find(c.expected + list), std::string::npos) << errors;
        EXPECT_NE(errors.find("Couldn't connect to server"), std::string::npos) << errors;
    }
    // Off by default.
    const std::string quiet = errorsOf("QM_TRACE=", "collect --port " + port + " x");
    EXPECT_EQ(quiet.find("[devtools]"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("[net]"), std::string::npos) << quiet;
}

}  // namespace
}  // namespace qm
