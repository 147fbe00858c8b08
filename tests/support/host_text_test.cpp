/*
 * Checks how authority text is cut into host and port, and the checks for host names and IPv6
 * text. The splitting table pairs each input with whether the split succeeds and, if so, the
 * expected host, port text and port flag.
 */
#include "support/host_text.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SplitHostPort, CutsAtThePortColonAndKeepsBrackets) {
    // Bracketed hosts keep their brackets, and anything after "]" other than ":port" makes the
    // split fail.
    const struct {
        std::string_view authority;
        bool split;
        std::string_view host, port;
        bool hasPort;
    } cases[] = {
        {"example.com", true, "example.com", "", false},
        {"127.0.0.1:8080", true, "127.0.0.1", "8080", true},
        {"h:", true, "h", "", true},
        {"a:1:2", true, "a", "1:2", true},  // the port text is then no port
        {"[::1]", true, "[::1]", "", false},
        {"[::1]:9222", true, "[::1]", "9222", true},
        {"[]", true, "[]", "", false},
        {"[::1", false, "", "", false},
        {"[::1]x", false, "", "", false},
        {"[::1]x:80", false, "", "", false},
    };
    for (const auto& c : cases) {
        const std::optional<HostAndPort> parts = splitHostPort(c.authority);
        // ASSERT ends the test at the first row whose success differs, before its parts are read.
        ASSERT_EQ(parts.has_value(), c.split) << c.authority;
        if (!parts) continue;
        EXPECT_EQ(parts->host, c.host) << c.authority;
        EXPECT_EQ(parts->port, c.port) << c.authority;
        // hasPort tells "h:", an empty port after a colon, from "example.com", which has no colon.
        EXPECT_EQ(parts->hasPort, c.hasPort) << c.authority;
    }
}

TEST(HostText, NamesAndIpv6Texts) {
    EXPECT_TRUE(isHostName("so.toutiao.com"));
    EXPECT_FALSE(isHostName(""));
    EXPECT_FALSE(isHostName("proxy_1"));
    // Underscores are rejected unless the caller allows them.
    EXPECT_TRUE(isHostName("proxy_1", /*allowUnderscore=*/true));
    EXPECT_FALSE(isHostName("a b"));
    EXPECT_TRUE(isIpv6Text("::ffff:127.0.0.1"));
    EXPECT_FALSE(isIpv6Text("::g"));
}

}  // namespace
}  // namespace qm
