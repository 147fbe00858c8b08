/*
 * Tests that splitText ends a piece at each separator, so n separators give n+1 pieces, with empty
 * pieces kept at the edges and between separators. A lone "\r" or "\n" does not match "\r\n". An
 * empty separator returns the whole text as one piece.
 */
#include "support/split_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(SplitText, EverySeparatorEndsAPiece) {
    struct Case {
        std::string text, separator;
        std::vector<std::string_view> pieces;
    };
    const Case cases[] = {
        {"", ",", {""}},
        {"a", ",", {"a"}},
        {"a,b", ",", {"a", "b"}},
        {",a,,b,", ",", {"", "a", "", "b", ""}},
        {"手机\r\n\r\n电脑\r\n", "\r\n", {"手机", "", "电脑", ""}},
        {"a\rb\n", "\r\n", {"a\rb\n"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitText(c.text, c.separator), c.pieces);
    }
}

}  // namespace
}  // namespace qm
