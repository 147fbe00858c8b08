// The trace of the command line: a failed collection says why on standard error.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/common/test_http_server.h"

namespace qm {
namespace {

// Standard error of one run (standard output dropped).
std::string errorsOf(const std::string& environment, const std::string& args) {
    const std::string command =
        environment + " " + QM_BINARY_DIR + "/app/quillmoor " + args + " 2>&1 >/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(TraceCli, ACollectionWithoutBrowserSaysWhyWhenTraced) {
    const std::string port = std::to_string(test::freeLoopbackPort());
    const std::string list = "http://127.0.0.1:" + port + "/json/list";
    struct Case {
        const char* environment;
        const char* flags;
        const char* expected;
    };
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
